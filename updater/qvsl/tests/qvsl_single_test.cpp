// Calls on single files, buffers and registries beside the registry set:
// hashes, keys out of registries, a registry's entries as keys, inside
// signatures checked with given keys or one registry's keys, lookups in one
// registry file, and whether the set is there. Each agrees with the check
// against the registry set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <string>
#include <vector>

#include "qvsl.h"
#include "qvsl_core.h"
#include "qvsl_dir_fixture.h"
#include "qvsl_fileio.h"
#include "qvsl_model.h"
#include "qvsl_set.h"
#include "qvsl_signer.h"
#include "qvsl_test_hooks.h"

using namespace VXUPD::qvsl;
using qvslkit::Bytes;

namespace {

constexpr uint32_t kType = qvslkit::kTestObjectType;
// No registry written by the fixture has this type or holds a key for it, so asking for it gives
// the "not found" and "wrong type" answers.
constexpr uint32_t kOtherType = 0x000456;

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Sets up a directory with a three-step chain: the root registry holds the level1 key, the key
// registry holds the level2 key for kType, and the typed registry lists the hash of a.dat. Beside
// it lie files signed by level2, by a stray key outside the chain, or not at all, and a registry
// with a damaged start.
class QvslSingle : public QvslDirFixture {
protected:
    QvslSingle() : QvslDirFixture("single") {}
    void SetUp() override {
        QvslDirFixture::SetUp();
        // A fatal assertion in the base SetUp leaves just that function, so without this test the
        // lines below would run on a half-made fixture.
        if (HasFatalFailure()) return;
        ASSERT_EQ(QVSL_ParList_Create(&list), QVSL_SUCCESS);
        fileA = text("first base file\n");
        write("a.dat", fileA);
        write("empty.dat", {});
        write("signed.xml", qvslkit::signContent("level2", text("<index signed/>")));
        write("signed2.xml", qvslkit::signContent("level2", text("<index other/>")));
        write("stray.xml", qvslkit::signContent("stray", text("<index stray/>")));
        write("plain.xml", text("<index plain/>"));
        chain = qvslkit::makeChain({qvslkit::objectHash(fileA)});
        write("root.vxrg", chain.root);
        write("keys.vxrg", chain.keys);
        write("typed.vxrg", chain.typed);
        // Properly signed by level1 but with two keys for the same type, so a request for the one
        // key of kType cannot be answered.
        twoKeys = qvslkit::signedRegistry(
            "level1", kKeyRegistryType, false,
            {{qvslkit::publicKey("level2"), kType}, {qvslkit::publicKey("stray"), kType}});
        write("twokeys.vxrg", twoKeys);
        // One changed byte at the start gives a file that opens normally but is not accepted as a
        // registry, which separates this error from a missing file.
        Bytes magic = chain.keys;
        magic[1] = 'y';
        write("magic.vxrg", magic);
    }
    void TearDown() override {
        // Undoes SetUp in reverse: the list made here goes before the base fixture clears what it
        // set up.
        QVSL_ParList_Delete(list);
        QvslDirFixture::TearDown();
    }

    // Registers the files in the order root, keys, typed and returns the preparation's code. The
    // list can be deleted at once because the prepared set lives in the library, where
    // checkAgainstSet finds it later.
    uint32_t prepareChain() {
        DT_Node* registries = nullptr;
        EXPECT_EQ(QVSL_ParList_Create(&registries), QVSL_SUCCESS);
        for (const char* name : {"root.vxrg", "keys.vxrg", "typed.vxrg"})
            QVSL_ParList_AddRegistryFile(registries, 0, path(name).c_str());
        uint32_t code = QVSL_PrepareRegsSet(library, registries, 0);
        QVSL_ParList_Delete(registries);
        return code;
    }

    // A file checked against the registry set, without hashing properties:
    // the check's code and the signature type.
    std::pair<uint32_t, uint32_t> checkAgainstSet(const std::string& name) {
        DT_Node* objects = nullptr;
        EXPECT_EQ(QVSL_ParList_Create(&objects), QVSL_SUCCESS);
        DT_Node* object = QVSL_ParList_AddFileObject(objects, 0, path(name).c_str());
        uint32_t code = QVSL_CheckObjectsUsingRegsSet(library, objects, 0);
        // type stays 0 if the object has no signature type. After a pass it is 1 for a file whose
        // hash a registry lists and 2 for a signature inside the file, so {QVSL_SUCCESS, 2} means
        // accepted by signature.
        uint32_t type = 0, n = 4;
        QVSL_ParList_GetObjectProp(objects, object, QVSL_PROP_SIGNATURE_TYPE, &type, &n);
        QVSL_ParList_Delete(objects);
        return {code, type};
    }

    // Starting with a null pointer lets the library allocate the hash. The caller then owns it and
    // gives it back through QVSLLiberator, the free hook that matches the allocation.
    Bytes hashFile(const std::string& name, uint32_t* code = nullptr) {
        void* hash = nullptr;
        uint32_t size = 0;
        uint32_t c = QVSL_HashFile(library, path(name).c_str(), &hash, &size);
        if (code != nullptr) *code = c;
        Bytes out;
        if (c == QVSL_SUCCESS) out.assign(static_cast<uint8_t*>(hash), static_cast<uint8_t*>(hash) + size);
        if (hash != nullptr) QVSLLiberator(hash);
        return out;
    }

    DT_Node* addImage(const Bytes& image) {
        // The registry node points into the image, so the bytes are kept in the fixture until
        // after TearDown. A std::list leaves earlier elements in place when another one is added.
        images.push_back(image);
        return QVSL_ParList_AddRegistry(list, 0, images.back().data(), uint32_t(images.back().size()),
                                        nullptr, nullptr);
    }

    DT_Node* list = nullptr;
    qvslkit::Chain chain;
    Bytes fileA, twoKeys;
    std::list<Bytes> images;
};

}  // namespace

