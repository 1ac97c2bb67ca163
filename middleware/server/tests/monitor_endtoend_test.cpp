// The middleware with the real on-access monitor: the daemon runs the kit's
// init script, which starts and stops the real lyrmonitor on the device
// stand-in; the stand-in turns real opens in a watched tree into the
// monitor's requests. Both daemons share one configuration file, as they do
// when installed. Where the test process can be a child subreaper, the
// detached monitor comes back to it to be reaped; where it cannot (qemu-user
// refuses the call), it is seen to end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "daemonfixture.h"
#include "standin.h"
#include "testsupport/orphanstatus.h"

namespace {

using mwtest::ProgramRun;
using mwtest::RunResult;
using mwtest::waitFor;

const int MONITOR_START_MS = 90000;  // the engine loads the bases: slow under the sanitizers

std::string monitorScript() {
    return std::string(LYR_BINARY_DIR) + "/testkit/mwkit/monitor-init.sh";
}

// Opens the file as uid and gid 1000 in a child: 0 when it opens and reads,
// else the errno of the open.
int openAsUser(const std::string& path, pid_t& child) {
    int status = 0;
    child = ::fork();
    if (child == 0) {
        if (::setgid(1000) != 0 || ::setuid(1000) != 0) ::_exit(200);
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0) ::_exit(errno);
        char byte;
        ::_exit(::read(fd, &byte, 1) == 1 ? 0 : 201);
    }
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

int openAsUser(const std::string& path) {
    pid_t child = 0;
    return openAsUser(path, child);
}

// The pids of every process below this one.
std::vector<pid_t> descendants() {
    std::vector<pid_t> found, pending{::getpid()};
    while (!pending.empty()) {
        const pid_t pid = pending.back();
        pending.pop_back();
        const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
            std::istringstream children(mwtest::readText(task.path().string() + "/children"));
            for (pid_t child; children >> child;) {
                found.push_back(child);
                pending.push_back(child);
            }
        }
    }
    return found;
}

class MonitorEndToEnd : public mwtest::Daemon {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the monitor and the device stand-in run as root";
        const std::string reason = lyrkit::DeviceStandIn::watchUnavailableReason();
        if (!reason.empty()) GTEST_SKIP() << reason;
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        mwtest::copyReadable(std::string(LYR_BINARY_DIR) + "/testkit/bases", bases());
        std::filesystem::create_directory(install.file("tmp"));
        std::filesystem::create_directory(watched());
        initScript = monitorScript();
        moreEnv["TMP"] = install.file("tmp");
        moreConfig = "[locale]\ndateformat=%d-%m-%Y\ntimeformat=%H:%M:%S\n"
                     "[monitor.report]\nappend=yes\nshowok=no\nreportlevel=4\nreportfilename=" +
                     reportFile() + "\n[monitor.path]\npidfile=" + pidFile() +
                     "\n[monitor.options]\nExcludeDirs=\nExcludeMask=\nIncludeDirs=\nPacked=yes\nArchives=yes\n"
                     "SelfExtArchives=no\nMailBases=no\nMailPlain=no\nHeuristic=yes\nCure=no\nVetter=no\n"
                     "FileCacheSize=0\nKernelCacheSize=0\nCheckFilesLimit=10\nHashType=md5\n"
                     "UseAVbasesSet=standard\n";
        configure(socketPath(), "/bin/true", baseTest(), bases());
        device.reset(new lyrkit::DeviceStandIn(install.root(), {"--watch", watched(), "--timeout", "20"}));
        // Written while no monitor holds the device: allowed at once.
        const std::string eicar = mwtest::readText(std::string(LYR_BINARY_DIR) + "/testkit/samples/eicar.com");
        for (const char* name : {"eicar.com", "x.tmp"}) {
            testsupport::writeFile(watchedFile(name), eicar);
            ::chmod(watchedFile(name).c_str(), 0644);
        }
    }
    void TearDown() override {
        if (!device) return;
        const RunResult stop = script("stop");
        EXPECT_EQ(stop.status, 0) << stop.out << stop.err;
        if (daemon && !daemon->finished()) {
            ::kill(daemon->pid(), SIGKILL);
            daemon->wait(5000);
        }
        device.reset();
        // What is left (the monitor's start-up processes, or everything of
        // a monitor that would not stop) came back here.
        for (pid_t pid : descendants()) ::kill(pid, SIGKILL);
        EXPECT_TRUE(waitFor([] {
            while (::waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            return descendants().empty();
        }));
    }

    std::string bases() const { return install.file("bases"); }
    std::string watched() const { return install.file("watched"); }
    std::string watchedFile(const std::string& name) const { return watched() + "/" + name; }
    std::string pidFile() const { return install.file("lyrmonitor.pid"); }
    std::string reportFile() const { return install.file("report.log"); }
    RunResult script(const std::string& action) {
        return mwtest::runProgram({initScript, action}, env(), 2 * MONITOR_START_MS);
    }
    // The monitor daemon as its pid file names it (0 when there is none).
    pid_t monitorPid() const { return std::atoi(mwtest::readText(pidFile()).c_str()); }
    // Waits until the daemon has ended (reaped here when it came back here).
    bool reaped(pid_t pid) {
        return waitFor([pid] { return testsupport::processEnded(pid); }, MONITOR_START_MS);
    }
    bool waitFile(const std::string& name) {
        return waitFor([&] { return std::filesystem::exists(file(name)); }, MONITOR_START_MS);
    }

    std::unique_ptr<lyrkit::DeviceStandIn> device;
};

