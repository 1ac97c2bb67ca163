// Editing parameter lists: removing objects by index or node, their
// indexes, and properties set by number.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qvsl.h"
#include "qvsl_core.h"
#include "qvsl_model.h"
#include "qvsl_test_hooks.h"

using namespace VXUPD::qvsl;

namespace {

// Gives each test a library and two empty lists. The second list, other, supplies nodes that are
// real objects but belong elsewhere, so a test can tell a lookup by node from a lookup by index.
class QvslListEdit : public ::testing::Test {
protected:
    void SetUp() override {
        library = qvsltest::initLibrary();
        ASSERT_NE(library, nullptr);
        ASSERT_EQ(QVSL_ParList_Create(&list), QVSL_SUCCESS);
        ASSERT_EQ(QVSL_ParList_Create(&other), QVSL_SUCCESS);
    }
    void TearDown() override {
        QVSL_ParList_Delete(list);
        QVSL_ParList_Delete(other);
        QVSL_DeInitLibrary(library, 0);
    }
    // The node refers to the text by pointer, so data has to outlive the object; string literals
    // and static arrays do. The terminating null is not part of the content.
    DT_Node* addBuffer(DT_Node* to, uint32_t id, const char* data = "content") {
        return QVSL_ParList_AddBufferedObject(to, id, data, uint32_t(std::strlen(data)), nullptr, nullptr);
    }
    // Counts direct children of the list whatever their kind, so type lists are included as well.
    uint32_t count() const {
        uint32_t n = 0;
        for (DT_Node* c = DT_GetFirstChild(list, nullptr, 0); c; c = DT_GetNextSibling(c, nullptr)) ++n;
        return n;
    }

    DT_Node* library = nullptr;
    DT_Node* list = nullptr;
    DT_Node* other = nullptr;
};

}  // namespace

TEST_F(QvslListEdit, RemoveObjectTakesEveryObjectOfTheIndexButTypeLists) {
    static const char image[] = "VXrg....";
    addBuffer(list, 5);
    addBuffer(list, 5);
    ASSERT_NE(QVSL_ParList_AddRegistry(list, 5, image, 8, nullptr, nullptr), nullptr);
    ASSERT_NE(QVSL_ParList_AddRegistryFile(list, 5, "/nonexistent/reg"), nullptr);
    ASSERT_NE(QVSL_ParList_AddFileObject(list, 5, "/nonexistent/file"), nullptr);
    DT_Node* typeList = QVSL_ParList_AddTypeListFile(list, 5, "/nonexistent/types");
    DT_Node* kept = addBuffer(list, 6);
    // Two buffers, a registry, a registry file, a file and a type list share index 5, and one
    // buffer has 6. Removing index 5 takes five of the seven and leaves the type list and the
    // buffer.
    ASSERT_EQ(count(), 7u);

    EXPECT_EQ(QVSL_ParList_RemoveObject(list, 5), QVSL_SUCCESS);
    EXPECT_EQ(count(), 2u);
    EXPECT_EQ(QVSL_ParList_GetObjectId(list, typeList), 5u);  // kind 14 is not removed
    EXPECT_EQ(QVSL_ParList_GetObjectId(list, kept), 6u);
    EXPECT_EQ(QVSL_ParList_GetObject(list, 5, nullptr, nullptr), typeList);

    // 0x10006 has 6 in its low 16 bits, and an object with index 6 exists, so an identifier cut
    // down to 16 bits would remove it. It must be refused instead.
    struct Case {
        DT_Node* list;
        uint32_t identifier;
        uint32_t expected;
    } cases[] = {
        {list, 5, QVSL_OBJECT_NOT_FOUND},  // only the type list is left
        {list, 7, QVSL_OBJECT_NOT_FOUND},        {list, 0, QVSL_INVALID_PARAMETER},
        {list, 0x10006, QVSL_INVALID_PARAMETER}, {nullptr, 6, QVSL_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QVSL_ParList_RemoveObject(c.list, c.identifier), c.expected) << c.identifier;
        // The code is also stored on the list itself, so with a null list there is just the return
        // value to look at.
        if (c.list != nullptr) {
            EXPECT_EQ(QVSL_ParList_GetResult(c.list), c.expected) << c.identifier;
        }
    }
    EXPECT_EQ(count(), 2u);
}