TEST_F(QvslSingle, HashFileAndBufferGiveTheObjectHashTheCheckComputes) {
    Bytes expected = qvslkit::objectHash(fileA);
    EXPECT_EQ(hashFile("a.dat"), expected);
    void* hash = nullptr;
    uint32_t size = 0;
    // The two null arguments leave out the optional parts, so the buffer's hash must equal that of
    // a file with the same bytes.
    ASSERT_EQ(QVSL_HashBuffer(library, fileA.data(), uint32_t(fileA.size()), nullptr, nullptr, &hash, &size),
              QVSL_SUCCESS);
    EXPECT_EQ(Bytes(static_cast<uint8_t*>(hash), static_cast<uint8_t*>(hash) + size), expected);
    QVSLLiberator(hash);

    // Into a caller's buffer; a size below 32 only asks for the size.
    uint8_t buffer[40];
    std::memset(buffer, 0xee, sizeof buffer);
    void* into = buffer;
    // This differs from the property calls, which answer a short buffer with QVSL_SIZE_INVALID:
    // here 0, 16 and 31 give success, size becomes 32 and the buffer keeps its 0xee bytes.
    for (uint32_t given : {0u, 16u, 31u}) {
        size = given;
        EXPECT_EQ(QVSL_HashFile(library, path("a.dat").c_str(), &into, &size), QVSL_SUCCESS) << given;
        EXPECT_EQ(size, 32u);
        EXPECT_EQ(buffer[0], 0xee);
        size = given;
        EXPECT_EQ(QVSL_HashBuffer(library, "x", 1, nullptr, nullptr, &into, &size), QVSL_SUCCESS) << given;
        EXPECT_EQ(size, 32u);
    }
    size = sizeof buffer;
    // With 40 bytes offered, the hash fills the first 32 and size drops to 32. Byte 32 still being
    // 0xee shows that nothing went past the hash.
    ASSERT_EQ(QVSL_HashFile(library, path("a.dat").c_str(), &into, &size), QVSL_SUCCESS);
    EXPECT_EQ(size, 32u);
    EXPECT_EQ(Bytes(buffer, buffer + 32), expected);
    EXPECT_EQ(buffer[32], 0xee);

    // A typed registry that lists the hash accepts the file as listed.
    qvslkit::Chain listing = qvslkit::makeChain({hashFile("a.dat")});
    // The new registry is built from the hash the library itself gave, and it replaces the
    // fixture's file before prepareChain reads it. Acceptance then ties QVSL_HashFile to the
    // lookup in the set.
    write("typed.vxrg", listing.typed);
    ASSERT_EQ(prepareChain(), QVSL_SUCCESS);
    EXPECT_EQ(checkAgainstSet("a.dat"), std::make_pair(QVSL_SUCCESS, 1u));

    // This library was initialised without an I/O interface, so it can hash no file and answers
    // QVSL_OBJECT_NOT_INITIALIZED.
    DT_Node* bare = qvsltest::initLibrary();
    ASSERT_NE(bare, nullptr);
    struct Case {
        DT_Node* library;
        const char* file;
        bool out;
        uint32_t expected;
    } cases[] = {
        {library, "missing.dat", true, QVSL_FAILED_TO_OPEN_FILE},
        {library, "empty.dat", true, QVSL_FAILED_TO_CALCULATE_HASH},
        {bare, "a.dat", true, QVSL_OBJECT_NOT_INITIALIZED},
        {library, nullptr, true, QVSL_INVALID_PARAMETER},
        {library, "a.dat", false, QVSL_INVALID_PARAMETER},
        {list, "a.dat", true, QVSL_INVALID_PARAMETER},
        {nullptr, "a.dat", true, QVSL_INVALID_PARAMETER},
    };
    // An empty file opens but gives no hash, so it has its own code. A list passed in place of a
    // library is refused by its kind. In each case the output pointer must still be null
    // afterwards.
    for (const Case& c : cases) {
        void* out = nullptr;
        uint32_t n = 0;
        std::string name = c.file != nullptr ? path(c.file) : std::string();
        EXPECT_EQ(QVSL_HashFile(c.library, c.file ? name.c_str() : nullptr, c.out ? &out : nullptr, &n),
                  c.expected)
            << (c.file ? c.file : "null");
        EXPECT_EQ(out, nullptr);
    }
    void* out = nullptr;
    EXPECT_EQ(QVSL_HashBuffer(library, nullptr, 4, nullptr, nullptr, &out, &size), QVSL_INVALID_PARAMETER);
    EXPECT_EQ(QVSL_HashBuffer(library, "x", 0, nullptr, nullptr, &out, &size), QVSL_INVALID_PARAMETER);
    EXPECT_EQ(QVSL_HashBuffer(library, "x", 1, nullptr, nullptr, &out, nullptr), QVSL_INVALID_PARAMETER);
    EXPECT_EQ(out, nullptr);
    QVSL_DeInitLibrary(bare, 0);
    // Opens and closes balance although several of the calls above failed, one of them after its
    // file had been opened.
    EXPECT_EQ(io.opens, io.closes);
}

