// The statistics of the real middleware: its file at a first start and a
// restart, the events of a scan task's scanner, a monitor connection and
// the update program counted while a user's or root's control client
// cannot change them, the last counts kept by an orderly stop, and whole
// files whenever the daemon is killed.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>

#include "clientactions.h"
#include "daemonfixture.h"
#include "framepeer.h"
#include "ipc/framing.h"
#include "statistics.h"
#include "statsfile.h"
#include "statssupport.h"

using namespace statstest;

namespace {

// A root peer speaking frames itself: a control client, or the monitor
// when its first message is "monitor_connect".
class Peer : public mwtest::FramePeer {
public:
    explicit Peer(const std::string& path) : FramePeer(path) {}
    bool event(const std::string& name, const ipc::Value& value) {
        Response message(Response::KIND_EVENT, name);
        message.values.push_back(value);
        return send(message);
    }
    // Events relayed to this client come before the answer; they are counted.
    bool call(const std::string& name, const std::vector<ipc::Value>& values, Response& answer) {
        if (!request(name, values)) return false;
        do {
            if (!next(answer)) return false;
            if (answer.isEvent()) ++relayed[answer.name];
        } while (!answer.isAnswer() || answer.name != name);
        return true;
    }
    // Waits until `count` events of the name were relayed in all.
    bool awaitRelayed(const std::string& name, int count) {
        while (relayed[name] < count) {
            Response message;
            if (!next(message)) return false;
            if (message.isEvent()) ++relayed[message.name];
        }
        return true;
    }
    std::map<std::string, std::string> report() {
        Response answer;
        if (!call("get-statistics", {}, answer) || !answer.error.empty() || answer.values.size() != 1)
            return {};
        return shownMembers(answer.values[0]);
    }