TEST_F(QvslListEdit, RemoveObjectNodeAndGetObjectIdOnlyForObjectsOfTheList) {
    DT_Node* first = addBuffer(list, 9);
    DT_Node* second = addBuffer(list, 0);
    DT_Node* foreign = addBuffer(other, 9);
    // A child of the list that is not an object. It is put in through the tree call, and both
    // calls below have to tell it from objects by its kind.
    DT_Node* filter = DT_AddNode(list, nullptr, makeId(kTypeNone, kObjectFilterKind, 0), 0, 0);
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(QVSL_ParList_GetObjectId(list, first), 9u);
    // Identifier 0 asks for a free index, drawn from 1 to 0xfffe. It is kept here to show at the
    // end that removing the first object left this one alone.
    uint32_t random = QVSL_ParList_GetObjectId(list, second);
    EXPECT_NE(random, 0u);
    EXPECT_LE(random, 0xfffeu);
    // 0 is no valid index, so it can stand for "not an object of this list". The foreign node has
    // index 9 like the first object, which shows that the parent counts and not the number.
    for (DT_Node* none : {foreign, filter, list, static_cast<DT_Node*>(nullptr)})
        EXPECT_EQ(QVSL_ParList_GetObjectId(list, none), 0u);
    EXPECT_EQ(QVSL_ParList_GetObjectId(nullptr, first), 0u);

    EXPECT_EQ(QVSL_ParList_RemoveObjectNode(list, foreign), QVSL_OBJECT_NOT_FOUND);
    EXPECT_EQ(QVSL_ParList_RemoveObjectNode(list, filter), QVSL_OBJECT_NOT_FOUND);
    EXPECT_EQ(QVSL_ParList_RemoveObjectNode(list, nullptr), QVSL_INVALID_PARAMETER);
    EXPECT_EQ(QVSL_ParList_RemoveObjectNode(nullptr, first), QVSL_INVALID_PARAMETER);
    EXPECT_EQ(QVSL_ParList_GetObjectId(other, foreign), 9u);
    EXPECT_EQ(QVSL_ParList_RemoveObjectNode(list, first), QVSL_SUCCESS);
    EXPECT_EQ(QVSL_ParList_GetResult(list), QVSL_SUCCESS);
    EXPECT_EQ(QVSL_ParList_GetObject(list, 9, nullptr, nullptr), nullptr);
    EXPECT_EQ(QVSL_ParList_GetObjectId(list, second), random);
}

TEST_F(QvslListEdit, SetObjectPropByIdAddsAndReplacesNumberedProperties) {
    DT_Node* object = addBuffer(list, 3);
    DT_Node* file = QVSL_ParList_AddFileObject(list, 4, "/nonexistent/file");
    // Numbered properties work alike on a buffered object and on a file. The second, shorter value
    // must replace the first whole: the size read back is 5, not 10.
    for (DT_Node* o : {object, file}) {
        EXPECT_EQ(QVSL_ParList_SetObjectPropById(list, o, 7, "long value", 10), QVSL_SUCCESS);
        EXPECT_EQ(QVSL_ParList_SetObjectPropById(list, o, 7, "short", 5), QVSL_SUCCESS);
        char value[16] = {};
        uint32_t size = sizeof value;
        ASSERT_EQ(QVSL_ParList_GetObjectProp(list, o, 7, value, &size), QVSL_SUCCESS);
        EXPECT_EQ(std::string(value, size), "short");
    }
    // The signature type, as the check sets it.
    uint32_t type = 2, read = 0, size = 4;
    ASSERT_EQ(QVSL_ParList_SetObjectPropById(list, object, QVSL_PROP_SIGNATURE_TYPE, &type, 4), QVSL_SUCCESS);
    ASSERT_EQ(QVSL_ParList_GetObjectProp(list, object, QVSL_PROP_SIGNATURE_TYPE, &read, &size), QVSL_SUCCESS);
    EXPECT_EQ(read, 2u);

    int context = 0;
    // A context is accepted with size 0 because the pointer itself is the value. For data and for
    // other numbers a null pointer or a size of 0 is refused, as is a property number above 0xffff
    // or an object that is not in the given list.
    struct Case {
        DT_Node* list;
        DT_Node* object;
        uint32_t property;
        const void* data;
        uint32_t size;
        uint32_t expected;
    } cases[] = {
        {list, object, QVSL_PROP_CONTEXT, &context, 0, QVSL_SUCCESS},
        {list, file, QVSL_PROP_DATA, "x", 1, QVSL_INVALID_PARAMETER},  // no data pointer on a file
        {list, file, QVSL_PROP_CONTEXT, &context, 0, QVSL_INVALID_PARAMETER},
        {list, object, QVSL_PROP_DATA, nullptr, 4, QVSL_INVALID_PARAMETER},
        {list, object, QVSL_PROP_DATA, "x", 0, QVSL_INVALID_PARAMETER},
        {list, object, 9, nullptr, 4, QVSL_INVALID_PARAMETER},
        {list, object, 9, "x", 0, QVSL_INVALID_PARAMETER},
        {list, object, 0x10000, "x", 1, QVSL_INVALID_PARAMETER},
        {other, object, 9, "x", 1, QVSL_INVALID_PARAMETER},
        {list, nullptr, 9, "x", 1, QVSL_INVALID_PARAMETER},
        {nullptr, object, 9, "x", 1, QVSL_INVALID_PARAMETER},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QVSL_ParList_SetObjectPropById(c.list, c.object, c.property, c.data, c.size), c.expected)
            << c.property;
    // Read after the refused calls, so it also shows that none of them disturbed the context set
    // by the first case.
    void* pointer = nullptr;
    size = sizeof pointer;
    ASSERT_EQ(QVSL_ParList_GetObjectProp(list, object, QVSL_PROP_CONTEXT, &pointer, &size), QVSL_SUCCESS);
    EXPECT_EQ(pointer, &context);
}