TEST_F(QvslSingle, CheckRegsSetTellsWhatTheSetHolds) {
    // Root and key registries only: the set is there, no typed group.
    DT_Node* registries = nullptr;
    ASSERT_EQ(QVSL_ParList_Create(&registries), QVSL_SUCCESS);
    // Nothing has been prepared yet, so the answer is about the set as a whole, whichever type is
    // asked for.
    EXPECT_EQ(QVSL_CheckRegsSet(library, registries, kType), QVSL_REGISTRY_SET_NOT_INITIALIZED);
    EXPECT_EQ(QVSL_CheckRegsSet(library, registries, 0), QVSL_REGISTRY_SET_NOT_INITIALIZED);
    for (const char* name : {"root.vxrg", "keys.vxrg"})
        QVSL_ParList_AddRegistryFile(registries, 0, path(name).c_str());
    ASSERT_EQ(QVSL_PrepareRegsSet(library, registries, 0), QVSL_SUCCESS);
    // The key registry names kType, but no registry of that type was given. The set exists, so the
    // code changes from "not initialized" to "registry not found".
    EXPECT_EQ(QVSL_CheckRegsSet(library, registries, kType), QVSL_REGISTRY_NOT_FOUND);
    EXPECT_EQ(QVSL_CheckRegsSet(library, registries, 0), QVSL_REGISTRY_NOT_FOUND);
    // Preparing again with the longer list replaces the first result, so the typed registry is
    // found from here on without a new library.
    QVSL_ParList_AddRegistryFile(registries, 0, path("typed.vxrg").c_str());
    ASSERT_EQ(QVSL_PrepareRegsSet(library, registries, 0), QVSL_SUCCESS);
    QVSL_ParList_Delete(registries);

    // Type 0 asks for the set in general, and another number asks for the registries of that type.
    // As elsewhere, a list is no substitute for a library, and the code is also left on the list.
    struct Case {
        DT_Node* library;
        DT_Node* list;
        uint32_t type;
        uint32_t expected;
    } cases[] = {
        {library, list, kType, QVSL_SUCCESS},
        {library, list, 0, QVSL_SUCCESS},
        {library, list, kOtherType, QVSL_REGISTRY_NOT_FOUND},
        {nullptr, list, 0, QVSL_INVALID_PARAMETER},
        {list, list, 0, QVSL_INVALID_PARAMETER},
        {library, nullptr, 0, QVSL_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QVSL_CheckRegsSet(c.library, c.list, c.type), c.expected) << c.type;
        if (c.list != nullptr) {
            EXPECT_EQ(QVSL_ParList_GetResult(c.list), c.expected);
        }
    }

    // Key registries whose keys name no registry type: no type to look for.
    DT_Node* untyped = qvsltest::initLibrary();
    ASSERT_NE(untyped, nullptr);
    addImage(chain.root);
    // The signature is good, but the one key has type 0. Preparation has no registry type to work
    // with and fails, and the later query repeats that same code.
    addImage(qvslkit::signedRegistry("level1", kKeyRegistryType, false, {{qvslkit::publicKey("level2"), 0}}));
    EXPECT_EQ(QVSL_PrepareRegsSet(untyped, list, 0), QVSL_INVALID_OBJECT_TYPE);
    EXPECT_EQ(QVSL_CheckRegsSet(untyped, list, 0), QVSL_INVALID_OBJECT_TYPE);
    QVSL_DeInitLibrary(untyped, 0);
}

TEST_F(QvslSingle, GetKeyTakesTheOneKeyOfAType) {
    struct Case {
        const char* file;
        uint32_t type;
        uint32_t expected;
    } cases[] = {
        {"keys.vxrg", kType, QVSL_SUCCESS},
        {"keys.vxrg", 0, QVSL_SUCCESS},  // the registry's only entry
        {"root.vxrg", kKeyRegistryType, QVSL_SUCCESS},
        {"keys.vxrg", kOtherType, QVSL_KEY_NOT_FOUND},
        {"twokeys.vxrg", kType, QVSL_MORE_THAN_ONE_KEY},
        {"missing.vxrg", kType, QVSL_FAILED_TO_OPEN_REGISTRY_FILE},
        {"magic.vxrg", kType, QVSL_INVALID_REGISTRY_FILE},
    };
    for (const Case& c : cases) {
        // Both ways in, by path and by image, must give the same codes. The image is read from the
        // same file, so a difference can come just from the library.
        for (bool inMemory : {false, true}) {
            std::ifstream in(path(c.file), std::ios::binary);
            Bytes image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // A missing file leaves the image empty, and "failed to open" has no counterpart in
            // memory, so that case runs by path alone.
            if (inMemory && image.empty()) continue;
            void* key = nullptr;
            uint32_t size = 0;
            uint32_t code = inMemory ? QVSL_GetKeyFromRegistryBuffer(library, list, c.type, image.data(),
                                                                     uint32_t(image.size()), &key, &size)
                                     : QVSL_GetKeyFromRegistryFile(library, list, c.type,
                                                                   path(c.file).c_str(), &key, &size);
            EXPECT_EQ(code, c.expected) << c.file << " " << c.type << " " << inMemory;
            EXPECT_EQ(QVSL_ParList_GetResult(list), c.expected);
            // The key is set exactly when the call succeeds, so a caller can decide by the pointer
            // whether there is anything to release.
            EXPECT_EQ(key != nullptr, c.expected == QVSL_SUCCESS);
            if (key == nullptr) continue;
            // The root registry holds the level1 key and the key registry the level2 key, so the
            // type asked for tells which one to expect.
            Bytes expected = qvslkit::publicKey(c.type == kKeyRegistryType ? "level1" : "level2");
            EXPECT_EQ(Bytes(static_cast<uint8_t*>(key), static_cast<uint8_t*>(key) + size), expected);
            QVSLLiberator(key);
        }
    }
    // The keys' registry types entered the type lists.
    std::vector<uint32_t> types = collectTypes(library, nullptr, 0);
    EXPECT_NE(std::find(types.begin(), types.end(), kType), types.end());
    EXPECT_NE(std::find(types.begin(), types.end(), kKeyRegistryType), types.end());

    void* key = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(QVSL_GetKeyFromRegistryFile(nullptr, list, kType, path("keys.vxrg").c_str(), &key, &size),
              QVSL_INVALID_PARAMETER);
    EXPECT_EQ(QVSL_GetKeyFromRegistryFile(library, list, kType, nullptr, &key, &size),
              QVSL_INVALID_PARAMETER);
    EXPECT_EQ(QVSL_GetKeyFromRegistryFile(library, list, kType, path("keys.vxrg").c_str(), nullptr, &size),
              QVSL_INVALID_PARAMETER);
    EXPECT_EQ(QVSL_GetKeyFromRegistryBuffer(library, list, kType, nullptr, 10, &key, &size),
              QVSL_INVALID_PARAMETER);
    EXPECT_EQ(QVSL_GetKeyFromRegistryBuffer(library, nullptr, kType, "VXrg", 4, &key, &size),
              QVSL_INVALID_PARAMETER);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(io.opens, io.closes);
}

