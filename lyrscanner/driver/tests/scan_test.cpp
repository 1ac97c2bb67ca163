/*
 * Runs the scan driver over sample files in a temporary folder and checks statuses, counters,
 * actions, cures and the cache of checked files. The fixture writes a set of bases and default
 * settings; a test changes the settings, calls start() and scans, then compares what the recording
 * scanner and the recording actions noted. The settings must be complete before start(). The stop
 * request and the load source are shared by the whole process, so the fixture puts them back
 * around each test. The cache tests build on the same fixture and also open the database
 * themselves to see what was stored.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "compat/compat.h"
#include "enginehost/actions/object_actions.h"
#include "kit_archive_samples.h"
#include "kit_bases_dir.h"
#include "kit_boot.h"
#include "kit_eicar.h"
#include "kit_file_samples.h"
#include "kit_zip.h"
#include "loop_device.h"
#include "objproc_kit_bases.h"
#include "recording_scanner.h"
#include "testsupport/tempdir.h"
#include "vet/vetter.h"

namespace {

// Actions that only record what they were asked to do.
template <typename Base>
class RecordingActions : public Base {
public:
    std::vector<std::string> calls;
    // remove and move leave the disk alone, so a test can still read the sample after its action.
    // The other members stay those of the base class, among them removeUnderBase, which really
    // deletes backup copies.
    void remove(const std::string& path) override { calls.push_back("remove " + path); }
    void move(const std::string& path, const std::string& folder, bool keepFullPath) override {
        calls.push_back((keepFullPath ? "movepath " : "move ") + path + " " + folder);
    }
};

class ScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A test that requests a stop leaves the flag set, and the next scan would then end at
        // once.
        scanStopRequested = 0;
        bases = dir.file("bases");
        basekit::writeKitBasesDirectory(bases, basekit::kitModuleDir());
        samples = dir.file("samples");
        std::filesystem::create_directory(samples);
        settings.basesPath = bases;
        // Cure is left out, so a test that wants it adds the flag before start().
        settings.scanFlags = LYRAV_ARCHIVES | LYRAV_PACKED | LYRAV_MAIL | LYRAV_HEURISTIC;
        settings.recursion = true;
    }
    void TearDown() override {
        scanStopRequested = 0;
        LyrScanner::loadAverages = ::getloadavg;
    }
    std::string sample(const std::string& name, const std::string& content) {
        std::string path = samples + "/" + name;
        testsupport::writeFile(path, content);
        return path;
    }
    // The scanner is handed the addresses of the fixture's action objects, which outlive a scanner
    // local to the test.
    void start(RecordingScanner& scanner) { scanner.startEngine(settings, &objectActions, &containerActions); }
    // Returns the error that starting with these settings throws, or kind -1 when it throws none,
    // a value that no test expects.
    static LyrScanner::Error startError(const ScanSettings& given) {
        RecordingScanner scanner;
        try {
            scanner.startEngine(given, nullptr, nullptr);
        } catch (const LyrScanner::Error& error) {
            return error;
        }
        return LyrScanner::Error{"", -1};
    }

    testsupport::TempDir dir;
    std::string bases, samples;
    ScanSettings settings;
    RecordingActions<LyrActions_Object> objectActions;
    RecordingActions<LyrActions_Container> containerActions;
};

// A missing folder and a damaged base must be told apart by kind as well as by text.
TEST_F(ScanTest, BasesThatCannotBeLoaded) {
    ScanSettings missing = settings;
    missing.basesPath = dir.file("absent");
    LyrScanner::Error error = startError(missing);
    EXPECT_EQ(error.kind, 0);
    EXPECT_EQ(LyrScanner::describeScanError(error), "Loading bases error(Directory not found)");

    std::string main = bases + "/" + basekit::kKitMainBase;
    std::string content = testsupport::readFile(main);
    // Changes one byte in the middle and keeps the size, so the damage has to be found from the
    // content.
    content[content.size() / 2] ^= 0x55;
    testsupport::writeFile(main, content);
    error = startError(settings);
    EXPECT_EQ(error.kind, 2);
    EXPECT_EQ(LyrScanner::describeScanError(error), "Loading bases error(Bases are corrupted)");

    // The kind chooses the words and the text goes into parentheses. An empty text leaves the
    // parentheses out, and kind 9, which has no words of its own, shows the text alone.
    EXPECT_EQ(LyrScanner::describeScanError({"", 4}), "Vetter error");
    EXPECT_EQ(LyrScanner::describeScanError({"x", 5}), "Antivirus engine error(x)");
    EXPECT_EQ(LyrScanner::describeScanError({"x", 9}), "(x)");
}

// Names are handed out when virusListFile is set, and each of them once even if several bases
// carry it.
TEST_F(ScanTest, TheVirusListGetsEachNameOnce) {
    {
        RecordingScanner plain;
        start(plain);
        EXPECT_TRUE(plain.names.empty());
    }

    settings.virusListFile = dir.file("names.txt");
    RecordingScanner listing;
    start(listing);
    ASSERT_FALSE(listing.names.empty());
    // Sorting brings equal names together, so adjacent_find catches a repeat wherever it stood in
    // the list.
    std::vector<std::string> sorted = listing.names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    // Carried by the main and the names base, handed on once.
    EXPECT_EQ(std::count(listing.names.begin(), listing.names.end(), basekit::kKitSharedName), 1);
    for (const std::string& name : basekit::kitNamesBaseNames())
        EXPECT_EQ(std::count(listing.names.begin(), listing.names.end(), name), 1) << name;
}

// Two infected entries in one archive count as two infections but one file and one archive, and
// the file's own status still reduces to a single 0x4.
TEST_F(ScanTest, AnArchiveWithTwoInfectedEntries) {
    std::string path = sample("two-infected.zip", lyrkit::twoInfectedZip());
    RecordingScanner scanner;
    start(scanner);
    EXPECT_TRUE(scanner.scanPath(path.c_str()));
    const FileVerdict& verdict = scanner.lastVerdict;
    ASSERT_EQ(verdict.objects.size(), 2u);
    EXPECT_EQ(verdict.objects[0].name, path + "/eicar.com");
    EXPECT_EQ(verdict.objects[1].name, path + "/eicar2.com");
    for (const ObjectVerdict& object : verdict.objects) {
        EXPECT_EQ(object.detection, basekit::kEicarName);
        // Tests the one bit, as an object's flags may carry others beside it.
        EXPECT_EQ(object.flags & 0x4, 0x4);
    }
    EXPECT_EQ(scanner.statistics().infected, 2);
    EXPECT_EQ(scanner.statistics().archives, 1);
    EXPECT_EQ(scanner.statistics().files, 1);
    EXPECT_EQ(statusOf(verdict.status), 0x4);
    EXPECT_EQ(scanner.containerTypeOf(), basekit::kKitArchiverName);
    ASSERT_FALSE(scanner.progress.empty());
    for (const Progress& p : scanner.progress) EXPECT_EQ(p.kind, 4) << p.name;
    // The container's infected action, nothing on the object side.
    EXPECT_TRUE(objectActions.calls.empty());
}

// The packed object is met after the archive that holds it. Its format must not replace the
// archive's name, while both kind bits stay set.
TEST_F(ScanTest, APackedSampleInsideAnArchiveKeepsTheArchiveFormat) {
    lyrkit::ZipWriter zip;
    zip.add("packed.lpk", lyrkit::packedEicar());
    std::string path = sample("packed.zip", zip.finish());
    RecordingScanner scanner;
    start(scanner);
    scanner.scanPath(path.c_str());
    EXPECT_EQ(scanner.containerTypeOf(), basekit::kKitArchiverName);
    EXPECT_EQ(scanner.objectKindOf() & (KIND_ARCHIVE | KIND_PACKED), uint32_t(KIND_ARCHIVE | KIND_PACKED));
    EXPECT_EQ(scanner.statistics().packed, 1);
    EXPECT_EQ(scanner.statistics().infected, 1);

    std::string alone = sample("packed.lpk", lyrkit::packedEicar());
    // The same scanner goes on to a packed file outside any archive. The archive bit of the first
    // scan must be gone, and progress is reported as kind 8 and no longer as 4.
    scanner.scanPath(alone.c_str());
    EXPECT_EQ(scanner.objectKindOf(), uint32_t(KIND_PLAIN | KIND_PACKED));
    ASSERT_FALSE(scanner.progress.empty());
    EXPECT_EQ(scanner.progress.back().kind, 8);
}

// statusOf turns a word of flags into one value. A failed or done cure outranks the infection
// (0x24 gives 0x20, 0x0C gives 0x8), suspicion outranks warning (0xC0 gives 0x80), and 0x1000
// gives 0x1020 with or without 0x4. Bits such as 0x2 and 0x10000 come out as 0x4.
TEST_F(ScanTest, StatusReduction) {
    struct Case {
        uint32_t flags;
        int status;
    } cases[] = {
        {0, 0},          {0x24, 0x20},    {0x0C, 0x8},    {0x1000, 0x1020}, {0x1004, 0x1020}, {0x4, 0x4},
        {0xC0, 0x80},    {0x40, 0x40},    {0x210, 0x200}, {0x110, 0x10},    {0x500, 0x100},   {0x400, 0x400},
        {0xC00, 0x400},  {0x800, 0x800},  {0x2, 0x4},     {0x10000, 0x4},
    };
    for (const Case& c : cases) EXPECT_EQ(statusOf(c.flags), c.status) << std::hex << c.flags;
}

// Calls onScanDone directly with made-up statuses, so the whole table is covered without a sample
// for each status.
TEST_F(ScanTest, EachStatusPicksItsActionEntry) {
    const char* slots[] = {"cured", "infected", "warning", "suspicion", "corrupted", "protected", "error"};
    // Each slot moves to a folder named after itself, so the recorded call tells which entry was
    // taken. The names must stand in the order of the slots.
    for (int slot = 0; slot < ACTION_SLOTS; ++slot) settings.objectActionTable[slot] = {"Move", slots[slot]};
    std::string clean = sample("clean.exe", lyrkit::cleanProgram());
    RecordingScanner scanner;
    start(scanner);
    scanner.scanPath(clean.c_str());  // a plain object: the object table
    // 0x24 reduces to 0x20 and so expects the infected entry, and 0x0C reduces to 0x8 and expects
    // the cured one. 0x400 has no case in pickAction and expects none.
    struct Case {
        uint32_t status;
        const char* entry;  // null: no action
    } cases[] = {
        {0x24, "infected"},  {0x0C, "cured"},      {0x1000, "infected"}, {0x4, "infected"}, {0x10, "infected"},
        {0x40, "warning"},   {0x80, "suspicion"},  {0x200, "corrupted"}, {0x100, "protected"},
        {0x800, "error"},    {0x400, nullptr},     {0, nullptr},
    };
    for (const Case& c : cases) {
        objectActions.calls.clear();
        FileVerdict verdict;
        verdict.status = c.status;
        EXPECT_TRUE(scanner.onScanDone(clean.c_str(), &verdict));
        std::vector<std::string> expected;
        if (c.entry != nullptr) expected.push_back("move " + clean + " " + c.entry);
        EXPECT_EQ(objectActions.calls, expected) << std::hex << c.status;
    }
}

TEST_F(ScanTest, ABootInfectedDeviceIsReportedButNeverActedOn) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a loop device";
    std::string image = sample("boot-infected.img", lyrkit::bootImageInfected());
    LoopDevice loop(image);
    if (!loop.attached()) GTEST_SKIP() << loop.why();
    // Without a configured action the empty call list below would prove nothing.
    settings.objectActionTable[ACTION_INFECTED] = {"Remove", ""};
    RecordingScanner scanner;
    start(scanner);
    EXPECT_TRUE(scanner.scanPath(loop.path().c_str()));
    ASSERT_EQ(scanner.done.size(), 1u);
    EXPECT_EQ(statusOf(scanner.done[0].second), 0x4);
    EXPECT_EQ(scanner.objectKindOf(), uint32_t(KIND_DEVICE));
    EXPECT_TRUE(objectActions.calls.empty());
    ASSERT_FALSE(scanner.lastVerdict.objects.empty());
    EXPECT_EQ(scanner.lastVerdict.objects[0].detection, basekit::kBootName);
    // The image behind the device must be the same byte for byte.
    EXPECT_EQ(testsupport::readFile(image), lyrkit::bootImageInfected());
}

// Five files go through one scanner: the object table must serve the single files and the
// container table the archive, each recording into its own action object.
TEST_F(ScanTest, ActionsFollowTheStatusAndTheKindOfObject) {
    // Written in small letters on purpose, since action words are compared without regard to case.
    settings.objectActionTable[ACTION_INFECTED] = {"remove", ""};
    // An unknown action word must be passed over without a call and without an error.
    settings.objectActionTable[ACTION_SUSPICION] = {"Nonsense", "x"};
    settings.objectActionTable[ACTION_WARNING] = {"MovePath", "/quarantine"};
    settings.containerActionTable[ACTION_INFECTED] = {"Move", "/quarantine"};
    std::string eicar = sample("eicar.com", lyrkit::eicarTestFile());
    std::string zip = sample("eicar.zip", lyrkit::eicarAndCleanZip());
    std::string suspicious = sample("suspicious.exe", lyrkit::suspiciousSample());
    std::string warning = sample("warning.exe", lyrkit::warningSample());
    std::string clean = sample("clean.exe", lyrkit::cleanProgram());
    RecordingScanner scanner;
    start(scanner);
    for (const std::string& path : {eicar, zip, suspicious, warning, clean}) EXPECT_TRUE(scanner.scanPath(path.c_str()));
    EXPECT_EQ(objectActions.calls, (std::vector<std::string>{"remove " + eicar, "movepath " + warning + " /quarantine"}));
    EXPECT_EQ(containerActions.calls, std::vector<std::string>{"move " + zip + " /quarantine"});
    ASSERT_EQ(scanner.done.size(), 5u);
    EXPECT_EQ(statusOf(scanner.done[2].second), 0x80);
    EXPECT_EQ(scanner.done[4].second, 0u);
    EXPECT_TRUE(scanner.errors.empty());
}

// Both tables hold the same entries, so the list in which a call turns up shows which table was
// used.
TEST_F(ScanTest, ProtectedAndCorruptedEntriesAndFiles) {
    for (ActionTable* table : {&settings.objectActionTable, &settings.containerActionTable}) {
        (*table)[ACTION_PROTECTED] = {"Move", "/protected"};
        (*table)[ACTION_CORRUPTED] = {"Move", "/corrupted"};
        (*table)[ACTION_INFECTED] = {"Move", "/infected"};
    }
    std::string protectedZip = sample("protected-entry.zip", lyrkit::protectedEntryZip());
    std::string corruptedZip = sample("corrupted-entry.zip", lyrkit::corruptedEntryZip());
    std::string corrupted = sample("corrupted.exe", lyrkit::corruptedSample());
    RecordingScanner scanner;
    start(scanner);
    for (const std::string& path : {protectedZip, corruptedZip, corrupted}) EXPECT_TRUE(scanner.scanPath(path.c_str()));
    ASSERT_EQ(scanner.done.size(), 3u);
    // The protected entry raises the archive's status from 0 to 0x100, while an unreadable entry
    // leaves it at 0 and is known to the action choice by a flag of its own.
    EXPECT_EQ(scanner.done[0].second, 0x100u);
    EXPECT_EQ(scanner.done[1].second, 0u);
    EXPECT_EQ(statusOf(scanner.done[2].second), 0x200);
    EXPECT_EQ(containerActions.calls,
              (std::vector<std::string>{"move " + protectedZip + " /protected", "move " + corruptedZip + " /corrupted"}));
    EXPECT_EQ(objectActions.calls, std::vector<std::string>{"move " + corrupted + " /corrupted"});
    EXPECT_EQ(scanner.statistics().protectedCount, 1);
    // The unreadable entry in the archive and the corrupted file count one each.
    EXPECT_EQ(scanner.statistics().corrupted, 2);
    EXPECT_EQ(scanner.statistics().infected, 0);
}

// The copy is made before the cure is tried, so after a failure it has to be taken away again,
// together with the folders made for it.
TEST_F(ScanTest, ACureThatFailsLeavesNoBackupCopy) {
    std::string backup = dir.file("backup");
    std::filesystem::create_directory(backup);
    settings.backupFolder = backup;
    settings.scanFlags |= LYRAV_CURE;
    std::string zip = sample("cure-failed.zip", lyrkit::cureFailedZip());
    RecordingScanner scanner;
    start(scanner);
    EXPECT_TRUE(scanner.scanPath(zip.c_str()));
    ASSERT_EQ(scanner.done.size(), 1u);
    EXPECT_EQ(statusOf(scanner.done[0].second), 0x20);
    EXPECT_EQ(testsupport::readFile(zip), lyrkit::cureFailedZip());
    // The sample's path is absolute, so a copy lies under the backup folder with the whole path
    // repeated below it.
    EXPECT_FALSE(std::filesystem::exists(backup + "/" + zip));
    EXPECT_TRUE(std::filesystem::is_empty(backup));
    EXPECT_EQ(scanner.statistics().cureFailed, 1);
}

TEST_F(ScanTest, AStopDuringTheSlowSampleCancelsTheEngine) {
    std::string slow = sample("slow.exe", lyrkit::slowSample());
    RecordingScanner scanner;
    start(scanner);
    scanner.beats = 0;  // loading the bases beats too
    // Requests the stop from inside the engine's run, which no call made before or after scanPath
    // could do.
    scanner.onBeatHook = [&] {
        if (scanner.beats == 50) scanStopRequested = 1;
    };
    EXPECT_FALSE(scanner.scanPath(slow.c_str()));
    EXPECT_GE(scanner.beats, 50);
    EXPECT_LT(scanner.beats, 1000);  // cancelled at the next yield, long before the end
    // A file is counted before the engine starts, so a cancelled one is counted too.
    EXPECT_EQ(scanner.statistics().files, 1);
}

// After a cure the file holds the cleaned content and the backup the content from before, and the
// action is taken from the cured entry.
TEST_F(ScanTest, CureKeepsABackupCopy) {
    std::string backup = dir.file("backup");
    std::filesystem::create_directory(backup);
    settings.backupFolder = backup;
    settings.scanFlags |= LYRAV_CURE;
    settings.objectActionTable[ACTION_CURED] = {"Remove", ""};
    std::string curable = sample("curable.exe", lyrkit::curableSample());
    RecordingScanner scanner;
    start(scanner);
    EXPECT_TRUE(scanner.scanPath(curable.c_str()));
    EXPECT_EQ(testsupport::readFile(curable), lyrkit::cleanProgram());
    EXPECT_EQ(testsupport::readFile(backup + "/" + curable), lyrkit::curableSample());
    ASSERT_EQ(scanner.done.size(), 1u);
    EXPECT_EQ(statusOf(scanner.done[0].second), 0x8);
    // The action is recorded and not carried out, which is why the cured file could still be read
    // above.
    EXPECT_EQ(objectActions.calls, std::vector<std::string>{"remove " + curable});
    EXPECT_EQ(scanner.statistics().cured, 1);
    // Cure switches asking on and stopping at the first detection off, in the scanner's settings.
    EXPECT_EQ(scanner.currentSettings()->scanFlags & (LYRAV_ASK | LYRAV_STOP_AT_FIRST), uint32_t(LYRAV_ASK));
}

TEST_F(ScanTest, ABackupThatCannotBeMadeForbidsTheCure) {
    // A plain file stands where the backup folder should be, so no copy can be made below it.
    std::string notAFolder = dir.file("backup-file");
    testsupport::writeFile(notAFolder, "");
    settings.backupFolder = notAFolder;
    settings.scanFlags |= LYRAV_CURE;
    // Both actions are set so that the empty call list shows the driver left before choosing one.
    settings.objectActionTable[ACTION_INFECTED] = {"Remove", ""};
    settings.objectActionTable[ACTION_CURED] = {"Remove", ""};
    std::string curable = sample("curable.exe", lyrkit::curableSample());
    RecordingScanner scanner;
    start(scanner);
    scanner.scanPath(curable.c_str());
    // One error and no finished scan: the file is neither cured nor handed to onScanDone.
    EXPECT_EQ(scanner.errors, (std::vector<std::pair<std::string, std::string>>{{curable, "Making backup error"}}));
    EXPECT_EQ(testsupport::readFile(curable), lyrkit::curableSample());
    EXPECT_TRUE(scanner.done.empty());
    EXPECT_TRUE(objectActions.calls.empty());
}

// A backup folder alone changes nothing. The status stays 0x4, infected, where a cure would have
// given 0x8.
TEST_F(ScanTest, WithoutCureNothingIsCuredOrCopied) {
    std::string backup = dir.file("backup");
    std::filesystem::create_directory(backup);
    settings.backupFolder = backup;
    std::string curable = sample("curable.exe", lyrkit::curableSample());
    RecordingScanner scanner;
    start(scanner);
    scanner.scanPath(curable.c_str());
    EXPECT_EQ(testsupport::readFile(curable), lyrkit::curableSample());
    EXPECT_TRUE(std::filesystem::is_empty(backup));
    EXPECT_EQ(statusOf(scanner.done.at(0).second), 0x4);
}

TEST_F(ScanTest, TheLoadWaitHoldsAtTheLimitAndEndsOnStop) {
    settings.maxLoadAvg = 2.5;
    // Static, so that the lambda below can read it without a capture and a later change reaches
    // it.
    static double load = 2.5;
    LyrScanner::loadAverages = [](double* values, int) {
        values[0] = load;
        return 1;
    };
    std::string clean = sample("clean.exe", lyrkit::cleanProgram());
    RecordingScanner scanner;
    start(scanner);
    // sleep() returns at once here, so the third round stands for a stop that arrives during a
    // long wait.
    scanner.onSleep = [&] {
        if (scanner.sleeps == 3) scanStopRequested = 1;
    };
    EXPECT_FALSE(scanner.scanObject(clean.c_str()));
    EXPECT_EQ(scanner.sleeps, 3);
    // The wait precedes the count, so a file given up while waiting does not appear in the
    // statistics.
    EXPECT_EQ(scanner.statistics().files, 0);
    scanStopRequested = 0;
    load = 2.49;
    EXPECT_TRUE(scanner.scanObject(clean.c_str()));
    EXPECT_EQ(scanner.sleeps, 3);
    EXPECT_EQ(scanner.statistics().files, 1);
}

// Root may read everything, so the test goes on in a child process under another user. The link
// makes the same unreadable file turn up twice in the walk.
TEST_F(ScanTest, FilesThisUserCannotReadAreSaidAndNotScanned) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    std::string readable = sample("readable.exe", lyrkit::cleanProgram());
    std::string unreadable = sample("unreadable.exe", lyrkit::eicarTestFile());
    std::string linked = samples + "/link-to-unreadable";
    ASSERT_EQ(::symlink("unreadable.exe", linked.c_str()), 0);
    settings.followSymlinks = true;
    for (const std::string& path : {dir.path().string(), bases, samples}) ::chmod(path.c_str(), 0755);
    // Opens the whole tree to other users, after which the one sample is closed again; otherwise
    // the bases could not be read either.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
        ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
    ::chmod(unreadable.c_str(), 0);
    // Checks made by the test framework in a child would not reach the parent, so the result
    // travels in the exit status: 0 for good, 1 for a wrong result, 10 when the user could not be
    // changed. _exit also keeps the child from cleaning up the parent's temporary folder.
    pid_t child = ::fork();
    if (child == 0) {
        // The group goes first, as the process may no longer change it once it has given up root.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
        Compat_Shutdown();
        Compat_Init();
        RecordingScanner scanner;
        start(scanner);
        scanner.scanPath(samples.c_str());
        std::pair<std::string, std::string> denied{unreadable, std::strerror(EACCES)};
        // Three files are counted: the readable one, the unreadable one and the latter again
        // through the link. Both errors name the real path, not the link.
        bool good = scanner.done == std::vector<std::pair<std::string, uint32_t>>{{readable, 0}} &&
                    scanner.errors == std::vector<std::pair<std::string, std::string>>{denied, denied} &&
                    scanner.statistics().files == 3 && scanner.statistics().infected == 0 &&
                    scanner.unscannedPaths() == 2;
        ::_exit(good ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Adds the checked-file cache to the fixture, with one program that gets a key and one text file
// that gets none.
class CacheTest : public ScanTest {
protected:
    void SetUp() override {
        ScanTest::SetUp();
        settings.vetterEnabled = true;
        settings.vetterDbFile = dir.file("checked.db");
        program = sample("program.exe", lyrkit::cleanProgram());
        text = sample("notes.txt", "plain words\n");
    }
    // A fresh driver over the samples; the engine of the last one is gone.
    std::vector<std::pair<std::string, uint32_t>> pass() {
        RecordingScanner scanner;
        start(scanner);
        // Set for each new scanner, since every pass makes its own; with no function in offer the
        // usual filter applies.
        scanner.offerAnswer = offer;
        scanner.scanPath(samples.c_str());
        errors = scanner.errors;
        std::vector<std::pair<std::string, uint32_t>> done = scanner.done;
        // The order in which a folder lists its entries is not fixed. Sorted by path, notes.txt
        // comes before program.exe, and the tests rely on these places.
        std::sort(done.begin(), done.end());
        return done;
    }
    // Opens the database apart from any scanner and tells whether it holds a record for the file
    // under the given options word.
    bool cached(const std::string& path, uint32_t options) {
        Vet::Vetter vetter(settings.vetterDbFile, options, {1, 1, 2020}, 30);
        bool keyed = false;
        return vetter.lookup(path, keyed, false);
    }
    std::string program, text;
    std::function<bool(const char*)> offer;
    std::vector<std::pair<std::string, std::string>> errors;
};

TEST_F(CacheTest, ASecondPassScansOnlyFilesWithoutAKey) {
    // Both files are scanned in the first pass with status 0, but the text file has no key and so
    // cannot be stored.
    EXPECT_EQ(pass(), (std::vector<std::pair<std::string, uint32_t>>{{text, 0}, {program, 0}}));
    EXPECT_TRUE(cached(program, settings.scanFlags));
    EXPECT_FALSE(cached(text, settings.scanFlags));
    // New content: the file without a key is looked at again, and so is the
    // program, whose key covers its image past the header (an infected copy
    // over the clean one of that name never passes for it).
    testsupport::writeFile(program, lyrkit::curableSample());
    testsupport::writeFile(text, lyrkit::eicarTestFile());
    std::vector<std::pair<std::string, uint32_t>> second = pass();
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(statusOf(second[0].second), 0x4);  // notes.txt
    EXPECT_EQ(second[1].first, program);
    EXPECT_EQ(statusOf(second[1].second), 0x4);

    // Scanned again under a larger options word: found infected, the record goes.
    settings.scanFlags |= LYRAV_SFX;
    std::vector<std::pair<std::string, uint32_t>> third = pass();
    EXPECT_EQ(statusOf(third.at(1).second), 0x4);
    // An infected result takes an earlier record away and never writes one, so nothing may be
    // found under the new options.
    EXPECT_FALSE(cached(program, settings.scanFlags));
    EXPECT_TRUE(errors.empty());
}

// The first half proves that this sample is stored after a full scan, so the missing record in the
// second half can be laid to the stop.
TEST_F(CacheTest, AStopDuringTheSlowSampleStoresNothing) {
    std::string slow = sample("slow.exe", lyrkit::slowSample(3000));
    {
        RecordingScanner scanner;
        start(scanner);
        scanner.beats = 0;
        EXPECT_TRUE(scanner.scanPath(slow.c_str()));
        EXPECT_GE(scanner.beats, 3000);
        EXPECT_EQ(scanner.done, (std::vector<std::pair<std::string, uint32_t>>{{slow, 0}}));
    }
    EXPECT_TRUE(cached(slow, settings.scanFlags));  // a whole clean scan is stored

    ::unlink(settings.vetterDbFile.c_str());
    // The database was removed just before; the record of the first half would otherwise let the
    // scan be skipped.
    RecordingScanner scanner;
    start(scanner);
    scanner.beats = 0;
    scanner.onBeatHook = [&] {
        if (scanner.beats == 10) scanStopRequested = 1;
    };
    EXPECT_FALSE(scanner.scanPath(slow.c_str()));
    EXPECT_LT(scanner.beats, 3000);
    EXPECT_FALSE(cached(slow, settings.scanFlags));
}

TEST_F(CacheTest, AnArchiveWithAnUnreadableEntryIsNotStoredAsClean) {
    settings.containerActionTable[ACTION_CORRUPTED] = {"Move", "/corrupted"};
    std::string zip = sample("corrupted-entry.zip", lyrkit::corruptedEntryZip());
    // Two rounds, because a wrong record from the first would show itself as a skipped archive in
    // the second.
    for (int round = 0; round < 2; ++round) {
        pass();
        EXPECT_FALSE(cached(zip, settings.scanFlags));
        EXPECT_TRUE(cached(program, settings.scanFlags));
    }
    // Scanned, not skipped, the second time as well.
    EXPECT_EQ(containerActions.calls, std::vector<std::string>(2, "move " + zip + " /corrupted"));
    // Rules out that the archive is missing from the database merely for want of a key.
    bool keyed = false;
    Vet::Vetter(settings.vetterDbFile, settings.scanFlags, {1, 1, 2020}, 30).lookup(zip, keyed, false);
    EXPECT_TRUE(keyed) << "the archive can be stored at all";
}

TEST_F(CacheTest, AStopBeforeTheScanStoresNothing) {
    // The filter runs just before the scan, so the stop is already set when the engine starts, and
    // even a status of 0 must not be stored.
    offer = [](const char*) {
        scanStopRequested = 1;
        return true;
    };
    pass();
    EXPECT_FALSE(cached(program, settings.scanFlags));
}

// A database this user may not write is reported once and then left alone, while every file is
// still scanned.
TEST_F(CacheTest, ADatabaseOfAnotherUserMeansNoCacheForTheRun) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    testsupport::writeFile(settings.vetterDbFile, "");
    // A third file, so that one error for the whole run can be told from one error per file.
    std::string program2 = sample("program2.exe", lyrkit::cleanProgram() + "x");
    for (const std::string& path : {dir.path().string(), bases, samples, settings.vetterDbFile})
        ::chmod(path.c_str(), 0755);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
        ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
    ::chown(samples.c_str(), 65534, 65534);
    ::setenv("TMP", samples.c_str(), 1);
    // The child runs as the user who now owns the samples folder, and TMP names that folder, so it
    // has a place to write while the database stays closed to it.
    pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
        Compat_Shutdown();
        Compat_Init();
        std::vector<std::pair<std::string, uint32_t>> done = pass();
        // Three finished scans with a single error: the first file drops the cache, and the other
        // two go on without asking it.
        bool good = done.size() == 3 && errors.size() == 1 && errors[0].second.find("Can't create vetter db file") == 0;
        ::_exit(good ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ::unsetenv("TMP");
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The refused database must be left exactly as it was.
    EXPECT_EQ(testsupport::readFile(settings.vetterDbFile), "");
}

}  // namespace
