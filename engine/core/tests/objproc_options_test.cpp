// Options and host hooks of file processing: container steps, the whole-file
// search, boot signatures in files, per-entry reports and the state file.
#include <cstring>
#include <filesystem>
#include <vector>

#include "core/base_calls.h"
#include "io/filecache.h"
#include "io/tempfiles.h"
#include "kit_boot.h"
#include "kit_eicar.h"
#include "kit_file_samples.h"
#include "objproc_fixture.h"

namespace msg = engine_message;
using testsupport::readFile;

namespace {

// The step is a free function with nowhere else to keep what it saw, so the offsets go to a global
// that the test clears before each case.
std::vector<uint32_t> g_archiveOffsets;
int recordArchiveStep(CBaseWork*, uint32_t offset) {
    g_archiveOffsets.push_back(offset);
    return 0;
}

std::string g_stateName;
// Saves a state record while an object is being processed and notes the name of the file behind
// it, because the file is expected to be gone once processing returns. Both null and the invalid
// marker mean there is no file to take a name from, and then the name stays empty.
int saveStateInArchiveStep(CBaseWork* core, uint32_t) {
    const char record[] = "state";
    _S_Save(core, record, sizeof record);
    CachedFile* file = core->workArea->sFile;
    if (file != nullptr && file != CachedFile::invalid()) g_stateName = CachedFile::handle(file)->name;
    return 0;
}

}  // namespace

TEST_F(ObjprocTest, ExecutableImageEndIsTriedForEmbeddedArchives) {
    loadKit();
    setContainerSteps({&recordArchiveStep, nullptr});
    // The 300 bytes of Z put data after the program, so there is something beyond its end to try.
    const std::string content = lyrkit::cleanProgram() + std::string(300, 'Z');
    struct Case {
        uint32_t options;
        std::vector<uint32_t> offsets;
    };
    // Both cases try offset 0; setting 0x20000 adds a second try at 1024, and the vectors are
    // compared whole, so an extra or repeated offset would fail the test.
    for (const Case& c : {Case{kReportOnly, {0}}, Case{kReportOnly | 0x20000, {0, 1024}}}) {
        g_archiveOffsets.clear();
        EngineObject object = fileObject(sample("sfx.exe", content), c.options);
        Engine_ProcessObject(&object);
        EXPECT_EQ(g_archiveOffsets, c.offsets) << c.options;
    }
}

TEST_F(ObjprocTest, WholeFileSearchFindsASignatureAnywhere) {
    loadKit();
    std::string content(40000, '\0');
    // The 68-byte test text overwrites zeros from 20000 on, far from both ends of the 40000-byte
    // file, so it is expected to be found only when 0x80000 is set.
    content.replace(20000, 68, lyrkit::eicarTestFile());
    const std::string path = sample("deep.bin", content);
    for (uint32_t options : {uint32_t(kReportOnly), uint32_t(kReportOnly | 0x80000)}) {
        objproc_sink::reset();
        EngineObject object = fileObject(path, options);
        Engine_ProcessObject(&object);
        EXPECT_EQ(object.resultFlags & 0x1u, options & 0x80000 ? 0x1u : 0u);
        EXPECT_EQ(objproc_sink::count(msg::kInfected), options & 0x80000 ? 1 : 0);
    }
    // Both runs are in report-only mode, so even the run that finds the signature must leave the
    // file as it was.
    EXPECT_EQ(readFile(path), content);
}

TEST_F(ObjprocTest, BootSignatureInAFileHasNoFileCure) {
    loadKit();
    struct Case {
        int answer266;
        uint32_t flags;  // of 0x10 cure failed, 0x200 deleted
    };
    for (const Case& c : {Case{0, 0x10}, Case{2, 0x200}}) {
        // The reset also drops the answer function, so it has to come before answerWith.
        objproc_sink::reset();
        objproc_sink::answerWith(
            [c](unsigned int number, void*) { return number == msg::kCureFailedAsk ? c.answer266 : 0; });
        const std::string path = sample("floppy.img", lyrkit::bootImageInfected());
        EngineObject object = fileObject(path, kCure);
        Engine_ProcessObject(&object);
        EXPECT_EQ(objproc_sink::first(msg::kInfected)->text, basekit::kBootName);
        // The mask covers 0x10 and 0x200 together, so each case also shows that the other flag is
        // clear. With answer 2 the expected value is 0x800001 | 0x200 = 0x800201, and the file is
        // gone.
        EXPECT_EQ(object.resultFlags & 0x800211u, 0x800001u | c.flags);
        EXPECT_EQ(objproc_sink::count(msg::kCureFailedAsk), 1);
        EXPECT_EQ(std::filesystem::exists(path), c.answer266 != 2);
    }
}