// A key got out of the key registry verifies the inside signatures that the
// chain verifies, and no others.
TEST_F(QvslSingle, KeyFromARegistryVerifiesWhatTheChainVerifies) {
    void* key = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(QVSL_GetKeyFromRegistryFile(library, list, kType, path("keys.vxrg").c_str(), &key, &size),
              QVSL_SUCCESS);
    DT_Node* keys = newKeyCollection();
    ASSERT_NE(keys, nullptr);
    // The key is released straight after this, while the collection is used until the end of the
    // test, so the node has to hold its own copy of the size bytes.
    ASSERT_NE(DT_AddNode(keys, nullptr, makeId(kTypeBinary, 5, 1), reinterpret_cast<DT_Word>(key), size),
              nullptr);
    QVSLLiberator(key);
    ASSERT_EQ(prepareChain(), QVSL_SUCCESS);
    for (const char* name : {"signed.xml", "stray.xml", "plain.xml"}) {
        DT_Node* objects = nullptr;
        ASSERT_EQ(QVSL_ParList_Create(&objects), QVSL_SUCCESS);
        DT_Node* object = QVSL_ParList_AddFileObject(objects, 0, path(name).c_str());
        uint32_t withKey = QVSL_CheckObjectsUsingKeys(library, objects, keys);
        uint32_t result = QVSL_ParList_GetResult(object);
        QVSL_ParList_Delete(objects);
        std::pair<uint32_t, uint32_t> withSet = checkAgainstSet(name);
        // The codes of the two checks may differ, so just pass or no pass is compared: signed.xml
        // passes both ways, while stray.xml and plain.xml fail both.
        EXPECT_EQ(withKey == QVSL_SUCCESS, withSet.first == QVSL_SUCCESS) << name;
        if (withKey == QVSL_SUCCESS)
            EXPECT_EQ(withSet.second, 2u) << name;
        else
            EXPECT_NE(result, QVSL_SUCCESS) << name;
    }
    DT_RemoveNode(keys, nullptr);
}

TEST_F(QvslSingle, CheckRegistryLoadsThenCollectsEntries) {
    DT_Node* keysReg = addImage(chain.keys);
    Bytes magic = chain.keys;
    magic[0] = 'W';
    DT_Node* broken = addImage(magic);
    DT_Node* out = nullptr;
    ASSERT_EQ(QVSL_ParList_Create(&out), QVSL_SUCCESS);
    EXPECT_EQ(QVSL_CheckRegistry(library, list, kType, broken, out), QVSL_INVALID_REGISTRY_FILE);
    // The call works in two steps. With a registry not loaded yet it loads the tree and leaves out
    // empty; called again with the same registry it collects the entries of the type into out.
    EXPECT_EQ(QVSL_CheckRegistry(library, list, kType, keysReg, out), QVSL_SUCCESS);  // loaded only
    EXPECT_EQ(DT_GetFirstChild(out, nullptr, 0), nullptr);
    ASSERT_NE(loadedTree(keysReg), nullptr);
    // The tree is loaded now, so this call searches it and finds no key for the type. That leaves
    // out usable for the next call.
    EXPECT_EQ(QVSL_CheckRegistry(library, list, kOtherType, keysReg, out), QVSL_KEY_NOT_FOUND);
    EXPECT_EQ(QVSL_CheckRegistry(library, list, kType, keysReg, out), QVSL_SUCCESS);
    EXPECT_EQ(QVSL_ParList_GetResult(list), QVSL_SUCCESS);
    ASSERT_TRUE(isKeyCollection(out));
    // The first child of a key collection is not an entry, so the search starts with its sibling.
    // The key registry has one key, hence nothing after it.
    DT_Node* entry = DT_GetNextSibling(DT_GetFirstChild(out, nullptr, 0), nullptr);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(DT_GetNextSibling(entry, nullptr), nullptr);

    DT_Node* other = nullptr;
    ASSERT_EQ(QVSL_ParList_Create(&other), QVSL_SUCCESS);
    DT_Node* foreign =
        QVSL_ParList_AddRegistry(other, 0, chain.keys.data(), uint32_t(chain.keys.size()), nullptr, nullptr);
    DT_Node* object = QVSL_ParList_AddBufferedObject(list, 0, "x", 1, nullptr, nullptr);
    // The registry must be a registry node of the given list: one from another list, a buffered
    // object and null are refused. The output must be a list of its own, neither the registry's
    // loaded tree nor the library.
    struct Case {
        DT_Node* library;
        DT_Node* registry;
        DT_Node* out;
    } cases[] = {
        {nullptr, keysReg, out},     {library, foreign, out},     {library, object, out},
        {library, nullptr, out},     {library, keysReg, nullptr}, {library, keysReg, loadedTree(keysReg)},
        {library, keysReg, library},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QVSL_CheckRegistry(c.library, list, kType, c.registry, c.out), QVSL_INVALID_PARAMETER);
    QVSL_ParList_Delete(other);

    // The collection checks objects; it stays usable for every object and
    // every later call.
    Bytes signedA = qvslkit::signContent("level2", text("one signed"));
    Bytes signedB = qvslkit::signContent("level2", text("another signed"));
    Bytes stray = qvslkit::signContent("stray", text("stray signed"));
    Bytes plain = text("not signed");
    // The second round uses the same collection with new objects, which would fail if checking
    // used up or changed the keys.
    for (int round = 0; round < 2; ++round) {
        DT_Node* objects = nullptr;
        ASSERT_EQ(QVSL_ParList_Create(&objects), QVSL_SUCCESS);
        DT_Node* a = QVSL_ParList_AddBufferedObject(objects, 0, signedA.data(), uint32_t(signedA.size()),
                                                    nullptr, nullptr);
        DT_Node* b = QVSL_ParList_AddBufferedObject(objects, 0, signedB.data(), uint32_t(signedB.size()),
                                                    nullptr, nullptr);
        DT_Node* file = QVSL_ParList_AddFileObject(objects, 0, path("signed.xml").c_str());
        EXPECT_EQ(QVSL_CheckObjectsUsingKeys(library, objects, out), QVSL_SUCCESS) << round;
        for (DT_Node* o : {a, b, file}) {
            EXPECT_EQ(QVSL_ParList_GetResult(o), QVSL_SUCCESS) << round;
            uint32_t type = 0, n = 4;
            EXPECT_EQ(QVSL_ParList_GetObjectProp(objects, o, QVSL_PROP_SIGNATURE_TYPE, &type, &n),
                      QVSL_SUCCESS);
            EXPECT_EQ(type, 2u);
        }
        DT_Node* s = QVSL_ParList_AddBufferedObject(objects, 0, stray.data(), uint32_t(stray.size()), nullptr,
                                                    nullptr);
        DT_Node* p = QVSL_ParList_AddBufferedObject(objects, 0, plain.data(), uint32_t(plain.size()), nullptr,
                                                    nullptr);
        // One failing object makes the whole call return the list error. The reason stands on each
        // object: a signature by an unknown key is "not valid", no signature is "not found", and
        // objects that passed keep their success.
        EXPECT_EQ(QVSL_CheckObjectsUsingKeys(library, objects, out), QVSL_ERROR_PROCESSING_OBJECT_LIST);
        EXPECT_EQ(QVSL_ParList_GetResult(s), QVSL_SIGNATURE_NOT_VALID);
        EXPECT_EQ(QVSL_ParList_GetResult(p), QVSL_SIGNATURE_NOT_FOUND);
        EXPECT_EQ(QVSL_ParList_GetResult(a), QVSL_SUCCESS);
        QVSL_ParList_Delete(objects);
    }
    DT_Node* empty = nullptr;
    ASSERT_EQ(QVSL_ParList_Create(&empty), QVSL_SUCCESS);
    // The keys are fine here, but there is nothing to check. In the next call the same empty list
    // is passed as the keys and is refused because it is no key collection.
    EXPECT_EQ(QVSL_CheckObjectsUsingKeys(library, empty, out), QVSL_OBJECT_NOT_FOUND);
    EXPECT_EQ(QVSL_CheckObjectsUsingKeys(library, empty, empty),
              QVSL_INVALID_PARAMETER);  // not a key collection
    EXPECT_EQ(QVSL_CheckObjectsUsingKeys(nullptr, list, out), QVSL_INVALID_PARAMETER);
    QVSL_ParList_Delete(empty);
    QVSL_ParList_Delete(out);
}

