// The monitor as a daemon: it detaches with its pid handshake, answers the
// device stand-in, reports to the middleware stand-in, reloads its bases on
// SIGUSR1 once, and ends on SIGTERM with status 0.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include "manager_fixture.h"
#include "middleware_standin.h"
#include "monitor/monitor_console.h"
#include "monitor_pass.h"
#include "module/pidfilelock.h"
#include "standin.h"
#include "testsupport/subreaper.h"
#include "testsupport/processes.h"

namespace {

class MonitorDaemon : public managertest::ManagerProcess {
protected:
    void SetUp() override {
        ManagerProcess::SetUp();
        std::string reason = lyrkit::DeviceStandIn::unavailableReason();
        if (!reason.empty()) GTEST_SKIP() << reason;
        LYRKIT_SKIP_WITHOUT_DEVICE_REQUESTS();
        TESTSUPPORT_SKIP_WITHOUT_SUBREAPER();  // the detached daemon is reaped here
        m_SavedPause = ModuleAdapterTiming::unloadPauseMicroseconds();
        // Set before the daemon is forked, so the child inherits the zero pause.
        ModuleAdapterTiming::unloadPauseMicroseconds() = 0;
    }
    void TearDown() override {
        ModuleAdapterTiming::unloadPauseMicroseconds() = m_SavedPause;
        ManagerProcess::TearDown();
    }
    std::string log() const { return testsupport::readFile(file("report.log")); }
    // Waits until the log holds the text (bounded).
    bool waitLog(const std::string& text, int seconds = 20) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        // The text is looked for before the deadline is tested, so the log is read at least once.
        while (log().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    size_t count(const std::string& text) const {
        std::string all = log();
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }
    unsigned m_SavedPause = 0;
};

std::string link(const std::string& path) {
    // readlink() adds no terminating zero, so the length it returns sets the string's end; a
    // failure gives an empty string.
    char target[4096] = {0};
    ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, size_t(n)) : std::string();
}

// Follows one daemon from start to exit. The steps depend on each other: the pid found in the log
// is the target of the later checks and signals.
TEST_F(MonitorDaemon, DetachesAnswersReloadsOnceAndStops) {
    lyrkit::DeviceStandIn device(file("root"));
    MiddlewareStandIn middleware(file("mw.sock"), file("mw"));
    std::string eicar = file("eicar.com");
    testsupport::writeFile(eicar, testsupport::readFile(sample("eicar.com")));

    testsupport::Children children;
    // Level 9 lets trace() write; the handshake line awaited below is logged at that level.
    pid_t foreground = children.start([&] {
        return runMonitorPass<Monitor_console>(
            MonitorPassSettings{bases(), file("root/lyrmonitor.pid"), file("mw.sock"), file("report.log"), 9});
    });
    // This status comes from _exit(0) in daemonize(), not from the value the lambda returns.
    EXPECT_EQ(children.wait(foreground), 0) << "the foreground process returns at once";
    // The foreground process exits without waiting for the daemon, so the start event is what
    // shows that the daemon is up.
    ASSERT_TRUE(middleware.waitFor("frame 1 monitor_start", 20000)) << log();
    std::smatch match;
    std::string text = log();
    ASSERT_TRUE(std::regex_search(text, match, std::regex("Lyrmonitor is started pid=([0-9]+), ")));
    pid_t daemon = std::stoi(match[1]);
    // The middle process writes its line once it has the handshake, maybe later.
    EXPECT_TRUE(waitLog("Lyrmonitor daemon is started with pid=" + std::to_string(daemon))) << log();
    EXPECT_NE(text.find("the latest update"), std::string::npos);
    EXPECT_NE(text.find(", \t\t\tusing standard bases set"), std::string::npos);
    for (int fd = 0; fd < 3; ++fd)
        EXPECT_EQ(link("/proc/" + std::to_string(daemon) + "/fd/" + std::to_string(fd)), "/dev/null") << fd;
    EXPECT_EQ(link("/proc/" + std::to_string(daemon) + "/cwd"), "/");

    // The ids come back in the results: 1000 and 4242 as uid and pid in the log line, 1 as the
    // queue id whose answer is awaited.
    device.injectFile(1000, 4242, 1, OP_OPEN, eicar);
    EXPECT_EQ(device.waitAnswer(1, 20000), "answer 3 1 1");
    EXPECT_TRUE(waitLog("pid=4242 uid=1000 " + eicar + "\tOPEN\tINFECTED Lyr.Test.EICAR")) << log();

    // A scan in progress keeps the first reload pending while the second
    // signal comes.
    device.injectFile(1000, 4244, 2, OP_OPEN, slowSample(2));
    EXPECT_TRUE(waitLog("AV scanning of file=")) << log();
    kill(daemon, SIGUSR1);
    // The second signal must wait for this line. Sent sooner, it could merge with the first in the
    // same pending slot and prove nothing about repeated requests.
    EXPECT_TRUE(waitLog("Reloading of antivirus databases has been started")) << log();
    kill(daemon, SIGUSR1);
    EXPECT_NE(device.waitAnswer(2, 30000), "timeout");
    EXPECT_TRUE(waitLog("Antiviral bases were reloaded")) << log();
    // Counted after the reload has finished, when a second start line would have had time to
    // appear.
    EXPECT_EQ(count("Reloading of antivirus databases has been started"), 1u);

    kill(daemon, SIGTERM);
    EXPECT_TRUE(middleware.waitFor("frame 1 monitor_stop", 10000));
    int status = -1;
    // The daemon is no direct child. waitpid() can collect it because a subreaper adopts orphaned
    // descendants.
    ASSERT_EQ(waitpid(daemon, &status, 0), daemon);
    // Status 0 also shows that SIGTERM left the reload flag false, as runMonitorPass() would
    // return 3 otherwise.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(count("Reloading lyrmonitor"), 0u);
}

}  // namespace
