// Files through object processing with the kit's bases and samples.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "kit_eicar.h"
#include "kit_file_samples.h"
#include "objproc_fixture.h"

namespace msg = engine_message;
using objproc_sink::numbers;
using testsupport::readFile;

namespace {

using Numbers = std::vector<unsigned int>;

bool isReadOnly(const std::string& path) {
    struct stat info {};
    // Read-only means that no write bit is set for owner, group or others; a path whose state
    // cannot be queried gives false.
    return ::stat(path.c_str(), &info) == 0 && (info.st_mode & 0222) == 0;
}

}  // namespace

TEST_F(ObjprocTest, TestFileIsReportedInOrderAndLeftAlone) {
    loadKit();
    const std::string path = sample("eicar.com", lyrkit::eicarTestFile());
    EngineObject object = fileObject(path, kReportOnly);
    EXPECT_EQ(Engine_ProcessObject(&object), 0);

    // The exact list also shows what is absent: a report-only run asks for no cure decision and
    // sends no cure result.
    EXPECT_EQ(numbers(), (Numbers{msg::kObjectStart, msg::kBeforeChecks, msg::kExamine, msg::kInfected,
                                  msg::kObjectDone}));
    EXPECT_EQ(objproc_sink::first(msg::kExamine)->text, path);
    EXPECT_EQ(objproc_sink::first(msg::kInfected)->text, basekit::kEicarName);
    EXPECT_EQ(composed(object.virusName), basekit::kEicarName);
    // The entry has no cure: reported, not curable.
    EXPECT_EQ(object.resultFlags, 0x1u | 0x800000u);
    EXPECT_EQ(readFile(path), lyrkit::eicarTestFile());
}

TEST_F(ObjprocTest, CurableSampleIsCuredAndExaminedAgain) {
    loadKit();
    const std::string path = sample("curable.exe", lyrkit::curableSample());
    EngineObject object = fileObject(path, kCure);
    Engine_ProcessObject(&object);

    // A cure starts a second round from kBeforeChecks, without another kObjectStart. That round
    // finds nothing, so kInfected appears once and the object ends as infected and cured.
    EXPECT_EQ(numbers(), (Numbers{msg::kObjectStart, msg::kBeforeChecks, msg::kExamine, msg::kInfected,
                                  msg::kCured, msg::kBeforeChecks, msg::kExamine, msg::kObjectDone}));
    EXPECT_EQ(objproc_sink::first(msg::kCured)->text, basekit::kAppendedName);
    EXPECT_EQ(object.resultFlags, 0x1u | 0x2u);
    EXPECT_EQ(readFile(path), lyrkit::cleanProgram());
}

TEST_F(ObjprocTest, ReadOnlySampleIsCuredAndStaysReadOnly) {
    loadKit();
    const std::string path = sample("readonly.exe", lyrkit::curableSample());
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    EngineObject object = fileObject(path, kCure);
    Engine_ProcessObject(&object);

    // Masking with 0x12 checks two bits at once: 0x2, cured, must be set and 0x10, cure failed,
    // clear.
    EXPECT_EQ(object.resultFlags & 0x12u, 0x2u);
    EXPECT_EQ(readFile(path), lyrkit::cleanProgram());
    // The cure had to write to the file, so its mode must be back in place afterwards.
    EXPECT_TRUE(isReadOnly(path));
    EXPECT_EQ(core->workArea->readOnlyRemoved, 0);
}

TEST_F(ObjprocTest, HostDecidesTheCure) {
    loadKit();
    const std::string path = sample("ask.exe", lyrkit::curableSample());
    // Answering 1 to the decision asks for a cure; 2 asks for a delete, as used further down. The
    // 0 for other messages lets processing go on.
    objproc_sink::answerWith([](unsigned int number, void*) { return number == msg::kCureDecision ? 1 : 0; });
    EngineObject object = fileObject(path, kAskHost);
    Engine_ProcessObject(&object);
    EXPECT_EQ(objproc_sink::count(msg::kCureDecision), 1);
    EXPECT_EQ(objproc_sink::count(msg::kCured), 1);
    EXPECT_EQ(readFile(path), lyrkit::cleanProgram());
}