// A tree that QVSL_CheckRegistry loaded, unverified, into a caller's
// registry is never taken by a preparation.
TEST_F(QvslSingle, APreparationNeverTakesATreeLoadedUnverified) {
    // A key registry signed by the very key it lists. It is well formed, but nothing in the root
    // registry vouches for it.
    Bytes strayKeys =
        qvslkit::signedRegistry("stray", kKeyRegistryType, false, {{qvslkit::publicKey("stray"), kType}});
    addImage(chain.root);
    DT_Node* forged = addImage(strayKeys);
    DT_Node* out = nullptr;
    ASSERT_EQ(QVSL_ParList_Create(&out), QVSL_SUCCESS);
    // This call loads the tree without checking the registry's signature, so the node now carries
    // entries that nobody verified.
    ASSERT_EQ(QVSL_CheckRegistry(library, list, 0, forged, out), QVSL_SUCCESS);
    ASSERT_NE(loadedTree(forged), nullptr);
    // Preparation must check the signature itself and not rely on the loaded tree. The registry is
    // turned down, no key registry remains, and the library is left without a set.
    EXPECT_EQ(QVSL_PrepareRegsSet(library, list, 0), QVSL_REGISTRY_NOT_FOUND);
    EXPECT_EQ(QVSL_ParList_GetResult(forged), QVSL_SIGNATURE_NOT_VALID);
    EXPECT_EQ(QVSL_CheckRegsSet(library, list, 0), QVSL_REGISTRY_SET_NOT_INITIALIZED);
    QVSL_ParList_Delete(out);
}

