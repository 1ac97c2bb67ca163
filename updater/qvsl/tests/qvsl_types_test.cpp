// Registry types: type-list registries naming the types that are prepared,
// the filter records of key entries choosing types for a list, and objects
// with their own filter node checked by the types it chooses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <list>
#include <string>
#include <vector>

#include "qvsl.h"
#include "qvsl_core.h"
#include "qvsl_fileio.h"
#include "qvsl_model.h"
#include "qvsl_signer.h"
#include "qvsl_dir_fixture.h"
#include "qvsl_test_hooks.h"

using namespace VXUPD::qvsl;
using qvslkit::Bytes;
using qvslkit::Filter;

namespace {

constexpr uint32_t kT1 = qvslkit::kTestObjectType;
constexpr uint32_t kT2 = 0x000456;
constexpr uint32_t kNone = 0xffffffffu;  // no type list in the case

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Filter os(const std::string& name) { return qvslkit::textFilter(1, name); }
// The value is four bytes with the low one first, and only that byte is filled, so n must stay
// below 256: level(300) would give the same record as level(44).
Filter level(uint32_t n) { return Filter{1, 2, Bytes{uint8_t(n), 0, 0, 0}}; }

struct Outcome {
    uint32_t code;
    uint32_t result;
    uint32_t type;
};

// Two types: T1 signed by level2 for "alpha" systems, T2 signed by stray
// (trusted for T2 only, through the key registry) for "beta" systems.
class QvslTypes : public QvslDirFixture {
protected:
    QvslTypes() : QvslDirFixture("types") {}
    void SetUp() override {
        QvslDirFixture::SetUp();
        // A failed ASSERT in the base class only returns from the base's SetUp(), so it has to be
        // asked for here before going on.
        if (HasFatalFailure()) return;
        a = text("file of the first type");
        b = text("file of the second type");
        c = text("listed in an additional registry");
        root = qvslkit::signedRegistry("root", kRootType, false, {{qvslkit::publicKey("level1"), kKeyRegistryType}});
        // T1's entry carries two filter records and T2's only one. The filter tests depend on that
        // difference: a level filter can rule out T1 but not T2.
        keys = qvslkit::signedRegistry("level1", kKeyRegistryType, false,
                                       {{qvslkit::publicKey("level2"), kT1, {os("alpha"), level(5)}},
                                        {qvslkit::publicKey("stray"), kT2, {os("beta")}}});
        typed1 = qvslkit::signedRegistry("level2", kT1, false, {{hashOf(a, "a.dat"), 0}});
        typed2 = qvslkit::signedRegistry("stray", kT2, false, {{hashOf(b, "b.dat"), 0}});
        extra1 = qvslkit::signedRegistry("level2", kT1, true, {{hashOf(c, "c.dat"), 0}});
        ASSERT_FALSE(root.empty() || keys.empty() || typed1.empty() || typed2.empty() || extra1.empty());
    }
    void TearDown() override {
        QvslDirFixture::TearDown();
    }

    // The name goes into the hash along with the content, so addObject() has to give an object the
    // same name property for its hash to be found.
    static Bytes hashOf(const Bytes& content, const std::string& name) {
        return qvslkit::objectHash(content, {qvslkit::nameProperty(name)});
    }

    DT_Node* add(DT_Node* list, const Bytes& image) {
        images.push_back(image);
        return QVSL_ParList_AddRegistry(list, 0, images.back().data(), uint32_t(images.back().size()), nullptr, nullptr);
    }

    // The whole chain with both typed registries; null for a registry not
    // wanted.
    struct Prepared {
        uint32_t code;
        DT_Node* typed1;
        DT_Node* typed2;
    };
    // Filters go into the list first and preparation runs once everything is in it. The node of
    // extra1 is not returned, so what became of that registry shows only through c.dat.
    Prepared prepare(DT_Node* list, const std::vector<Filter>& listFilters = {}) {
        if (!listFilters.empty()) {
            EXPECT_NE(qvslkit::addFilterNode(list, listFilters), nullptr);
        }
        add(list, root);
        add(list, keys);
        Prepared p{};
        p.typed1 = add(list, typed1);
        p.typed2 = add(list, typed2);
        add(list, extra1);
        p.code = QVSL_PrepareRegsSet(library, list, 0);
        return p;
    }

