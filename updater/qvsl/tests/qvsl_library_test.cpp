/*
 * Exercises bringing the library up and taking it down: which allocator hooks are accepted, what
 * an instance owns, how it holds its I/O interface and what the de-initialisation flag leaves
 * behind. The hooks are shared by the whole process, so the tests release each instance they make
 * and the call order inside a test matters. Behaviour without hooks is tried in a child process,
 * which reports through its exit code.
 */
#include <gtest/gtest.h>

#include "qvsl.h"
#include "qvsl_io.h"
#include "qvsl_library.h"
#include "qvsl_model.h"
#include "qvsl_test_hooks.h"

using namespace VXUPD::qvsl;
using namespace qvsltest;

namespace {

// base has to stay the first member: the table functions get a pointer to it and cast that back to
// the CountingIo around it.
struct CountingIo {
    QVSL_IoInterface base;
    long refs = 0;
};

long ioAddRef(QVSL_IoInterface* self) { return ++reinterpret_cast<CountingIo*>(self)->refs; }
long ioRelease(QVSL_IoInterface* self) { return --reinterpret_cast<CountingIo*>(self)->refs; }

// Just the two reference slots are filled, so this table serves tests that open no files.
const QVSL_IoTable kCountingTable = {ioAddRef, ioRelease, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace

// Calls before any initialisation find no hooks: each runs in a fresh
// process of this binary, where nothing has installed them yet.
TEST(QvslLibraryDeathTest, CallsWithoutHooksAreNotInitialized) {
    // The "fast" style would fork and inherit hooks that earlier tests installed; "threadsafe"
    // runs the binary anew.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            DT_Node* list = nullptr;
            bool ok = QVSL_ParList_Create(&list) == QVSL_NOT_INITIALIZED && list == nullptr &&
                      QVSL_ParList_Delete(nullptr) == QVSL_NOT_INITIALIZED &&
                      QVSL_PrepareRegsSet(nullptr, nullptr, 0) == QVSL_NOT_INITIALIZED &&
                      QVSL_CheckObjectsUsingRegsSet(nullptr, nullptr, 0) == QVSL_NOT_INITIALIZED &&
                      QVSL_ParList_GetObject(nullptr, 1, nullptr, nullptr) == nullptr;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(QvslLibrary, SameHooksGiveIndependentInstancesOtherHooksNull) {
    DT_Node* first = initLibrary();
    DT_Node* second = initLibrary();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    // Hooks are compared as a pair with those in place: a different free alone is refused too, and
    // so is a null on either side.
    EXPECT_EQ(QVSL_InitLibrary(otherAlloc, otherFree, nullptr, 1), nullptr);
    EXPECT_EQ(QVSL_InitLibrary(testAlloc, otherFree, nullptr, 0), nullptr);
    EXPECT_EQ(QVSL_InitLibrary(nullptr, testFree, nullptr, 0), nullptr);
    EXPECT_EQ(QVSL_InitLibrary(testAlloc, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(QVSL_DeInitLibrary(first, 0), QVSL_SUCCESS);
    // The other instance is whole.
    EXPECT_NE(libraryVerifier(second), nullptr);
    EXPECT_EQ(QVSL_DeInitLibrary(second, 0), QVSL_SUCCESS);
    EXPECT_EQ(QVSL_DeInitLibrary(nullptr, 0), QVSL_SUCCESS);
}

TEST(QvslLibrary, InstanceHoldsItsParts) {
    long before = liveBlocks();
    DT_Node* library = initLibrary();
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(nodeKind(library), uint32_t(kLibraryRoot));
    EXPECT_EQ(QVSL_ParList_GetResult(library), QVSL_SUCCESS);
    EXPECT_NE(libraryHashAux(library), nullptr);
    EXPECT_NE(libraryVerifier(library), nullptr);
    EXPECT_EQ(libraryIo(library), nullptr);
    // A path is a row of node ids ended by 0; this one takes a single step down from the library
    // root.
    const uint32_t routinesPath[] = {makeId(kTypeU32, kRoutines, 1) | kArrayBit, 0};
    DT_Node* routines = DT_FindNode(library, routinesPath);
    ASSERT_NE(routines, nullptr);
    uint32_t code = 0;
    EXPECT_TRUE(translateAnswer(routines, 0, code));
    EXPECT_EQ(code, QVSL_SUCCESS);
    EXPECT_TRUE(translateAnswer(routines, int(VXUPD::gost::VerifyStatus::Mismatch), code));
    EXPECT_EQ(code, QVSL_SIGNATURE_NOT_VALID);
    EXPECT_FALSE(translateAnswer(routines, 999, code));
    QVSL_DeInitLibrary(library, 0);
    EXPECT_EQ(liveBlocks(), before);
}

TEST(QvslLibrary, IoInterfaceReferencedWhileHeld) {
    // The inner braces set the table pointer and leave refs at 0, so one initialisation must bring
    // it to exactly 1.
    CountingIo io{{&kCountingTable}};
    DT_Node* library = QVSL_InitLibrary(testAlloc, testFree, &io.base, 1);
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(io.refs, 1);
    EXPECT_EQ(libraryIo(library), &io.base);
    QVSL_DeInitLibrary(library, 0);
    EXPECT_EQ(io.refs, 0);
    // An interface without a table is not taken.
    QVSL_IoInterface empty{nullptr};
    library = initLibrary();
    DT_Node* other = QVSL_InitLibrary(testAlloc, testFree, &empty, 0);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(libraryIo(other), nullptr);
    QVSL_DeInitLibrary(other, 0);
    QVSL_DeInitLibrary(library, 0);
}

// De-initialising with the flag removes the tree's value hooks; the library's
// own hooks stay, and a later initialisation installs the tree's again.
TEST(QvslLibrary, TreeHooksFollowTheFlag) {
    DT_Node* library = initLibrary();
    ASSERT_NE(library, nullptr);
    QVSL_DeInitLibrary(library, 1);
    DT_Node* list = nullptr;
    // The library's own hooks are still there, so the answer is a processing error from the tree
    // and not QVSL_NOT_INITIALIZED.
    EXPECT_EQ(QVSL_ParList_Create(&list), QVSL_DATA_PROCESSING_ERROR);
    EXPECT_EQ(QVSLAllocator, &testAlloc);
    library = initLibrary();
    ASSERT_NE(library, nullptr);
    ASSERT_EQ(QVSL_ParList_Create(&list), QVSL_SUCCESS);
    QVSL_ParList_Delete(list);
    QVSL_DeInitLibrary(library, 0);
}
