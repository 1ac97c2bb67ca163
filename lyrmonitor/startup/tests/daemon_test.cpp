// The real lyrmonitor program as a daemon under a test system root: the
// device stand-in plays the kernel module, the middleware stand-in records the
// events and the engine runs over the kit's bases. The detached daemon's exit
// status is read where it is reaped: here, where the test process can be a
// child subreaper, else in lyrkit_reaper's record (testsupport/orphanstatus.h).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "device/modulemessage.h"
#include "manager_fixture.h"
#include "middleware_standin.h"
#include "monitorconfigfixture.h"
#include "standin.h"
#include "testsupport/orphanstatus.h"
#include "testsupport/program.h"

using monitortest::IniFile;
using testsupport::ProgramOptions;
using testsupport::runProgram;

namespace {

const std::string PROGRAM = LYRMONITOR_PROGRAM;
const std::string SHORT_TIMINGS = LYRMONITOR_SHORT_TIMINGS_PROGRAM;

// Asks `done` every 20 ms until it holds or the time is up. It is asked at least once, even with 0
// seconds, and callers use its side effects: several conditions below store a descriptor, a pid or
// a status in a captured variable. The steady clock keeps the limit right when the system time is
// changed.
template <typename Done>
bool waitUntil(Done done, int seconds = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// readlink writes no terminator, so the length it returns sets the size of the result. A path that
// cannot be read or is no link gives an empty string, which then fails the caller's comparison.
std::string link(const std::string& path) {
    char target[4096] = {0};
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, size_t(n)) : std::string();
}

// The kernel lists here, separated by spaces, the children created by this one thread, which is
// the main thread because the task id equals the pid.
std::set<pid_t> childrenOf(pid_t pid) {
    std::set<pid_t> children;
    std::istringstream in(testsupport::readFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                                                "/children"));
    for (pid_t child; in >> child;) children.insert(child);
    return children;
}