TEST_F(ObjprocTest, DeleteAtTopLevelRemovesTheFile) {
    loadKit();
    const std::string path = sample("delete.exe", lyrkit::curableSample());
    EngineObject object = fileObject(path, kDelete);
    Engine_ProcessObject(&object);
    EXPECT_FALSE(std::filesystem::exists(path));
    // Both 0x100, delete requested, and 0x200, deleted, are expected, without 0x10.
    EXPECT_EQ(object.resultFlags & 0x310u, 0x300u);
    EXPECT_EQ(objproc_sink::count(msg::kDeleted), 1);
    EXPECT_EQ(numbers().back(), msg::kObjectDone);
}

TEST_F(ObjprocTest, DeleteInsideAnArchiveNeedsItsOption) {
    loadKit();
    struct Case {
        uint32_t extra;
        uint32_t expected;  // of 0x100 delete requested, 0x10 cure failed
    };
    // Without the option the request is refused and counts as a failed cure, 0x10. With 0x4000000
    // it is also recorded as 0x100, yet 0x200 stays clear in both cases: the engine leaves the
    // file in place and sends no kDeleted.
    for (const Case& c : {Case{0, 0x10}, Case{0x4000000, 0x110}}) {
        objproc_sink::reset();
        const std::string path = sample("entry.exe", lyrkit::curableSample());
        EngineObject object = fileObject(path, kDelete | c.extra);
        // A depth of 1 makes the object an archive entry instead of a top-level file.
        object.archiveDepth = 1;
        Engine_ProcessObject(&object);
        EXPECT_EQ(object.resultFlags & 0x310u, c.expected) << c.extra;
        EXPECT_EQ(readFile(path), lyrkit::curableSample());
        EXPECT_EQ(objproc_sink::count(msg::kDeleted), 0);
    }
}

TEST_F(ObjprocTest, LongPathIsCuredAndDeletedThroughItsFullPath) {
    loadKit();
    // Each step adds a slash and 60 letters, so the added names stay short while the total ends
    // between 600 and 660 characters.
    std::filesystem::path folder = dir.path();
    while (folder.string().size() < 600) folder /= std::string(60, 'd');
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "long.exe").string();
    ASSERT_GT(path.size(), 511u);

    testsupport::writeFile(path, lyrkit::curableSample());
    EngineObject cure = fileObject(path, kCure);
    // The object keeps a pointer into path, which must stay alive and unchanged while the object
    // is processed.
    cure.realPath = const_cast<char*>(path.c_str());
    Engine_ProcessObject(&cure);
    EXPECT_EQ(cure.resultFlags & 0x12u, 0x2u);
    EXPECT_EQ(readFile(path), lyrkit::cleanProgram());

    // The cure has cleaned the file, so the delete needs an infected one again.
    testsupport::writeFile(path, lyrkit::curableSample());
    EngineObject remove = fileObject(path, kDelete);
    remove.realPath = const_cast<char*>(path.c_str());
    Engine_ProcessObject(&remove);
    EXPECT_TRUE(remove.resultFlags & 0x200u);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ObjprocTest, FileSwappedForALinkBeforeTheCureIsNotWritten) {
    loadKit();
    const std::string victim = sample("victim.exe", lyrkit::curableSample());
    const std::string path = sample("swapped.exe", lyrkit::curableSample());
    // While the host is asked, the examined file is replaced by a link to
    // another file that ends the same way.
    objproc_sink::answerWith([&](unsigned int number, void*) {
        if (number != msg::kCureDecision) return 0;
        // The examined file lives on under another name, and the old path now leads to a victim
        // with identical content. Comparing bytes would not reveal the swap; writing through the
        // path would change the victim.
        std::filesystem::rename(path, dir.file("moved.exe"));
        std::filesystem::create_symlink(victim, path);
        return 1;
    });
    EngineObject object = fileObject(path, kAskHost);
    Engine_ProcessObject(&object);

    EXPECT_EQ(readFile(victim), lyrkit::curableSample());
    // The refused write shows as 0x10, cure failed, together with 0x10000, while 0x2, cured, stays
    // clear.
    EXPECT_EQ(object.resultFlags & 0x10012u, 0x10010u);
    EXPECT_EQ(objproc_sink::count(msg::kCured), 0);
    EXPECT_EQ(objproc_sink::count(msg::kCureFailed), 1);
}

