// The chain of trust end to end: test root keys, root registry, key
// registry, typed registries, then objects checked against the set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <unistd.h>
#include <list>
#include <string>
#include <vector>

#include "qvsl.h"
#include "qvsl_core.h"
#include "qvsl_model.h"
#include "qvsl_signature_format.h"
#include "qvsl_signer.h"
#include "qvsl_test_hooks.h"

using namespace VXUPD::qvsl;
using qvslkit::Bytes;

namespace {

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// What one check yields: the code of the whole call, the result of the single object, and two
// properties that stay 0 if the library does not fill them in.
struct CheckOutcome {
    uint32_t code;
    uint32_t objectResult;
    uint32_t type;
    uint32_t signedLength;
};

// Each test gets a new library instance and an empty registry list, with the test root keys
// already set. Tests add registries, prepare the set and then check objects against it; the
// objects go into short-lived lists of their own.
class QvslChain : public ::testing::Test {
protected:
    void SetUp() override {
        library = qvsltest::initLibrary();
        ASSERT_NE(library, nullptr);
        Bytes rootKeys = qvslkit::rootKeyRegistry();
        ASSERT_FALSE(rootKeys.empty());
        // Set for the process and not for the instance, which is why TearDown clears it again.
        ASSERT_EQ(QVSL_SetRootKeyRegistry(rootKeys.data(), uint32_t(rootKeys.size())), QVSL_SUCCESS);
        ASSERT_EQ(QVSL_ParList_Create(&registries), QVSL_SUCCESS);
        fileA = text("first base file\n");
        fileB = text("second base file, a little longer\n");
        // The name is part of the hash, so fileA passes as "a.dat" and fails under another name.
        hashA = qvslkit::objectHash(fileA, {qvslkit::nameProperty("a.dat")});
        hashB = qvslkit::objectHash(fileB, {qvslkit::nameProperty("b.dat")});
    }
    void TearDown() override {
        QVSL_ParList_Delete(registries);
        QVSL_DeInitLibrary(library, 0);
        QVSL_SetRootKeyRegistry(nullptr, 0);
    }

    // Keeps the image alive as long as the list.
    DT_Node* addRegistry(const Bytes& image) {
        // The list is given the address of the stored copy and not of the argument, which may be a
        // temporary of the caller.
        images.push_back(image);
        return QVSL_ParList_AddRegistry(registries, 0, images.back().data(), uint32_t(images.back().size()), nullptr,
                                        nullptr);
    }

    // Adds root, key and typed registry, which lists hashA and hashB, and keeps their nodes so
    // that a test can read the result of each. `additional` is handed to makeChain.
    uint32_t prepareChain(bool additional = false) {
        qvslkit::Chain chain = qvslkit::makeChain({hashA, hashB}, additional);
        rootReg = addRegistry(chain.root);
        keysReg = addRegistry(chain.keys);
        typedReg = addRegistry(chain.typed);
        return QVSL_PrepareRegsSet(library, registries, 0);
    }

    // Checks one object in a list of its own. Without chunkMemory the library gets the content
    // directly; with it the object's buffer is just the window that the callback fills, and the
    // content must reach the callback through the context.
    CheckOutcome check(const Bytes& content, const std::string& name, QVSLDataCallback callback = nullptr,
                       void* context = nullptr, std::vector<uint8_t>* chunkMemory = nullptr) {
        DT_Node* objects = nullptr;
        EXPECT_EQ(QVSL_ParList_Create(&objects), QVSL_SUCCESS);
        const void* data = chunkMemory ? chunkMemory->data() : content.data();
        uint32_t size = chunkMemory ? uint32_t(chunkMemory->size()) : uint32_t(content.size());
        DT_Node* object = QVSL_ParList_AddBufferedObject(objects, 0, data, size, callback, context);
        Bytes property = qvslkit::nameProperty(name);
        EXPECT_EQ(QVSL_ParList_SetObjectProp(objects, object, property.data(), uint32_t(property.size())), QVSL_SUCCESS);
        CheckOutcome out{};
        out.code = QVSL_CheckObjectsUsingRegsSet(library, objects, 0);
        // Results and properties belong to the object's node, so they are read before the list is
        // deleted.
        out.objectResult = QVSL_ParList_GetResult(object);
        uint32_t n = 4;
        QVSL_ParList_GetObjectProp(objects, object, QVSL_PROP_SIGNATURE_TYPE, &out.type, &n);
        // The size is passed by pointer, so it is set afresh before the second call.
        n = 4;
        QVSL_ParList_GetObjectProp(objects, object, kPropSignedLength, &out.signedLength, &n);
        QVSL_ParList_Delete(objects);
        return out;
    }