// The search moves on by one character after each hit, so overlapping matches count as well: "aa"
// is found twice in "aaa".
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class MonitorDaemonProgram : public managertest::ManagerProcess {
protected:
    void SetUp() override {
        ManagerProcess::SetUp();
        const std::string reason = lyrkit::DeviceStandIn::unavailableReason();
        // A skip only returns from this function; derived fixtures that go on after it must ask
        // IsSkipped() themselves.
        if (!reason.empty()) GTEST_SKIP() << reason;
        if (servesTheDevice()) LYRKIT_SKIP_WITHOUT_DEVICE_REQUESTS();
        std::filesystem::create_directories(file("root/var/opt/vexadyne"));
        testsupport::writeFile(file("root/var/opt/vexadyne/applications.setup"), "[52]\ndefaultconfig=\n");
        m_Options.folder = file("");
        m_Options.timeoutMs = 30000;
    }
    void TearDown() override {
        // The check for a positive pid matters: kill with 0 or -1 would signal the whole process
        // group or nearly every process. waitpid then reaps the daemon where it is a child of the
        // test process.
        for (pid_t pid : m_Daemons)
            if (pid > 0 && kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
        // The base runs last because it looks for descendants left over, and the daemons must be
        // gone by then.
        ManagerProcess::TearDown();
    }

    // Whether the test needs the daemon to serve the device and to be
    // reaped here; a test of what comes before needs neither.
    virtual bool servesTheDevice() const { return true; }

    std::string writeConfig(const std::string& basesPath,
                            const std::vector<std::array<std::string, 3>>& more = {}) {
        IniFile ini;
        // The test's extra settings go in first, so the paths of the fixture set below win when
        // both name the same key. The cache size of 0 below avoids the warning that preparePass()
        // writes for any other value.
        for (const auto& setting : more) ini.set(setting[0], setting[1], setting[2]);
        ini.set("monitor.report", "reportfilename", file("report.log"))
            .set("monitor.report", "reportlevel", "9")
            .set("monitor.path", "pidfile", pidFile())
            .set("path", "basespath", basesPath)
            .set("monitor.options", "filecachesize", "0")
            .set("network", "middlewareaddress", file("mw.sock"));
        testsupport::writeFile(file("lyrmonitor.conf"), ini.text());
        return file("lyrmonitor.conf");
    }
    // The kit's EICAR sample, copied into the test's folder.
    std::string writeEicar() {
        testsupport::writeFile(file("eicar.com"), testsupport::readFile(sample("eicar.com")));
        return file("eicar.com");
    }
    std::string pidFile() const { return file("lyrmonitor.pid"); }
    std::string log() const { return testsupport::readFile(file("report.log")); }
    // Counts over the whole log, which goes on growing across passes. To wait for the second pass,
    // ask for 2 occurrences: the line of the first pass is still there.
    bool waitLog(const std::string& text, size_t times = 1) {
        return waitUntil([&] { return count(log(), text) >= times; });
    }
    testsupport::ProgramRun start(const std::string& program) {
        // Gives the result of the start command alone; the detached daemon runs on and is found
        // through the log or the device records.
        return runProgram(m_Orphans.command({program, "-c", file("lyrmonitor.conf")}), m_Options);
    }
    // The daemon named by the start line.
    pid_t daemonPid() {
        std::smatch match;
        const std::string text = log();
        // Takes the first start line, which is enough after reloads too, since the daemon keeps
        // its pid. It does not wait: before that line is written the result is -1.
        if (!std::regex_search(text, match, std::regex("Lyrmonitor is started pid=([0-9]+), "))) return -1;
        const pid_t pid = std::stoi(match[1]);
        m_Daemons.push_back(pid);
        return pid;
    }
    // The detached daemon's status once it has ended: exit status, or -1.
    int waitDaemon(pid_t pid, int seconds = 30) {
        int status = -1;
        const bool ended = waitUntil([&] { return m_Orphans.ended(pid, status); }, seconds);
        if (!ended) return -1;
        // Once reaped, the pid may be given to another process, so TearDown must not signal it any
        // more.
        m_Daemons.erase(std::remove(m_Daemons.begin(), m_Daemons.end(), pid), m_Daemons.end());
        // -1 stands for a daemon killed by a signal as well as for one that did not end in time.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string lastLogLine() {
        std::string text = log();
        while (!text.empty() && text.back() == '\n') text.pop_back();
        // Without a line end rfind gives npos, and npos + 1 wraps to 0, so a log of one line is
        // returned whole.
        return text.substr(text.rfind('\n') + 1);
    }

    ProgramOptions m_Options;
    std::vector<pid_t> m_Daemons;
    testsupport::OrphanStatus m_Orphans{file("reaped")};
};

// Follows one daemon through its whole life: detached start, a scan, a reload by SIGHUP, another
// scan and the stop by SIGTERM. The counts of log lines and device records show what is made anew
// in each pass and what is kept across them.
TEST_F(MonitorDaemonProgram, StartsAnswersReloadsAndStops) {
    lyrkit::DeviceStandIn device(file("root"));
    MiddlewareStandIn middleware(file("mw.sock"), file("mw"));
    writeConfig(bases());
    const std::string eicar = writeEicar();

    const auto begun = std::chrono::steady_clock::now();
    const auto run = start(PROGRAM);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5)) << "the start returns at once";
    // daemonPid() does not wait for the log, so this frame is awaited first.
    ASSERT_TRUE(middleware.waitFor("frame 1 monitor_start", 30000)) << log();
    const pid_t daemon = daemonPid();
    ASSERT_GT(daemon, 0) << log();
    EXPECT_EQ(testsupport::readFile(pidFile()), std::to_string(daemon));
    // The middle process writes its line once it has the handshake, maybe later.
    EXPECT_TRUE(waitLog("Lyrmonitor daemon is started with pid=" + std::to_string(daemon))) << log();
    // A detached daemon must not hold on to the caller's terminal or pipes, nor to the folder it
    // was started from.
    for (int fd = 0; fd < 3; ++fd)
        EXPECT_EQ(link("/proc/" + std::to_string(daemon) + "/fd/" + std::to_string(fd)), "/dev/null") << fd;
    EXPECT_EQ(link("/proc/" + std::to_string(daemon) + "/cwd"), "/");
    // The daemon is the read-write opener; the scan servers register read-only.
    ASSERT_FALSE(device.records("open ").empty());
    EXPECT_EQ(device.records("open ").at(0), "open 1 pid=" + std::to_string(daemon) + " flags=100002");

    device.injectFile(1000, 4242, 1, OP_OPEN, eicar);
    // The middle number repeats the queue number passed to injectFile(), here 1; it ties an answer
    // to its request.
    EXPECT_EQ(device.waitAnswer(1, 20000), "answer 3 1 1");

    // Taken before the signal, to be compared with the children of the second pass.
    const std::set<pid_t> before = childrenOf(daemon);
    kill(daemon, SIGHUP);
    // Two start lines mean that the second pass has finished its set-up, so the children read
    // below are those of that pass.
    ASSERT_TRUE(waitLog("Lyrmonitor is started pid=" + std::to_string(daemon), 2)) << log();
    EXPECT_EQ(count(log(), "Reloading lyrmonitor"), 1u);
    EXPECT_EQ(count(log(), "Vexadyne Anti-Virus On-Access Scanner"), 2u) << "a new banner";
    EXPECT_EQ(device.records("mknod").size(), 1u) << "the adapter is loaded once";
    std::set<pid_t> kept;
    const std::set<pid_t> after = childrenOf(daemon);
    // set_intersection needs sorted ranges, which std::set provides. One pid in both sets is
    // enough: a process of the first pass has survived the reload.
    std::set_intersection(before.begin(), before.end(), after.begin(), after.end(), std::inserter(kept, kept.end()));
    EXPECT_FALSE(kept.empty()) << "the engine manager of the first pass serves the second";
    // A new queue number keeps the answer of the second pass apart from the one already recorded
    // for 1.
    device.injectFile(1000, 4243, 2, OP_OPEN, eicar);
    EXPECT_EQ(device.waitAnswer(2, 20000), "answer 3 2 1");

    // SIGTERM clears the reload flag, so the loop leaves after this pass and the status stays 0.
    kill(daemon, SIGTERM);
    EXPECT_TRUE(middleware.waitFor("frame 2 monitor_stop", 10000));
    EXPECT_EQ(waitDaemon(daemon), 0);
    EXPECT_FALSE(std::filesystem::exists(pidFile()));
    EXPECT_EQ(lastLogLine().find("Lyrmonitor is finished") != std::string::npos, true) << log();
    EXPECT_EQ(count(log(), "Reloading lyrmonitor"), 1u) << "SIGTERM is no reload";
    EXPECT_EQ(device.records("open 1 ").size(), 1u) << "one device open across the passes";
    // The device is released once, at the very end: the adapter is unloaded in wrapUp() and not
    // between passes.
    EXPECT_EQ(device.records("release 1 "), std::vector<std::string>{"release 1 closefirst=1"});
}