    // One buffered object, with its own filter node when filters are given.
    Outcome check(const Bytes& content, const std::string& name, const std::vector<Filter>* own = nullptr,
                  const std::vector<Filter>& listFilters = {}) {
        DT_Node* objects = nullptr;
        EXPECT_EQ(QVSL_ParList_Create(&objects), QVSL_SUCCESS);
        if (!listFilters.empty()) {
            EXPECT_NE(qvslkit::addFilterNode(objects, listFilters), nullptr);
        }
        DT_Node* object = addObject(objects, content, name, own);
        // Values in braces are evaluated from left to right, so the check has run by the time the
        // object's result is read. As arguments of a function call their order would be open.
        Outcome out{QVSL_CheckObjectsUsingRegsSet(library, objects, 0), QVSL_ParList_GetResult(object), 0};
        uint32_t n = 4;
        QVSL_ParList_GetObjectProp(objects, object, QVSL_PROP_SIGNATURE_TYPE, &out.type, &n);
        // The object node belongs to this list, so its result and type have to be in out before
        // the list goes.
        QVSL_ParList_Delete(objects);
        return out;
    }
    DT_Node* addObject(DT_Node* objects, const Bytes& content, const std::string& name,
                       const std::vector<Filter>* own) {
        contents.push_back(content);
        DT_Node* object = QVSL_ParList_AddBufferedObject(objects, 0, contents.back().data(),
                                                         uint32_t(contents.back().size()), nullptr, nullptr);
        Bytes property = qvslkit::nameProperty(name);
        EXPECT_EQ(QVSL_ParList_SetObjectProp(objects, object, property.data(), uint32_t(property.size())), QVSL_SUCCESS);
        // Null and an empty vector differ: null adds no node, while an empty vector asks for a
        // filter node that holds no records.
        if (own != nullptr) {
            EXPECT_NE(qvslkit::addFilterNode(object, *own), nullptr);
        }
        return object;
    }

    // A std::list keeps its elements in place as more are added, so the data pointers already
    // given to the library stay good until the fixture goes.
    std::list<Bytes> images, contents;
    Bytes a, b, c, root, keys, typed1, typed2, extra1;
};

}  // namespace

// A type list in the registry list names the types whose registries are
// looked for; without one the key registry's entries name them.
TEST_F(QvslTypes, TypeListsNameThePreparedTypes) {
    // WrongHeader passes the key registry's image where a type list belongs, and Cut keeps only
    // the first 14 bytes of a proper one.
    enum Form { Buffer, File, WrongHeader, Cut };
    // prepared is the return value of the whole preparation; typed1, typed2 and typeList are
    // results of single nodes. A type left out of the list fails its own registry only: with {kT1}
    // typed2 ends as an invalid type, yet prepared is still success. An unusable type list lets
    // neither type through, so both registries and the call fail.
    struct Case {
        const char* what;
        std::vector<uint32_t> listed;  // {kNone}: no type list
        Form form;
        uint32_t prepared, typed1, typed2, typeList;
        bool aPasses, bPasses;
    } cases[] = {
        {"no type list", {kNone}, Buffer, QVSL_SUCCESS, QVSL_SUCCESS, QVSL_SUCCESS, 0, true, true},
        {"T1 in memory", {kT1}, Buffer, QVSL_SUCCESS, QVSL_SUCCESS, QVSL_INVALID_OBJECT_TYPE, QVSL_SUCCESS, true, false},
        {"T2 in a file", {kT2}, File, QVSL_SUCCESS, QVSL_INVALID_OBJECT_TYPE, QVSL_SUCCESS, QVSL_SUCCESS, false, true},
        {"both", {kT2, kT1}, Buffer, QVSL_SUCCESS, QVSL_SUCCESS, QVSL_SUCCESS, QVSL_SUCCESS, true, true},
        {"a key registry given as type list", {kT1}, WrongHeader, QVSL_INVALID_OBJECT_TYPE, QVSL_INVALID_OBJECT_TYPE,
         QVSL_INVALID_OBJECT_TYPE, QVSL_INVALID_REGISTRY_OBJECT_TYPE, false, false},
        {"cut type list", {kT1}, Cut, QVSL_INVALID_OBJECT_TYPE, QVSL_INVALID_OBJECT_TYPE, QVSL_INVALID_OBJECT_TYPE,
         QVSL_CANNOT_READ_REGISTRY_FILE, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Each row starts a fresh library, so a registry prepared for the row before cannot make
        // an object pass in this one.
        QVSL_DeInitLibrary(library, 0);
        library = QVSL_InitLibrary(qvsltest::testAlloc, qvsltest::testFree, io.interface(), 1);
        ASSERT_NE(library, nullptr);
        DT_Node* list = nullptr;
        ASSERT_EQ(QVSL_ParList_Create(&list), QVSL_SUCCESS);
        DT_Node* typeList = nullptr;
        if (k.listed[0] != kNone) {
            std::vector<qvslkit::TypeEntry> entries;
            for (uint32_t t : k.listed) entries.push_back({t});
            Bytes image = qvslkit::typeListImage(entries);
            ASSERT_FALSE(image.empty());
            if (k.form == WrongHeader) image = keys;
            if (k.form == Cut) image.resize(14);
            images.push_back(image);
            if (k.form == File) {
                std::string path = dir + "/types.vxrg";
                // The stream is a temporary, so it is flushed and closed at the end of this
                // statement, before the library gets the path.
                std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                            std::streamsize(image.size()));
                typeList = QVSL_ParList_AddTypeListFile(list, 0, path.c_str());
            } else {
                typeList = QVSL_ParList_AddBufferedRegistry(list, images.back().data(), uint32_t(image.size()),
                                                            nullptr, nullptr);
            }
            ASSERT_NE(typeList, nullptr);
        }
        Prepared p = prepare(list);
        EXPECT_EQ(p.code, k.prepared);
        EXPECT_EQ(QVSL_ParList_GetResult(p.typed1), k.typed1);
        EXPECT_EQ(QVSL_ParList_GetResult(p.typed2), k.typed2);
        if (typeList != nullptr) {
            EXPECT_EQ(QVSL_ParList_GetResult(typeList), k.typeList);
        }
        EXPECT_EQ(check(a, "a.dat").result == QVSL_SUCCESS, k.aPasses);
        EXPECT_EQ(check(b, "b.dat").result == QVSL_SUCCESS, k.bPasses);
        QVSL_ParList_Delete(list);
    }
}