// Every member of "root-monitor-set": the options of the configuration above
// with the given exclude masks and activity.
std::string monitorSettings(const std::string& masks, bool active) {
    return "request:root-monitor-set|S:exclude_dirs=A:,exclude_mask=A:" + masks +
           ",include_dirs=A:,groups=3,heuristic=b:1,cure=b:0,vetter=b:0,file_cache_size=0,"
           "kernel_cache_size=0,check_files_limit=10,hash_type=s:md5,avbases_set=s:standard,active=b:" +
           (active ? "1" : "0");
}

TEST_F(MonitorEndToEnd, AUsersOpenOfEicarIsRefusedAndBothClientsHearOfIt) {
    start();
    auto user = client(1000, {"request:hello", "touch:" + file("user"),
                              "until:monitor_start:" + std::to_string(MONITOR_START_MS),
                              "touch:" + file("user-started"), "until:monitor_scan_done"});
    ASSERT_TRUE(waitFile("user"));
    auto root = client(0, {"request:root-monitor-start", "until:monitor_start:" + std::to_string(MONITOR_START_MS),
                           "touch:" + file("root-started"), "until:monitor_scan_done",
                           "request:root-stop-middleware", "closed:10000"});
    ASSERT_TRUE(waitFile("user-started") && waitFile("root-started"));
    const pid_t monitor = monitorPid();
    EXPECT_GT(monitor, 0);

    const std::string eicar = watchedFile("eicar.com");
    pid_t opener = 0;
    EXPECT_EQ(openAsUser(eicar, opener), EPERM);
    const std::string scanDone = "event monitor_scan_done {cured_lst=[],file=" + eicar +
                                 ",pid=" + std::to_string(opener) + ",res=1,susp_lst=[],t=";
    const std::string named = ",uid=1000,virus_lst=[Lyr.Test.EICAR],warn_lst=[]}\n";
    const std::string userOut = user->wait(30000).out;
    EXPECT_EQ(userOut.find("connected\nanswer hello error=Unknown method: hello values=0\n"
                           "event monitor_connected\nevent monitor_start\n"),
              0u)
        << userOut;
    const size_t userDone = userOut.find(scanDone);
    ASSERT_NE(userDone, std::string::npos) << userOut;
    EXPECT_NE(userOut.find(named, userDone), std::string::npos) << userOut;

    // Root's client is answered, and the daemon ends cleanly.
    const std::string rootOut = root->wait(30000).out;
    EXPECT_EQ(rootOut.find("connected\nanswer root-monitor-start error= values=0\n"), 0u) << rootOut;
    const size_t rootDone = rootOut.find(scanDone);
    ASSERT_NE(rootDone, std::string::npos) << rootOut;
    EXPECT_NE(rootOut.find(named + "answer root-stop-middleware error= values=0\nclosed\n", rootDone),
              std::string::npos)
        << rootOut;
    const RunResult& end = daemon->wait(10000);
    EXPECT_EQ(end.status, 0) << end.out << end.err;
    EXPECT_FALSE(std::filesystem::exists(socketPath()));

    // The monitor outlives the middleware and still guards the tree.
    EXPECT_EQ(monitorPid(), monitor);
    EXPECT_EQ(openAsUser(eicar), EPERM);
}

