// Registries and objects given by file name, read through the library's I/O
// interface: the same chain and checks as in memory, the codes of files that
// cannot be had, and a file that changes after its check.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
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

namespace {

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Holds the code of the whole check next to the object's own result, because the two differ: a
// renamed file gives a list error as code and "hash not found" as result.
struct Outcome {
    uint32_t code;
    uint32_t result;
    uint32_t type;
    uint32_t signedLength;
};

class QvslFiles : public QvslDirFixture {
protected:
    QvslFiles() : QvslDirFixture("files") {}
    void SetUp() override {
        QvslDirFixture::SetUp();
        // A failed ASSERT in the base only leaves the base's SetUp, so this function has to stop
        // by itself.
        if (HasFatalFailure()) return;
        ASSERT_EQ(QVSL_ParList_Create(&registries), QVSL_SUCCESS);
        fileA = text("first base file\n");
        fileB = text("second base file\n");
        write("a.dat", fileA);
        write("B.DAT", fileB);
        // Same bytes as a.dat under a name that no registry lists. The name property goes into the
        // object hash, so equal content is not enough to match.
        write("renamed.dat", fileA);
        chain = qvslkit::makeChain({qvslkit::objectHash(fileA, {qvslkit::nameProperty("a.dat")}),
                                    qvslkit::objectHash(fileB, {qvslkit::nameProperty("b.dat")})});
        write("root.vxrg", chain.root);
        write("keys.vxrg", chain.keys);
        write("typed.vxrg", chain.typed);
    }
    void TearDown() override {
        QVSL_ParList_Delete(registries);
        QvslDirFixture::TearDown();
    }

    DT_Node* addRegistryFile(const std::string& name) {
        return QVSL_ParList_AddRegistryFile(registries, 0, path(name).c_str());
    }
    // Adds to the fixture's own list, so a second call in one test would enter the three files
    // twice. The returned code is for the set; each registry's own code stays in its node.
    uint32_t prepareFileChain() {
        for (const char* name : {"root.vxrg", "keys.vxrg", "typed.vxrg"}) addRegistryFile(name);
        return QVSL_PrepareRegsSet(library, registries, 0);
    }

    // A file object named by its lower-cased base name.
    Outcome checkFile(const std::string& name, DT_Node* lib = nullptr) {
        DT_Node* objects = nullptr;
        EXPECT_EQ(QVSL_ParList_Create(&objects), QVSL_SUCCESS);
        DT_Node* object = QVSL_ParList_AddFileObject(objects, 0, path(name).c_str());
        EXPECT_NE(object, nullptr);
        Bytes property = qvslkit::nameProperty(name);
        QVSL_ParList_SetObjectProp(objects, object, property.data(), uint32_t(property.size()));
        Outcome out = collect(lib != nullptr ? lib : library, objects, object);
        QVSL_ParList_Delete(objects);
        return out;
    }
    // The outcome starts as zeros, so a type or signed length the object does not have reads as 0.
    static Outcome collect(DT_Node* lib, DT_Node* objects, DT_Node* object) {
        Outcome out{};
        out.code = QVSL_CheckObjectsUsingRegsSet(lib, objects, 0);
        out.result = QVSL_ParList_GetResult(object);
        uint32_t n = 4;
        QVSL_ParList_GetObjectProp(objects, object, QVSL_PROP_SIGNATURE_TYPE, &out.type, &n);
        // The size is passed by address and may have been changed by the first query, so it is set
        // again before the second.
        n = 4;
        QVSL_ParList_GetObjectProp(objects, object, kPropSignedLength, &out.signedLength, &n);
        return out;
    }

    DT_Node* registries = nullptr;
    qvslkit::Chain chain;
    Bytes fileA, fileB;
};

}  // namespace

