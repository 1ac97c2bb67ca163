// A whole run of the monitor in a forked process: the device stand-in
// injects requests, the recording middleware stand-in takes the events, and
// the engine manager, scan server and actions server run over the kit's bases.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "manager_fixture.h"
#include "middleware_standin.h"
#include "monitor/monitor.h"
#include "monitor_pass.h"
#include "module/pidfilelock.h"
#include "standin.h"
#include "testsupport/processes.h"

namespace {

// With daemonize emptied the monitor stays in the process the test forked, so the pid from
// children.start is the right one for the signals and for the final wait.
class ConsoleLessMonitor : public Monitor {
public:
    using Monitor::Monitor;
    void daemonize() override {}
};

// current() can be null while no monitor stands, and the signal is then dropped. The cast relies
// on the current callbacks object being a Monitor, as it is in the passes run here.
void onTerm(int) {
    if (MonitorCallbacks* monitor = MonitorCallbacks::current()) static_cast<Monitor*>(monitor)->stop();
}

// Asks the running monitor for a reload without ending it; as in onTerm, a signal without a
// current monitor does nothing.
void onReload(int) {
    if (MonitorCallbacks* monitor = MonitorCallbacks::current()) static_cast<Monitor*>(monitor)->reloadBases();
}

class MonitorRun : public managertest::ManagerProcess {
protected:
    void SetUp() override {
        ManagerProcess::SetUp();
        std::string reason = lyrkit::DeviceStandIn::unavailableReason();
        if (!reason.empty()) GTEST_SKIP() << reason;
        LYRKIT_SKIP_WITHOUT_DEVICE_REQUESTS();
        m_SavedWait = PidFileLock::waitSeconds();
        // The shorter waits are set before a test forks, so that the child inherits them. TearDown
        // puts the old values back for the tests that follow in this process.
        PidFileLock::waitSeconds() = 1;
        m_SavedPause = ModuleAdapterTiming::unloadPauseMicroseconds();
        ModuleAdapterTiming::unloadPauseMicroseconds() = 0;
    }
    void TearDown() override {
        PidFileLock::waitSeconds() = m_SavedWait;
        ModuleAdapterTiming::unloadPauseMicroseconds() = m_SavedPause;
        ManagerProcess::TearDown();
    }
    // These starting values matter when SetUp skips before it has saved anything: TearDown runs
    // even then and writes them back.
    int m_SavedWait = 10;
    unsigned m_SavedPause = 0;
};

TEST_F(MonitorRun, InjectedRequestsAreAnsweredAndReported) {
    lyrkit::DeviceStandIn device(file("root"));
    MiddlewareStandIn middleware(file("mw.sock"), file("mw"));
    std::string eicar = file("eicar.com"), clean = file("clean.exe");
    testsupport::writeFile(eicar, testsupport::readFile(sample("eicar.com")));
    testsupport::writeFile(clean, testsupport::readFile(sample("curable-clean.exe")));

    testsupport::Children children;
    pid_t daemon = children.start([&] {
        // The handler is installed in the child before the pass begins, so the test process keeps
        // its own reaction to the signal.
        signal(SIGTERM, onTerm);
        return runMonitorPass<ConsoleLessMonitor>(
            MonitorPassSettings{bases(), file("root/lyrmonitor.pid"), file("mw.sock"), file("report.log"), 4});
    });
    // Requests are injected after the start has been reported, and a failed wait prints the
    // monitor's log to show how far it came.
    ASSERT_TRUE(middleware.waitFor("frame 1 monitor_start", 20000)) << testsupport::readFile(file("report.log"));
    device.injectFile(1000, 4242, 1, OP_OPEN, eicar);
    device.injectFile(1000, 4243, 2, OP_OPEN, clean);
    // The numbers are type, id and value: type 3 for request 1 with value 1, infected. The clean
    // file's request 2 ends in 0.
    EXPECT_EQ(device.waitAnswer(1, 20000), "answer 3 1 1");
    EXPECT_EQ(device.waitAnswer(2, 20000), "answer 3 2 0");
    ASSERT_TRUE(middleware.waitFor("frame 1 monitor_scan_done"));
    // One heartbeat has to be seen before the signal; the check further down then shows that none
    // follows the stop.
    EXPECT_TRUE(middleware.waitFor("frame 1 monitor_wrk"));
    kill(daemon, SIGTERM);
    EXPECT_TRUE(middleware.waitFor("frame 1 monitor_stop"));
    EXPECT_EQ(children.wait(daemon), 0);

    std::vector<std::string> names;
    for (const Response& r : middleware.frames(1)) names.push_back(r.name);
    // This must stop the test on failure, because the lines below read the first two names without
    // looking at the size.
    ASSERT_GE(names.size(), 4u);
    EXPECT_EQ(names.front(), "monitor_connect");
    EXPECT_EQ(names[1], "monitor_start");
    EXPECT_EQ(names.back(), "monitor_stop") << "no heartbeat after the stop";
    size_t reports = 0;
    for (const Response& r : middleware.frames(1))
        if (r.name == "monitor_scan_done") {
            ++reports;
            EXPECT_EQ(r.values.at(0).member("pid").as<int>(), 4242);
            EXPECT_EQ(r.values.at(0).member("file").as<std::string>(), eicar);
        }
    EXPECT_EQ(reports, 1u) << "the clean file sends nothing";
}

TEST_F(MonitorRun, ABasesReloadMakesTheModuleForgetWhatItAllowed) {
    lyrkit::DeviceStandIn device(file("root"));
    MiddlewareStandIn middleware(file("mw.sock"), file("mw"));
    testsupport::Children children;
    pid_t daemon = children.start([&] {
        signal(SIGTERM, onTerm);
        signal(SIGUSR1, onReload);
        return runMonitorPass<ConsoleLessMonitor>(
            MonitorPassSettings{bases(), file("root/lyrmonitor.pid"), file("mw.sock"), file("report.log"), 4});
    });
    ASSERT_TRUE(middleware.waitFor("frame 1 monitor_start", 20000)) << testsupport::readFile(file("report.log"));
    // This text picks out the device record of setting the cache size. The start leaves one such
    // record and a finished reload adds the second.
    const std::string cacheSize = "ioctl 1 cmd=40044b21";
    EXPECT_EQ(device.records(cacheSize).size(), 1u);
    kill(daemon, SIGUSR1);
    bool forgotten = false;
    // Up to 400 looks with pauses of 50 ms give the reload about 20 seconds, and the loop ends as
    // soon as the second record appears.
    for (int i = 0; i < 400 && !forgotten; ++i) {
        forgotten = device.records(cacheSize).size() == 2;
        if (!forgotten) usleep(50000);
    }
    EXPECT_TRUE(forgotten) << "the cache size is set again once the new bases are in";
    kill(daemon, SIGTERM);
    EXPECT_TRUE(middleware.waitFor("frame 1 monitor_stop"));
    EXPECT_EQ(children.wait(daemon), 0);
}

}  // namespace