TEST_F(QvslSingle, CheckFileUsingRegistryRecordsWhatPassed) {
    auto checkFile = [&](const char* file, uint32_t type, const char* registry) {
        std::string f = path(file), r = path(registry);
        return QVSL_CheckFileUsingRegistry(library, list, type, f.c_str(), r.c_str(), nullptr, 0);
    };
    // The order counts. Before signed.xml has passed, root.vxrg gives "key not found" for it;
    // after the pass with keys.vxrg the same call succeeds because the file is recorded. In the
    // last case root.vxrg does have a key for the type, but it is level1's and the file is signed
    // by level2.
    struct Case {
        const char* file;
        uint32_t type;
        const char* registry;
        uint32_t expected;
    } cases[] = {
        {"plain.xml", kType, "keys.vxrg", QVSL_SIGNATURE_NOT_FOUND},
        {"stray.xml", kType, "keys.vxrg", QVSL_SIGNATURE_NOT_VALID},
        {"signed.xml", kOtherType, "keys.vxrg", QVSL_KEY_NOT_FOUND},
        {"signed.xml", kType, "root.vxrg", QVSL_KEY_NOT_FOUND},
        {"missing.xml", kType, "keys.vxrg", QVSL_FAILED_TO_OPEN_FILE},
        {"signed.xml", kType, "missing.vxrg", QVSL_FAILED_TO_OPEN_REGISTRY_FILE},
        {"signed.xml", kType, "magic.vxrg", QVSL_INVALID_REGISTRY_FILE},
        {"signed.xml", kType, "keys.vxrg", QVSL_SUCCESS},
        // Recorded for its type: passes at once, whatever the registry.
        {"signed.xml", kType, "root.vxrg", QVSL_SUCCESS},
        {"signed.xml", kType, "missing.vxrg", QVSL_SUCCESS},
        // Not for another type.
        {"signed.xml", kKeyRegistryType, "root.vxrg", QVSL_SIGNATURE_NOT_VALID},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(checkFile(c.file, c.type, c.registry), c.expected) << c.file << " " << c.registry;
        EXPECT_EQ(QVSL_ParList_GetResult(list), c.expected);
    }
    // A registry in memory.
    EXPECT_EQ(QVSL_CheckFileUsingRegistry(library, list, kType, path("signed2.xml").c_str(), nullptr,
                                          chain.keys.data(), uint32_t(chain.keys.size())),
              QVSL_SUCCESS);
    // signed.xml is already recorded for kType, yet a call with neither a registry path nor an
    // image is refused: the arguments are looked at before the record.
    EXPECT_EQ(
        QVSL_CheckFileUsingRegistry(library, list, kType, path("signed.xml").c_str(), nullptr, nullptr, 0),
        QVSL_INVALID_PARAMETER);
    EXPECT_EQ(QVSL_CheckFileUsingRegistry(library, list, kType, path("signed.xml").c_str(), nullptr,
                                          chain.keys.data(), 0),
              QVSL_INVALID_PARAMETER);
    EXPECT_EQ(QVSL_CheckFileUsingRegistry(nullptr, list, kType, path("signed.xml").c_str(),
                                          path("keys.vxrg").c_str(), nullptr, 0),
              QVSL_INVALID_PARAMETER);
    // What passed here passes the check against the set.
    ASSERT_EQ(prepareChain(), QVSL_SUCCESS);
    EXPECT_EQ(checkAgainstSet("signed.xml"), std::make_pair(QVSL_SUCCESS, 2u));
    EXPECT_EQ(checkAgainstSet("stray.xml").first, QVSL_ERROR_PROCESSING_OBJECT_LIST);
    EXPECT_EQ(io.opens, io.closes);
}

// A file exchanged between the library's reads of it: only the content
// whose signature was verified is recorded.
TEST_F(QvslSingle, CheckFileUsingRegistryRecordsTheBytesItVerified) {
    write("forged.xml", text("<index forged/>"));
    // The first open (the hash for the record lookup) reads the forged
    // file, the second (the signature) the signed one.
    io.substitute(path("forged.xml"), path("signed.xml"), 2);
    EXPECT_EQ(QVSL_CheckFileUsingRegistry(library, list, kType, path("forged.xml").c_str(),
                                          path("keys.vxrg").c_str(), nullptr, 0),
              QVSL_SUCCESS);
    io.substitutes.clear();
    // With the substitution gone, the file has its own bytes again. root.vxrg has no key for
    // kType, so just a record could let it pass, and "key not found" shows there is none.
    EXPECT_EQ(QVSL_CheckFileUsingRegistry(library, list, kType, path("forged.xml").c_str(),
                                          path("root.vxrg").c_str(), nullptr, 0),
              QVSL_KEY_NOT_FOUND);
    // The content read at the second open is what was recorded. It goes by content and not by
    // path, so signed.xml passes although it was never checked under this name.
    EXPECT_EQ(QVSL_CheckFileUsingRegistry(library, list, kType, path("signed.xml").c_str(),
                                          path("root.vxrg").c_str(), nullptr, 0),
              QVSL_SUCCESS);
}

// A content verified for one type is not taken as a registry of another: a
// holder of a typed key cannot make a key registry pass as verified.
TEST_F(QvslSingle, ARecordedFileIsNoVerifiedRegistry) {
    // The level2 key is meant for kType, but here it signs a key registry that lists the stray
    // key. As a plain file of kType it passes, and so it gets recorded.
    Bytes forgedKeys =
        qvslkit::signedRegistry("level2", kKeyRegistryType, false, {{qvslkit::publicKey("stray"), kType}});
    write("forged.vxrg", forgedKeys);
    ASSERT_EQ(QVSL_CheckFileUsingRegistry(library, list, kType, path("forged.vxrg").c_str(),
                                          path("keys.vxrg").c_str(), nullptr, 0),
              QVSL_SUCCESS);
    DT_Node* registries = nullptr;
    ASSERT_EQ(QVSL_ParList_Create(&registries), QVSL_SUCCESS);
    QVSL_ParList_AddRegistryFile(registries, 0, path("root.vxrg").c_str());
    DT_Node* forged = QVSL_ParList_AddRegistryFile(registries, 0, path("forged.vxrg").c_str());
    // A key registry needs a signature by the root's key. The record for kType must not stand in
    // for it, so the registry is turned down and stray.xml stays unaccepted below.
    EXPECT_EQ(QVSL_PrepareRegsSet(library, registries, 0), QVSL_REGISTRY_NOT_FOUND);
    EXPECT_EQ(QVSL_ParList_GetResult(forged), QVSL_SIGNATURE_NOT_VALID);
    QVSL_ParList_Delete(registries);
    EXPECT_EQ(checkAgainstSet("stray.xml").first, QVSL_ERROR_PROCESSING_OBJECT_LIST);
}