TEST_F(ObjprocTest, FileReplacedBeforeTheCureIsNotWritten) {
    loadKit();
    const std::string path = sample("replaced.exe", lyrkit::curableSample());
    objproc_sink::answerWith([&](unsigned int number, void*) {
        if (number != msg::kCureDecision) return 0;
        // The new file has the same name and the same bytes, so neither tells it from the examined
        // one; the engine must notice that it is another file.
        std::filesystem::remove(path);
        testsupport::writeFile(path, lyrkit::curableSample());
        return 1;
    });
    EngineObject object = fileObject(path, kAskHost);
    Engine_ProcessObject(&object);
    EXPECT_EQ(readFile(path), lyrkit::curableSample());
    EXPECT_EQ(object.resultFlags & 0x10012u, 0x10010u);
}

TEST_F(ObjprocTest, CureThatNeverHoldsEndsAfterBoundedPasses) {
    basekit::ObjprocBaseOptions options;
    options.stubbornCure = true;
    loadKit(options);
    const std::string path = sample("stubborn.exe", lyrkit::curableSample());
    EngineObject object = fileObject(path, kCure);
    Engine_ProcessObject(&object);

    // The first cure is followed by kMaxFileCurePasses more, each after a fresh detection, so both
    // counts are one above the limit.
    EXPECT_EQ(objproc_sink::count(msg::kCured), kMaxFileCurePasses + 1);
    EXPECT_EQ(objproc_sink::count(msg::kInfected), kMaxFileCurePasses + 1);
    // Although kCured was sent on each pass, the final flags lack 0x2 and carry 0x10, because the
    // file is still infected.
    EXPECT_EQ(object.resultFlags & 0x13u, 0x11u);
    EXPECT_EQ(objproc_sink::count(msg::kCureFailed), 1);
    EXPECT_EQ(numbers().back(), msg::kObjectDone);
}

TEST_F(ObjprocTest, WarningAndSuspicionAreReportedAtTheEnd) {
    loadKit();
    struct Case {
        std::string content;
        uint32_t flag;
        unsigned int message;
        const char* name;
    };
    const Case cases[] = {{lyrkit::warningSample(), 0x8, msg::kWarning, basekit::kAppendedName},
                          {lyrkit::suspiciousSample(), 0x4, msg::kSuspicious, basekit::kSuspiciousName}};
    for (const Case& c : cases) {
        objproc_sink::reset();
        const std::string path = sample("sample.exe", c.content);
        EngineObject object = fileObject(path, kReportOnly | 0x40000);
        Engine_ProcessObject(&object);
        // The whole word is compared, so the flag for an infection, 0x1, would fail the test too.
        EXPECT_EQ(object.resultFlags, c.flag | 0x800000u) << c.name;
        ASSERT_NE(objproc_sink::first(c.message), nullptr) << c.name;
        EXPECT_EQ(objproc_sink::first(c.message)->text, c.name);
        EXPECT_EQ(objproc_sink::count(msg::kInfected), 0);
        EXPECT_EQ(readFile(path), c.content);
    }
}

