/*
 * Tests the life of an engine core and the interface around it: Engine_Init builds a core and
 * publishes it with its work area, the Engine_ calls act on that current core, and Engine_Done
 * withdraws it. The fixture puts each test between an init and a done, with the message sink
 * emptied first. BaseWork_New makes a further core without publishing it. Functions handed to
 * setBaseFunction and setObjectProcessor outlive a core, so they are put back to their defaults
 * after use.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/base_functions.h"
#include "core/base_work.h"
#include "core/calc_sum.h"
#include "core/engine_messages.h"
#include "core_test_sink.h"
#include "io/filecache.h"
#include "io/lyrio.h"
#include "testsupport/tempdir.h"

namespace {

class BaseWorkTest : public testing::Test {
protected:
    void SetUp() override {
        resetCoreSink();
        ASSERT_EQ(Engine_Init(), 1);
        core = currentCore();
    }
    void TearDown() override {
        Engine_Done();
        setObjectProcessor(nullptr);
    }

    CBaseWork* core = nullptr;
};

TEST_F(BaseWorkTest, DataNamesPointIntoTheWorkArea) {
    ASSERT_NE(OXR_PagePtr, nullptr);
    EXPECT_EQ(OXR_PagePtr, core->workArea);
    uint8_t* area = reinterpret_cast<uint8_t*>(OXR_PagePtr);
    // Byte offsets from the start of the work area. Loaded code reaches these fields by name, so a
    // field that moves breaks it. The distances give the room of a field: _Zip_Name at 38454 has
    // 512 bytes before _Disk_Max_CX at 38966.
    const std::pair<const char*, uint32_t> expected[] = {
        {"_Header", 0},          {"_Page_A", 1024},       {"_Page_B", 2048},      {"_Page_E", 3072},
        {"_Page_C", 5120},       {"_Disk", 37888},        {"_Drive", 37889},      {"_Object_Type", 37890},
        {"_Sub_Type", 37892},    {"_Full_Name", 37893},   {"_Name", 38408},       {"_Ext", 38412},
        {"_File_Length", 38420}, {"_RFlags", 38424},      {"_Area_Owner", 38432}, {"_P_N", 38436},
        {"_Zip_Name", 38454},    {"_Disk_Max_CX", 38966}, {"_Disk_Max_DH", 38968}, {"_AFlags", 38970}};
    for (const auto& name : expected) {
        SCOPED_TRACE(name.first);
        EXPECT_EQ(core->symbols.find(name.first), area + name.second);
    }
    // A new work area is zero throughout. ASSERT ends the test at the first other byte, so a
    // failure prints one index and not thousands.
    for (size_t i = 0; i < kWorkAreaSize; ++i) ASSERT_EQ(area[i], 0) << i;
}

// Checks the position of names as well as their presence: the samples sit at both sides of the
// changes between data names and functions, at 15 and 16, 40 and 41, 44 and 45, and at the two
// ends of the 49.
TEST_F(BaseWorkTest, NamesArePublishedInTheirOrder) {
    ASSERT_EQ(core->symbols.size(), 49);
    EXPECT_STREQ(core->symbols.entryAt(0)->name, "_Header");
    EXPECT_STREQ(core->symbols.entryAt(15)->name, "_Area_Owner");
    EXPECT_STREQ(core->symbols.entryAt(16)->name, "_Printf");
    EXPECT_STREQ(core->symbols.entryAt(40)->name, "_Delete");
    EXPECT_STREQ(core->symbols.entryAt(41)->name, "_P_N");
    EXPECT_STREQ(core->symbols.entryAt(44)->name, "_Disk_Max_DH");
    EXPECT_STREQ(core->symbols.entryAt(45)->name, "_Get_Sector_Image");
    EXPECT_STREQ(core->symbols.entryAt(48)->name, "_SavePages");
    EXPECT_EQ(core->symbols.find("_Check_Sum"), reinterpret_cast<void*>(&CalcSum));
    // A function name for which nothing has been supplied still resolves, to `dummy`, so a lookup
    // of it does not come back null.
    EXPECT_EQ(core->symbols.find("__Read"), reinterpret_cast<void*>(&dummy));
    for (int i = 0; i < kEntryPointCount; ++i) EXPECT_EQ(core->entryPoints[i](), 0);
}

TEST_F(BaseWorkTest, SuppliedFunctionIsPublishedByTheNextCore) {
    // Only the address matters here; it is compared and not called through this name.
    auto stand = reinterpret_cast<void*>(&Engine_NotNull);
    ASSERT_TRUE(setBaseFunction("__Read", stand));
    EXPECT_FALSE(setBaseFunction("__Unknown", stand));
    ASSERT_EQ(Engine_Init(), 1);
    // Looked up through currentCore(), because `core` still holds the pointer taken in SetUp,
    // before the second init.
    EXPECT_EQ(currentCore()->symbols.find("__Read"), stand);
    // A null function restores `dummy`. Without this the replacement would stay in place for the
    // tests that follow.
    setBaseFunction("__Read", nullptr);
    EXPECT_EQ(baseFunction("__Read"), reinterpret_cast<void*>(&dummy));
}

TEST_F(BaseWorkTest, DoneClearsThePublishedPointers) {
    EXPECT_NE(bdata, nullptr);
    EXPECT_EQ(Engine_Done(), 1);
    EXPECT_EQ(OXR_PagePtr, nullptr);
    EXPECT_EQ(bdata, nullptr);
    EXPECT_EQ(currentCore(), nullptr);
}

TEST_F(BaseWorkTest, InterfaceWithoutCoreAnswersZeroSilently) {
    Engine_Done();
    // Emptied after Engine_Done, so the final check covers only what the calls below send.
    resetCoreSink();
    EngineObject object{};
    char buffer[512];
    EXPECT_EQ(Engine_ProcessObject(&object), 0);
    EXPECT_EQ(Engine_LoadSet("x.set"), 0);
    EXPECT_EQ(Engine_SetCancel(5), 0);
    EXPECT_EQ(Engine_AddExcludeMask("*.*"), 0);
    EXPECT_EQ(Engine_FindEntry(&object, 0), 0);
    EXPECT_EQ(Engine_ComposeName(buffer, "A"), nullptr);
    EXPECT_EQ(Engine_CloseObject(), 0);
    EXPECT_TRUE(coreMessages().empty());
}

// In these cases ".*" becomes "**" at the end of a mask or before a slash, and stays when a letter
// follows, as in "A.*B". An add answers the number of masks now in its own list, so the first
// include mask gives 1 after four exclude masks. Null empties the exclude list.
TEST_F(BaseWorkTest, MasksAreRewrittenAndLowered) {
    // Lowering leaves the first byte as it is.
    const std::pair<const char*, const char*> cases[] = {
        {"*.*", "***"}, {"Dir.*/x", "Dir**/x"}, {"A.*B", "A.*b"}, {"Name.EXE", "Name.exe"}};
    int count = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(Engine_AddExcludeMask(c.first), ++count);
        EXPECT_STREQ(static_cast<char*>(core->excludeMasks.getAt(count - 1)), c.second);
    }
    EXPECT_EQ(Engine_AddIncludeMask("*.com"), 1);
    EXPECT_EQ(Engine_AddExcludeMask(nullptr), 0);
    EXPECT_EQ(core->excludeMasks.getSize(), 0);
    EXPECT_EQ(Engine_AddIncludeMask(""), 0);
}