TEST_F(QvslSingle, CheckObjectsUsingRegistryFileLooksObjectsUp) {
    DT_Node* listed = QVSL_ParList_AddFileObject(list, 0, path("a.dat").c_str());
    DT_Node* inMemory =
        QVSL_ParList_AddBufferedObject(list, 0, fileA.data(), uint32_t(fileA.size()), nullptr, nullptr);
    // Type lists end with 0. When one is given, the registry's type must be in it: both contains
    // kType and passes, wrong is refused although the type argument fits, and a list with nothing
    // before the 0 is an invalid parameter.
    const uint32_t both[] = {kOtherType, kType, 0};
    const uint32_t wrong[] = {kOtherType, kKeyRegistryType, 0};
    const uint32_t none[] = {0};
    struct Case {
        const char* registry;
        uint32_t type;
        const uint32_t* types;
        uint32_t expected;
    } cases[] = {
        {"typed.vxrg", kType, nullptr, QVSL_SUCCESS},
        {"typed.vxrg", 0, nullptr, QVSL_SUCCESS},
        {"typed.vxrg", 0, both, QVSL_SUCCESS},
        {"typed.vxrg", kOtherType, nullptr, QVSL_INVALID_REGISTRY_OBJECT_TYPE},
        {"typed.vxrg", kType, wrong, QVSL_INVALID_REGISTRY_OBJECT_TYPE},
        {"typed.vxrg", kType, none, QVSL_INVALID_PARAMETER},
        {"missing.vxrg", kType, nullptr, QVSL_FAILED_TO_OPEN_REGISTRY_FILE},
        {"magic.vxrg", 0, nullptr, QVSL_INVALID_REGISTRY_FILE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            QVSL_CheckObjectsUsingRegistryFile(library, list, c.type, path(c.registry).c_str(), c.types),
            c.expected)
            << c.registry << " " << c.type;
        EXPECT_EQ(QVSL_ParList_GetResult(list), c.expected);
    }
    // The last cases in the table failed on the registry or the arguments, before any object was
    // looked at, so the results of the earlier passes still stand.
    for (DT_Node* o : {listed, inMemory}) {
        EXPECT_EQ(QVSL_ParList_GetResult(o), QVSL_SUCCESS);
        uint32_t type = 0, n = 4;
        EXPECT_EQ(QVSL_ParList_GetObjectProp(list, o, QVSL_PROP_SIGNATURE_TYPE, &type, &n), QVSL_SUCCESS);
        EXPECT_EQ(type, 1u);
    }
    DT_Node* unlisted = QVSL_ParList_AddFileObject(list, 0, path("plain.xml").c_str());
    DT_Node* missing = QVSL_ParList_AddFileObject(list, 0, path("missing.xml").c_str());
    // The objects are judged one by one: the unlisted file and the missing one get their own
    // codes, and the listed one passes again beside them.
    EXPECT_EQ(QVSL_CheckObjectsUsingRegistryFile(library, list, kType, path("typed.vxrg").c_str(), nullptr),
              QVSL_ERROR_PROCESSING_OBJECT_LIST);
    EXPECT_EQ(QVSL_ParList_GetResult(unlisted), QVSL_HASH_NOT_FOUND);
    EXPECT_EQ(QVSL_ParList_GetResult(missing), QVSL_FAILED_TO_OPEN_FILE);
    EXPECT_EQ(QVSL_ParList_GetResult(listed), QVSL_SUCCESS);
    // A registry that does not list it: no signature type is left behind.
    EXPECT_EQ(QVSL_CheckObjectsUsingRegistryFile(library, list, 0, path("keys.vxrg").c_str(), nullptr),
              QVSL_ERROR_PROCESSING_OBJECT_LIST);
    // An earlier success is not kept: a check against a registry without the hash replaces the
    // result and also takes away the signature type from the last pass.
    EXPECT_EQ(QVSL_ParList_GetResult(listed), QVSL_HASH_NOT_FOUND);
    uint32_t leftType = 0, leftSize = 4;
    EXPECT_EQ(QVSL_ParList_GetObjectProp(list, listed, QVSL_PROP_SIGNATURE_TYPE, &leftType, &leftSize),
              QVSL_PROPERTY_NOT_FOUND);

    DT_Node* empty = nullptr;
    ASSERT_EQ(QVSL_ParList_Create(&empty), QVSL_SUCCESS);
    EXPECT_EQ(QVSL_CheckObjectsUsingRegistryFile(library, empty, kType, path("typed.vxrg").c_str(), nullptr),
              QVSL_OBJECT_NOT_FOUND);
    EXPECT_EQ(QVSL_CheckObjectsUsingRegistryFile(library, empty, kType, nullptr, nullptr),
              QVSL_INVALID_PARAMETER);
    EXPECT_EQ(QVSL_CheckObjectsUsingRegistryFile(empty, empty, kType, path("typed.vxrg").c_str(), nullptr),
              QVSL_INVALID_PARAMETER);
    QVSL_ParList_Delete(empty);
    EXPECT_EQ(io.opens, io.closes);
}

// Every call before any hooks exist, and every call with null arguments,
// answers with its code.
TEST(QvslSingleArguments, NullArgumentsNeverCrash) {
    // With the hooks installed, null arguments are answered with QVSL_INVALID_PARAMETER; without
    // them, the death test below gets QVSL_NOT_INITIALIZED for such calls.
    DT_Node* library = qvsltest::initLibrary();
    ASSERT_NE(library, nullptr);
    void* out = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(QVSL_CheckRegsSet(nullptr, nullptr, 0), QVSL_INVALID_PARAMETER);
    EXPECT_EQ(QVSL_CheckRegistry(library, nullptr, 0, nullptr, nullptr), QVSL_INVALID_PARAMETER);
    EXPECT_EQ(QVSL_CheckObjectsUsingKeys(library, nullptr, nullptr), QVSL_INVALID_PARAMETER);
    EXPECT_EQ(QVSL_CheckFileUsingRegistry(library, nullptr, 0, nullptr, nullptr, nullptr, 0),
              QVSL_INVALID_PARAMETER);
    EXPECT_EQ(QVSL_CheckObjectsUsingRegistryFile(library, nullptr, 0, nullptr, nullptr),
              QVSL_INVALID_PARAMETER);
    EXPECT_EQ(QVSL_GetKeyFromRegistryBuffer(library, nullptr, 0, nullptr, 0, &out, &size),
              QVSL_INVALID_PARAMETER);
    EXPECT_EQ(QVSL_GetKeyFromRegistryFile(library, nullptr, 0, nullptr, &out, &size), QVSL_INVALID_PARAMETER);
    EXPECT_EQ(QVSL_HashFile(library, nullptr, nullptr, nullptr), QVSL_INVALID_PARAMETER);
    EXPECT_EQ(QVSL_HashBuffer(nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr),
              QVSL_INVALID_PARAMETER);
    EXPECT_EQ(QVSL_ParList_RemoveObject(nullptr, 1), QVSL_INVALID_PARAMETER);
    EXPECT_EQ(QVSL_ParList_RemoveObjectNode(nullptr, nullptr), QVSL_INVALID_PARAMETER);
    EXPECT_EQ(QVSL_ParList_SetObjectPropById(nullptr, nullptr, 5, nullptr, 0), QVSL_INVALID_PARAMETER);
    EXPECT_EQ(QVSL_ParList_GetObjectId(nullptr, nullptr), 0u);
    QVSL_DeInitLibrary(library, 0);
}