TEST_F(MonitorEndToEnd, MonitorSettingsRestartOrStopTheMonitorThroughTheScript) {
    start();
    auto root = client(0, {"request:root-monitor-start", "until:monitor_start:" + std::to_string(MONITOR_START_MS),
                           "ask:monitor-status", "touch:" + file("started"), "wait-file:" + file("checked"),
                           monitorSettings("*.tmp", true), "until:monitor_stop",
                           "until:monitor_start:" + std::to_string(MONITOR_START_MS), "touch:" + file("restarted"),
                           "wait-file:" + file("checked-again"), monitorSettings("*.tmp", false),
                           "until:monitor_disconnected:" + std::to_string(MONITOR_START_MS),
                           "ask:monitor-status"});
    ASSERT_TRUE(waitFile("started"));
    const pid_t first = monitorPid();
    EXPECT_EQ(openAsUser(watchedFile("x.tmp")), EPERM) << "no mask excludes it yet";
    testsupport::writeFile(file("checked"), "");

    ASSERT_TRUE(waitFile("restarted"));
    EXPECT_TRUE(reaped(first)) << "the first monitor has ended";
    const pid_t second = monitorPid();
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);
    EXPECT_NE(mwtest::readText(install.configPath()).find("\nExcludeMask=*.tmp\n"), std::string::npos);
    EXPECT_EQ(openAsUser(watchedFile("x.tmp")), 0) << "excluded by its name";
    EXPECT_EQ(openAsUser(watchedFile("eicar.com")), EPERM) << "the restarted monitor guards the rest";
    testsupport::writeFile(file("checked-again"), "");

    const std::string out = root->wait(2 * MONITOR_START_MS).out;
    const std::string answered = "answer root-monitor-set error= values=0\n";
    const size_t restart = out.find(answered);
    ASSERT_NE(restart, std::string::npos) << out;
    EXPECT_LT(out.find("answer monitor-status error= true\n"), restart) << out;
    const size_t inactive = out.find(answered, restart + 1);
    ASSERT_NE(inactive, std::string::npos) << out;
    EXPECT_NE(out.find("event monitor_disconnected\nanswer monitor-status error= false\n", inactive),
              std::string::npos)
        << out;
    EXPECT_TRUE(reaped(second)) << "inactive: the monitor is stopped";
    EXPECT_FALSE(std::filesystem::exists(pidFile()));
    EXPECT_EQ(openAsUser(watchedFile("eicar.com")), 0) << "no monitor holds the device";

    // "--stop" ends the daemon as root's own client would.
    const RunResult stop = mwtest::runProgram({mwtest::middlewareProgram(), "--stop"}, env());
    EXPECT_EQ(stop.status, 0) << stop.err;
    const RunResult& end = daemon->wait(10000);
    EXPECT_EQ(end.status, 0);
    // The init script may still be writing its last line after the daemon's.
    EXPECT_NE(end.out.find("normal exiting\nexiting\n"), std::string::npos) << end.out;
    EXPECT_FALSE(std::filesystem::exists(socketPath()));
}