    DT_Node* library = nullptr;
    DT_Node* registries = nullptr;
    DT_Node* rootReg = nullptr;
    DT_Node* keysReg = nullptr;
    DT_Node* typedReg = nullptr;
    // A std::list does not move its elements when it grows, so addresses given out earlier stay
    // good.
    std::list<Bytes> images;
    Bytes fileA, fileB, hashA, hashB;
};

// The read position over a content that must outlive it, and the most bytes one read hands out.
struct Chunker {
    const Bytes* content;
    size_t at;
    size_t chunk;
};

// A data callback: the begin phase rewinds, so the same stream can be read again from the start,
// and the read phase returns the bytes delivered, 0 at the end. 120 bytes in chunks of 50 come as
// 50, 50, 20 and 0.
int chunked(void* context, void* buffer, uint32_t capacity, int phase) {
    Chunker& c = *static_cast<Chunker*>(context);
    if (phase == QVSL_PHASE_BEGIN) c.at = 0;
    if (phase != QVSL_PHASE_READ) return 0;
    size_t n = std::min({c.chunk, size_t(capacity), c.content->size() - c.at});
    std::memcpy(buffer, c.content->data() + c.at, n);
    c.at += n;
    return int(n);
}

}  // namespace

// The signature type tells how an object was accepted: 1 by a listed hash, 2 by a signature inside
// it.
TEST_F(QvslChain, ListedFilesPassByHashSignedIndexByKey) {
    ASSERT_EQ(prepareChain(), QVSL_SUCCESS);
    for (DT_Node* reg : {rootReg, keysReg, typedReg}) EXPECT_EQ(QVSL_ParList_GetResult(reg), QVSL_SUCCESS);
    CheckOutcome a = check(fileA, "a.dat");
    EXPECT_EQ(a.code, QVSL_SUCCESS);
    EXPECT_EQ(a.objectResult, QVSL_SUCCESS);
    EXPECT_EQ(a.type, 1u);
    EXPECT_EQ(check(fileB, "B.DAT").type, 1u);  // the name is lower-cased before it is folded in
    // Same bytes, other name: the hash differs, and as the file has no signature block there is
    // nothing else to accept it by.
    CheckOutcome renamed = check(fileA, "renamed.dat");
    EXPECT_EQ(renamed.code, QVSL_ERROR_PROCESSING_OBJECT_LIST);
    EXPECT_EQ(renamed.objectResult, QVSL_HASH_NOT_FOUND);

    Bytes index = text("<?xml version=\"1.0\"?>\n<index><file name=\"a.dat\"/></index>");
    // Keys from all three levels of the chain are accepted for an object, and the signed length is
    // that of the content before the block.
    for (const char* key : {"level2", "level1", "root"}) {
        Bytes signedIndex = qvslkit::signContent(key, index, {qvslkit::nameProperty("index.xml")});
        CheckOutcome i = check(signedIndex, "index.xml");
        EXPECT_EQ(i.code, QVSL_SUCCESS) << key;
        EXPECT_EQ(i.type, 2u) << key;
        EXPECT_EQ(i.signedLength, index.size()) << key;
    }
    // The block is well formed but its key is not in the chain. The result names the signature and
    // not the missing hash, because a block was found.
    Bytes stray = qvslkit::signContent("stray", index, {qvslkit::nameProperty("index.xml")});
    CheckOutcome s = check(stray, "index.xml");
    EXPECT_EQ(s.code, QVSL_ERROR_PROCESSING_OBJECT_LIST);
    EXPECT_EQ(s.objectResult, QVSL_SIGNATURE_NOT_VALID);
}