// Allocations failing at points spread over a run of every call here:
// nothing leaks, no handle stays open, and no failure lets a file pass that
// must not.
TEST_F(QvslSingle, FailingAllocationsThroughTheCalls) {
    // Makes its own library on each run, so the initialisation is among the steps that can fail.
    // signedPassed tells the caller whether the properly signed file got through; an early return
    // leaves it as it was.
    auto run = [&](bool& signedPassed) {
        DT_Node* lib = QVSL_InitLibrary(qvsltest::testAlloc, qvsltest::testFree, io.interface(), 1);
        DT_Node* objects = nullptr;
        DT_Node* keys = nullptr;
        if (lib == nullptr || QVSL_ParList_Create(&objects) != QVSL_SUCCESS) {
            // Reached with a null library or with a library whose list could not be made.
            // De-initialising accepts null, so one call covers both.
            QVSL_DeInitLibrary(lib, 0);
            return;
        }
        void* out = nullptr;
        uint32_t size = 0;
        // The codes of these calls are ignored because any of them may fail here. What matters is
        // that a returned buffer is released and that the later calls cope with what is left.
        QVSL_HashFile(lib, path("a.dat").c_str(), &out, &size);
        if (out != nullptr) QVSLLiberator(out);
        out = nullptr;
        QVSL_GetKeyFromRegistryFile(lib, objects, kType, path("keys.vxrg").c_str(), &out, &size);
        if (out != nullptr) QVSLLiberator(out);
        DT_Node* reg = QVSL_ParList_AddRegistryFile(objects, 0, path("keys.vxrg").c_str());
        if (reg != nullptr && QVSL_ParList_Create(&keys) == QVSL_SUCCESS) {
            QVSL_CheckRegistry(lib, objects, kType, reg, keys);
            // Called twice on purpose: the first call loads the registry and the second collects
            // its keys, so both paths meet failing allocations.
            QVSL_CheckRegistry(lib, objects, kType, reg, keys);
            QVSL_ParList_AddFileObject(objects, 0, path("signed.xml").c_str());
            QVSL_CheckObjectsUsingKeys(lib, objects, keys);
            QVSL_ParList_Delete(keys);
        }
        QVSL_CheckObjectsUsingRegistryFile(lib, objects, kType, path("typed.vxrg").c_str(), nullptr);
        // Must hold wherever an allocation fails: an error may turn a good file away, but it must
        // not let a file signed by the stray key through.
        EXPECT_NE(QVSL_CheckFileUsingRegistry(lib, objects, kType, path("stray.xml").c_str(),
                                              path("keys.vxrg").c_str(), nullptr, 0),
                  QVSL_SUCCESS);
        signedPassed = QVSL_CheckFileUsingRegistry(lib, objects, kType, path("signed.xml").c_str(),
                                                   path("keys.vxrg").c_str(), nullptr, 0) == QVSL_SUCCESS;
        // The same file with another registry, after signed.xml may have been recorded: a record
        // for one content must not help a different one.
        EXPECT_NE(QVSL_CheckFileUsingRegistry(lib, objects, kType, path("stray.xml").c_str(),
                                              path("root.vxrg").c_str(), nullptr, 0),
                  QVSL_SUCCESS);
        QVSL_ParList_Delete(objects);
        QVSL_DeInitLibrary(lib, 0);
    };
    failAllocationsThrough(run, 200);
}

TEST(QvslSingleDeathTest, CallsWithoutHooksAreNotInitialized) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Many of the arguments are null, which would give QVSL_INVALID_PARAMETER once hooks exist, so
    // the hooks have to be tested before the arguments. The child folds the answers into its exit
    // code, 0 if each one fits and the output pointer was left null.
    EXPECT_EXIT(
        {
            void* out = nullptr;
            uint32_t size = 0;
            const uint32_t code = QVSL_NOT_INITIALIZED;
            bool ok = QVSL_ParList_RemoveObject(nullptr, 1) == code &&
                      QVSL_ParList_RemoveObjectNode(nullptr, nullptr) == code &&
                      QVSL_ParList_SetObjectPropById(nullptr, nullptr, 5, "x", 1) == code &&
                      QVSL_CheckRegsSet(nullptr, nullptr, 0) == code &&
                      QVSL_GetKeyFromRegistryFile(nullptr, nullptr, 0, "f", &out, &size) == code &&
                      QVSL_GetKeyFromRegistryBuffer(nullptr, nullptr, 0, "VXrg", 4, &out, &size) == code &&
                      QVSL_CheckRegistry(nullptr, nullptr, 0, nullptr, nullptr) == code &&
                      QVSL_HashFile(nullptr, "f", &out, &size) == code &&
                      QVSL_HashBuffer(nullptr, "x", 1, nullptr, nullptr, &out, &size) == code &&
                      QVSL_CheckObjectsUsingKeys(nullptr, nullptr, nullptr) == code &&
                      QVSL_CheckFileUsingRegistry(nullptr, nullptr, 0, "f", "r", nullptr, 0) == code &&
                      QVSL_CheckObjectsUsingRegistryFile(nullptr, nullptr, 0, "r", nullptr) == code &&
                      out == nullptr;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
