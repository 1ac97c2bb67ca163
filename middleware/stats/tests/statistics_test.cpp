// The store, its file and its handlers inside a dispatcher of the test's
// own: initial values, damaged files, the counting of each event from its
// real sender, and the two methods.
#include "statistics.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "clock.h"
#include "dispatcherfixture.h"
#include "middlewaremethods.h"
#include "programsettings.h"
#include "statsfile.h"
#include "statshandlers.h"
#include "statssupport.h"
#include "testsupport/tempdir.h"

using namespace statstest;

namespace {

// Plain numbers put into the messages; no process has to run under them. connectSenders() makes
// the first three known to the dispatcher, and STRANGER stays unknown.
const pid_t SCANNER = 501, MONITOR = 502, UPDATER = 503, STRANGER = 504;

// Gives each test a state folder in its own installation, a clock that stands still and a store
// built on the fixture's dispatcher. Nothing is loaded until start() is called, so a test can
// first put a file of its choice in place. Events and requests go through the dispatcher, not
// straight to the handlers, so registration and sender checks are tested as well.
class StatisticsTest : public mwtest::DispatcherTest {
protected:
    StatisticsTest() {
        MiddlewareSettings::DirToStoreFiles = install.file("state");
        std::filesystem::create_directories(MiddlewareSettings::DirToStoreFiles);
        // A fixed time makes mon_lastrun exact while a monitor is connected.
        middlewareClock = [] { return NOW; };
    }
    ~StatisticsTest() override {
        // Runs before the members are destroyed, so the process-wide pointer never refers to a
        // store that is gone.
        Statistics::setInstanceForTests(nullptr);
        middlewareClock = [] { return ::time(nullptr); };
    }
    static constexpr time_t NOW = 1750000000;

    std::string path() const { return MiddlewareSettings::DirToStoreFiles + "/statistics.lyr"; }
    void writeFile(const std::string& bytes) const { testsupport::writeFile(path(), bytes); }
    // The store as start-up makes it, then the rest of the message table.
    Statistics& start() {
        // The constructor loads the file and registers the statistics handlers, so the file must
        // be ready by now and the message table must come after. A dispatcher takes this once:
        // registering a method a second time throws, which is why tests that start again make a
        // new dispatcher.
        statistics.reset(new Statistics(*dispatcher));
        Statistics::setInstanceForTests(statistics.get());
        registerMessageTable(*dispatcher);
        return *statistics;
    }
    // The three senders the store believes.
    void connectSenders() {
        // A blank entry is enough, since the handlers ask whether the pid belongs to a task and
        // ignore what the task holds.
        dispatcher->tasksByPid[SCANNER] = std::make_shared<ODSInfo>();
        dispatcher->onMonitorConnect(&monitor, MONITOR);
        dispatcher->updateState.pid = UPDATER;
    }
    // Sends a request by way of the dispatcher and parses its reply. The default uid is an
    // ordinary user's, so the tests also show that these methods need no root.
    Response call(const std::string& name, const std::vector<ipc::Value>& arguments = {}, uid_t uid = 1000) {
        Response request = message(Response::KIND_REQUEST, name, uid);
        request.values = arguments;
        std::string output;
        dispatcher->handleRequest(request, output);
        // The reply comes as a whole frame, while Response parses the message alone, so the length
        // header is cut off first.
        return Response(output.substr(ipc::kFrameHeaderLength));
    }
    void event(const std::string& name, pid_t pid, const ipc::Value& value, uid_t uid = 0) {
        Response e = message(Response::KIND_EVENT, name, uid, pid);
        // An empty value sends the event with no values at all, instead of with one empty value.
        if (value.type() != ipc::Value::TYPE_EMPTY) e.values.push_back(value);
        dispatcher->handleEvent(e);
    }
    // Gives each member as a type letter and its text: "x:" for a long long, "l:" for a long, "s:"
    // for a string. Comparing these strings checks the types along with the values.
    std::map<std::string, std::string> report() {
        const Response answer = call("get-statistics");
        EXPECT_EQ("", answer.error);
        EXPECT_EQ(1u, answer.values.size());
        return answer.values.empty() ? std::map<std::string, std::string>() : shownMembers(answer.values[0]);
    }
    // The report with the given members changed from the initial one
    // (while a monitor is connected, its last run is now).
    std::map<std::string, std::string> initialWith(const std::map<std::string, std::string>& changes) {
        std::map<std::string, std::string> expected = initialReport();
        // The caller's changes are applied after this, so a test can still name another
        // mon_lastrun.
        if (dispatcher->monitorCount() != 0) expected["mon_lastrun"] = "l:" + std::to_string(NOW);
        for (const auto& entry : changes) expected[entry.first] = entry.second;
        return expected;
    }