TEST_F(QvslChain, TamperingIsRefusedTrailingBytesAreNot) {
    ASSERT_EQ(prepareChain(), QVSL_SUCCESS);
    Bytes index = text("<index>content</index>");
    Bytes signedIndex = qvslkit::signContent("level2", index, {qvslkit::nameProperty("index.xml")});
    Bytes changed = signedIndex;
    // Byte 3 lies in the content, ahead of the block, so the signature no longer matches.
    changed[3] ^= 1;
    EXPECT_NE(check(changed, "index.xml").code, QVSL_SUCCESS);
    // The signature covers what precedes the block. Bytes after it do not spoil the check, and the
    // signed length tells a caller where the covered part ends.
    Bytes trailing = signedIndex;
    trailing.push_back('\n');
    trailing.push_back('x');
    CheckOutcome t = check(trailing, "index.xml");
    EXPECT_EQ(t.code, QVSL_SUCCESS);
    EXPECT_EQ(t.signedLength, index.size());
    // A listed file carries no block, so a changed byte shows up as an unknown hash.
    Bytes listedChanged = fileA;
    listedChanged[0] ^= 1;
    EXPECT_EQ(check(listedChanged, "a.dat").objectResult, QVSL_HASH_NOT_FOUND);
}

TEST_F(QvslChain, DamagedRegistriesEndWithTheirCodes) {
    qvslkit::Chain chain = qvslkit::makeChain({hashA});
    // A changed byte in the signed part of the root registry.
    Bytes root = chain.root;
    root[10] ^= 0x40;
    DT_Node* badRoot = addRegistry(root);
    Bytes magic = chain.keys;
    // Bytes 0 to 3 are the file mark and byte 4 is the version. Changing them also breaks the
    // signature, but the more telling format code is what gets reported.
    magic[0] = 'X';
    DT_Node* badMagic = addRegistry(magic);
    Bytes version = chain.keys;
    version[4] = 2;
    DT_Node* badVersion = addRegistry(version);
    // With the root registry refused the chain has no start, which decides the code of the call;
    // each registry still keeps the reason for its own failure.
    EXPECT_EQ(QVSL_PrepareRegsSet(library, registries, 0), QVSL_REGISTRY_NOT_FOUND);
    EXPECT_EQ(QVSL_ParList_GetResult(badRoot), QVSL_SIGNATURE_NOT_VALID);
    EXPECT_EQ(QVSL_ParList_GetResult(badMagic), QVSL_INVALID_REGISTRY_FILE);
    EXPECT_EQ(QVSL_ParList_GetResult(badVersion), QVSL_INVALID_REGISTRY_VERSION);
}

TEST_F(QvslChain, KeyRegistryByUnknownKeyAndUnreadableStream) {
    qvslkit::Chain chain = qvslkit::makeChain({hashA});
    addRegistry(chain.root);
    // A key registry that is correct in form, next to a valid root registry, but signed by a key
    // the chain does not know. Its level2 key must not become usable.
    Bytes strayKeys = qvslkit::signedRegistry("stray", kKeyRegistryType, false,
                                              {{qvslkit::publicKey("level2"), qvslkit::kTestObjectType}});
    DT_Node* stray = addRegistry(strayKeys);
    EXPECT_EQ(QVSL_PrepareRegsSet(library, registries, 0), QVSL_REGISTRY_NOT_FOUND);
    EXPECT_EQ(QVSL_ParList_GetResult(stray), QVSL_SIGNATURE_NOT_VALID);

    // Validly signed, but the stream is cut or random.
    Bytes image = qvslkit::registryImage(kKeyRegistryType, false, {{qvslkit::publicKey("level2"), qvslkit::kTestObjectType}});
    // Twenty bytes keep the eight-byte header and only the start of what follows.
    Bytes cut(image.begin(), image.begin() + 20);
    Bytes random = {'V', 'X', 'r', 'g', 0x01, 0xfa, 0xff, 0x7f};
    for (int i = 0; i < 200; ++i) random.push_back(uint8_t(i * 73 + 5));
    for (const Bytes& body : {cut, random}) {
        DT_Node* list = nullptr;
        ASSERT_EQ(QVSL_ParList_Create(&list), QVSL_SUCCESS);
        // Signed with level1, the key that the root registry vouches for, so the failure comes
        // from reading the body and not from its signature. Both images are declared before the
        // list is filled and outlive its deletion below.
        Bytes rootImage = chain.root, signedBody = qvslkit::signContent("level1", body);
        ASSERT_FALSE(signedBody.empty());
        DT_Node* r = QVSL_ParList_AddRegistry(list, 0, rootImage.data(), uint32_t(rootImage.size()), nullptr, nullptr);
        DT_Node* k = QVSL_ParList_AddRegistry(list, 0, signedBody.data(), uint32_t(signedBody.size()), nullptr, nullptr);
        ASSERT_TRUE(r && k);
        QVSL_PrepareRegsSet(library, list, 0);
        EXPECT_EQ(QVSL_ParList_GetResult(k), QVSL_CANNOT_READ_REGISTRY_FILE);
        QVSL_ParList_Delete(list);
    }
}