// Follows both ways an object can pass: type 1 when its hash is listed in a registry, type 2 when
// it carries its own signature.
TEST_F(QvslFiles, ChainOfRegistryFilesChecksFileObjects) {
    EXPECT_EQ(io.refs, 1);
    ASSERT_EQ(prepareFileChain(), QVSL_SUCCESS);
    for (DT_Node* r = DT_GetFirstChild(registries, nullptr, 0); r; r = DT_GetNextSibling(r, nullptr))
        EXPECT_EQ(QVSL_ParList_GetResult(r), QVSL_SUCCESS);

    Outcome a = checkFile("a.dat");
    EXPECT_EQ(a.code, QVSL_SUCCESS);
    EXPECT_EQ(a.type, 1u);
    EXPECT_EQ(checkFile("B.DAT").type, 1u);  // listed as b.dat
    Outcome renamed = checkFile("renamed.dat");
    EXPECT_EQ(renamed.code, QVSL_ERROR_PROCESSING_OBJECT_LIST);
    EXPECT_EQ(renamed.result, QVSL_HASH_NOT_FOUND);

    Bytes index = text("<index><file name=\"a.dat\"/></index>");
    Bytes signedIndex = qvslkit::signContent("level2", index, {qvslkit::nameProperty("index.xml")});
    // A byte after the signature must not disturb the check. The signed length still counts the
    // content alone, here 35 bytes, without signature or newline.
    signedIndex.push_back('\n');
    write("index.xml", signedIndex);
    Outcome i = checkFile("index.xml");
    EXPECT_EQ(i.code, QVSL_SUCCESS);
    EXPECT_EQ(i.type, 2u);
    EXPECT_EQ(i.signedLength, index.size());
    // Turns the "n" of "<index>" into "o". The signature block stays whole and is still found, so
    // the answer is an invalid signature and not a missing hash.
    signedIndex[2] ^= 1;
    write("index.xml", signedIndex);
    EXPECT_EQ(checkFile("index.xml").result, QVSL_SIGNATURE_NOT_VALID);

    // The same registry files again: recognised, nothing added twice.
    EXPECT_EQ(QVSL_PrepareRegsSet(library, registries, 0), QVSL_SUCCESS);
    EXPECT_EQ(io.opens, io.closes);
    QVSL_DeInitLibrary(library, 0);
    // Keeps TearDown from closing the instance a second time; it had to be closed here so that the
    // release of the interface can be counted.
    library = nullptr;
    EXPECT_EQ(io.releases, 1);
}

// Registry files and buffers mix in one list.
TEST_F(QvslFiles, RegistryFilesAndBuffersMix) {
    addRegistryFile("root.vxrg");
    ASSERT_NE(QVSL_ParList_AddRegistry(registries, 0, chain.keys.data(), uint32_t(chain.keys.size()), nullptr, nullptr),
              nullptr);
    addRegistryFile("typed.vxrg");
    ASSERT_EQ(QVSL_PrepareRegsSet(library, registries, 0), QVSL_SUCCESS);
    EXPECT_EQ(checkFile("a.dat").type, 1u);
}