TEST_F(BaseWorkTest, ComposesDottedNames) {
    // A names text: newline first, each line ended by NUL.
    static const char text[] = "\nA.B\0#note\0..X";
    char buffer[512];
    // Offset 11 is the line "..X". The name is built by looking back from there: the "#note" line
    // is passed over, and "A.B" supplies what the two leading dots leave out.
    EXPECT_STREQ(Engine_ComposeName(buffer, text + 11), "A.B.X");
    // A name of 503 characters is refused as a whole: the result is an empty string, not a
    // shortened name.
    std::string tooLong(503, 'n');
    std::string longText = "\n" + tooLong;
    EXPECT_STREQ(Engine_ComposeName(buffer, longText.c_str() + 1), "");
}

TEST_F(BaseWorkTest, SavedWorkAreaComesBackWithThePFilePosition) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir.file("p"), std::string(1000, 'p'));
    WorkArea* area = core->workArea;
    area->pFile = CachedFile::open(dir.file("p").c_str(), lyrio::ACCESS_READ, 1, nullptr, 3, 0, nullptr);
    ASSERT_NE(area->pFile, CachedFile::invalid());
    CachedFile::seek(area->pFile, 300, nullptr, 0);
    std::strcpy(area->zipName, "inner.txt");
    WorkArea* copy = Engine_SaveWorkArea(area);
    ASSERT_NE(copy, nullptr);
    // The copy records where the file stood, since the file itself is shared and moves on to 700
    // before the restore.
    EXPECT_EQ(copy->pFilePosition, 300u);
    std::strcpy(area->zipName, "other");
    CachedFile::seek(area->pFile, 700, nullptr, 0);
    Engine_RestoreWorkArea(area, copy);
    EXPECT_STREQ(area->zipName, "inner.txt");
    // Moving by 0 from the current position (origin 1) only asks where the file is: the restore
    // has taken it back from 700 to 300.
    EXPECT_EQ(CachedFile::seek(area->pFile, 0, nullptr, 1), 300u);
    CachedFile::close(area->pFile);
    area->pFile = nullptr;
    Engine_RestoreWorkArea(area, nullptr);  // nothing to do
}