TEST_F(MonitorDaemonProgram, ASecondInstanceEndsWith30WhileTheFirstAnswers) {
    lyrkit::DeviceStandIn device(file("root"));
    MiddlewareStandIn middleware(file("mw.sock"), file("mw"));
    writeConfig(bases());
    const std::string eicar = writeEicar();
    ASSERT_EQ(start(SHORT_TIMINGS).status, 0);
    ASSERT_TRUE(middleware.waitFor("frame 1 monitor_start", 30000)) << log();
    const pid_t daemon = daemonPid();

    // The same configuration names the same pid file, which the first daemon still holds. The
    // refusal reaches standard error because the second one has not detached yet.
    const auto second = start(SHORT_TIMINGS);
    EXPECT_EQ(second.status, 30);
    EXPECT_NE(second.err.find(pidFile()), std::string::npos) << second.err;
    EXPECT_EQ(testsupport::readFile(pidFile()), std::to_string(daemon)) << "the pid file stays the first's";
    // The failed start must not have disturbed the device either, so the first daemon is asked for
    // an answer again.
    device.injectFile(1000, 4242, 7, OP_OPEN, eicar);
    EXPECT_EQ(device.waitAnswer(7, 20000), "answer 3 7 1");

    kill(daemon, SIGTERM);
    EXPECT_EQ(waitDaemon(daemon), 0);
    EXPECT_FALSE(std::filesystem::exists(pidFile()));
}

TEST_F(MonitorDaemonProgram, BasesThatCannotLoadEndTheDaemonWith50) {
    lyrkit::DeviceStandIn device(file("root"));
    MiddlewareStandIn middleware(file("mw.sock"), file("mw"));
    // The folder exists but is empty, so the fault lies in loading the bases and not in the path.
    std::filesystem::create_directories(file("nobases"));
    writeConfig(file("nobases"));

    EXPECT_EQ(start(SHORT_TIMINGS).status, 0) << "the start command has returned before the bases are loaded";
    // The daemon answers the handshake also when its set-up fails; its pid
    // file may already be gone again.
    ASSERT_TRUE(waitLog("Lyrmonitor daemon is started with pid=")) << log();
    std::smatch match;
    const std::string text = log();
    ASSERT_TRUE(std::regex_search(text, match, std::regex("Lyrmonitor daemon is started with pid=([0-9]+)")));
    // Taken from the middle process's line, because a daemon whose set-up fails may never write
    // the start line that daemonPid() looks for.
    const pid_t daemon = std::stoi(match[1]);
    m_Daemons.push_back(daemon);
    EXPECT_EQ(waitDaemon(daemon), 50) << log();
    bool reported = false;
    // The error handler sends its event through a client of its own, so the frame can arrive on
    // another connection than the daemon's; the first three are searched.
    for (int connection = 1; connection <= 3; ++connection)
        for (const Response& frame : middleware.frames(connection))
            if (frame.name == "monitor_error") {
                reported = true;
                // rfind with position 0 can match only at the start, so a result of 0 means that
                // the text begins with this message.
                EXPECT_EQ(frame.values.at(0).as<std::string>().rfind("Cannot load antivirus bases:", 0), 0u)
                    << frame.values.at(0).as<std::string>();
            }
    EXPECT_TRUE(reported) << log();
    EXPECT_NE(log().find("Cannot load antivirus bases:"), std::string::npos);
    EXPECT_NE(lastLogLine().find("Lyrmonitor is finished"), std::string::npos) << log();
    EXPECT_FALSE(std::filesystem::exists(pidFile()));
}

// A reload with a bad file ends the daemon instead of going on with the old settings.
TEST_F(MonitorDaemonProgram, AConfigurationBrokenBeforeAReloadEndsTheDaemonWith30) {
    lyrkit::DeviceStandIn device(file("root"));
    MiddlewareStandIn middleware(file("mw.sock"), file("mw"));
    writeConfig(bases());
    ASSERT_EQ(start(SHORT_TIMINGS).status, 0);
    ASSERT_TRUE(middleware.waitFor("frame 1 monitor_start", 30000)) << log();
    const pid_t daemon = daemonPid();

    // The new file also lacks the fixture's log path. That does no harm: loading fails before a
    // new log is made, and the error goes to the log of the first pass, which MonitorEntry still
    // holds.
    testsupport::writeFile(file("lyrmonitor.conf"), IniFile().set("monitor.options", "hashtype", "sha1").text());
    kill(daemon, SIGHUP);
    EXPECT_EQ(waitDaemon(daemon), 30) << log();
    EXPECT_NE(log().find("Error reading config: wrong value of parameter hashtype in section [monitor.options]"),
              std::string::npos)
        << log();
    EXPECT_NE(lastLogLine().find("Lyrmonitor is finished"), std::string::npos) << log();
    EXPECT_FALSE(std::filesystem::exists(pidFile()));
    // preparePass() drops the old configuration before it loads the new one, and without a
    // configuration fail() sends nothing to the middleware.
    for (const std::string& event : middleware.events())
        EXPECT_EQ(event.find("monitor_error"), std::string::npos) << "no configuration is current";
}