TEST_F(QvslFiles, FilesThatCannotBeHadEndWithTheirCodes) {
    Bytes version = chain.keys;
    // The first four bytes are "VXrg" and the fifth is the version, 1 in a good file. This copy
    // fails on the version, the next one on the four letters before it.
    version[4] = 2;
    Bytes magic = chain.keys;
    magic[1] = 'y';
    Bytes image = qvslkit::registryImage(kKeyRegistryType, false, {{qvslkit::publicKey("level2"), 0x123}});
    // The image is cut to 20 bytes before it is signed, so the signature covers exactly what is
    // there. The failure has to come from reading the registry's content, not from the signature.
    Bytes cut = qvslkit::signContent("level1", Bytes(image.begin(), image.begin() + 20));
    write("version.vxrg", version);
    write("magic.vxrg", magic);
    // A correct start and version with nothing behind them.
    write("short.vxrg", Bytes{'V', 'X', 'r', 'g', 1});
    write("cut.vxrg", cut);
    write("empty.vxrg", {});
    struct Case {
        const char* file;
        uint32_t expected;
    } cases[] = {
        {"missing.vxrg", QVSL_FAILED_TO_OPEN_REGISTRY_FILE},
        {"version.vxrg", QVSL_INVALID_REGISTRY_VERSION},
        {"magic.vxrg", QVSL_INVALID_REGISTRY_FILE},
        {"short.vxrg", QVSL_CANNOT_READ_REGISTRY_FILE},
        {"empty.vxrg", QVSL_CANNOT_READ_REGISTRY_FILE},
        {"cut.vxrg", QVSL_CANNOT_READ_REGISTRY_FILE},
    };
    // Each case gets a new list with the good root in front, so the second node's code speaks for
    // the bad file alone. The code of the set is not looked at, since the root may be accepted
    // regardless.
    for (const Case& c : cases) {
        DT_Node* list = nullptr;
        ASSERT_EQ(QVSL_ParList_Create(&list), QVSL_SUCCESS);
        QVSL_ParList_AddRegistryFile(list, 0, path("root.vxrg").c_str());
        DT_Node* reg = QVSL_ParList_AddRegistryFile(list, 0, path(c.file).c_str());
        QVSL_PrepareRegsSet(library, list, 0);
        EXPECT_EQ(QVSL_ParList_GetResult(reg), c.expected) << c.file;
        QVSL_ParList_Delete(list);
    }

    // Uses the same instance that has just refused six files, so this also shows that they left
    // nothing behind that blocks a good chain.
    ASSERT_EQ(prepareFileChain(), QVSL_SUCCESS);
    write("empty.dat", {});
    EXPECT_EQ(checkFile("missing.dat").result, QVSL_FAILED_TO_OPEN_FILE);
    // An empty file counts as a failed hash calculation, not as a hash that is not listed.
    EXPECT_EQ(checkFile("empty.dat").result, QVSL_FAILED_TO_CALCULATE_HASH);
    Bytes big(100000, 'x');
    write("big.dat", big);
    // Reads made so far would count towards the limit, so the counter starts again. With reads of
    // 32767 bytes, 40000 falls inside the second one: the file opens and starts well, then breaks
    // off midway.
    io.bytesGiven = 0;
    io.failAfterBytes = 40000;
    Outcome failing = checkFile("big.dat");
    EXPECT_EQ(failing.code, QVSL_ERROR_PROCESSING_OBJECT_LIST);
    EXPECT_EQ(failing.result, QVSL_CALLBACK_READ_ERROR);
    io.failAfterBytes = -1;
    // The read that broke off must have closed its file too.
    EXPECT_EQ(io.opens, io.closes);

    // An instance without an I/O interface reads no file.
    DT_Node* bare = qvsltest::initLibrary();
    ASSERT_NE(bare, nullptr);
    DT_Node* list = nullptr;
    ASSERT_EQ(QVSL_ParList_Create(&list), QVSL_SUCCESS);
    DT_Node* reg = QVSL_ParList_AddRegistryFile(list, 0, path("root.vxrg").c_str());
    // The set reports that no registry was found, while the node's own code tells why the file was
    // not read.
    EXPECT_EQ(QVSL_PrepareRegsSet(bare, list, 0), QVSL_REGISTRY_NOT_FOUND);
    EXPECT_EQ(QVSL_ParList_GetResult(reg), QVSL_OBJECT_NOT_INITIALIZED);
    QVSL_ParList_Delete(list);
    EXPECT_EQ(checkFile("a.dat", bare).result, QVSL_OBJECT_NOT_INITIALIZED);
    QVSL_DeInitLibrary(bare, 0);
}