int g_seenCancel = -1;
void* g_seenFile = nullptr;
// Notes what the core shows a processor while it runs, then raises the cancel flag to 9. The notes
// go to globals because a plain function pointer carries no state.
int processForTest(CBaseWork* core, EngineObject* object) {
    g_seenCancel = bdata->cancel;
    g_seenFile = object->openFile;
    BaseWork_SetCancel(core, 9);
    return 9;
}

TEST_F(BaseWorkTest, ProcessingWrapsTheCallersFileAndAnswersTheCancelFlag) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir.file("f"), "data");
    lyrio::FileHandle handle = lyrio::create_file(dir.file("f").c_str(), lyrio::ACCESS_READ, 0, nullptr, 3);
    ASSERT_NE(handle, lyrio::invalid_handle());
    setObjectProcessor(&processForTest);
    Engine_SetCancel(4);
    bdata->lastArchiveChecksum = 77;
    EngineObject object{};
    object.openFile = handle;
    EXPECT_EQ(Engine_ProcessObject(&object), 9);
    // The 4 set beforehand is gone: processing clears the cancel flag before it calls the
    // processor, so an earlier cancel does not stop a new object.
    EXPECT_EQ(g_seenCancel, 0);
    EXPECT_NE(g_seenFile, static_cast<void*>(handle));
    EXPECT_NE(g_seenFile, nullptr);
    // The processor saw a wrapper in openFile; afterwards the caller's own handle is back, still
    // open and still the caller's to close.
    EXPECT_EQ(object.openFile, static_cast<void*>(handle));
    EXPECT_EQ(bdata->lastArchiveChecksum, 0);
    lyrio::close_file(handle);
}

TEST_F(BaseWorkTest, ExplicitCoreLeavesThePublishedWorkAreaAlone) {
    WorkArea* published = OXR_PagePtr;
    CBaseWork* other = BaseWork_New();
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(BaseWork_IsValid(other), 1);
    EXPECT_EQ(OXR_PagePtr, published);
    EXPECT_EQ(BaseWork_Free(other), 1);
    EXPECT_EQ(OXR_PagePtr, published);
    EXPECT_EQ(Engine_NotNull(published), 1);
    EXPECT_EQ(Engine_NotNull(nullptr), 0);
}

}  // namespace