TEST_F(QvslChain, RegistryTwiceAddedOnceAndSecondBaseRefused) {
    ASSERT_EQ(prepareChain(), QVSL_SUCCESS);
    // The same list again: every registry recognised by its hash.
    EXPECT_EQ(QVSL_PrepareRegsSet(library, registries, 0), QVSL_SUCCESS);
    // A path of node ids ending in 0. The group's id holds the low 16 bits of the object type.
    const uint32_t groupPath[] = {makeId(kTypeNone, kGroup, qvslkit::kTestObjectType & 0xffff), 0};
    DT_Node* group = DT_FindNode(library, groupPath);
    ASSERT_NE(group, nullptr);
    int registriesInGroup = 0;
    for (DT_Node* c = DT_GetFirstChild(group, nullptr, 0); c; c = DT_GetNextSibling(c, nullptr)) ++registriesInGroup;
    // The second preparation succeeded without entering the typed registry a second time.
    EXPECT_EQ(registriesInGroup, 1);
    // Another base registry of the same type.
    Bytes otherBase = qvslkit::signedRegistry("level2", qvslkit::kTestObjectType, false, {{hashB, 0}});
    DT_Node* other = addRegistry(otherBase);
    QVSL_PrepareRegsSet(library, registries, 0);
    EXPECT_EQ(QVSL_ParList_GetResult(other), QVSL_ANOTHER_BASE_REGISTRY);
}

TEST_F(QvslChain, AdditionalRegistryAddsHashes) {
    ASSERT_EQ(prepareChain(), QVSL_SUCCESS);
    Bytes fileC = text("only in the additional registry");
    Bytes hashC = qvslkit::objectHash(fileC, {qvslkit::nameProperty("c.dat")});
    // Not found before the extra registry is added, which shows that the later success comes from
    // it.
    EXPECT_EQ(check(fileC, "c.dat").objectResult, QVSL_HASH_NOT_FOUND);
    Bytes extra = qvslkit::signedRegistry("level2", qvslkit::kTestObjectType, true, {{hashC, 0}});
    DT_Node* reg = addRegistry(extra);
    // The set is prepared again over the grown list: the three known registries succeed once more
    // and the new one joins them.
    EXPECT_EQ(QVSL_PrepareRegsSet(library, registries, 0), QVSL_SUCCESS);
    EXPECT_EQ(QVSL_ParList_GetResult(reg), QVSL_SUCCESS);
    CheckOutcome c = check(fileC, "c.dat");
    EXPECT_EQ(c.code, QVSL_SUCCESS);
    EXPECT_EQ(c.type, 1u);
    // The hashes of the base registry still count beside the added ones.
    EXPECT_EQ(check(fileA, "a.dat").type, 1u);
}