// A marker split at every offset around the 0x7fff-byte read of a file.
TEST_F(QvslFiles, MarkerAcrossTheFileChunkBoundary) {
    ASSERT_EQ(prepareFileChain(), QVSL_SUCCESS);
    const size_t chunk = 0x7fff;
    // Runs from 32761 to 32769. The content is as long as the start value, so at 32761 six bytes
    // of what follows it still fit into the first read, at 32767 none do, and at 32769 two content
    // bytes come before it in the second read.
    for (size_t start = chunk - 6; start <= chunk + 2; ++start) {
        Bytes content(start);
        for (size_t i = 0; i < content.size(); ++i) content[i] = uint8_t('a' + i % 23);
        Bytes signedContent = qvslkit::signContent("level2", content, {qvslkit::nameProperty("big.bin")});
        // Puts a byte after the signature, so the file does not end with it.
        signedContent.push_back('z');
        write("big.bin", signedContent);
        Outcome o = checkFile("big.bin");
        EXPECT_EQ(o.code, QVSL_SUCCESS) << start;
        EXPECT_EQ(o.type, 2u) << start;
        // A marker found late or at a wrong offset would show here even if the check passed.
        EXPECT_EQ(o.signedLength, start) << start;
    }
}

// A registry file exchanged for another at any later open of its name is
// never taken: the tree is read from the bytes whose signature was checked.
TEST_F(QvslFiles, ARegistryFileChangedAfterItsCheckIsRefused) {
    // This registry is signed with a key that the root does not vouch for, and it lists that same
    // key. If it were accepted, the index file below, signed with that key, would pass.
    Bytes strayKeys = qvslkit::signedRegistry("stray", kKeyRegistryType, false,
                                              {{qvslkit::publicKey("stray"), qvslkit::kTestObjectType}});
    write("stray.vxrg", strayKeys);
    Bytes index = text("<index/>");
    write("index.xml", qvslkit::signContent("stray", index, {qvslkit::nameProperty("index.xml")}));
    for (int from = 1; from <= 8; ++from) {
        // A new instance for each round, so that a keys registry accepted in an earlier round
        // cannot answer for this one.
        DT_Node* lib = QVSL_InitLibrary(qvsltest::testAlloc, qvsltest::testFree, io.interface(), 1);
        ASSERT_NE(lib, nullptr);
        // Clearing also restarts the count of opens for the name.
        io.substitutes.clear();
        io.substitute(path("keys.vxrg"), path("stray.vxrg"), from);
        DT_Node* list = nullptr;
        ASSERT_EQ(QVSL_ParList_Create(&list), QVSL_SUCCESS);
        QVSL_ParList_AddRegistryFile(list, 0, path("root.vxrg").c_str());
        DT_Node* keys = QVSL_ParList_AddRegistryFile(list, 0, path("keys.vxrg").c_str());
        QVSL_PrepareRegsSet(lib, list, 0);
        // The number of opens is left to the library. If it opens the file fewer times than this
        // round's value, the exchange never happened and the genuine registry must be accepted.
        bool exchanged = io.substitutes[path("keys.vxrg")].seen >= from;
        if (exchanged) EXPECT_NE(QVSL_ParList_GetResult(keys), QVSL_SUCCESS) << from;
        else EXPECT_EQ(QVSL_ParList_GetResult(keys), QVSL_SUCCESS) << from;
        // Must fail in every round, exchanged or not, because the genuine chain does not hold the
        // stray key.
        EXPECT_NE(checkFile("index.xml", lib).code, QVSL_SUCCESS) << from;
        QVSL_ParList_Delete(list);
        QVSL_DeInitLibrary(lib, 0);
    }
}