// A device that refuses its requests cannot be served: the daemon ends with
// the device's own refusal, wherever it runs (under qemu-user too, where the
// request reaches the device only through the test's request bridge).
TEST_F(MonitorDaemonProgram, ADeviceThatRefusesItsRequestsEndsTheDaemonWithItsRefusal) {
    lyrkit::DeviceStandIn device(file("root"), {"--refuse-requests"});
    MiddlewareStandIn middleware(file("mw.sock"), file("mw"));
    writeConfig(bases());
    const auto run = start(SHORT_TIMINGS);
    // The reason is taken from strerror at run time, so the comparison follows the wording of the
    // C library in use.
    const std::string refusal =
        "The monitor device refused the kernel cache size request 0x40044B21: " + std::string(std::strerror(ENOTTY));
    ASSERT_TRUE(waitLog(refusal)) << run.err << log();
    EXPECT_FALSE(device.records("ioctl 1 cmd=40044b21").empty()) << "the device itself refused";
    // A refusal is an answer: the request must fail at once and not by running into the device's
    // time limit.
    EXPECT_TRUE(device.records("timeout").empty());
    // Waits for the device to be closed instead of asking for an exit status; no pid has been read
    // in this test.
    EXPECT_TRUE(waitUntil([&] { return !device.records("release 1 ").empty(); })) << "the device is let go";
}

// The middleware connections the stand-in has accepted and not seen end.
std::set<int> openConnections(MiddlewareStandIn& middleware) {
    std::set<int> open;
    for (const std::string& event : middleware.events()) {
        std::istringstream in(event);
        std::string what;
        int number = 0;
        // Events without a word and a number are passed over. "frame 1 monitor_start" has both,
        // but its word matches neither branch below, so it changes nothing.
        if (!(in >> what >> number)) continue;
        if (what == "accepted")
            open.insert(number);
        else if (what == "eof" || what == "closed" || what == "bad")
            open.erase(number);
    }
    return open;
}

class MonitorRestarts : public MonitorDaemonProgram {
protected:
    // A pass has started on connection `number` and sent a heartbeat there:
    // by then the connection of the pass before has ended.
    void expectOnlyConnection(MiddlewareStandIn& middleware, int number) {
        // The space after the number keeps "frame 1 " from matching a frame of connection 10.
        const std::string frame = "frame " + std::to_string(number) + " ";
        ASSERT_TRUE(middleware.waitFor(frame + "monitor_start", 30000)) << log();
        // The heartbeat comes after the start frame; looking at the connections earlier could
        // still find the one of the pass before.
        ASSERT_TRUE(middleware.waitFor(frame + "monitor_wrk")) << log();
        // Comparing the whole set catches both a connection left open and a missing one.
        EXPECT_EQ(openConnections(middleware), std::set<int>{number}) << log();
    }
};

// Takes the daemon through three passes: the start, a reload by SIGHUP and a restart of its own
// after an input error. Each pass must open the connection with the next number and leave the
// earlier ones closed.
TEST_F(MonitorRestarts, EveryRestartKeepsExactlyOneMiddlewareConnection) {
    lyrkit::DeviceStandIn device(file("root"));
    MiddlewareStandIn middleware(file("mw.sock"), file("mw"));
    writeConfig(bases());
    const std::string eicar = writeEicar();
    ASSERT_EQ(start(SHORT_TIMINGS).status, 0);
    expectOnlyConnection(middleware, 1);
    const pid_t daemon = daemonPid();
    ASSERT_GT(daemon, 0);

    kill(daemon, SIGHUP);
    expectOnlyConnection(middleware, 2);
    EXPECT_TRUE(middleware.waitFor("frame 1 monitor_stop")) << "the first pass said goodbye";

    // A message torn after two header bytes: the daemon restarts on its own.
    device.injectRaw(std::string("\x02\x0e", 2));
    ASSERT_TRUE(waitLog("I/O operation timeout, reloading lyrmonitor")) << log();
    expectOnlyConnection(middleware, 3);
    EXPECT_EQ(count(log(), "Vexadyne Anti-Virus On-Access Scanner"), 3u) << "a new banner";
    // Three start lines with the same pid: the passes ran inside one process.
    EXPECT_EQ(count(log(), "Lyrmonitor is started pid=" + std::to_string(daemon)), 3u) << log();
    device.injectFile(1000, 4242, 9, OP_OPEN, eicar);
    EXPECT_EQ(device.waitAnswer(9, 20000), "answer 3 9 1") << "the restarted daemon answers";
    EXPECT_EQ(device.records("open 1 ").size(), 1u) << "the device stays open across restarts";

    kill(daemon, SIGTERM);
    EXPECT_EQ(waitDaemon(daemon), 0);
    EXPECT_TRUE(middleware.waitFor("eof 3"));
    EXPECT_TRUE(openConnections(middleware).empty());
}