TEST_F(QvslChain, BlocksThatDoNotCount) {
    ASSERT_EQ(prepareChain(), QVSL_SUCCESS);
    Bytes content = text("payload before");
    Bytes good = qvslkit::signContent("level2", content, {qvslkit::nameProperty("x.idx")});
    // A first marker without an end tag: unsigned, though a valid block follows.
    Bytes early = text("pre\r\n;:no tag here");
    Bytes withEarly = early;
    withEarly.insert(withEarly.end(), good.begin(), good.end());
    CheckOutcome e = check(withEarly, "x.idx");
    EXPECT_EQ(e.code, QVSL_ERROR_PROCESSING_OBJECT_LIST);
    EXPECT_EQ(e.objectResult, QVSL_HASH_NOT_FOUND);
    // Format byte or length byte wrong: no key accepts the block.
    for (int which : {0, 1}) {
        // The block is the last 94 bytes. Its text starts after the four marker bytes and decodes
        // from 88 characters to 66 bytes.
        Bytes block(good.end() - kBlockSize, good.end());
        uint8_t payload[kDecodedSize];
        decodeSignatureText(reinterpret_cast<const char*>(block.data() + 4), kTextSize, payload, sizeof payload);
        // Turns format 1 into 2, or length 64 into 67; the signature bytes stay as they were.
        payload[which] ^= 3;
        char textOut[kTextSize];
        // The encoder writes no terminating zero, so a buffer of exactly 88 characters is enough.
        encodeSignatureText(payload, sizeof payload, textOut, sizeof textOut);
        std::memcpy(block.data() + 4, textOut, kTextSize);
        Bytes bad = content;
        bad.insert(bad.end(), block.begin(), block.end());
        EXPECT_EQ(check(bad, "x.idx").objectResult, QVSL_SIGNATURE_NOT_VALID) << which;
    }
    // A key collection without key entries.
    DT_Node* keys = newKeyCollection();
    DT_Node* objects = nullptr;
    ASSERT_EQ(QVSL_ParList_Create(&objects), QVSL_SUCCESS);
    DT_Node* object = QVSL_ParList_AddBufferedObject(objects, 0, good.data(), uint32_t(good.size()), nullptr, nullptr);
    // The block itself is good, but with no key to try it cannot be accepted.
    EXPECT_EQ(insideSignatureCheck(library, object, keys), QVSL_SIGNATURE_NOT_VALID);
    QVSL_ParList_Delete(objects);
    DT_RemoveNode(keys, nullptr);
}

// A marker split at every offset around a chunk boundary reads as in memory.
TEST_F(QvslChain, MarkerAcrossChunkBoundaries) {
    ASSERT_EQ(prepareChain(), QVSL_SUCCESS);
    const size_t chunk = 0x7fff;
    std::vector<uint8_t> memory(chunk);
    // The first chunk holds offsets 0 to 32766. From start 32761 to 32763 the four marker bytes
    // fit into it, from 32764 to 32766 they are split 3+1, 2+2 and 1+3, and from 32767 they lie
    // wholly in the second chunk.
    for (size_t start = chunk - 6; start <= chunk + 2; ++start) {
        Bytes content(start, 'a');
        // Letters a to w in turn, so the content cannot contain a marker, and a shifted or lost
        // byte would change the hash.
        for (size_t i = 0; i < content.size(); ++i) content[i] = uint8_t('a' + i % 23);
        Bytes signedContent = qvslkit::signContent("level2", content, {qvslkit::nameProperty("big.bin")});
        // One byte after the block, so that the block does not end with the stream.
        signedContent.push_back('z');
        Chunker chunker{&signedContent, 0, chunk};
        CheckOutcome viaChunks = check(signedContent, "big.bin", chunked, &chunker, &memory);
        CheckOutcome inMemory = check(signedContent, "big.bin");
        EXPECT_EQ(viaChunks.code, QVSL_SUCCESS) << start;
        EXPECT_EQ(viaChunks.type, inMemory.type) << start;
        EXPECT_EQ(viaChunks.signedLength, start) << start;
        EXPECT_EQ(inMemory.signedLength, start) << start;
    }
}