// A name held as bytes reaches the interface only when it ends with a zero.
TEST_F(QvslFiles, BinaryNamesMustEndWithAZero) {
    ASSERT_EQ(prepareFileChain(), QVSL_SUCCESS);
    std::string name = path("a.dat");
    for (bool terminated : {false, true}) {
        Bytes value(name.begin(), name.end());
        if (terminated) value.push_back(0);
        DT_Node* objects = nullptr;
        ASSERT_EQ(QVSL_ParList_Create(&objects), QVSL_SUCCESS);
        // Adds the node directly, because a name passed as a C string would always bring its final
        // zero. Here the length is the only bound of the name.
        DT_Node* object = DT_AddNode(objects, nullptr, makeId(kTypeBinary, kFileObject, 7),
                                     reinterpret_cast<DT_Word>(value.data()), uint32_t(value.size()));
        ASSERT_NE(object, nullptr);
        Bytes property = qvslkit::nameProperty("a.dat");
        QVSL_ParList_SetObjectProp(objects, object, property.data(), uint32_t(property.size()));
        int callsBefore = io.openCalls;
        Outcome o = collect(library, objects, object);
        if (terminated) {
            EXPECT_EQ(o.code, QVSL_SUCCESS);
            EXPECT_EQ(o.type, 1u);
        } else {
            EXPECT_EQ(o.result, QVSL_FAILED_TO_OPEN_FILE);
            // Comparing the result alone would not do: an open attempt with the unterminated name
            // could end with the same code. The count shows that the name was never handed over.
            EXPECT_EQ(io.openCalls, callsBefore);
        }
        QVSL_ParList_Delete(objects);
    }
}

// Allocations failing at points spread over a whole run through files
// (preparation of registry files, checks of file objects): nothing leaks,
// no handle stays open, and no failure lets an object pass that must not.
TEST_F(QvslFiles, FailingAllocationsThroughFiles) {
    Bytes index = text("<index/>");
    write("stray.xml", qvslkit::signContent("stray", index, {qvslkit::nameProperty("stray.xml")}));
    // The check's code, or a failure when memory runs out before it.
    auto tryCheck = [&](DT_Node* lib, const std::string& name) {
        DT_Node* objects = nullptr;
        if (QVSL_ParList_Create(&objects) != QVSL_SUCCESS) return QVSL_DATA_PROCESSING_ERROR;
        DT_Node* object = QVSL_ParList_AddFileObject(objects, 0, path(name).c_str());
        Bytes property = qvslkit::nameProperty(name);
        // Starts as a failure, so an object that could not be added or named never counts as
        // passed.
        uint32_t code = QVSL_DATA_PROCESSING_ERROR;
        if (object != nullptr &&
            QVSL_ParList_SetObjectProp(objects, object, property.data(), uint32_t(property.size())) == QVSL_SUCCESS)
            code = QVSL_CheckObjectsUsingRegsSet(lib, objects, 0);
        QVSL_ParList_Delete(objects);
        return code;
    };
    // The flag is set only by the listed file at the end, so any earlier way out leaves it false.
    // The two EXPECT_NE checks hold in every run, with or without failing allocations; the flag
    // has to be true only in the first, undisturbed one.
    auto run = [&](bool& listedPassed) {
        DT_Node* lib = QVSL_InitLibrary(qvsltest::testAlloc, qvsltest::testFree, io.interface(), 1);
        if (lib == nullptr) return;
        DT_Node* list = nullptr;
        if (QVSL_ParList_Create(&list) == QVSL_SUCCESS) {
            for (const char* name : {"root.vxrg", "keys.vxrg", "typed.vxrg"})
                QVSL_ParList_AddRegistryFile(list, 0, path(name).c_str());
            QVSL_PrepareRegsSet(lib, list, 0);
            EXPECT_NE(tryCheck(lib, "renamed.dat"), QVSL_SUCCESS);
            EXPECT_NE(tryCheck(lib, "stray.xml"), QVSL_SUCCESS);
            listedPassed = tryCheck(lib, "a.dat") == QVSL_SUCCESS;
            QVSL_ParList_Delete(list);
        }
        QVSL_DeInitLibrary(lib, 0);
    };
    // Each of the first 40 allocations fails in turn, then only every stride-th one. With 10000
    // allocations the stride is 10000 / 250 + 1 = 41, so 40 is followed by 81 and 122.
    failAllocationsThrough(run, 250);
}