// The engine manager the daemon's last set-up used, from its trace line.
pid_t lastManagerPid(const std::string& text) {
    const std::string mark = "Engine manager pid = ";
    // Searching from the end finds the newest manager, as each set-up adds a line of its own. The
    // digits start right behind the mark, and atoi stops at the first character that is no digit.
    const size_t at = text.rfind(mark);
    return at == std::string::npos ? -1 : pid_t(std::atoi(text.c_str() + at + mark.size()));
}

// With 2 restarts allowed in 600 seconds, the first two deaths are made good and the third ends
// the daemon. The period is far longer than the test should take, so that all three deaths fall
// into it.
TEST_F(MonitorRestarts, ADeadEngineManagerIsReplacedUntilItDiesTooOften) {
    lyrkit::DeviceStandIn device(file("root"));
    MiddlewareStandIn middleware(file("mw.sock"), file("mw"));
    writeConfig(bases(), {{"monitor.options", "managerrestarts", "2"}, {"monitor.options", "managerrestartperiod", "600"}});
    const std::string eicar = writeEicar();
    ASSERT_EQ(start(SHORT_TIMINGS).status, 0);
    ASSERT_TRUE(middleware.waitFor("frame 1 monitor_start", 30000)) << log();
    const pid_t daemon = daemonPid();
    ASSERT_GT(daemon, 0);

    for (int replaced = 1; replaced <= 2; ++replaced) {
        SCOPED_TRACE(replaced);
        // Read anew in each round, since the manager of the round before is dead.
        const pid_t manager = lastManagerPid(log());
        // Guards the kill below: -1, the value for a missing line, would signal nearly every
        // process, 0 the test's own group and 1 the init process.
        ASSERT_GT(manager, 1) << log();
        ASSERT_EQ(kill(manager, SIGKILL), 0);
        ASSERT_TRUE(waitLog("The engine manager pid=" + std::to_string(manager) + " has died, starting a new one"))
            << log();
        // The first pass has written one start line, so after replacement 1 there must be 2 of
        // them, and after replacement 2 there must be 3.
        ASSERT_TRUE(waitLog("Lyrmonitor is started pid=" + std::to_string(daemon), size_t(replaced) + 1)) << log();
        EXPECT_NE(lastManagerPid(log()), manager);
        // Queue numbers 21 and 22: each round waits for an answer that no earlier round can have
        // left behind.
        const uint16_t queue = uint16_t(20 + replaced);
        device.injectFile(1000, 4242, queue, OP_OPEN, eicar);
        EXPECT_EQ(device.waitAnswer(queue, 20000), "answer 3 " + std::to_string(queue) + " 1") << "denied again";
    }

    // The third death goes beyond the two allowed restarts.
    ASSERT_EQ(kill(lastManagerPid(log()), SIGKILL), 0);
    // Its status where it is reaped; gone in any case.
    int status = -1;
    // Accepts either end: the daemon was reaped with a status to read, or no process has its pid
    // any more. Signal 0 sends nothing and only tests whether the process exists; ESRCH means that
    // it does not.
    EXPECT_TRUE(waitUntil([&] {
        int raw = 0;
        if (m_Orphans.ended(daemon, raw)) {
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            return true;
        }
        return kill(daemon, 0) == -1 && errno == ESRCH;
    })) << log();
    // The daemon has ended, and its pid may already belong to another process when TearDown runs.
    m_Daemons.clear();
    // Where only the absence of the process was seen, no status is known and there is nothing to
    // compare.
    if (status != -1) {
        EXPECT_EQ(status, 50) << log();
    }
    EXPECT_NE(log().find("The engine manager died 3 times within 600 seconds, giving up"), std::string::npos) << log();
    size_t deaths = 0;
    for (const std::string& event : middleware.events())
        if (event.find("monitor_error") != std::string::npos) ++deaths;
    EXPECT_GE(deaths, 3u) << "two replacements and the end reported";
    EXPECT_FALSE(std::filesystem::exists(pidFile()));
}