// The init script on its own: start returns once the daemon serves, stop
// once it has ended, and a pid file naming another program is left alone.
TEST_F(MonitorEndToEnd, TheInitScriptStartsStopsAndRestartsTheMonitor) {
    EXPECT_EQ(script("stop").out, "lyrmonitor is not running\n");
    const RunResult usage = script("reload");
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("usage: "), std::string::npos);

    RunResult run = script("start");
    EXPECT_EQ(run.status, 0) << run.err;
    const pid_t first = monitorPid();
    ASSERT_GT(first, 0);
    EXPECT_EQ(run.out, "lyrmonitor is started (pid " + std::to_string(first) + ")\n");
    EXPECT_NE(mwtest::readText(reportFile()).find("Lyrmonitor is started pid=" + std::to_string(first) + ","),
              std::string::npos)
        << "the daemon has finished its set-up";
    EXPECT_EQ(openAsUser(watchedFile("eicar.com")), EPERM);
    run = script("start");
    EXPECT_EQ(run.out, "lyrmonitor is already running (pid " + std::to_string(first) + ")\n");
    EXPECT_EQ(monitorPid(), first);

    run = script("restart");
    EXPECT_EQ(run.status, 0) << run.err;
    const pid_t second = monitorPid();
    EXPECT_NE(second, first);
    EXPECT_TRUE(testsupport::processEnded(first)) << "the first daemon had ended";
    EXPECT_EQ(run.out, "lyrmonitor is stopped\nlyrmonitor is started (pid " + std::to_string(second) + ")\n");
    EXPECT_EQ(openAsUser(watchedFile("eicar.com")), EPERM);

    run = script("stop");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "lyrmonitor is stopped\n");
    EXPECT_TRUE(testsupport::processEnded(second)) << "the daemon had ended when stop returned";
    EXPECT_FALSE(std::filesystem::exists(pidFile()));

    // A stale pid file naming a live process of another program.
    testsupport::writeFile(pidFile(), std::to_string(::getpid()));
    EXPECT_EQ(script("stop").out, "lyrmonitor is not running\n");
    run = script("start");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(monitorPid(), ::getpid());
    EXPECT_EQ(run.out, "lyrmonitor is started (pid " + std::to_string(monitorPid()) + ")\n");
}

// A member of a struct as the control client prints it ("{a=1,b=x}").
std::string printedMember(const std::string& line, const std::string& name) {
    size_t at = line.find("{" + name + "=");
    if (at == std::string::npos) at = line.find("," + name + "=");
    if (at == std::string::npos) return "missing";
    at += name.size() + 2;
    if (line.compare(at, 1, "[") == 0) return line.substr(at, line.find(']', at) + 1 - at);
    return line.substr(at, line.find_first_of(",}", at) - at);
}

// The statistics count the real monitor's verdicts as root's client hears
// them; its last run is the daemon's clock while it is connected, then the
// value loaded at start-up again.
TEST_F(MonitorEndToEnd, TheStatisticsCountTheMonitorsVerdicts) {
    const std::string clock = install.file("clock");
    testsupport::writeFile(clock, "1800000000");
    moreEnv["LYR_CLOCK_FILE"] = clock;
    start();
    auto root = client(0, {"request:root-monitor-start", "until:monitor_start:" + std::to_string(MONITOR_START_MS),
                           "touch:" + file("started"), "until:monitor_scan_done", "ask:get-statistics",
                           "request:root-monitor-stop",
                           "until:monitor_disconnected:" + std::to_string(MONITOR_START_MS), "ask:get-statistics"});
    ASSERT_TRUE(waitFile("started"));
    const std::string eicar = watchedFile("eicar.com");
    EXPECT_EQ(openAsUser(eicar), EPERM);

    const std::string out = root->wait(2 * MONITOR_START_MS).out;
    // Relayed verdicts may follow an answer; all come before the disconnection.
    std::vector<std::string> answers;
    int verdicts = 0, named = 0;
    bool disconnected = false;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("answer get-statistics error= {", 0) == 0) answers.push_back(line);
        if (line == "event monitor_disconnected") disconnected = true;
        if (line.rfind("event monitor_scan_done {", 0) != 0 || disconnected) continue;
        ++verdicts;
        const std::string list = printedMember(line, "virus_lst");
        if (list != "[]") named += 1 + static_cast<int>(std::count(list.begin(), list.end(), ','));
    }
    ASSERT_EQ(answers.size(), 2u) << out;
    EXPECT_GE(verdicts, 1) << out;
    EXPECT_GE(named, 1) << out;
    const long lastRun = std::atol(printedMember(answers[0], "mon_lastrun").c_str());
    EXPECT_GE(lastRun, 1800000000L) << out;
    EXPECT_LT(lastRun, 1800000000L + 2 * MONITOR_START_MS / 1000) << out;
    EXPECT_EQ(printedMember(answers[1], "mon_lastrun"), "0") << out;
    EXPECT_EQ(printedMember(answers[1], "mon_checked"), std::to_string(verdicts)) << out;
    EXPECT_EQ(printedMember(answers[1], "mon_viruses"), std::to_string(named)) << out;
    EXPECT_EQ(printedMember(answers[1], "mon_last_obj"), eicar) << out;
}

}  // namespace