TEST_F(QvslChain, NoRootRegistryMarksEveryRegistry) {
    qvslkit::Chain chain = qvslkit::makeChain({hashA});
    DT_Node* keys = addRegistry(chain.keys);
    DT_Node* typed = addRegistry(chain.typed);
    // Both registries are sound, but without a root registry no key can vouch for them, so they
    // end with a code of their own and not as damaged.
    EXPECT_EQ(QVSL_PrepareRegsSet(library, registries, 0), QVSL_REGISTRY_NOT_FOUND);
    EXPECT_EQ(QVSL_ParList_GetResult(keys), QVSL_INVALID_OBJECT_TYPE);
    EXPECT_EQ(QVSL_ParList_GetResult(typed), QVSL_INVALID_OBJECT_TYPE);
}

// Registries fed through their data callback in small chunks prepare as in
// memory; the root keys may come from a file.
TEST_F(QvslChain, ChunkedRegistriesAndRootKeyFile) {
    qvslkit::Chain chain = qvslkit::makeChain({hashA});
    std::vector<Bytes> bodies = {chain.root, chain.keys, chain.typed};
    std::vector<Chunker> chunkers;
    std::vector<std::vector<uint8_t>> memories(3, std::vector<uint8_t>(50));
    // The address of each chunker is handed out as callback context, so the vector must not
    // reallocate while the loop fills it.
    chunkers.reserve(3);
    for (int i = 0; i < 3; ++i) {
        chunkers.push_back(Chunker{&bodies[size_t(i)], 0, 50});
        // Each registry has its own 50-byte window and its own read position, so reading one does
        // not disturb another.
        ASSERT_NE(QVSL_ParList_AddRegistry(registries, 0, memories[size_t(i)].data(), 50, chunked, &chunkers.back()),
                  nullptr);
    }
    char path[] = "/tmp/lyr-qvsl-rootkeys.XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    Bytes rootKeys = qvslkit::rootKeyRegistry();
    ASSERT_EQ(write(fd, rootKeys.data(), rootKeys.size()), ssize_t(rootKeys.size()));
    close(fd);
    // The call notes the path and does not keep the keys: once the file is unlinked below, a new
    // instance finds no root key, and the image given in SetUp does not step in.
    ASSERT_EQ(QVSL_SetRootKeyFile(path), QVSL_SUCCESS);
    EXPECT_EQ(QVSL_PrepareRegsSet(library, registries, 0), QVSL_SUCCESS);
    EXPECT_EQ(check(fileA, "a.dat").type, 1u);
    unlink(path);
    // A file that is gone gives no root key: a new instance finds none.
    DT_Node* other = qvsltest::initLibrary();
    DT_Node* list = nullptr;
    ASSERT_EQ(QVSL_ParList_Create(&list), QVSL_SUCCESS);
    QVSL_ParList_AddRegistry(list, 0, chain.root.data(), uint32_t(chain.root.size()), nullptr, nullptr);
    EXPECT_EQ(QVSL_PrepareRegsSet(other, list, 0), QVSL_REGISTRY_NOT_FOUND);
    QVSL_ParList_Delete(list);
    QVSL_DeInitLibrary(other, 0);
}

// Prepared again in the same instance, chunked registries are verified from
// the instance's record of their hashes; their streams still end where
// their signed part ends.
TEST_F(QvslChain, ChunkedRegistriesPreparedAgain) {
    qvslkit::Chain chain = qvslkit::makeChain({hashA});
    std::vector<Bytes> bodies = {chain.root, chain.keys, chain.typed};
    std::vector<Chunker> chunkers;
    std::vector<std::vector<uint8_t>> memories(3, std::vector<uint8_t>(64));
    std::vector<DT_Node*> added;
    chunkers.reserve(3);
    for (int i = 0; i < 3; ++i) {
        chunkers.push_back(Chunker{&bodies[size_t(i)], 0, 64});
        added.push_back(QVSL_ParList_AddRegistry(registries, 0, memories[size_t(i)].data(), 64, chunked, &chunkers.back()));
        ASSERT_NE(added.back(), nullptr);
    }
    // The second round reads the same streams again, which works because the callback rewinds at
    // the begin phase.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(QVSL_PrepareRegsSet(library, registries, 0), QVSL_SUCCESS) << round;
        for (DT_Node* reg : added) EXPECT_EQ(QVSL_ParList_GetResult(reg), QVSL_SUCCESS) << round;
    }
    EXPECT_EQ(check(fileA, "a.dat").type, 1u);
}