// Holds the daemon inside its set-up by means of a named pipe, so that a signal can be sent at a
// known point instead of by timing. The test waits until the set-up is at the gate, sends the
// signal and then lets it go on.
class MonitorSetUpGate : public MonitorDaemonProgram {
protected:
    void SetUp() override {
        MonitorDaemonProgram::SetUp();
        // The skip in the base's SetUp has returned only from that function, so it has to be
        // noticed here.
        if (IsSkipped()) return;
        ASSERT_EQ(mkfifo(gate().c_str(), 0600), 0);
        // Tells the daemon where the pipe is; the variable reaches it through the environment of
        // the start command.
        m_Options.env.push_back({"LYRMONITOR_SETUP_GATE", gate()});
    }
    std::string gate() const { return file("setup.gate"); }
    // Once a set-up waits at the gate: the gate's write end, else -1.
    int waitAtGate() {
        int fd = -1;
        // Opening a pipe for writing with O_NONBLOCK fails as long as nobody has it open for
        // reading. The first success therefore means that the set-up has reached the gate.
        waitUntil([&] { return (fd = open(gate().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; });
        return fd;
    }
    void release(int fd) {
        // One byte is enough to let the waiting set-up go on. The write end is closed afterwards,
        // and waitAtGate() has to open it again for another pass.
        EXPECT_EQ(write(fd, "g", 1), 1);
        close(fd);
    }
    // The daemon that opened the device.
    pid_t deviceOpener(lyrkit::DeviceStandIn& device) {
        std::smatch match;
        std::string record;
        // The start line does not exist while the set-up is held, so the pid comes from the
        // device's record of its first open.
        waitUntil([&] {
            const auto opens = device.records("open 1 pid=");
            if (!opens.empty()) record = opens.front();
            return !record.empty();
        });
        if (!std::regex_search(record, match, std::regex("pid=([0-9]+)"))) return -1;
        // Listed at once, so that a daemon stuck at the gate is killed by TearDown if the test
        // fails.
        m_Daemons.push_back(std::stoi(match[1]));
        return m_Daemons.back();
    }
    // A stop asked for while the set-up waits at the gate.
    void stopDuringSetUp(pid_t daemon, int gateFd, size_t startLines) {
        // `startLines` is the number expected once this pass has started, so one fewer must be
        // there now: 0 during the first set-up, 1 during that of a reload.
        EXPECT_EQ(count(log(), "Lyrmonitor is started pid="), startLines - 1) << "still setting up";
        ASSERT_EQ(kill(daemon, SIGTERM), 0);
        // The clock starts before the gate opens, so the limit below covers the rest of the set-up
        // as well as the stop.
        const auto released = std::chrono::steady_clock::now();
        release(gateFd);
        EXPECT_EQ(waitDaemon(daemon), 0) << log();
        EXPECT_LT(std::chrono::steady_clock::now() - released, std::chrono::seconds(5)) << "at the next tick";
        const std::string text = log();
        // The signal came before this line was written, yet the line must appear: a stop does not
        // cut the set-up short but is acted on after it.
        EXPECT_EQ(count(text, "Lyrmonitor is started pid=" + std::to_string(daemon)), startLines) << text;
        // Compares the last start line with the finish line, so no further pass may have begun
        // after the end.
        EXPECT_LT(text.rfind("Lyrmonitor is started"), text.find("Lyrmonitor is finished"));
        EXPECT_NE(lastLogLine().find("Lyrmonitor is finished"), std::string::npos) << text;
        EXPECT_FALSE(std::filesystem::exists(pidFile()));
    }
};

TEST_F(MonitorSetUpGate, SigtermDuringTheFirstSetUpActsRightAfterTheStartLine) {
    lyrkit::DeviceStandIn device(file("root"));
    MiddlewareStandIn middleware(file("mw.sock"), file("mw"));
    writeConfig(bases());
    ASSERT_EQ(start(SHORT_TIMINGS).status, 0) << "the start returns before the set-up";
    const pid_t daemon = deviceOpener(device);
    ASSERT_GT(daemon, 0);
    const int gateFd = waitAtGate();
    ASSERT_GE(gateFd, 0) << log();

    stopDuringSetUp(daemon, gateFd, 1);
    EXPECT_EQ(count(log(), "Reloading lyrmonitor"), 0u);
    // Once the stop frame of a connection is there, the start frame must be there too, as the
    // check after this one shows.
    ASSERT_TRUE(middleware.waitFor("frame 1 monitor_stop"));
    EXPECT_TRUE(middleware.waitFor("frame 1 monitor_start")) << "started before it stopped";
}

TEST_F(MonitorSetUpGate, SigtermDuringTheSetUpOfAReloadActsRightAfterItsStartLine) {
    lyrkit::DeviceStandIn device(file("root"));
    MiddlewareStandIn middleware(file("mw.sock"), file("mw"));
    writeConfig(bases());
    ASSERT_EQ(start(SHORT_TIMINGS).status, 0);
    const pid_t daemon = deviceOpener(device);
    ASSERT_GT(daemon, 0);
    int gateFd = waitAtGate();
    ASSERT_GE(gateFd, 0);
    // The first set-up is let through untouched; only the one after the reload is stopped.
    release(gateFd);
    ASSERT_TRUE(middleware.waitFor("frame 1 monitor_start", 30000)) << log();

    kill(daemon, SIGHUP);
    // Each set-up waits at the same pipe, so a second success means that the set-up of the reload
    // has arrived there.
    gateFd = waitAtGate();
    ASSERT_GE(gateFd, 0) << log();
    stopDuringSetUp(daemon, gateFd, 2);
    EXPECT_EQ(count(log(), "Reloading lyrmonitor"), 1u) << "SIGTERM is no reload";
    // The second pass has a connection of its own, so its frames carry the number 2.
    ASSERT_TRUE(middleware.waitFor("frame 2 monitor_stop"));
    EXPECT_TRUE(middleware.waitFor("frame 2 monitor_start"));
}

}  // namespace

namespace {

// Opens the file as uid and gid 1000 in a child: 0 when it opens and reads,
// the errno of the open otherwise.
int openAsUser(const std::string& path, pid_t& child) {
    int status = 0;
    // The pid goes back to the caller through the reference, so that log lines and reports can be
    // matched with this very opener.
    child = fork();
    if (child == 0) {
        // The group is changed first: once the user id is no longer root's, the process may not
        // change its group.
        if (setgid(1000) != 0 || setuid(1000) != 0) _exit(200);
        const int fd = open(path.c_str(), O_RDONLY);
        // An errno fits into the 8 bits of an exit status, so the parent gets the reason of the
        // failed open. 200 and 201 lie above the errno values of Linux and mark the other
        // failures.
        if (fd < 0) _exit(errno);
        char byte;
        // _exit leaves out the exit handlers and buffered output that the child has copied from
        // the test process. Reading a byte shows that the file is usable and not just opened.
        _exit(read(fd, &byte, 1) == 1 ? 0 : 201);
    }
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

TEST_F(MonitorDaemonProgram, RealOpensInTheWatchedTreeAreAnswered) {
    const std::string reason = lyrkit::DeviceStandIn::watchUnavailableReason();
    if (!reason.empty()) GTEST_SKIP() << reason;
    // The user must reach the watched tree inside the test's folder.
    chmod(file("").c_str(), 0711);
    std::filesystem::create_directories(file("watched"));
    lyrkit::DeviceStandIn device(file("root"), {"--watch", file("watched"), "--timeout", "10"});
    MiddlewareStandIn middleware(file("mw.sock"), file("mw"));
    writeConfig(bases());
    // Written while no monitor holds the device: allowed at once.
    const std::string eicar = file("watched/eicar.com"), clean = file("watched/clean.exe");
    testsupport::writeFile(eicar, testsupport::readFile(sample("eicar.com")));
    testsupport::writeFile(clean, testsupport::readFile(sample("curable-clean.exe")));
    chmod(eicar.c_str(), 0644);
    chmod(clean.c_str(), 0644);

    ASSERT_EQ(start(SHORT_TIMINGS).status, 0);
    ASSERT_TRUE(middleware.waitFor("frame 1 monitor_start", 30000)) << log();
    const pid_t daemon = daemonPid();

    pid_t opener = 0;
    // The denial reaches the opener as EPERM from open itself, so the file's contents are never
    // read.
    EXPECT_EQ(openAsUser(eicar, opener), EPERM);
    // The line has to name the pid of the child just forked, so an entry for some other open would
    // not satisfy it.
    ASSERT_TRUE(waitLog("pid=" + std::to_string(opener) + " uid=1000 " + eicar + "\tOPEN\tINFECTED Lyr.Test.EICAR"))
        << log();
    pid_t reader = 0;
    // 0 means that the open succeeded and a byte was read, so the monitor also answers for files
    // it finds nothing in.
    EXPECT_EQ(openAsUser(clean, reader), 0);
    EXPECT_TRUE(device.records("timeout").empty()) << "every open was answered by the monitor";

    ASSERT_TRUE(middleware.waitFor("frame 1 monitor_scan_done"));
    size_t reports = 0;
    for (const Response& frame : middleware.frames(1))
        if (frame.name == "monitor_scan_done") {
            ++reports;
            EXPECT_EQ(frame.values.at(0).member("uid").as<int>(), 1000);
            EXPECT_EQ(frame.values.at(0).member("pid").as<int>(), int(opener));
            EXPECT_EQ(frame.values.at(0).member("file").as<std::string>(), eicar);
        }
    // Two files were opened, but only the infected one is reported to the middleware.
    EXPECT_EQ(reports, 1u);

    kill(daemon, SIGTERM);
    EXPECT_EQ(waitDaemon(daemon), 0);
}

// A daemon killed with SIGKILL runs none of its wrap-up; the kernel closes its device. Opens in
// the watched tree must then go through at once and not wait for an answer that cannot come.
TEST_F(MonitorDaemonProgram, AKilledDaemonLeavesNoOpenerWaiting) {
    const std::string reason = lyrkit::DeviceStandIn::watchUnavailableReason();
    if (!reason.empty()) GTEST_SKIP() << reason;
    chmod(file("").c_str(), 0711);
    std::filesystem::create_directories(file("watched"));
    // The limit of 20 seconds lies well above the 5 allowed below, so an open that waited for it
    // would be noticed.
    lyrkit::DeviceStandIn device(file("root"), {"--watch", file("watched"), "--timeout", "20"});
    MiddlewareStandIn middleware(file("mw.sock"), file("mw"));
    writeConfig(bases());
    const std::string eicar = file("watched/eicar.com");
    testsupport::writeFile(eicar, testsupport::readFile(sample("eicar.com")));
    chmod(eicar.c_str(), 0644);
    ASSERT_EQ(start(SHORT_TIMINGS).status, 0);
    ASSERT_TRUE(middleware.waitFor("frame 1 monitor_start", 30000)) << log();
    const pid_t daemon = daemonPid();

    kill(daemon, SIGKILL);
    // WIFEXITED is false for a process ended by a signal, which waitDaemon() gives as -1.
    EXPECT_EQ(waitDaemon(daemon), -1) << "killed";
    ASSERT_TRUE(waitUntil([&] { return !device.records("release 1 ").empty(); }));
    const auto begun = std::chrono::steady_clock::now();
    pid_t opener = 0;
    EXPECT_EQ(openAsUser(eicar, opener), 0) << "nobody answers: the open is allowed";
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5)) << "without waiting for the time-out";
    // The killed daemon's engine processes end with it: TearDown finds no descendant left.
}

}  // namespace