// Filter records of a type entry must equal those of the same kind and
// index in the filters of a list; records the entry does not carry match.
TEST_F(QvslTypes, ListFiltersChooseTheTypes) {
    DT_Node* list = nullptr;
    ASSERT_EQ(QVSL_ParList_Create(&list), QVSL_SUCCESS);
    ASSERT_EQ(prepare(list).code, QVSL_SUCCESS);
    // level(6) rules out T1, whose entry says 5, but leaves T2, whose entry has no level. With
    // alpha and level 6 together T1 falls on the level and T2 on the system, so neither file is
    // found. A record of the entry without a counterpart in the list does not rule its type out:
    // level(5) alone still finds a.dat, though T1's entry also names alpha.
    struct Case {
        std::vector<Filter> filters;
        uint32_t a, b;  // results
    } cases[] = {
        {{}, QVSL_SUCCESS, QVSL_SUCCESS},
        {{os("alpha")}, QVSL_SUCCESS, QVSL_HASH_NOT_FOUND},
        {{os("beta")}, QVSL_HASH_NOT_FOUND, QVSL_SUCCESS},
        {{os("gamma")}, QVSL_HASH_NOT_FOUND, QVSL_HASH_NOT_FOUND},
        {{level(5)}, QVSL_SUCCESS, QVSL_SUCCESS},
        {{level(6)}, QVSL_HASH_NOT_FOUND, QVSL_SUCCESS},
        {{os("alpha"), level(6)}, QVSL_HASH_NOT_FOUND, QVSL_HASH_NOT_FOUND},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        EXPECT_EQ(check(a, "a.dat", nullptr, cases[i].filters).result, cases[i].a) << i;
        EXPECT_EQ(check(b, "b.dat", nullptr, cases[i].filters).result, cases[i].b) << i;
    }
    QVSL_ParList_Delete(list);

    // The registry list's own filters choose the types that are prepared.
    QVSL_DeInitLibrary(library, 0);
    // The types above were prepared without filters, so the library starts afresh to show what a
    // filtered preparation leaves out.
    library = QVSL_InitLibrary(qvsltest::testAlloc, qvsltest::testFree, io.interface(), 1);
    ASSERT_EQ(QVSL_ParList_Create(&list), QVSL_SUCCESS);
    Prepared p = prepare(list, {os("alpha")});
    EXPECT_EQ(p.code, QVSL_SUCCESS);
    EXPECT_EQ(QVSL_ParList_GetResult(p.typed1), QVSL_SUCCESS);
    EXPECT_EQ(QVSL_ParList_GetResult(p.typed2), QVSL_INVALID_OBJECT_TYPE);
    // This check gives no filters, so b.dat is not found because T2 was left out when preparing,
    // not because the object list excluded it.
    EXPECT_EQ(check(b, "b.dat").result, QVSL_HASH_NOT_FOUND);
    QVSL_ParList_Delete(list);
}