TEST_F(ObjprocTest, EmptyFileGivesOnlyItsEnd) {
    loadKit();
    EngineObject object = fileObject(sample("empty.com", ""), kCure);
    Engine_ProcessObject(&object);
    // With nothing to read, neither kBeforeChecks nor kExamine is sent, and no flag is set even
    // though a cure was allowed.
    EXPECT_EQ(numbers(), (Numbers{msg::kObjectStart, msg::kObjectDone}));
    EXPECT_EQ(object.resultFlags, 0u);
}

TEST_F(ObjprocTest, UnreadableFileGetsItsFlag) {
    loadKit();
    std::filesystem::create_directory(dir.file("folder.com"));
    // One name does not exist and the other is a directory; both must end alike, before the host
    // is asked about checks.
    for (const char* name : {"missing.com", "folder.com"}) {
        objproc_sink::reset();
        EngineObject object = fileObject(dir.file(name), kCure);
        Engine_ProcessObject(&object);
        EXPECT_EQ(object.resultFlags, 0x10000u) << name;
        EXPECT_EQ(numbers(), (Numbers{msg::kObjectStart, msg::kObjectDone})) << name;
    }
}

TEST_F(ObjprocTest, ArchiveEntryNamesPassTheMasks) {
    loadKit();
    Engine_AddExcludeMask("*.tmp");
    Engine_AddIncludeMask("*.exe");
    EngineObject object = fileObject("archive.zip", 0);
    // entryNameAllowed() finds the options through the work area's current object.
    core->workArea->object = &object;
    struct Case {
        uint32_t options;
        const char* name;
        int allowed;
    };
    // The exclude mask counts only with 0x10: a.tmp passes under 0x2 and fails under 0x12. The
    // include mask counts when the low bits are 3: there a.txt fails and a.exe passes. Under 0x13
    // a.tmp fails again.
    const Case cases[] = {{0x2, "a.tmp", 1},  {0x12, "a.tmp", 0}, {0x12, "a.txt", 1},
                          {0x3, "a.txt", 0},  {0x3, "a.exe", 1},  {0x13, "a.tmp", 0}};
    for (const Case& c : cases) {
        object.options = c.options;
        EXPECT_EQ(entryNameAllowed(core, c.name), c.allowed) << c.options << " " << c.name;
    }
    // The local object dies with this function, before TearDown() runs, so the work area must not
    // keep its address.
    core->workArea->object = nullptr;
}

TEST_F(ObjprocTest, ExcludedFileIsNeverOpened) {
    loadKit();
    ASSERT_EQ(Engine_AddExcludeMask("*.com"), 1);
    // The file does not exist: opening it would add the open failure.
    EngineObject object = fileObject(dir.file("excluded.com"), kCure | 0x10);
    Engine_ProcessObject(&object);
    // The lone 0x80 marks a skipped file; a failed open would have added 0x10000.
    EXPECT_EQ(object.resultFlags, 0x80u);
    EXPECT_EQ(numbers(), (Numbers{msg::kObjectStart, msg::kObjectDone}));
}

namespace {

int g_archiveSteps = 0;
int countArchiveStep(CBaseWork*, uint32_t) {
    ++g_archiveSteps;
    return 0;
}

}  // namespace

TEST_F(ObjprocTest, ProgramModeSkipsOtherFilesButLooksForArchives) {
    loadKit();
    // The counting step stands in for archive work, so the test sees whether that stage is reached
    // for a skipped file.
    setContainerSteps({&countArchiveStep, nullptr});
    g_archiveSteps = 0;
    const std::string path = sample("notes.txt", lyrkit::eicarTestFile());
    EngineObject object = fileObject(path, 0x1000);  // mode 0: programs only
    Engine_ProcessObject(&object);
    EXPECT_EQ(object.resultFlags, 0x80u);
    EXPECT_EQ(g_archiveSteps, 1);
    EXPECT_EQ(objproc_sink::count(msg::kInfected), 0);

    objproc_sink::reset();
    // The same bytes and options under a program's extension are detected, so the name made the
    // difference above.
    EngineObject program = fileObject(sample("test.com", lyrkit::eicarTestFile()), 0x1000);
    Engine_ProcessObject(&program);
    EXPECT_EQ(program.resultFlags & 0x81u, 0x1u);
}