namespace {

// Before its first pass the daemon removes the private folders of earlier,
// killed daemons from TMP; nothing it needs of the device comes before.
class MonitorLeftovers : public MonitorDaemonProgram {
protected:
    // Spares these tests the skip for machines where the device's requests do not get through,
    // since the removal comes before the first request.
    bool servesTheDevice() const override { return false; }

    std::string tmp(const std::string& name) const { return file("tmp/" + name); }
    static void makeSocket(const std::string& path) {
        // bind creates the socket file and close does not remove it, so it stays behind just as
        // after a killed daemon. The address is zeroed and one byte is left unused by the copy, so
        // the path is always terminated.
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
        close(fd);
    }
    static void makeFolder(const std::string& path, uid_t owner) {
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
        // The folder is made as root and then given away, which only root may do; the tests that
        // use another owner skip otherwise.
        ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
    }
    static bool exists(const std::string& path) {
        struct stat info;
        // lstat looks at the link itself, so a symbolic link counts as present even when its
        // target is gone.
        return lstat(path.c_str(), &info) == 0;
    }
};

TEST_F(MonitorLeftovers, OnlyItsOwnFoldersGoBeforeTheFirstPassEachSaidInTheLog) {
    // Unlike the fixture's other skips, this one is about giving folders to uid 1000.
    if (geteuid() != 0) GTEST_SKIP() << "look-alikes of other users need root to make";
    lyrkit::DeviceStandIn device(file("root"));
    writeConfig(bases());
    // A killed daemon's folder with its actions socket in it.
    const std::string own = tmp("lyrmonitor.Ab3xYz"), socketFile = own + "/mon1f2e0a1b2c";
    makeFolder(own, 0);
    makeSocket(socketFile);
    // Look-alikes: another user's folder, a link to a folder, a folder
    // holding something else, a name of another length, another name.
    const std::string users = tmp("lyrmonitor.Us3rAa"), link = tmp("lyrmonitor.L1nkAa"),
                      holding = tmp("lyrmonitor.H0ldAa"), longer = tmp("lyrmonitor.TooLong"),
                      other = tmp("other.Ab3xYz"), elsewhere = file("elsewhere");
    // The folder and its socket look right except for the owner, so the owner alone must save
    // them.
    makeFolder(users, 1000);
    makeSocket(users + "/mon12345");
    makeFolder(elsewhere, 0);
    makeSocket(elsewhere + "/mon12345");
    // The target is root's and holds a fitting socket: following the link would delete it, and so
    // both the link and the socket behind it are checked below.
    ASSERT_EQ(symlink(elsewhere.c_str(), link.c_str()), 0);
    makeFolder(holding, 0);
    makeSocket(holding + "/mon54321");
    // This file keeps the folder from being removed. The socket beside it still goes, and the
    // failed removal is logged with ENOTEMPTY.
    testsupport::writeFile(holding + "/notes", "keep");
    makeFolder(longer, 0);
    makeFolder(other, 0);

    const auto run = start(PROGRAM);
    EXPECT_EQ(run.status, 0) << run.err;
    // Said before the daemon detaches, so already in the log.
    const std::string text = log();
    EXPECT_EQ(count(text, "removed " + own + ", left by an earlier lyrmonitor"), 1u) << text;
    EXPECT_EQ(count(text, "removed " + socketFile + ", left by an earlier lyrmonitor"), 1u) << text;
    EXPECT_EQ(count(text, "removed " + holding + "/mon54321, left by an earlier lyrmonitor"), 1u) << text;
    EXPECT_EQ(count(text, "could not remove " + holding + ", left by an earlier lyrmonitor: " +
                              std::strerror(ENOTEMPTY)),
              1u)
        << text;
    // Four lines in all: the folder and its socket, the socket in the folder with the extra file,
    // and the failed removal of that folder. A fifth would mean that one of the other look-alikes
    // had been touched.
    EXPECT_EQ(count(text, "left by an earlier lyrmonitor"), 4u) << text;
    EXPECT_FALSE(exists(own));
    for (const std::string& kept : {users + "/mon12345", link, elsewhere + "/mon12345", holding + "/notes", longer, other})
        EXPECT_TRUE(exists(kept)) << kept;

    // The daemon goes on (or, where the device's requests never arrive,
    // ends by itself); either way it is ended here.
    pid_t daemon = -1;
    waitUntil([&] {
        const auto opens = device.records("open 1 pid=");
        // "open 1 pid=" is 11 characters long, so the number begins at offset 11.
        if (!opens.empty()) daemon = pid_t(std::atoi(opens.front().c_str() + 11));
        return daemon > 0;
    });
    if (daemon > 0) {
        m_Daemons.push_back(daemon);
        kill(daemon, SIGTERM);
        // Only the end of the process is asked for, not its status, because the daemon may already
        // have ended with an error of its own.
        EXPECT_TRUE(waitUntil([&] { return testsupport::processEnded(daemon); })) << log();
    }
}

}  // namespace