    std::map<std::string, int> relayed;
};

ipc::Value monitorVerdict(int res, const std::vector<std::string>& viruses, const std::string& file) {
    ipc::Value value = ipc::Struct();
    value.insert("uid", ipc::Value(0));
    value.insert("res", ipc::Value(res));
    ipc::Array list;
    for (const std::string& name : viruses) list.push_back(ipc::Value(name));
    value.insert("virus_lst", ipc::Value(list));
    value.insert("file", ipc::Value(file));
    return value;
}

class StatsDaemon : public mwtest::Daemon {
protected:
    StatsDaemon() {
        std::filesystem::create_directory(record());
        ::chmod(record().c_str(), 0777);
        moreEnv["LYR_SCANNER_RECORD"] = record();
        moreEnv["LYR_UPDATER_RECORD"] = record();
        const std::string standIn = mwtest::clientProgram();
        install.writeConfig(
            "[network]\nMiddlewareAddress=" + socketPath() + "\n[path]\nBasesPath=" + LYR_BINARY_DIR +
            "/testkit/bases\n[middleware.options]\nScannerExe=" + standIn + "\nBasefreshExe=" + standIn +
            "\nMonitorInitdScript=" + initScript + "\n[updater.path]\nAVBasesTestPath=" + baseTest() + "\n");
    }
    std::string record() const { return install.file("record"); }
    std::string stateFile() const { return install.root() + "/var/opt/vexadyne/statistics.lyr"; }
    void steps(const std::string& text) {
        testsupport::writeFile(record() + "/steps", text);
        ::chmod((record() + "/steps").c_str(), 0644);
    }
    // Up and serving, without waiting for the base-test program.
    void startServing() {
        daemon.reset(new mwtest::ProgramRun({mwtest::middlewareProgram(), "--nodaemon"}, env()));
        ASSERT_TRUE(mwtest::waitFor([&] { return serving(); }, 60000)) << daemon->wait(100).err;
    }
    void kill() {
        ::kill(daemon->pid(), SIGKILL);
        daemon->wait(10000);
    }
    // What restoreStoredFields says of the file ("" when whole), and its
    // stored fields.
    std::string readFile(std::map<std::string, std::string>& fields) {
        std::map<std::string, ipc::Value> values;
        for (const auto& entry : fields) values[entry.first] = ipc::Value();
        NAHelper reader(MAX_STATISTICS_FRAME);
        try {
            readFileIntoNAHelper(stateFile(), reader);
            if (reader.empty()) return "no complete frame";
            Response message;
            reader.get(message);
            if (message.values.size() != 1 || message.values[0].type() != ipc::Value::TYPE_STRUCT)
                return "not one struct";
            fields = shownMembers(message.values[0]);
            return reader.put(nullptr, 0) == 0 ? "" : "a second frame";
        } catch (const std::exception& error) {
            return error.what();
        }
    }
    // The report less what the bases and the monitor's presence give.
    static std::map<std::string, std::string> withoutBasesState(std::map<std::string, std::string> shown) {
        for (const char* computed : {"upd_signatures", "upd_signatures_date", "upd_date", "mon_lastrun"})
            shown.erase(computed);
        return shown;
    }
    static ipc::Value updaterOptions() {
        ipc::Value options = ipc::Struct();
        options.insert("proxy_addr", ipc::Value(""));
        options.insert("proxy_port", ipc::Value(0));
        options.insert("proxy_auth", ipc::Value(false));
        options.insert("update_url", ipc::Value(""));
        options.insert("region", ipc::Value(""));
        options.insert("conn_timeout", ipc::Value(10));
        options.insert("passive_ftp", ipc::Value(false));
        options.insert("use_proxy", ipc::Value(false));
        return options;
    }
    static std::map<std::string, std::string> with(const std::map<std::string, std::string>& changes) {
        std::map<std::string, std::string> expected = initialReport();
        for (const auto& entry : changes) expected[entry.first] = entry.second;
        return expected;
    }
};

TEST_F(StatsDaemon, AFirstStartWritesTheInitialStateAndARestartRestoresIt) {
    startServing();
    // At the first pass, a second at most once it serves; the bound leaves
    // room for a loaded machine.
    ASSERT_TRUE(mwtest::waitFor([&] { return std::filesystem::exists(stateFile()); }, 10000));
    std::map<std::string, std::string> stored;
    ASSERT_EQ("", readFile(stored));
    Peer root(socketPath());
    EXPECT_EQ(23u, root.report().size());
    EXPECT_EQ(withoutBasesState(initialReport()), withoutBasesState(root.report()));
    EXPECT_EQ(withoutBasesState(initialReport()), withoutBasesState(stored));
    EXPECT_EQ("l:0", stored["mon_lastrun"]);

    Response answer;
    ASSERT_TRUE(
        root.call("set-statistics-opt", {ipc::Value("full_scan_date"), ipc::Value(1700000000L)}, answer));
    EXPECT_EQ("", answer.error);
    ASSERT_TRUE(mwtest::waitFor(
        [&] { return readFile(stored).empty() && stored["scan_full_date"] == "l:1700000000"; }, 10000));
    EXPECT_EQ(0, interrupt().status);

    struct stat before;
    ASSERT_EQ(0, ::stat(stateFile().c_str(), &before));
    startServing();
    Peer again(socketPath());
    EXPECT_EQ("l:1700000000", again.report()["scan_full_date"]);
    // Nothing changed: nothing is written (a write would be a new file).
    ::usleep(5000000);
    struct stat after;
    ASSERT_EQ(0, ::stat(stateFile().c_str(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(0, interrupt().status);
}

// Each sender as the daemon meets it: a scan task's scanner (the kit's
// client playing it), a monitor connection, the update program it started.
TEST_F(StatsDaemon, EventsCountOnlyFromTheProgramsThatScanAndUpdate) {
    steps(
        "event:scanner_scan_done|S:file=/a,res=48\n"
        "event:scanner_scan_done|S:file=/b,res=8\n"
        "event:scanner_scan_done|S:res=48\n"
        "event:scanner_progress|S:res=132,object=/d\n"
        "event:basefresh_progress|S:full_size=0\n"
        "event:basefresh_progress|S:full_size=-1\n"
        "event:basefresh_progress|S:full_size=5000\n"
        "event:basefresh_progress|S:full_size=0\n"
        "event:scanner_finish\n");
    start();
    const std::string out =
        talk(0, {"request:ods-add|T:" + install.file("signals"), "until:scanner_completed:30000"});
    ASSERT_NE(out.find("event scanner_completed"), std::string::npos) << out;
    std::unique_ptr<Peer> root(new Peer(socketPath()));
    std::map<std::string, std::string> expected = with({{"scan_checked", "x:3"},
                                                        {"scan_cured", "x:1"},
                                                        {"scan_nocure", "x:1"},
                                                        {"scan_susp", "x:1"},
                                                        {"scan_viruses", "x:1"},
                                                        {"scan_last_obj", "s:/d"}});
    // The scanner's basefresh events were not the update program's.
    EXPECT_EQ(withoutBasesState(expected), withoutBasesState(root->report()));

    // The update program root starts runs the same steps: only its sizes count.
    Response answer;
    ASSERT_TRUE(root->call("root-updater-start", {updaterOptions()}, answer));
    ASSERT_EQ("", answer.error);
    ASSERT_TRUE(root->awaitRelayed("basefresh_progress", 4));
    expected["upd_last_size"] = "x:5000";
    EXPECT_EQ(withoutBasesState(expected), withoutBasesState(root->report()));

    // A monitor connection.
    Peer monitor(socketPath());
    ASSERT_TRUE(monitor.event("monitor_connect", ipc::Value()));
    ASSERT_TRUE(monitor.event("monitor_scan_done", monitorVerdict(5, {"A", "B", "C"}, "/m1")));
    ASSERT_TRUE(monitor.event("monitor_scan_done", monitorVerdict(2, {}, "/m2")));
    ASSERT_TRUE(monitor.event("monitor_scan_done", monitorVerdict(3, {}, "/m3")));
    ASSERT_TRUE(monitor.event("monitor_scan_done", monitorVerdict(4, {}, "/m4")));
    ASSERT_TRUE(monitor.event("monitor_scan_done", monitorVerdict(6, {}, "/m5")));
    ipc::Value noList = monitorVerdict(6, {}, "/m6");
    noList.as<ipc::Struct>().erase("virus_lst");
    ASSERT_TRUE(monitor.event("monitor_scan_done", noList));
    ASSERT_TRUE(root->awaitRelayed("monitor_scan_done", 6));
    for (const auto& change : std::map<std::string, std::string>{{"mon_checked", "x:6"},
                                                                 {"mon_viruses", "x:3"},
                                                                 {"mon_cured", "x:1"},
                                                                 {"mon_nocure", "x:2"},
                                                                 {"mon_susp", "x:2"},
                                                                 {"mon_last_obj", "s:/m5"}})
        expected[change.first] = change.second;
    EXPECT_EQ(withoutBasesState(expected), withoutBasesState(root->report()));

    // The same events from a user's and from root's control client (root
    // has one control connection: the test's gives way).
    root.reset();
    const std::vector<std::string> forged{"event:scanner_scan_done|S:file=/x,res=48",
                                          "event:scanner_progress|S:res=132,object=/x",
                                          "event:monitor_scan_done|S:uid=0,res=2,virus_lst=A:X;Y,file=/x",
                                          "event:basefresh_progress|S:full_size=7", "request:get-statistics"};
    for (long uid : {1000L, 0L}) {
        const std::string said = talk(uid, forged);
        EXPECT_NE(said.find("answer get-statistics error= values=1"), std::string::npos) << uid << said;
    }
    root.reset(new Peer(socketPath()));
    EXPECT_EQ(withoutBasesState(expected), withoutBasesState(root->report()));
}

// An orderly stop right after a count writes it before the daemon ends.
TEST_F(StatsDaemon, AnInterruptJustAfterAnEventKeepsItsCount) {
    startServing();
    {
        Peer root(socketPath());
        EXPECT_EQ("x:0", root.report()["mon_checked"]);  // and root's client gets the relayed verdicts
        Peer monitor(socketPath());
        ASSERT_TRUE(monitor.event("monitor_connect", ipc::Value()));
        ASSERT_TRUE(monitor.event("monitor_scan_done", monitorVerdict(5, {"A"}, "/m")));
        ASSERT_TRUE(root.awaitRelayed("monitor_scan_done", 1));
        const mwtest::RunResult& end = interrupt();
        EXPECT_EQ(0, end.status);
        EXPECT_NE(end.out.find("normal exiting\nexiting\n"), std::string::npos) << end.out;
    }
    std::map<std::string, std::string> stored;
    ASSERT_EQ("", readFile(stored));
    EXPECT_EQ("x:1", stored["mon_checked"]);
    startServing();
    Peer root(socketPath());
    const std::map<std::string, std::string> reported = root.report();
    EXPECT_EQ("x:1", reported.at("mon_checked"));
    EXPECT_EQ("x:1", reported.at("mon_viruses"));
    EXPECT_EQ("s:/m", reported.at("mon_last_obj"));
    EXPECT_EQ(0, interrupt().status);
}

// Killed at any moment of a flood of counted events, the daemon leaves a
// whole file, and every restart goes on from it.
TEST_F(StatsDaemon, KillsDuringAnEventFloodLeaveAWholeFile) {
    std::mt19937 random(20261218);
    long long lastChecked = 0;
    const int KILLS = 30;
    for (int round = 0; round < KILLS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        startServing();
        {
            Peer root(socketPath());
            const std::string restored = root.report()["mon_checked"];
            EXPECT_EQ("x:" + std::to_string(lastChecked), restored);
            Peer monitor(socketPath());
            ASSERT_TRUE(monitor.event("monitor_connect", ipc::Value()));
            const auto killAt =
                std::chrono::steady_clock::now() +
                std::chrono::milliseconds(std::uniform_int_distribution<int>(50, 700)(random));
            while (std::chrono::steady_clock::now() < killAt)
                if (!monitor.event("monitor_scan_done", monitorVerdict(5, {"A"}, "/m"))) break;
            kill();
        }
        std::map<std::string, std::string> stored;
        ASSERT_EQ("", readFile(stored));
        ASSERT_EQ(23u, stored.size());
        const long long checked = std::atoll(stored["mon_checked"].c_str() + 2);
        EXPECT_GE(checked, lastChecked);
        EXPECT_EQ(stored["mon_checked"], stored["mon_viruses"]);
        lastChecked = checked;
        // A write the kill cut short is removed by the next run's first save.
        int temporaries = 0;
        for (const auto& entry : std::filesystem::directory_iterator(install.root() + "/var/opt/vexadyne"))
            if (entry.path().filename().string().find("statistics.lyr.tmp") == 0) ++temporaries;
        EXPECT_LE(temporaries, 1);
    }
    EXPECT_GT(lastChecked, 0);
}

// A damaged file never stops start-up: the initial values, and a whole
// file written at the first pass.
TEST_F(StatsDaemon, ADamagedFileGivesWayToAWholeOne) {
    std::filesystem::create_directories(install.root() + "/var/opt/vexadyne");
    const std::string whole = frameOf(storedSample());
    testsupport::writeFile(stateFile(), whole.substr(0, whole.size() / 2));
    startServing();
    std::map<std::string, std::string> stored;
    ASSERT_TRUE(mwtest::waitFor([&] { return readFile(stored).empty(); }, 10000));
    EXPECT_EQ(withoutBasesState(initialReport()), withoutBasesState(stored));
    const mwtest::RunResult& end = interrupt();
    EXPECT_NE(end.out.find("statistics file "), std::string::npos) << end.out;
    EXPECT_NE(end.out.find("statistics.lyr: no complete frame\n"), std::string::npos) << end.out;
}

// A file another user owns, or one others may write, could say anything:
// it is not loaded, the daemon says so and writes its own in its place.
TEST_F(StatsDaemon, AFileOfAnotherUserOrWritableByOthersIsNotLoaded) {
    std::filesystem::create_directories(install.root() + "/var/opt/vexadyne");
    const struct {
        const char* what;
        mode_t mode;
        uid_t owner;
    } cases[] = {{"mode 0666", 0666, 0}, {"owned by uid 1000", 0600, 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uid_t owner = c.owner == 0 ? ::geteuid() : c.owner;
        if (owner != ::geteuid() && ::geteuid() != 0) continue;  // only root can give a file away
        testsupport::writeFile(stateFile(), frameOf(storedSample()));
        ASSERT_EQ(0, ::chmod(stateFile().c_str(), c.mode));
        ASSERT_EQ(0, ::chown(stateFile().c_str(), owner, 0));
        startServing();
        Peer root(socketPath());
        EXPECT_EQ(withoutBasesState(initialReport()), withoutBasesState(root.report()));
        ASSERT_TRUE(mwtest::waitFor([&] {
            struct stat info;
            return ::stat(stateFile().c_str(), &info) == 0 && info.st_uid == ::geteuid() &&
                   (info.st_mode & 07777) == 0600;
        }, 10000));
        const mwtest::RunResult& end = interrupt();
        EXPECT_EQ(0, end.status);
        EXPECT_NE(end.out.find("statistics.lyr: not loaded: owned by uid " + std::to_string(owner)),
                  std::string::npos)
            << end.out;
    }
}

// A save that fails is said once, and made again without a new change as
// soon as it can be.
TEST_F(StatsDaemon, AFailedSaveIsSaidOnceAndRetriedUntilItWorks) {
    std::filesystem::create_directories(stateFile());  // a folder where the file goes
    startServing();
    Peer root(socketPath());
    Response answer;
    ASSERT_TRUE(
        root.call("set-statistics-opt", {ipc::Value("full_scan_date"), ipc::Value(1700000000L)}, answer));
    EXPECT_EQ("", answer.error);
    // Passes go by: each would have written the file if it could.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(23u, root.report().size());
    ::usleep(1500000);
    ASSERT_EQ(0, ::rmdir(stateFile().c_str()));
    std::map<std::string, std::string> stored;
    ASSERT_TRUE(mwtest::waitFor(
        [&] { return readFile(stored).empty() && stored["scan_full_date"] == "l:1700000000"; }, 10000));
    const mwtest::RunResult& end = interrupt();
    EXPECT_EQ(1, mwtest::count(end.out, "statistics.lyr not saved: ")) << end.out;
    EXPECT_EQ(1, mwtest::count(end.out, "statistics.lyr saved again\n")) << end.out;
}

// While a monitor is connected its last run is the daemon's clock, and the
// file keeps it; afterwards the report falls back to the loaded value.
TEST_F(StatsDaemon, TheMonitorsLastRunFollowsTheClockWhileItIsConnected) {
    std::filesystem::create_directories(install.root() + "/var/opt/vexadyne");
    testsupport::writeFile(stateFile(), frameOf(storedSample()));
    const std::string clockFile = install.file("clock");
    testsupport::writeFile(clockFile, "1800000000");
    moreEnv["LYR_CLOCK_FILE"] = clockFile;
    startServing();
    Peer root(socketPath());
    EXPECT_EQ("l:12345", root.report()["mon_lastrun"]);
    auto lastRun = [&] { return std::atol(root.report()["mon_lastrun"].c_str() + 2); };
    {
        Peer monitor(socketPath());
        ASSERT_TRUE(monitor.event("monitor_connect", ipc::Value()));
        ASSERT_TRUE(root.awaitRelayed("monitor_connected", 1));
        EXPECT_GE(lastRun(), 1800000000L);
        EXPECT_LT(lastRun(), 1800000000L + 60);
        testsupport::writeFile(clockFile, "1900000000");
        EXPECT_GE(lastRun(), 1900000000L);
        EXPECT_LT(lastRun(), 1900000000L + 60);
        // A count makes the next pass save the report, with that time.
        ASSERT_TRUE(monitor.event("monitor_scan_done", monitorVerdict(0, {}, "/m")));
        std::map<std::string, std::string> stored;
        ASSERT_TRUE(mwtest::waitFor(
            [&] { return readFile(stored).empty() && stored["mon_checked"] == "x:13"; }, 10000));
        EXPECT_EQ("l:19000000", stored["mon_lastrun"].substr(0, 10));
    }
    ASSERT_TRUE(root.awaitRelayed("monitor_disconnected", 1));
    EXPECT_EQ(12345L, lastRun());
    EXPECT_EQ(0, interrupt().status);
}

// The real scanner over the kit's samples: every "scanner_scan_done" its
// owner heard is checked, every "scanner_progress" with the virus bit is a
// virus (EICAR's among them).
TEST_F(StatsDaemon, ARealScanTaskIsCountedAsItsOwnerHearsIt) {
    const std::string samples = install.file("samples"), bases = install.file("bases");
    mwtest::copyReadable(std::string(LYR_BINARY_DIR) + "/testkit/samples", samples);
    mwtest::copyReadable(std::string(LYR_BINARY_DIR) + "/testkit/bases", bases);
    configure(socketPath(), std::string(LYR_BINARY_DIR) + "/lyrscanner/app/lyrscanner", baseTest(), bases);
    start();
    const std::string out =
        mwtest::runProgram({mwtest::clientProgram(), "--socket", socketPath(), "request:ods-add|T:" + samples,
                            "until:scanner_completed:120000"},
                           {}, 150000)
            .out;
    ASSERT_NE(out.find("event scanner_completed"), std::string::npos) << out;
    int done = 0, viruses = 0;
    bool eicar = false;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("event scanner_scan_done ", 0) == 0) ++done;
        if (line.rfind("event scanner_progress {", 0) != 0) continue;
        const size_t res = line.find(",res=");
        if (res == std::string::npos || (std::atoi(line.c_str() + res + 5) & 0x4) == 0) continue;
        ++viruses;
        if (line.find("object=" + samples + "/eicar.com,") != std::string::npos) eicar = true;
    }
    EXPECT_GT(done, 0) << out;
    EXPECT_TRUE(eicar) << out;
    Peer root(socketPath());
    const std::map<std::string, std::string> reported = root.report();
    EXPECT_EQ("x:" + std::to_string(done), reported.at("scan_checked")) << out;
    EXPECT_EQ("x:" + std::to_string(viruses), reported.at("scan_viruses")) << out;
    EXPECT_EQ(0, interrupt().status);
}

}  // namespace