// New data of a buffered object is what its hash is computed from, even
// when the old data's hash was computed already.
TEST_F(QvslListEdit, NewDataDropsTheHashesOfTheOld) {
    static const char before[] = "old content";
    static const char after[] = "new content, longer";
    DT_Node* object = addBuffer(list, 3, before);
    DT_Node* fresh = addBuffer(other, 3, after);
    uint8_t oldHash[32], newHash[32], expected[32];
    // Hash and signature check both run on the old data first, so that anything they keep on the
    // object stems from it. The content carries no signature, hence "not found" even with an empty
    // key collection.
    ASSERT_EQ(objectHash(library, object, oldHash), QVSL_SUCCESS);
    DT_Node* keys = newKeyCollection();
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(insideSignatureCheck(library, object, keys), QVSL_SIGNATURE_NOT_FOUND);
    DT_RemoveNode(keys, nullptr);

    ASSERT_EQ(
        QVSL_ParList_SetObjectPropById(list, object, QVSL_PROP_DATA, after, uint32_t(std::strlen(after))),
        QVSL_SUCCESS);
    const void* data = nullptr;
    uint32_t size = sizeof data;
    ASSERT_EQ(QVSL_ParList_GetObjectProp(list, object, QVSL_PROP_DATA, &data, &size), QVSL_SUCCESS);
    // The property holds the caller's pointer and not a copy, so the new buffer must stay valid as
    // long as the object uses it.
    EXPECT_EQ(data, static_cast<const void*>(after));
    ASSERT_EQ(objectHash(library, object, newHash), QVSL_SUCCESS);
    // The object in the other list has held the new content from the start, so its hash is what
    // the changed object must now give.
    ASSERT_EQ(objectHash(library, fresh, expected), QVSL_SUCCESS);
    EXPECT_EQ(std::memcmp(newHash, expected, 32), 0);
    EXPECT_NE(std::memcmp(newHash, oldHash, 32), 0);
    for (uint32_t id : {kCachedHashId, kCachedBlockId}) EXPECT_EQ(DT_GetProp(object, nullptr, id), nullptr);
}

// An object accepted for its old data is not checked for its new data.
TEST_F(QvslListEdit, NewDataIsNotCheckedYet) {
    static const char after[] = "new content";
    DT_Node* object = addBuffer(list, 3);
    // Puts the object in the state an accepted one has: no result property, which
    // QVSL_ParList_GetResult reads as success, and a signature type.
    DT_RemovePropById(object, nullptr, kResultId);
    ASSERT_TRUE(setUserNumber(object, QVSL_PROP_SIGNATURE_TYPE, 2));
    ASSERT_EQ(QVSL_ParList_GetResult(object), QVSL_SUCCESS);
    ASSERT_EQ(QVSL_ParList_SetObjectPropById(list, object, QVSL_PROP_DATA, after, uint32_t(std::strlen(after))),
              QVSL_SUCCESS);
    // Setting new data must bring back the "not checked" result and drop the signature type, or
    // the old verdict would be taken for the new content.
    EXPECT_EQ(QVSL_ParList_GetResult(object), QVSL_NOT_CHECKED_YET);
    uint32_t type = 0, size = sizeof type;
    EXPECT_EQ(QVSL_ParList_GetObjectProp(list, object, QVSL_PROP_SIGNATURE_TYPE, &type, &size),
              QVSL_PROPERTY_NOT_FOUND);
}
