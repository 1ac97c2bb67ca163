// Scan tasks without processes: the scanner's configuration and path list,
// task ids, and the scanner's and update program's events handled for a
// task whose scanner pid is set by hand.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "dispatcherfixture.h"
#include "programsettings.h"
#include "scannerevents.h"
#include "scannerstart.h"
#include "testsupport/tempdir.h"

namespace {

using mwtest::Collector;
using mwtest::DispatcherTest;

// Cuts the section from its header to the next blank line. The extra one keeps the last option's
// own line break, so a search for "Name=value\n" also matches the last line; without the header,
// substr throws.
std::string optionsOf(const std::string& text) {
    const size_t begin = text.find("[scanner.options]\n");
    return text.substr(begin, text.find("\n\n", begin) - begin + 1);
}

TEST_F(DispatcherTest, ScannerConfigurationText) {
    dispatcher->config.BasesPath = "/bases";
    dispatcher->config.VetterDbFile = "/vet.db";
    dispatcher->config.MiddlewareAddress = "/run/mw.sock";
    // Only ask_gui is set here, not cure, and the text still says Cure=yes. Each excluded folder
    // is closed by a colon, so two folders give "/tmp:/var:" and an empty mask list gives an empty
    // value.
    OdsSettings settings;
    settings.exclude_dirs = {"/tmp", "/var"};
    settings.groups = 1;
    settings.bases = 3;
    settings.ask_gui = true;
    settings.vetter = true;
    // The whole text is compared, so a renamed key, a moved section or a missing blank line fails
    // here. With no report settings given, the file name stays empty and the level is 0.
    EXPECT_EQ(
        scannerConfigText(dispatcher->config, settings, 1000),
        "[path]\nBasesPath=/bases\nVetterDbFile=/vet.db\n\n[network]\nMiddlewareAddress=/run/mw.sock\n\n"
        "[locale]\nDateFormat=%d/%m/%y\nTimeFormat=%H:%M:%S\n\n"
        "[scanner.options]\nCure=yes\nExcludeDirs=/tmp:/var:\nExcludeMask=\nHeuristic=no\nFollowSymlinks=no\n"
        "Archives=yes\nMailBases=no\nMailPlain=no\nPacked=no\nSelfExtArchives=no\nRecursion=yes\nVetter=yes\n"
        "LocalFS=no\nUseAVbasesSet=paranoid\n\n"
        "[scanner.display]\nShowContainerResultOnly=no\nShowObjectResultOnly=no\nShowOk=no\nShowProgress="
        "no\n\n"
        "[scanner.report]\nAppend=yes\nShowOk=no\nShowContainerResultOnly=no\nShowObjectResultOnly=no\n"
        "ReportFileName=\nReportLevel=0\n\n");

    // The groups value is read as bits: 18 is 16 + 2 and turns on exactly two of the five kinds
    // checked below, while 1 above turned on Archives alone. A bases value of 7 has no name of its
    // own and falls back to "standard".
    settings = OdsSettings();
    settings.groups = 18;
    settings.bases = 7;
    settings.exclude_mask = {"*.tmp"};
    settings.cure = true;
    const std::string options = optionsOf(scannerConfigText(dispatcher->config, settings, 1000));
    // Lines are searched one by one with their line break, so "Archives=no" cannot match a longer
    // value. The whole section is printed on failure.
    for (const char* line :
         {"Cure=yes\n", "ExcludeDirs=\n", "ExcludeMask=*.tmp:\n", "Archives=no\n", "MailBases=no\n",
          "MailPlain=yes\n", "Packed=yes\n", "SelfExtArchives=no\n", "UseAVbasesSet=standard\n"})
        EXPECT_NE(options.find(line), std::string::npos) << line << options;

    // With a reports folder set, the log's path is that folder, then the uid as a subfolder, then
    // the fixed file name: the same relative part scannerReportName gives.
    dispatcher->config.ReportLevel = 4;
    dispatcher->config.ReportsDir = "/var/log/x";
    const std::string text = scannerConfigText(dispatcher->config, settings, 1000);
    EXPECT_NE(text.find("ReportFileName=/var/log/x/1000/lyrscanner_middleware.log\nReportLevel=4\n\n"),
              std::string::npos);
    EXPECT_EQ(avbasesSetName(1), "extended");
    EXPECT_EQ(avbasesSetName(2), "redundant");
    EXPECT_EQ(avbasesSetName(0), "standard");
}

// Runs collectScanPaths into memory and splits its output into lines. They are sorted because a
// directory is walked in no fixed order, so the expected lists below must be sorted too.
std::vector<std::string> listed(const OdsSettings::Include& include) {
    std::ostringstream out;
    collectScanPaths(out, include);
    std::vector<std::string> lines;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Each user's scan reports go to a folder of that user alone, which root
// makes; a name someone else took (a link, another user's folder, a file)
// is never used.
TEST(UserReportFolder, MadeForTheUserAloneAndNeverThroughALink) {
    // Changing a folder's owner to another user takes root, both in the setup below and in the
    // function under test, so other accounts skip the test instead of failing it.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give folders to users";
    testsupport::TempDir dir;
    const std::string reports = dir.file("reports");
    const std::string guarded = dir.file("guarded");
    std::filesystem::create_directory(reports);
    std::filesystem::create_directory(guarded);
    ::chmod(reports.c_str(), 01777);
    // What already sits under the user's folder name when the call comes. OTHERS_FOLDER belongs to
    // uid 1000 while the call is made for 1001; LINK points at the folder "guarded", which root
    // owns.
    enum Taken { NOTHING, OWN_FOLDER, LINK, OTHERS_FOLDER, PLAIN_FILE };
    const struct {
        Taken taken;
        uid_t user;
        bool usable;
    } cases[] = {{NOTHING, 1000, true},          {NOTHING, 1001, true},       {OWN_FOLDER, 1000, true},
                 {LINK, 1001, false},            {OTHERS_FOLDER, 1001, false}, {PLAIN_FILE, 1001, false},
                 {NOTHING, 0, true}};
    for (const auto& c : cases) {
        const std::string folder = reports + "/" + std::to_string(c.user);
        // Each case starts with the name free, though users 1000 and 1001 come up several times.
        // For a link, remove_all deletes the link and leaves "guarded" in place for the check
        // further down.
        std::filesystem::remove_all(folder);
        if (c.taken == OWN_FOLDER || c.taken == OTHERS_FOLDER) {
            ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
            // The same step builds both folder cases: an own folder goes to the case's user,
            // another's folder goes to 1000.
            ASSERT_EQ(::chown(folder.c_str(), c.taken == OWN_FOLDER ? c.user : 1000, 0), 0);
        }
        if (c.taken == LINK) {
            ASSERT_EQ(::symlink(guarded.c_str(), folder.c_str()), 0);
        }
        if (c.taken == PLAIN_FILE) testsupport::writeFile(folder, "");
        SCOPED_TRACE(std::to_string(c.taken) + " " + std::to_string(c.user));
        struct stat info;
        if (!c.usable) {
            // A taken name must be reported by an exception. The owner of "guarded" is then looked
            // at, because a change of owner that followed the link would show up there and not on
            // the link.
            EXPECT_THROW(prepareUserReportFolder(reports, c.user, c.user), std::runtime_error);
            ASSERT_EQ(::stat(guarded.c_str(), &info), 0);
            EXPECT_EQ(info.st_uid, 0u) << "the linked folder stays root's";
            continue;
        }
        prepareUserReportFolder(reports, c.user, c.user);
        // Uses lstat, which describes the name itself, so a link to a folder would not pass for a
        // folder here.
        ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_uid, c.user);
        // The mode is checked just where the call made the folder itself. An own folder that
        // existed before was made by the test with wider bits, and the test demands nothing about
        // them.
        if (c.taken == NOTHING) {
            EXPECT_EQ(info.st_mode & 07777, 0700u);
        }
    }
    EXPECT_EQ(scannerReportName(1001), "1001/lyrscanner_middleware.log");
    // The parent must exist already: the call makes the user's folder but not the reports folder
    // above it.
    EXPECT_THROW(prepareUserReportFolder(dir.file("missing"), 1000, 1000), std::runtime_error);
}

TEST(ScanPaths, IncludeEntriesBecomeListLines) {
    testsupport::TempDir dir;
    const std::string u = dir.file("u");
    std::filesystem::create_directories(u + "/sub.doc");
    for (const char* name : {"a.doc", "b.doc", "c.txt"}) testsupport::writeFile(u + "/" + name, "x");
    // Matches "*.doc" by name but leads nowhere, as the folder "sub.doc" also matches without
    // being a file. Neither may show up in the lists below.
    std::filesystem::create_symlink(u + "/missing", u + "/dangling.doc");
    // Without recursion a folder or pattern is expanded into the files it covers directly, so
    // "*.doc" gives a.doc and b.doc only. With recursion the folder itself is the one line.
    // Dropping the first character gives a relative path, which yields nothing either way, as do
    // an empty path and a pattern in a folder that does not exist.
    struct Case {
        std::string path;
        bool recurse;
        std::vector<std::string> lines;
    } cases[] = {
        {u + "/*.doc", false, {u + "/a.doc", u + "/b.doc"}},
        {u, false, {u + "/a.doc", u + "/b.doc", u + "/c.txt"}},
        {u, true, {u}},
        {u + "/c.txt", false, {u + "/c.txt"}},
        {u + "/[ab].doc", false, {u + "/a.doc", u + "/b.doc"}},
        {u.substr(1), false, {}},
        {u.substr(1), true, {}},
        {"", true, {}},
        {dir.file("nowhere/*"), false, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(listed({c.path, c.recurse}), c.lines) << c.path;
}

// The settings are checked once without a bad value, then with each bad value alone, first as an
// excluded folder and then as an included path. The copy is reset in between, so the second check
// cannot pass because of the first.
TEST(ScanPaths, LineBreaksInListedValuesAreFound) {
    OdsSettings settings;
    settings.include = {{"/home/u", true}};
    settings.exclude_mask = {"*.a"};
    EXPECT_FALSE(settingsHoldLineBreak(settings));
    // The last value is built with its length, 3, since a plain literal would end at the NUL and
    // leave just "a".
    for (const std::string& bad :
         {std::string("/x\n[network]"), std::string("a\rb"), std::string("a\0b", 3)}) {
        OdsSettings copy = settings;
        copy.exclude_dirs.push_back(bad);
        EXPECT_TRUE(settingsHoldLineBreak(copy));
        copy = settings;
        copy.include.push_back({bad, false});
        EXPECT_TRUE(settingsHoldLineBreak(copy));
    }
}

TEST_F(DispatcherTest, LineBreaksRefuseTheStart) {
    dispatcher->registerClient(1000, nullptr);
    OdsSettings settings;
    // Written out as it stands, the part after the break would be a ReportFileName line of its own
    // in the configuration.
    settings.exclude_dirs = {"/x\nReportFileName=/etc/passwd"};
    try {
        dispatcher->addTask(settings, 1000, 1000, true);
        FAIL() << "started";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "scan settings must not hold line breaks or NUL characters");
    }
    std::vector<int> ids;
    dispatcher->listTasks(1000, ids);
    EXPECT_EQ(ids, std::vector<int>{0});  // filed before the start was tried
    // The refusal comes before any temporary file is left on the dispatcher's list.
    EXPECT_TRUE(dispatcher->temporaryFiles().empty());
}

// Ids are counted for each user apart, from 0, so 1000 and 1001 both own a task 0. A lookup
// therefore needs the id and the uid together.
TEST_F(DispatcherTest, TaskIdsPerUser) {
    dispatcher->registerClient(1000, nullptr);
    dispatcher->registerClient(1001, nullptr);
    const OdsSettings settings;
    EXPECT_EQ(dispatcher->addTask(settings, 1000, 1000, false), 0);
    EXPECT_EQ(dispatcher->addTask(settings, 1000, 1000, false), 1);
    EXPECT_EQ(dispatcher->addTask(settings, 1001, 1001, false), 0);
    std::shared_ptr<ODSInfo> task;
    ASSERT_TRUE(dispatcher->findUserTask(1, 1000, task));
    EXPECT_EQ(task->state, ODSInfo::STOPPED);
    dispatcher->removeTask(*task);
    EXPECT_FALSE(dispatcher->findUserTask(1, 1000, task));
    // Id 1 was freed by the removal and is given out again; the next task then gets 2.
    EXPECT_EQ(dispatcher->addTask(settings, 1000, 1000, false), 1);
    EXPECT_EQ(dispatcher->addTask(settings, 1000, 1000, false), 2);
    std::vector<int> ids;
    dispatcher->listTasks(1000, ids);
    // User 7 was never registered. Listing for that uid adds nothing to the vector and raises no
    // error, so the ids of user 1000 stay as they were.
    dispatcher->listTasks(7, ids);
    EXPECT_EQ(ids, (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(dispatcher->findUserTask(0, 7, task));
}

// Past a bound an "ods-add" gets the reason and nothing is kept; other
// users are still served.
TEST_F(DispatcherTest, TasksTheirBytesAndRunningScannersAreBoundedPerUserAndInAll) {
    // The bounds are static and shared by the tests of the program. The destructor puts them back
    // even when a failed ASSERT leaves the test early.
    struct Restore {
        ~Restore() { MiddlewareSettings::resetForTests(); }
    } restore;
    class Dispatcher : public mwtest::TestDispatcher {
    public:
        using MyDispatcher::tasksByPid;
    };
    auto& running = static_cast<Dispatcher&>(static_cast<MyDispatcher&>(*dispatcher)).tasksByPid;
    MiddlewareSettings::MaxTasksPerUser = 3;
    MiddlewareSettings::MaxTaskBytesPerUser = 64 * 1024;
    MiddlewareSettings::MaxScannersPerUser = 2;
    MiddlewareSettings::MaxScanners = 3;
    for (uid_t uid : {1000u, 1001u, 1002u}) dispatcher->registerClient(uid, nullptr);
    // Gives the text of the refusal, or an empty string when the task was taken, so each bound can
    // be checked in one line.
    auto refusal = [&](const OdsSettings& settings, uid_t uid, bool start) -> std::string {
        try {
            dispatcher->addTask(settings, uid, uid, start);
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "";
    };
    auto count = [&](uid_t uid) {
        std::vector<int> ids;
        dispatcher->listTasks(uid, ids);
        return ids.size();
    };

    OdsSettings big;
    // One such task holds a little over 40960 bytes and fits under the 65536 allowed. A second
    // would bring the user above 81920, so the byte bound refuses it although only one of three
    // places is taken.
    big.ext = ipc::Value(std::string(40 * 1024, 'x'));
    EXPECT_EQ(refusal(big, 1000, false), "");
    EXPECT_EQ(refusal(big, 1000, false), "ODS-task settings too large: a user's tasks may hold at most 65536 bytes");
    EXPECT_EQ(count(1000), 1u);
    // Small tasks still fit beside the big one. They fill places two and three, and the next is
    // refused by number, not by size.
    EXPECT_EQ(refusal(OdsSettings(), 1000, false), "");
    EXPECT_EQ(refusal(OdsSettings(), 1000, false), "");
    EXPECT_EQ(refusal(OdsSettings(), 1000, false), "Too many ODS-tasks: a user may keep at most 3");
    EXPECT_EQ(count(1000), 3u);
    EXPECT_EQ(refusal(big, 1001, false), "") << "another user's tasks count apart";

    // Scanners that run (pids set by hand): two of user 1002, one of 1001.
    EXPECT_EQ(refusal(OdsSettings(), 1002, false), "");
    std::shared_ptr<ODSInfo> of1001, of1002;
    ASSERT_TRUE(dispatcher->findUserTask(0, 1001, of1001));
    ASSERT_TRUE(dispatcher->findUserTask(0, 1002, of1002));
    // Both pids lead to the same task, so the bound counts running scanners, that is entries of
    // the pid map, and not different tasks.
    running[7001] = running[7002] = of1002;
    EXPECT_EQ(refusal(OdsSettings(), 1002, true), "Too many scans running: a user may run at most 2 at once");
    // A start refused by this bound files no task: the user keeps the one from before. That
    // differs from a refusal over line breaks, where the task stays listed.
    EXPECT_EQ(count(1002), 1u);
    try {
        // Continuing a scan starts a scanner too and meets the same bound as a new task.
        dispatcher->continueScan(*of1002);
        ADD_FAILURE() << "started";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Too many scans running: a user may run at most 2 at once");
    }
    // The third scanner reaches the bound for all users. User 1001 runs just one of the two
    // allowed, so this refusal can come only from the total.
    running[7003] = of1001;
    EXPECT_EQ(refusal(OdsSettings(), 1001, true), "Too many scans running: at most 3 run at once");
    EXPECT_EQ(count(1001), 1u);
    // The pids are made up, so they are taken out of the map before the test ends.
    running.clear();
}

// A task whose scanner is "connected" as a collecting connection.
class ScanEvents : public DispatcherTest {
protected:
    class Dispatcher : public mwtest::TestDispatcher {
    public:
        using MyDispatcher::tasksByPid;
    };
    // The task is added without a start, so no process is launched, and is then dressed as
    // running: pid, state and connection are set and the pid map leads to it. Events are matched
    // to a task by that pid, so the map entry is as necessary as the pid in the task.
    ScanEvents() {
        registerScannerEvents(*dispatcher);
        registerUpdaterEvents(*dispatcher);
        dispatcher->registerClient(OWNER, &owner);
        dispatcher->findUserTask(dispatcher->addTask(OdsSettings(), OWNER, OWNER, false), OWNER, task);
        task->pid = SCANNER;
        task->state = ODSInfo::RUNNING;
        task->connection = &scanner;
        static_cast<Dispatcher&>(static_cast<MyDispatcher&>(*dispatcher)).tasksByPid[SCANNER] = task;
    }
    static constexpr uid_t OWNER = 1000;
    static constexpr pid_t SCANNER = 5150;

    // Hands an event straight to the dispatcher, as if it came from the process with the given
    // pid. Tests pass another pid to play a stranger or the update program.
    void send(const std::string& name, const std::vector<ipc::Value>& values = {}, pid_t pid = SCANNER) {
        Response event = message(Response::KIND_EVENT, name, OWNER, pid);
        event.values = values;
        dispatcher->handleEvent(event);
    }
    // The time is 9 in every report, which is the value the warned entries are later checked
    // against.
    static ipc::Value progress(int res, const std::string& object, const std::string& virus) {
        ipc::Struct s;
        s["res"] = res;
        s["object"] = object;
        s["t"] = 9L;
        s["virus"] = virus;
        return ipc::Value(s);
    }
    // Takes the messages away as it returns them, so each call shows just what arrived since the
    // one before.
    std::vector<Response> ownerMessages() { return mwtest::takeMessages(*dispatcher, OWNER); }

    Collector owner, scanner;
    std::shared_ptr<ODSInfo> task;
};

TEST_F(ScanEvents, ProgressBuildsTheWarnedFiles) {
    // A report with result 0 counts as a scanned object and is relayed to the owner, but makes no
    // warned entry.
    send("scanner_progress", {progress(0, "/clean", "")});
    EXPECT_EQ(task->scanned_objects, 1);
    EXPECT_TRUE(task->warned.empty());
    ASSERT_EQ(ownerMessages().size(), 1u);

    // A report joins the entry before it when the object is the same. The three on "/x" become one
    // entry with A and B, the repeated A being kept once. "/y" comes between, so the next report
    // on "/x" opens a new entry.
    send("scanner_progress", {progress(4, "/x", "A")});
    send("scanner_progress", {progress(4, "/x", "A")});
    send("scanner_progress", {progress(4, "/x", "B")});
    send("scanner_progress", {progress(4, "/y", "A")});
    send("scanner_progress", {progress(64, "/x", "W")});
    send("scanner_progress", {progress(64, "/x", "W")});
    send("scanner_progress", {progress(128, "/s", "S")});
    send("scanner_progress", {progress(8, "/e", "E")});
    send("scanner_progress", {progress(32, "/v", "")});
    ASSERT_EQ(task->warned.size(), 6u);
    auto entry = task->warned.begin();
    EXPECT_EQ(entry->name, "/x");
    EXPECT_EQ(entry->virus, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(entry->when, 9);
    EXPECT_EQ((++entry)->name, "/y");
    EXPECT_EQ((++entry)->name, "/x");  // X, Y, X: three entries
    EXPECT_EQ(entry->res, 64);
    // Unlike the virus names above, warnings are not made unique: two equal reports leave W twice.
    EXPECT_EQ(entry->warn, (std::vector<std::string>{"W", "W"}));
    EXPECT_EQ((++entry)->susp, std::vector<std::string>{"S"});
    ++entry;
    EXPECT_EQ(entry->name, "/e");
    // A result of 8 makes an entry, yet its name "E" lands in none of the three lists. The entry
    // for "/v" after it shows that an empty name is not stored either.
    EXPECT_TRUE(entry->warn.empty() && entry->virus.empty() && entry->susp.empty());
    EXPECT_TRUE((++entry)->virus.empty());
    // One clean report and nine others make ten objects; merging into an entry does not lower the
    // count. All nine were relayed.
    EXPECT_EQ(task->scanned_objects, 10);
    EXPECT_EQ(ownerMessages().size(), 9u);
}

TEST_F(ScanEvents, CountersAndRelays) {
    ipc::Struct start;
    start["dirs"] = 2;
    start["files"] = 4;
    start["total_size"] = 4000LL;
    send("scanner_start", {ipc::Value(start)});
    ipc::Struct file;
    file["size"] = 1000LL;
    file["file"] = "/a";
    file["t"] = 5L;
    send("scanner_scan_file", {ipc::Value(file)});
    // The second done has no file event before it. Files and objects go up to 2 all the same,
    // while the size stays at the 1000 bytes of the one file announced.
    send("scanner_scan_done");
    send("scanner_scan_done");
    EXPECT_EQ(task->scanned_size, 1000);
    EXPECT_EQ(task->scanned_files, 2);
    EXPECT_EQ(task->scanned_objects, 2);
    send("scanner_scan_file", {ipc::Value(file)});
    // A file that ends in an error adds its size and counts as a file, but not as a scanned
    // object.
    send("scanner_scan_error");
    EXPECT_EQ(task->scanned_size, 2000);
    EXPECT_EQ(task->scanned_files, 3);
    EXPECT_EQ(task->scanned_objects, 2);
    send("scanner_scan_object");
    send("scanner_finish");
    EXPECT_TRUE(task->finished);
    const std::vector<Response> messages = ownerMessages();
    // Eight events were sent and seven arrived: scanner_finish marks the task finished but is not
    // relayed. Each relayed message checked here ends with the progress in percent.
    ASSERT_EQ(messages.size(), 7u);
    EXPECT_EQ(messages[0].values.back().as<double>(), 0.0);
    EXPECT_EQ(messages[3].name, "scanner_scan_done");
    // At the second done, 2 of 4 files are through, which makes 50. Measured by size it would be
    // 1000 of 4000, or 25.
    EXPECT_EQ(messages[3].values.back().as<double>(), 50.0);
    EXPECT_EQ(messages[6].name, "scanner_scan_object");

    // A half-read payload keeps what was set; a stranger changes nothing.
    ipc::Struct half;
    // "dirs" is read before "files", so 9 is stored before the text in "files" stops the reading,
    // and the earlier total of 4 files remains.
    half["dirs"] = 9;
    half["files"] = "many";
    send("scanner_start", {ipc::Value(half)});
    EXPECT_EQ(task->total_dirs, 9);
    EXPECT_EQ(task->total_files, 4);
    // An unknown pid, a value that is no struct and an event without values are dropped in
    // silence. The owner hears of none of them, nor of the half-read one above.
    send("scanner_start", {ipc::Value(start)}, 4242);
    send("scanner_start", {ipc::Value(7)});
    send("scanner_start");
    EXPECT_EQ(task->total_dirs, 9);
    EXPECT_TRUE(ownerMessages().empty());
}

TEST_F(ScanEvents, ErrorsNeedAText) {
    // A number in place of the text makes the whole event void: the task is not marked failed and
    // nothing is relayed.
    send("scanner_error", {ipc::Value(3)});
    EXPECT_FALSE(task->failure);
    EXPECT_TRUE(ownerMessages().empty());
    // Set by hand to show that an error takes the finished mark back, so a task is not both
    // finished and failed.
    task->finished = true;
    send("scanner_error", {ipc::Value("disk gone")});
    EXPECT_TRUE(task->failure);
    EXPECT_FALSE(task->finished);
    const std::vector<Response> messages = ownerMessages();
    ASSERT_EQ(messages.size(), 1u);
    // The relay carries the scanner's text, the task id twice and then the progress. For the
    // progress just the type is checked.
    ASSERT_EQ(messages[0].values.size(), 4u);
    EXPECT_EQ(messages[0].values[0].as<std::string>(), "disk gone");
    EXPECT_EQ(messages[0].values[1].as<int>(), task->id);
    EXPECT_EQ(messages[0].values[2].as<int>(), task->id);
    EXPECT_EQ(messages[0].values[3].type(), ipc::Value::TYPE_DOUBLE);
}

TEST_F(ScanEvents, CureQuestions) {
    // Without ask_gui the middleware answers at once with the task's flags.
    task->settings.cure = true;
    send("scanner_ask_cure");
    std::vector<Response> frames = scanner.frames();
    // The scanner waits for an answer and gets two flags, the first being the task's cure setting.
    // The owner is not involved and the state stays RUNNING.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].isAnswer());
    EXPECT_EQ(frames[0].values[0].as<bool>(), true);
    EXPECT_EQ(frames[0].values[1].as<bool>(), false);
    EXPECT_EQ(task->state, ODSInfo::RUNNING);
    EXPECT_TRUE(ownerMessages().empty());

    // With it the owner is asked, with no value while nothing was warned.
    task->settings.ask_gui = true;
    // Now the scanner gets no answer yet; the state ASKING records that the question is open.
    send("scanner_ask_cure");
    EXPECT_EQ(task->state, ODSInfo::ASKING);
    EXPECT_TRUE(scanner.frames().empty());
    std::vector<Response> asked = ownerMessages();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].values.size(), 2u);

    // Without a connection nothing happens.
    task->state = ODSInfo::RUNNING;
    task->connection = nullptr;
    send("scanner_ask_cure");
    EXPECT_EQ(task->state, ODSInfo::RUNNING);
    EXPECT_TRUE(ownerMessages().empty());
}

TEST_F(ScanEvents, TheUpdateProgramsEventsOnly) {
    UpdateState& state = dispatcher->updateState;
    // Update events are matched by this pid. Number 778 plays some other process, whose progress
    // must leave the state at zero.
    state.pid = 777;
    ipc::Struct p;
    p["full_size"] = 100;
    p["load_size"] = 40;
    p["percent"] = 40;
    send("basefresh_progress", {ipc::Value(p)}, 778);
    EXPECT_EQ(state.fullSize, 0);
    send("basefresh_progress", {ipc::Value(p)}, 777);
    EXPECT_EQ(state.loadSize, 40);
    // The members are read in the order full size, loaded size, percent. The text in "load_size"
    // ends the reading, so 200 is kept, while the loaded size and the percentage stay at 40 from
    // the event before.
    p["full_size"] = 200;
    p["load_size"] = "x";
    p["percent"] = 90;
    send("basefresh_progress", {ipc::Value(p)}, 777);
    EXPECT_EQ(state.fullSize, 200);
    EXPECT_EQ(state.loadSize, 40);
    EXPECT_EQ(state.percent, 40);

    ipc::Struct url;
    url["url"] = "http://u/";
    // An event without its value is passed over and must not disturb the complete one that
    // follows.
    send("basefresh_upd_source", {}, 777);
    send("basefresh_upd_source", {ipc::Value(url)}, 777);
    EXPECT_EQ(state.sourceUrl, "http://u/");
    ipc::Struct file;
    file["file_name"] = "a.avc";
    send("basefresh_file_start", {ipc::Value(file)}, 777);
    // The done event names no file: the current one, from the start event before it, moves to the
    // completed list. The second start makes the same name current again without listing it twice.
    send("basefresh_file_done", {}, 777);
    send("basefresh_file_start", {ipc::Value(file)}, 777);
    EXPECT_EQ(state.completedFiles, std::list<std::string>{"a.avc"});
    EXPECT_EQ(state.currentFile, "a.avc");
    // A restart forgets the files and the full size, but the percentage stays at 40.
    send("basefresh_restart", {}, 777);
    EXPECT_TRUE(state.completedFiles.empty());
    EXPECT_EQ(state.currentFile, "");
    EXPECT_EQ(state.fullSize, 0);
    EXPECT_EQ(state.percent, 40);

    // Five events leave each counter at just one, so an event does not count merely because it was
    // sent.
    send("basefresh_error", {}, 777);
    send("basefresh_critical", {}, 777);
    send("basefresh_error", {ipc::Value(1)}, 777);
    send("basefresh_error", {ipc::Value("x")}, 778);
    send("basefresh_critical", {ipc::Value("x")}, 777);
    EXPECT_EQ(state.errCount, 1);
    EXPECT_EQ(state.critErrCount, 1);
}

}  // namespace