    mwtest::Collector monitor;
    std::unique_ptr<Statistics> statistics;
};

ipc::Value fields(std::initializer_list<std::pair<const char*, ipc::Value>> members) {
    ipc::Value value = ipc::Struct();
    for (const auto& member : members) value.insert(member.first, member.second);
    return value;
}

// A virus list of the given length; only its size matters to the counters.
ipc::Value names(int n) {
    ipc::Array list;
    for (int i = 0; i < n; ++i) list.push_back(ipc::Value("Virus." + std::to_string(i)));
    return list;
}

TEST_F(StatisticsTest, AFirstStartReportsTheInitialValuesAndHasAFileToWrite) {
    Statistics& store = start();
    EXPECT_EQ(initialReport(), report());
    // The 19 stored values and the four computed ones.
    EXPECT_EQ(23u, report().size());
    // With no file to restore from, the fresh store counts as changed, so the first save creates
    // the file.
    EXPECT_TRUE(store.isChanged());
    EXPECT_FALSE(std::filesystem::exists(path()));
    EXPECT_EQ("Invalid stats-filed name: nothing", [&] {
        try {
            store.value("nothing");
        } catch (const std::runtime_error& error) {
            return std::string(error.what());
        }
        // Reached only if nothing was thrown; the empty string then fails the comparison.
        return std::string();
    }());
    // The unread start value under its own name.
    EXPECT_EQ("l:0", shown(store.value("upd_next_time")));
    // An orderly stop writes the file whole, then nothing is pending.
    store.finishWrites();
    EXPECT_FALSE(store.isChanged());
    NAHelper reader(MAX_STATISTICS_FRAME);
    // Read back with the function that start-up uses, so the test also shows that the file passes
    // its checks on owner and mode.
    readFileIntoNAHelper(path(), reader);
    ASSERT_FALSE(reader.empty());
    Response saved;
    reader.get(saved);
    ASSERT_EQ(1u, saved.values.size());
    EXPECT_EQ(initialReport(), shownMembers(saved.values[0]));
    struct stat info;
    ASSERT_EQ(0, ::stat(path().c_str(), &info));
    // The mask 07777 takes in the setuid, setgid and sticky bits, so the mode must be exactly 0600
    // with none of them set.
    EXPECT_EQ(0600u, info.st_mode & 07777);
}

TEST_F(StatisticsTest, AWholeFileRestoresEveryStoredField) {
    writeFile(frameOf(storedSample()));
    Statistics& store = start();
    // Each stored field came from the file, so there is nothing to write back.
    EXPECT_FALSE(store.isChanged());
    std::map<std::string, std::string> expected = shownMembers(storedSample());
    // These four are taken from the dispatcher's update state and schedule at each report. Both
    // are blank here, so zeros are expected whatever the file says.
    expected["upd_signatures"] = "x:0";
    expected["upd_signatures_date"] = "l:0";
    expected["upd_date"] = "l:0";
    expected["upd_next_time"] = "l:0";
    EXPECT_EQ(expected, report());
}

// Each stored field loads on its own: a member missing or of another type
// keeps its initial value alone, and the file is written whole again.
TEST_F(StatisticsTest, DamagedFilesRestoreWhatTheyCan) {
    const std::map<std::string, std::string> sample = shownMembers(storedSample());
    ipc::Value mistyped = storedSample();
    // The right name and a sensible number, but an int where the store holds a long long; it must
    // be passed over, not converted.
    mistyped.insert("scan_checked", ipc::Value(7));
    ipc::Value lacking = storedSample();
    lacking.as<ipc::Struct>().erase("mon_cured");
    ipc::Value extra = storedSample();
    // Restoring walks the list of stored names, so an unknown member is never looked at and does
    // not call for a rewrite.
    extra.insert("something_else", ipc::Value(1));
    const std::string whole = frameOf(storedSample());
    // Its 99 must not appear in the report: the first frame alone is used, even though both fit
    // into one block.
    const std::string second = frameOf(fields({{"scan_checked", ipc::Value(99LL)}}));
    const struct {
        const char* what;
        std::string bytes;
        // The fields that keep their initial values; "*" all of them.
        std::vector<std::string> initial;
        bool rewritten;
    } cases[] = {
        {"scan_checked an int", frameOf(mistyped), {"scan_checked"}, true},
        {"mon_cured missing", frameOf(lacking), {"mon_cured"}, true},
        {"a member more", frameOf(extra), {}, false},
        {"two frames", whole + second, {}, false},
        {"a cut frame", whole.substr(0, whole.size() - 5), {"*"}, true},
        {"header abc", "abc       " + whole.substr(ipc::kFrameHeaderLength), {"*"}, true},
        {"header 0", "0         ", {"*"}, true},
        {"a length above the bound", "99999999  <message/>", {"*"}, true},
        {"broken XML", frameOf(storedSample()).replace(12, 3, "<<<"), {"*"}, true},
        {"value 0 not a struct", frameOf(ipc::Value(5LL)), {"*"}, true},
        {"no value", "          ", {"*"}, true},
        {"empty", "", {"*"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case is a new start, and the old dispatcher already has the two methods registered.
        dispatcher.reset(new mwtest::TestDispatcher());
        MyDispatcher::setInstanceForTests(dispatcher.get());
        writeFile(c.bytes);
        Statistics& store = start();
        std::map<std::string, std::string> expected = report(), initial = initialReport();
        for (const char* name : STORED_FIELDS) {
            // A "*" must be the first entry to mean all fields; an empty list means that every
            // field comes from the file.
            const bool keepsInitial =
                !c.initial.empty() && (c.initial[0] == "*" || std::find(c.initial.begin(), c.initial.end(),
                                                                        name) != c.initial.end());
            EXPECT_EQ(keepsInitial ? initial[name] : sample.at(name), expected[name]) << name;
        }
        // The store is marked changed exactly when some field was passed over, so a damaged file
        // is replaced at the next save and a whole one is left alone.
        EXPECT_EQ(c.rewritten, store.isChanged());
    }
}

TEST_F(StatisticsTest, NeitherALinkNorAFifoIsRead) {
    const std::string target = install.file("elsewhere");
    testsupport::writeFile(target, frameOf(storedSample()));
    // The link leads to a good file, so initial values in the report show that the link itself was
    // refused, not that the content was bad.
    ASSERT_EQ(0, ::symlink(target.c_str(), path().c_str()));
    // The comma operator makes the store first and then asks it for the report.
    EXPECT_EQ(initialReport()["scan_checked"], (start(), report()["scan_checked"]));
    ::unlink(path().c_str());
    // Opening a fifo for reading normally waits for a writer. O_NONBLOCK makes the open return at
    // once, and the test for a regular file then turns it down.
    ASSERT_EQ(0, ::mkfifo(path().c_str(), 0600));
    dispatcher.reset(new mwtest::TestDispatcher());
    MyDispatcher::setInstanceForTests(dispatcher.get());
    EXPECT_EQ(initialReport(), (start(), report()));  // returns: no writer ever opens the fifo
}

TEST_F(StatisticsTest, AFileOfAnotherUserOrWritableByOthersIsNotLoadedAndSaysSo) {
    const struct {
        const char* what;
        mode_t mode;
        uid_t owner;
    } cases[] = {{"mode 0666", 0666, 0}, {"mode 0620", 0620, 0}, {"mode 0602", 0602, 0},
                 {"owned by uid 1000", 0600, 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A 0 in the table means the user running the test, whoever that is, so that the mode
        // cases differ from a good file in their mode alone.
        const uid_t owner = c.owner == 0 ? ::geteuid() : c.owner;
        if (owner != ::geteuid() && ::geteuid() != 0) continue;  // only root can give a file away
        ::unlink(path().c_str());
        writeFile(frameOf(storedSample()));
        // Set explicitly, since the umask would otherwise have a say in the mode of a new file.
        ASSERT_EQ(0, ::chmod(path().c_str(), c.mode));
        ASSERT_EQ(0, ::chown(path().c_str(), owner, 0));
        dispatcher.reset(new mwtest::TestDispatcher());
        MyDispatcher::setInstanceForTests(dispatcher.get());
        ::testing::internal::CaptureStdout();
        // Loading happens in the constructor, so its message has to be captured around start().
        Statistics& store = start();
        const std::string said = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(initialReport(), report());
        EXPECT_TRUE(store.isChanged()) << "the first pass writes the daemon's own file";
        // The reason begins with the owner in all four cases, also where the mode is what rules
        // the file out.
        EXPECT_NE(std::string::npos, said.find("statistics file " + path() + ": not loaded: owned by uid " +
                                                std::to_string(owner)))
            << said;
    }
}

TEST_F(StatisticsTest, AFailedSaveIsSaidOnceKeptUnsavedAndDoneWhenRoomComesBack) {
    Statistics& store = start();
    // A file cannot be renamed over a folder, so the last step of the save fails. This works for
    // root too, whom a folder without write permission would not stop.
    ASSERT_EQ(0, ::mkdir(path().c_str(), 0700));  // a folder where the file goes
    ::testing::internal::CaptureStdout();
    store.finishWrites();
    // The failed write leaves the store marked as changed, so the data are still due.
    EXPECT_TRUE(store.isChanged());
    // A further change and a second failed attempt, to see whether the message is repeated.
    store.resetCounter("scan_checked");
    store.finishWrites();
    EXPECT_TRUE(store.isChanged());
    std::string said = ::testing::internal::GetCapturedStdout();
    // The first and the last match are at the same place when the text occurs once. They would
    // also be equal if it were absent, which the next check rules out.
    EXPECT_EQ(said.find("not saved"), said.rfind("not saved")) << "said once: " << said;
    EXPECT_NE(std::string::npos, said.find("statistics file " + path() + " not saved: cannot put it in place: ")) << said;

    ASSERT_EQ(0, ::rmdir(path().c_str()));
    ::testing::internal::CaptureStdout();
    // Nothing was changed since the folder went away; the flag kept from the failed attempts is
    // enough to make this write happen.
    store.finishWrites();
    said = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(store.isChanged());
    EXPECT_EQ("statistics file " + path() + " saved again\n", said);
    struct stat info;
    ASSERT_EQ(0, ::stat(path().c_str(), &info));
    EXPECT_TRUE(S_ISREG(info.st_mode));
}

TEST_F(StatisticsTest, ScannerEventsCountTheirVerdictBits) {
    start();
    connectSenders();
    // 0x30 is 0x10 and 0x20 together, so one file counts as both cured and not cured.
    event("scanner_scan_done", SCANNER, fields({{"file", ipc::Value("/a")}, {"res", ipc::Value(0x30)}}));
    EXPECT_EQ(initialWith({{"scan_checked", "x:1"},
                           {"scan_cured", "x:1"},
                           {"scan_nocure", "x:1"},
                           {"scan_last_obj", "s:/a"}}),
              report());
    // 0x8 is in no mask of the table: the file counts as checked and becomes the last object,
    // nothing more.
    event("scanner_scan_done", SCANNER, fields({{"file", ipc::Value("/b")}, {"res", ipc::Value(0x8)}}));
    // 0xC00 is 0x400 and 0x800 together: removed and errors.
    event("scanner_scan_done", SCANNER, fields({{"file", ipc::Value("/c")}, {"res", ipc::Value(0xC00)}}));
    // Without "file" it counts as checked and goes no further.
    event("scanner_scan_done", SCANNER, fields({{"res", ipc::Value(0x30)}}));
    // 0x84 is 0x80 and 0x4: suspicious and viruses. Progress events do not add to scan_checked.
    event("scanner_progress", SCANNER, fields({{"object", ipc::Value("/d")}, {"res", ipc::Value(0x84)}}));
    // A verdict of the wrong type changes nothing but the checked count.
    event("scanner_scan_done", SCANNER, fields({{"file", ipc::Value("/e")}, {"res", ipc::Value(16LL)}}));
    // Five "scanner_scan_done" events were sent, and each counts as checked. The cured and nocure
    // counters stay at 1 because the event without "file" ended before its bits were read. The
    // last object is /e because its name was stored before the long long "res" failed as an int.
    EXPECT_EQ(initialWith({{"scan_checked", "x:5"},
                           {"scan_cured", "x:1"},
                           {"scan_nocure", "x:1"},
                           {"scan_removed", "x:1"},
                           {"scan_errors", "x:1"},
                           {"scan_susp", "x:1"},
                           {"scan_viruses", "x:1"},
                           {"scan_last_obj", "s:/e"}}),
              report());
}

TEST_F(StatisticsTest, MonitorVerdictsCountByTheirCode) {
    start();
    connectSenders();
    const struct {
        int res;
        ipc::Value list;
        const char* field;
    } cases[] = {{5, names(3), "mon_viruses"}, {2, names(0), "mon_cured"}, {3, names(0), "mon_nocure"},
                 {4, names(1), "mon_nocure"},  {6, names(0), "mon_susp"},  {0, names(0), nullptr}};
    for (const auto& c : cases)
        event("monitor_scan_done", MONITOR,
              fields({{"uid", ipc::Value(0)},
                      {"res", ipc::Value(c.res)},
                      {"virus_lst", c.list},
                      {"file", ipc::Value("/m" + std::to_string(c.res))}}));
    // Without "virus_lst": checked and its code, not its object.
    event("monitor_scan_done", MONITOR, fields({{"uid", ipc::Value(0)}, {"res", ipc::Value(6)}}));
    // Without "uid" the relay refuses it before any handler.
    event("monitor_scan_done", MONITOR, fields({{"res", ipc::Value(2)}, {"virus_lst", names(2)}}));
    // Six cases and the event without "virus_lst" make 7 checked; the refused one is not among
    // them. The viruses are 3 from code 5 and 1 from code 4. Codes 3 and 4 share mon_nocure, and
    // code 6 came twice. The last object is that of the final table case, since the event without
    // a list stopped before its name.
    EXPECT_EQ(initialWith({{"mon_checked", "x:7"},
                           {"mon_viruses", "x:4"},
                           {"mon_cured", "x:1"},
                           {"mon_nocure", "x:2"},
                           {"mon_susp", "x:2"},
                           {"mon_last_obj", "s:/m0"}}),
              report());
}

TEST_F(StatisticsTest, TheUpdateProgramsLastPositiveSizeIsKept) {
    start();
    connectSenders();
    for (int size : {0, -1, 5000, 0, -1})
        event("basefresh_progress", UPDATER, fields({{"full_size", ipc::Value(size)}}));
    // The values after 5000 are not positive, so they do not wipe it. The size arrives as an int
    // and is stored as a long long, hence the "x".
    EXPECT_EQ("x:5000", report()["upd_last_size"]);
    // Positive, but a long long where the handler reads an int, so the earlier size stays.
    event("basefresh_progress", UPDATER, fields({{"full_size", ipc::Value(6000LL)}}));
    EXPECT_EQ("x:5000", report()["upd_last_size"]);
}

// Only the programs that scan and update count: the same events from a
// stranger's pid (a control client of a user or of root) change nothing.
TEST_F(StatisticsTest, EventsFromAnyoneElseCountNothing) {
    Statistics& store = start();
    connectSenders();
    // Clears the changed mark of a first start, so that a change noticed below can come only from
    // the events.
    store.finishWrites();
    // The uid makes no difference: root's events from an unknown pid are dropped like a user's.
    for (uid_t uid : {0u, 1000u}) {
        event("scanner_scan_done", STRANGER, fields({{"file", ipc::Value("/a")}, {"res", ipc::Value(0x30)}}),
              uid);
        event("scanner_progress", STRANGER, fields({{"object", ipc::Value("/d")}, {"res", ipc::Value(0x84)}}),
              uid);
        event("monitor_scan_done", STRANGER,
              fields({{"uid", ipc::Value(0)},
                      {"res", ipc::Value(2)},
                      {"virus_lst", names(2)},
                      {"file", ipc::Value("/m")}}),
              uid);
        event("basefresh_progress", STRANGER, fields({{"full_size", ipc::Value(5000)}}), uid);
    }
    EXPECT_EQ(initialWith({}), report());
    // Reports do not mark the store either, although mon_lastrun is shown as the current time
    // while the monitor is connected.
    EXPECT_FALSE(store.isChanged());
    // A monitor that went away is a stranger too.
    dispatcher->onConnectionClosed(&monitor, PeerCredentials());
    event("monitor_scan_done", MONITOR,
          fields({{"uid", ipc::Value(0)},
                  {"res", ipc::Value(2)},
                  {"virus_lst", names(2)},
                  {"file", ipc::Value("/m")}}));
    EXPECT_EQ("x:0", report()["mon_checked"]);
}

TEST_F(StatisticsTest, SetStatisticsOptTakesTwoOptionsOfTheirTypes) {
    Statistics& store = start();
    store.finishWrites();
    // Types must match exactly: an int is no long, and a long is no long long. A known option
    // without its value fails when the value is read, but an unknown option alone gives no error,
    // as its value is never looked for.
    const struct {
        std::vector<ipc::Value> arguments;
        const char* error;
        const char* field;
        const char* value;
    } cases[] = {
        {{ipc::Value("full_scan_date"), ipc::Value(1700000000L)}, "", "scan_full_date", "l:1700000000"},
        {{ipc::Value("full_scan_date"), ipc::Value(5)}, "Bad typecast into l", nullptr, nullptr},
        {{ipc::Value("mon_permanent"), ipc::Value(0LL)}, "", "mon_permanent", "x:0"},
        {{ipc::Value("mon_permanent"), ipc::Value(1L)}, "Bad typecast into x", nullptr, nullptr},
        {{ipc::Value("full_scan_date")}, "Response::operator[] out of range", nullptr, nullptr},
        {{}, "Response::operator[] out of range", nullptr, nullptr},
        {{ipc::Value(5)}, "Bad typecast into Ss", nullptr, nullptr},
        {{ipc::Value("no_such_option"), ipc::Value(5)}, "", nullptr, nullptr},
        {{ipc::Value("no_such_option")}, "", nullptr, nullptr},
    };
    // Kept across the cases, so each report must still show what earlier cases set and nothing
    // from those that failed.
    std::map<std::string, std::string> expected = initialReport();
    for (const auto& c : cases) {
        const Response answer = call("set-statistics-opt", c.arguments);
        EXPECT_EQ(c.error, answer.error);
        EXPECT_TRUE(answer.values.empty());
        if (c.field != nullptr) expected[c.field] = c.value;
        EXPECT_EQ(expected, report());
        EXPECT_EQ(c.field != nullptr, store.isChanged());
        // Writes the change away, so the next case starts with the mark cleared.
        store.finishWrites();
    }
}

Scheduler::Task scheduled(time_t when, int type) {
    Scheduler::Task task;
    task.when = when;
    task.every = 3600;
    task.info = fields(
        {{"uid", ipc::Value(0)}, {"gid", ipc::Value(0)}, {"taskinfo", fields({{"type", ipc::Value(type)}})}});
    return task;
}

TEST_F(StatisticsTest, TheNextUpdateIsTheEarliestUpdateTask) {
    start();
    EXPECT_EQ("l:0", report()["upd_next_time"]);
    // Type 0 is no update, so the answer stays 0 although the schedule is no longer empty.
    dispatcher->scheduler.add(scheduled(1800000000, 0));
    EXPECT_EQ("l:0", report()["upd_next_time"]);
    dispatcher->scheduler.add(scheduled(2000000000, 1));
    // Added after a later update task, to show that the time decides and not the order of adding.
    dispatcher->scheduler.add(scheduled(1900000000, 1));
    // Earlier than both updates, but a scan; it must be passed over.
    dispatcher->scheduler.add(scheduled(1700000000, 0));
    EXPECT_EQ("l:1900000000", report()["upd_next_time"]);
    // A task whose time could not be made never runs; an odd "type" is no update.
    dispatcher->scheduler.add(scheduled(-1, 1));
    Scheduler::Task odd = scheduled(1600000000, 1);
    // 1 as a long long, where the test for an update wants an int. At 1600000000 this task would
    // be the earliest of all if it counted.
    odd.info.insert("taskinfo", fields({{"type", ipc::Value(1LL)}}));
    dispatcher->scheduler.add(odd);
    EXPECT_EQ("l:1900000000", report()["upd_next_time"]);
    EXPECT_FALSE(isUpdateTask(odd));
    // A task with no description at all gives false, not an exception.
    EXPECT_FALSE(isUpdateTask(Scheduler::Task()));
}

TEST_F(StatisticsTest, TheMonitorsLastRunIsTheClockWhileOneIsConnected) {
    writeFile(frameOf(storedSample()));
    start();
    // No monitor is connected yet, so the value from the file is shown.
    EXPECT_EQ("l:12345", report()["mon_lastrun"]);
    connectSenders();
    EXPECT_EQ("l:1750000000", report()["mon_lastrun"]);
    dispatcher->onConnectionClosed(&monitor, PeerCredentials());
    // The clock's time went only into the report; the stored 12345 was never replaced and shows
    // again once the monitor has gone.
    EXPECT_EQ("l:12345", report()["mon_lastrun"]);
}

TEST_F(StatisticsTest, TheUpdateStateIsReportedWithoutAWrite) {
    Statistics& store = start();
    // Clears the changed mark, so the final check can tell whether reporting the update state sets
    // it.
    store.finishWrites();
    dispatcher->updateState.signaturesExtended = -7;
    dispatcher->updateState.basesTime = 1600000000;
    dispatcher->updateState.lastUpdate = 1600000100;
    const std::map<std::string, std::string> shown = report();
    EXPECT_EQ("x:-7", shown.at("upd_signatures"));
    EXPECT_EQ("l:1600000000", shown.at("upd_signatures_date"));
    EXPECT_EQ("l:1600000100", shown.at("upd_date"));
    EXPECT_FALSE(store.isChanged());
}

TEST_F(StatisticsTest, TheMethodsAreRegisteredOnce) {
    start();
    for (const char* name : {"get-statistics", "set-statistics-opt"}) {
        try {
            // The handler class is a template argument and has to be known when compiling, so the
            // loop picks it by name.
            if (std::string(name) == "get-statistics")
                dispatcher->registerMethod<mw::GetStatistics>(name);
            else
                dispatcher->registerMethod<mw::SetStatisticsOpt>(name);
            // Reached only when the second registration was wrongly accepted.
            ADD_FAILURE() << name;
        } catch (const ipc::Exception& error) {
            EXPECT_EQ(std::string("Trying to register method twice: ") + name, error.what());
        }
    }
    // Counters hold only long longs.
    EXPECT_THROW(statistics->addToCounter("scan_full_date", 1), ipc::Exception);
    // Starts one below the largest long long, so adding 1 gives exactly that limit, the highest
    // sum that still fits. The comma operator sets the value before the addition.
    EXPECT_EQ(9223372036854775807LL, (statistics->set("scan_checked", ipc::Value(9223372036854775806LL)),
                                      statistics->addToCounter("scan_checked", 1)));
}

// A last object's name with control characters no message can carry is
// stored with '?' in their place; one too long for the file to be read back
// is left out of the file, never the counts.
TEST_F(StatisticsTest, NamesTheFileCannotCarryNeverCostTheCounts) {
    // 102,400 bytes, more than the 65,536 that the reader takes for one frame, so a file holding
    // this name could not be loaded again.
    const std::string longName(100 * 1024, 'n');
    // The control characters \x01 and \x1f become '?', while the tab stays. The first literal is
    // split because "\x01b" would be read as the single character 0x1b.
    const struct {
        std::string name;
        std::string reported;
        std::string restored;
    } cases[] = {
        {"/a\x01"
         "b\x1f\tc",
         "s:/a?b?\tc", "s:/a?b?\tc"},
        {longName, "s:" + longName, "s:"},
    };
    for (const auto& c : cases) {
        ::unlink(path().c_str());
        dispatcher.reset(new mwtest::TestDispatcher());
        MyDispatcher::setInstanceForTests(dispatcher.get());
        Statistics& store = start();
        connectSenders();
        event("scanner_scan_done", SCANNER,
              fields({{"file", ipc::Value(c.name)}, {"res", ipc::Value(0x10)}}));
        store.finishWrites();
        // The long name is left out of the file only; the running store still reports it in full.
        EXPECT_EQ(c.reported, report()["scan_last_obj"]);

        // A second start over the file just written, as after a restart of the program.
        dispatcher.reset(new mwtest::TestDispatcher());
        MyDispatcher::setInstanceForTests(dispatcher.get());
        Statistics& restarted = start();
        // The file restores whole even where the name was left out: it then holds an empty string,
        // which has the right name and type, so no rewrite is due.
        EXPECT_FALSE(restarted.isChanged());
        // Saved while the monitor was connected: its last run was then.
        EXPECT_EQ(initialWith({{"scan_checked", "x:1"},
                               {"scan_cured", "x:1"},
                               {"scan_last_obj", c.restored},
                               {"mon_lastrun", "l:" + std::to_string(NOW)}}),
                  report());
    }
}

}  // namespace