TEST_F(ObjprocTest, HostAnswersSkipTheChecks) {
    loadKit();
    struct Case {
        unsigned int message;
        int answer;
        uint32_t flags;
    };
    for (const Case& c : {Case{msg::kBeforeChecks, 1, 0x80}, Case{msg::kExamine, 17, 0x80}}) {
        objproc_sink::reset();
        // The case is captured by value because the handler stays installed after the loop
        // variable is gone.
        objproc_sink::answerWith([c](unsigned int number, void*) { return number == c.message ? c.answer : 0; });
        EngineObject object = fileObject(sample("skip.com", lyrkit::eicarTestFile()), kReportOnly);
        Engine_ProcessObject(&object);
        EXPECT_EQ(object.resultFlags, c.flags) << c.message;
        EXPECT_EQ(objproc_sink::count(msg::kInfected), 0);
    }
}

TEST_F(ObjprocTest, OpenOnlyAndUnknownKinds) {
    loadKit();
    EngineObject opened = fileObject(sample("open.com", lyrkit::eicarTestFile()), kReportOnly | 0x100);
    Engine_ProcessObject(&opened);
    EXPECT_EQ(opened.resultFlags, 0x400000u);

    objproc_sink::reset();
    EngineObject unknown = fileObject(dir.file("x"), kReportOnly);
    unknown.kind = 5;
    // Called directly to see its answer: an unknown kind gives 1 and ends without kObjectDone.
    EXPECT_EQ(processObject(core, &unknown), 1);
    EXPECT_EQ(unknown.resultFlags, 0x200000u);
    EXPECT_EQ(objproc_sink::count(msg::kObjectDone), 0);

    objproc_sink::reset();
    // With no file behind it, a memory object still goes through the same messages to the host and
    // ends without a flag.
    EngineObject memory = fileObject("memory", kReportOnly);
    memory.kind = kObjectMemory;
    Engine_ProcessObject(&memory);
    EXPECT_EQ(memory.resultFlags, 0u);
    EXPECT_EQ(numbers(), (Numbers{msg::kObjectStart, msg::kBeforeChecks, msg::kExamine, msg::kObjectDone}));
}

TEST_F(ObjprocTest, CancelledScanEndsWithItsFlag) {
    loadKit();
    objproc_sink::answerWith([](unsigned int number, void*) {
        // Cancelling from inside the kExamine message hits the object midway: after its start and
        // before anything is detected. The call then returns 1 instead of 0, yet kObjectDone is
        // still sent last.
        if (number == msg::kExamine) Engine_SetCancel(1);
        return 0;
    });
    EngineObject object = fileObject(sample("cancel.com", lyrkit::eicarTestFile()), kReportOnly);
    EXPECT_EQ(Engine_ProcessObject(&object), 1);
    EXPECT_EQ(objproc_sink::count(msg::kInfected), 0);
    EXPECT_EQ(numbers().back(), msg::kObjectDone);
}

TEST_F(ObjprocTest, FileReplacedBeforeTheDeleteIsKept) {
    loadKit();
    const std::string path = sample("replaced.exe", lyrkit::curableSample());
    objproc_sink::answerWith([&](unsigned int number, void*) {
        if (number != msg::kCureDecision) return 0;
        std::filesystem::remove(path);
        testsupport::writeFile(path, "the user's new file");
        // 2 chooses the delete, which must spare the file that took the examined one's place: the
        // request is recorded as 0x100, but 0x200, deleted, stays clear.
        return 2;
    });
    EngineObject object = fileObject(path, kAskHost);
    Engine_ProcessObject(&object);
    EXPECT_EQ(readFile(path), "the user's new file");
    EXPECT_EQ(object.resultFlags & 0x300u, 0x100u);
    EXPECT_EQ(objproc_sink::count(msg::kDeleted), 0);
}