TEST_F(ObjprocTest, EveryEntryOptionWalksOnAndKeepsTheIndex) {
    loadKit();
    EngineObject object = fileObject(sample("every.com", lyrkit::eicarTestFile()), kReportOnly | 0x10000000);
    // A value the walk would not leave behind, so the 1 expected below must have been written by
    // the processing.
    object.entryIndex = -5;
    Engine_ProcessObject(&object);
    EXPECT_EQ(object.entryIndex, 1);  // the file's second (tail) entry was reached
    EXPECT_EQ(objproc_sink::count(msg::kInfected), 1);
}

TEST_F(ObjprocTest, PagesAreSavedAfterEachEntry) {
    loadKit();
    EngineObject object = fileObject(sample("clean.exe", lyrkit::cleanProgram()), kReportOnly | 0x40000000);
    Engine_ProcessObject(&object);
    // With 0x40000000 set the message comes twice for this file, once after each entry, and
    // carries the core's work area as its data.
    EXPECT_EQ(objproc_sink::count(msg::kSavePages), 2);
    EXPECT_EQ(objproc_sink::first(msg::kSavePages)->data, core->workArea);
}

TEST_F(ObjprocTest, PasswordLeftByTheBasesIsReportedOnce) {
    loadKit();
    ASSERT_NE(core->password, nullptr);
    // Stands in for a base that leaves a password behind during processing.
    std::strcpy(core->password, "secret");
    std::string reported;
    objproc_sink::answerWith([&](unsigned int number, void* data) {
        // The text is copied while the message is being handled, since the password is expected to
        // be empty by the time processing returns.
        if (number == msg::kPassword) reported = static_cast<const char*>(data);
        return 0;
    });
    EngineObject object = fileObject(sample("clean.exe", lyrkit::cleanProgram()), kReportOnly);
    Engine_ProcessObject(&object);
    EXPECT_EQ(objproc_sink::count(msg::kPassword), 1);
    EXPECT_EQ(reported, "secret");
    EXPECT_EQ(core->password[0], '\0');
}

TEST_F(ObjprocTest, StateFileOfAnObjectIsDeletedAtItsEnd) {
    loadKit();
    setContainerSteps({&saveStateInArchiveStep, nullptr});
    g_stateName.clear();
    EngineObject object = fileObject(sample("clean.exe", lyrkit::cleanProgram()), kReportOnly);
    Engine_ProcessObject(&object);
    // An empty name would mean that the step never ran or saved nothing, and the checks below
    // would then prove nothing about deletion.
    ASSERT_FALSE(g_stateName.empty());
    // The state file must be gone in three places: the work area holds the invalid marker, the
    // temporary file manager no longer knows the name, and the file is not on disk.
    EXPECT_EQ(core->workArea->sFile, CachedFile::invalid());
    EXPECT_EQ(lyrio::tempFileManager().find(g_stateName.c_str()), nullptr);
    EXPECT_FALSE(std::filesystem::exists(g_stateName));
}

TEST_F(ObjprocTest, FileWithoutModuleRoutinesSkipsModuleEntriesAndHeuristics) {
    loadKit();
    struct Case {
        std::string content;
        uint32_t flags;
    };
    // The test file has no cure: the attempt fails (0x10).
    const Case cases[] = {{lyrkit::eicarTestFile(), 0x800011},
                          {lyrkit::curableSample(), 0},
                          {lyrkit::suspiciousSample(), 0}};
    for (const Case& c : cases) {
        EngineObject object = fileObject(sample("plain.exe", c.content), kCure | 0x40000 | 0x10000 | 0x20000);
        // Set after fileObject, which fills in the ordinary file kind.
        object.kind = kObjectFileWithoutModules;
        Engine_ProcessObject(&object);
        // Only the test file is detected; the curable and the suspicious samples give no flags at
        // all, although the options ask for a cure.
        EXPECT_EQ(object.resultFlags, c.flags);
        // 0x10000, 0x20000 and 0x40000 add up to 0x70000: all three were set above, so the
        // processing must have cleared them in the object itself.
        EXPECT_EQ(object.options & 0x70000u, 0u);
        EXPECT_EQ(readFile(dir.file("plain.exe")), c.content);
    }
}