// An object with its own filter node is looked up in the groups of the
// types its filters choose, then verified with those types' keys; one
// whose filters choose no type takes no further part.
TEST_F(QvslTypes, OwnFilterNodeChoosesTheTypesOfItsObject) {
    DT_Node* list = nullptr;
    ASSERT_EQ(QVSL_ParList_Create(&list), QVSL_SUCCESS);
    ASSERT_EQ(prepare(list).code, QVSL_SUCCESS);
    Bytes index = text("<index/>");
    // No registry lists the hash of the index, so it can pass only by its signature. The level2
    // key is listed for T1 alone, while root stands above both types.
    Bytes byLevel2 = qvslkit::signContent("level2", index, {qvslkit::nameProperty("index.xml")});
    Bytes byRoot = qvslkit::signContent("root", index, {qvslkit::nameProperty("index.xml")});
    const std::vector<Filter> alpha = {os("alpha")}, beta = {os("beta")}, gamma = {os("gamma")}, none = {};
    // In these rows type is 1 for a file found by its hash, 2 for one accepted by its own
    // signature and 0 for a refused one. A hash listed for another type gives a not-found result,
    // whereas filters that choose no type give an invalid type, even for content signed by root.
    // Root's signature passes under beta, although the entry chosen there names only the stray
    // key.
    struct Case {
        const char* what;
        const Bytes* content;
        const char* name;
        const std::vector<Filter>* own;
        uint32_t code, result, type;
    } cases[] = {
        {"listed for its type", &a, "a.dat", &alpha, QVSL_SUCCESS, QVSL_SUCCESS, 1},
        {"listed for another type", &a, "a.dat", &beta, QVSL_ERROR_PROCESSING_OBJECT_LIST, QVSL_HASH_NOT_FOUND, 0},
        {"second type", &b, "b.dat", &beta, QVSL_SUCCESS, QVSL_SUCCESS, 1},
        {"in the group's additional registry", &c, "c.dat", &alpha, QVSL_SUCCESS, QVSL_SUCCESS, 1},
        {"filter without records", &a, "a.dat", &none, QVSL_SUCCESS, QVSL_SUCCESS, 1},
        {"no type chosen", &a, "a.dat", &gamma, QVSL_ERROR_PROCESSING_OBJECT_LIST, QVSL_INVALID_OBJECT_TYPE, 0},
        {"signed by its type's key", &byLevel2, "index.xml", &alpha, QVSL_SUCCESS, QVSL_SUCCESS, 2},
        {"signed at the top", &byRoot, "index.xml", &beta, QVSL_SUCCESS, QVSL_SUCCESS, 2},
        {"signed, but no type chosen", &byRoot, "index.xml", &gamma, QVSL_ERROR_PROCESSING_OBJECT_LIST,
         QVSL_INVALID_OBJECT_TYPE, 0},
    };
    for (const Case& k : cases) {
        Outcome o = check(*k.content, k.name, k.own);
        EXPECT_EQ(o.code, k.code) << k.what;
        EXPECT_EQ(o.result, k.result) << k.what;
        EXPECT_EQ(o.type, k.type) << k.what;
    }

    // Mixed in one list: each object its own outcome, and the call does not
    // report success while one took no part.
    DT_Node* objects = nullptr;
    ASSERT_EQ(QVSL_ParList_Create(&objects), QVSL_SUCCESS);
    DT_Node* filtered = addObject(objects, a, "a.dat", &alpha);
    DT_Node* plain = addObject(objects, b, "b.dat", nullptr);
    // The same file passes under alpha in the rows above, so its refusal here comes from the gamma
    // filter alone.
    DT_Node* excluded = addObject(objects, c, "c.dat", &gamma);
    EXPECT_EQ(QVSL_CheckObjectsUsingRegsSet(library, objects, 0), QVSL_ERROR_PROCESSING_OBJECT_LIST);
    EXPECT_EQ(QVSL_ParList_GetResult(filtered), QVSL_SUCCESS);
    EXPECT_EQ(QVSL_ParList_GetResult(plain), QVSL_SUCCESS);
    EXPECT_EQ(QVSL_ParList_GetResult(excluded), QVSL_INVALID_OBJECT_TYPE);
    uint32_t result = 0;
    // The excluded object was added last but is the one returned, the two before it having passed.
    // Its result comes back through the second argument.
    EXPECT_EQ(QVSL_ParList_GetFirstObject(objects, &result), nodeIndex(excluded));
    EXPECT_EQ(result, QVSL_INVALID_OBJECT_TYPE);
    QVSL_ParList_Delete(objects);
    QVSL_ParList_Delete(list);
}
