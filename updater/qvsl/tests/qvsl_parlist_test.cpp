/*
 * Covers parameter lists: making them, adding buffers and registries, finding and walking objects,
 * and reading and setting properties. The fixture supplies one library and one empty list per
 * test. Calls leave their code on the list, so many tests make a call and then read
 * QVSL_ParList_GetResult, which must happen before the next call on that list. An object starts as
 * "not checked yet", and acceptance takes that result away, which is what the property and
 * iteration tests build on.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "qvsl.h"
#include "qvsl_model.h"
#include "qvsl_test_hooks.h"

using namespace VXUPD::qvsl;
using namespace qvsltest;

namespace {

class QvslParList : public ::testing::Test {
protected:
    void SetUp() override {
        library = initLibrary();
        ASSERT_NE(library, nullptr);
        ASSERT_EQ(QVSL_ParList_Create(&list), QVSL_SUCCESS);
    }
    void TearDown() override {
        QVSL_ParList_Delete(list);
        QVSL_DeInitLibrary(library, 0);
    }
    // Hands on the pointer without a copy. The default size 5 fits "hello" without its terminator;
    // a caller that passes other data has to give a fitting size.
    DT_Node* add(uint32_t id, const void* data = kData, uint32_t size = 5) {
        return QVSL_ParList_AddBufferedObject(list, id, data, size, nullptr, nullptr);
    }

    static constexpr const char* kData = "hello";
    DT_Node* library = nullptr;
    DT_Node* list = nullptr;
};

}  // namespace

TEST_F(QvslParList, CreateAndDeleteArguments) {
    EXPECT_EQ(QVSL_ParList_Create(nullptr), QVSL_INVALID_PARAMETER);
    // Unlike QVSL_DeInitLibrary, which answers a null with success, deleting a null list is an
    // error.
    EXPECT_EQ(QVSL_ParList_Delete(nullptr), QVSL_DATA_PROCESSING_ERROR);
    EXPECT_EQ(QVSL_ParList_GetResult(nullptr), QVSL_INVALID_PARAMETER);
    EXPECT_EQ(QVSL_ParList_GetResult(list), QVSL_SUCCESS);
}

TEST_F(QvslParList, FreshIndexesForIdentifierZero) {
    // 200 draws in one list must all differ, so a fresh index has to be checked against those
    // already there and not merely be random.
    std::set<uint32_t> seen;
    for (int i = 0; i < 200; ++i) {
        DT_Node* object = add(0);
        ASSERT_NE(object, nullptr);
        uint32_t index = nodeIndex(object);
        EXPECT_GE(index, 1u);
        EXPECT_LE(index, 0xfffeu);
        EXPECT_TRUE(seen.insert(index).second) << "index " << index << " given twice";
        EXPECT_EQ(nodeKind(object), uint32_t(kBufferedObject));
    }
}

TEST_F(QvslParList, SameIdentifierTwiceKeepsBothFindsFirst) {
    const char other[] = "world";
    DT_Node* first = add(77);
    DT_Node* second = add(77, other, 5);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(nodeId(first), nodeId(second));
    EXPECT_EQ(QVSL_ParList_GetObject(list, 77, nullptr, nullptr), first);
    // The walk goes on behind the first node with index 77, so it meets the second one with the
    // same number. The result pointer may be null.
    EXPECT_EQ(QVSL_ParList_GetNextObject(list, 77, nullptr), 77u);  // the second one
    EXPECT_EQ(QVSL_ParList_GetObject(list, 78, nullptr, nullptr), nullptr);
    EXPECT_EQ(QVSL_ParList_GetResult(list), QVSL_OBJECT_NOT_FOUND);
    EXPECT_EQ(QVSL_ParList_GetObject(list, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(QVSL_ParList_GetResult(list), QVSL_INVALID_PARAMETER);
}

TEST_F(QvslParList, AddRefusesEmptyOrMissingData) {
    // The low 16 bits of 0x10000 are 0, which would mean "pick a free index" if the identifier
    // were cut down. It must be refused, like missing data and size 0.
    struct Case {
        const void* data;
        uint32_t size;
        uint32_t id;
    } cases[] = {{kData, 0, 0}, {nullptr, 5, 0}, {kData, 5, 0x10000}};
    for (const Case& c : cases) {
        EXPECT_EQ(QVSL_ParList_AddBufferedObject(list, c.id, c.data, c.size, nullptr, nullptr), nullptr);
        EXPECT_EQ(QVSL_ParList_GetResult(list), QVSL_INVALID_PARAMETER);
        EXPECT_EQ(QVSL_ParList_AddRegistry(list, c.id, c.data, c.size, nullptr, nullptr), nullptr);
        EXPECT_EQ(QVSL_ParList_GetResult(list), QVSL_INVALID_PARAMETER);
    }
    EXPECT_EQ(QVSL_ParList_AddBufferedObject(nullptr, 0, kData, 5, nullptr, nullptr), nullptr);
    // A refused call leaves no half-built node in the list.
    EXPECT_EQ(DT_GetFirstChild(list, nullptr, 0), nullptr);
}

TEST_F(QvslParList, RegistryNodeHasItsKindSizeAndResult) {
    int context = 0;
    DT_Node* reg = QVSL_ParList_AddRegistry(list, 0, kData, 5, nullptr, &context);
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(QVSL_ParList_GetResult(list), QVSL_SUCCESS);
    // The kind stored for a registry in memory is kBufferRegistryAlt, and its value is the
    // caller's pointer, so the image has to outlive the node.
    EXPECT_EQ(nodeKind(reg), uint32_t(kBufferRegistryAlt));
    EXPECT_EQ(pointerValue(reg), kData);
    uint32_t size = 0;
    EXPECT_EQ(DT_GetPropValueAt(reg, nullptr, kSizePropId, &size, 4), 4u);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(QVSL_ParList_GetResult(reg), QVSL_NOT_CHECKED_YET);
    void* got = nullptr;
    uint32_t gotSize = sizeof got;
    EXPECT_EQ(QVSL_ParList_GetObjectProp(list, reg, QVSL_PROP_CONTEXT, &got, &gotSize), QVSL_SUCCESS);
    EXPECT_EQ(got, &context);
}

// The size protocol: a null buffer asks for the size, a short buffer gets
// the size needed and "Size is invalid", nothing copied beyond either buffer.
TEST_F(QvslParList, SizeProtocol) {
    DT_Node* object = add(9);
    ASSERT_NE(object, nullptr);
    // Three bytes are too few for a pointer. The 0xAA pattern shows whether a part of the value
    // was copied before the size was refused.
    unsigned char small[3] = {0xAA, 0xAA, 0xAA};
    uint32_t size = sizeof small;
    // The object exists, yet the answer is null: a buffer that is too short makes the lookup as a
    // whole fail, and the list's result tells this apart from "not found".
    EXPECT_EQ(QVSL_ParList_GetObject(list, 9, small, &size), nullptr);
    EXPECT_EQ(size, uint32_t(sizeof(void*)));
    EXPECT_EQ(QVSL_ParList_GetResult(list), QVSL_SIZE_INVALID);
    EXPECT_EQ(small[0], 0xAA);

    size = sizeof small;
    EXPECT_EQ(QVSL_ParList_GetObjectProp(list, object, QVSL_PROP_DATA, small, &size), QVSL_SIZE_INVALID);
    EXPECT_EQ(size, uint32_t(sizeof(void*)));
    EXPECT_EQ(small[0], 0xAA);

    size = 0;
    EXPECT_EQ(QVSL_ParList_GetObjectProp(list, object, QVSL_PROP_DATA, nullptr, &size), QVSL_SUCCESS);
    EXPECT_EQ(size, uint32_t(sizeof(void*)));

    struct {
        const void* pointer;
        unsigned char guard[4];
    } out{nullptr, {1, 2, 3, 4}};
    // The size given covers the guard too. The call must write just the pointer and lower size to
    // the pointer's own size, leaving guard[0] at 1.
    size = sizeof out;
    EXPECT_EQ(QVSL_ParList_GetObjectProp(list, object, QVSL_PROP_DATA, &out, &size), QVSL_SUCCESS);
    EXPECT_EQ(size, uint32_t(sizeof(void*)));
    EXPECT_EQ(out.pointer, kData);
    EXPECT_EQ(out.guard[0], 1);

    size = sizeof out;
    EXPECT_EQ(QVSL_ParList_GetObject(list, 9, &out, &size), object);
    EXPECT_EQ(QVSL_ParList_GetObjectProp(list, object, QVSL_PROP_DATA, nullptr, nullptr), QVSL_INVALID_PARAMETER);
}

TEST_F(QvslParList, PropertiesBeforeACheck) {
    DT_Node* object = add(3);
    ASSERT_NE(object, nullptr);
    uint32_t value = 0, size = sizeof value;
    EXPECT_EQ(QVSL_ParList_GetObjectProp(list, object, QVSL_PROP_SIGNATURE_TYPE, &value, &size),
              QVSL_PROPERTY_NOT_FOUND);
    EXPECT_EQ(QVSL_ParList_GetResult(list), QVSL_PROPERTY_NOT_FOUND);
    size = sizeof value;
    EXPECT_EQ(QVSL_ParList_GetObjectProp(list, object, QVSL_PROP_RESULT, &value, &size), QVSL_SUCCESS);
    EXPECT_EQ(value, QVSL_NOT_CHECKED_YET);
    // Once accepted, the result is no longer a property to read.
    ASSERT_TRUE(setResult(object, QVSL_SUCCESS));
    // size is both input and output, so it is set again before each call; a value left by the last
    // call would be taken as the buffer's length.
    size = sizeof value;
    EXPECT_EQ(QVSL_ParList_GetObjectProp(list, object, QVSL_PROP_RESULT, &value, &size), QVSL_PROPERTY_NOT_FOUND);
}

TEST_F(QvslParList, IterationSkipsAcceptedObjects) {
    uint32_t result = 0;
    EXPECT_EQ(QVSL_ParList_GetFirstObject(list, &result), 0u);
    DT_Node* a = add(10);
    DT_Node* b = add(20);
    DT_Node* c = QVSL_ParList_AddRegistry(list, 30, kData, 5, nullptr, nullptr);
    ASSERT_TRUE(a && b && c);
    // The walk hands out indexes, not nodes, and 0 marks its end. That works because 0 is never
    // given to an object.
    EXPECT_EQ(QVSL_ParList_GetFirstObject(list, &result), 10u);
    EXPECT_EQ(result, QVSL_NOT_CHECKED_YET);
    EXPECT_EQ(QVSL_ParList_GetNextObject(list, 10, &result), 20u);
    EXPECT_EQ(QVSL_ParList_GetNextObject(list, 20, &result), 30u);
    EXPECT_EQ(QVSL_ParList_GetNextObject(list, 30, &result), 0u);
    // With 20 accepted, the step from 10 lands on 30. Once the other two are accepted as well, the
    // walk is over before it starts.
    setResult(b, QVSL_SUCCESS);
    EXPECT_EQ(QVSL_ParList_GetNextObject(list, 10, &result), 30u);
    setResult(a, QVSL_SUCCESS);
    setResult(c, QVSL_SUCCESS);
    EXPECT_EQ(QVSL_ParList_GetFirstObject(list, &result), 0u);
    EXPECT_EQ(QVSL_ParList_GetFirstObject(nullptr, &result), 0u);
    EXPECT_EQ(QVSL_ParList_GetNextObject(list, 0, &result), 0u);
}

TEST_F(QvslParList, HashingPropertiesOnObjectsOnly) {
    DT_Node* object = add(0);
    DT_Node* reg = QVSL_ParList_AddRegistry(list, 0, kData, 5, nullptr, nullptr);
    ASSERT_TRUE(object && reg);
    const char16_t name[] = u"file.dat";
    // sizeof counts the closing null character, two bytes in UTF-16. Taking it off leaves 16 bytes
    // for the eight characters of "file.dat".
    EXPECT_EQ(QVSL_ParList_SetObjectProp(list, object, name, sizeof name - 2), QVSL_SUCCESS);
    EXPECT_EQ(QVSL_ParList_SetObjectProp(list, object, "second", 6), QVSL_SUCCESS);
    // A registry takes no hashing properties; they belong to objects to be checked.
    EXPECT_EQ(QVSL_ParList_SetObjectProp(list, reg, "x", 1), QVSL_INVALID_PARAMETER);
    EXPECT_EQ(QVSL_ParList_SetObjectProp(list, object, "x", 0), QVSL_INVALID_PARAMETER);
    EXPECT_EQ(QVSL_ParList_SetObjectProp(list, object, nullptr, 3), QVSL_INVALID_PARAMETER);
    // Two hashing properties, kept in the order they were added.
    std::vector<std::string> values;
    for (DT_Record* r = DT_GetNextProp(DT_GetNodeRecord(object, nullptr)); r; r = DT_GetNextProp(r)) {
        // The node's records hold other properties too, such as its result, so the loop picks
        // hashing properties by kind. They share that kind, and their order in the node is the
        // order of adding.
        if (idKind(DT_GetPropId(r)) != kHashingProperty) continue;
        char buffer[32] = {};
        uint32_t n = DT_GetPropValue(r, buffer, sizeof buffer);
        values.emplace_back(buffer, n);
    }
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].size(), sizeof name - 2);
    EXPECT_EQ(values[1], "second");
}

TEST_F(QvslParList, PrepareAndCheckArguments) {
    EXPECT_EQ(QVSL_PrepareRegsSet(nullptr, list, 0), QVSL_INVALID_PARAMETER);
    EXPECT_EQ(QVSL_PrepareRegsSet(library, nullptr, 0), QVSL_INVALID_PARAMETER);
    // Both arguments are valid here, but an empty list offers no registry to prepare from.
    EXPECT_EQ(QVSL_PrepareRegsSet(library, list, 0), QVSL_OBJECT_NOT_FOUND);
    EXPECT_EQ(QVSL_CheckObjectsUsingRegsSet(nullptr, list, 0), QVSL_INVALID_PARAMETER);
}
