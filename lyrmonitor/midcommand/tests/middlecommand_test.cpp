// The monitor's middleware client inside a real poll loop, against the
// stand-in middleware on a socket in the test's folder.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "middleware_standin.h"
#include "midcommand/middlecommand.h"
#include "net/clock.h"
#include "net/manager.h"
#include "testsupport/tempdir.h"

namespace {

// The system clock with every wait cut to 20 ms, so a loop pass never
// blocks a test. With advance, a wait that finds nothing moves the clock on
// by the whole time-out, so time-outs run out without sleeping.
class StepClock : public Net::Clock {
public:
    int now() override { return int(::time(nullptr)) + m_Offset; }
    int poll(pollfd* fds, nfds_t count, int timeoutMs) override {
        // An endless wait (negative) or one above 20 ms becomes 20 ms; shorter waits stay as they
        // are.
        const int rc = ::poll(fds, count, timeoutMs < 0 || timeoutMs > 20 ? 20 : timeoutMs);
        // Adds the time-out asked for, not the 20 ms spent: a wait of 2000 ms moves the clock on
        // by 2 s. Below 1000 ms the division gives 0 and the clock stays.
        if (rc == 0 && advance && timeoutMs > 0) m_Offset += timeoutMs / 1000;
        return rc;
    }
    bool advance = false;

private:
    int m_Offset = 0;
};

// Expected bytes come from the same toFrame() the client uses, so the tests check which frames
// arrive and in what order, not how they are encoded.
std::string frameOf(const Response& message) {
    std::string frame;
    message.toFrame(frame);
    return frame;
}

Response event(const std::string& name) { return Response(Response::KIND_EVENT, name); }

// An event whose frame is exactly size bytes.
Response eventOfFrameSize(const std::string& name, size_t size) {
    Response probe = event(name);
    probe.values.push_back(ipc::Value(std::string("x")));
    // The one-character probe measures what the frame adds around the value. If the probe's frame
    // were 41 bytes, the overhead would be 40 and a 100-byte frame would need 60 characters. The
    // size asked for must not be below the overhead, or the unsigned subtraction wraps.
    const size_t overhead = frameOf(probe).size() - 1;
    Response message = event(name);
    message.values.push_back(ipc::Value(std::string(size - overhead, 'x')));
    return message;
}

const std::string kConnect = frameOf(event("monitor_connect"));

class MiddleCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Clock = boost::make_shared<StepClock>();
        m_SavedClock = Net::setClock(m_Clock);
        Net::updateTime();
        // The time-out is one value for the whole process, so a test that shortens it would affect
        // later tests if it were not put back.
        m_SavedTimeout = MiddleCommandLimits::writeTimeoutSeconds();
        m_Config = new MonitorConfig(LyrConfig::STORAGE_INI, "unused", true);
        m_Config->middlewareaddress = socketPath();
        // A client keeps the log it was built with, so the log comes first. Tests that open
        // another log also build another client.
        openLog(11);
        m_Manager = boost::make_shared<Net::Manager>();
        m_Client = boost::make_shared<MiddleCommand>(m_Manager, m_Config, m_Log);
    }
    void TearDown() override {
        // The client goes before the loop, so its destructor can still take the connection out of
        // a living manager.
        m_Client.reset();
        m_Manager.reset();
        m_StandIn.reset();
        Net::setClock(m_SavedClock);
        Net::updateTime();
        MiddleCommandLimits::writeTimeoutSeconds() = m_SavedTimeout;
    }

    std::string socketPath() const { return m_Dir.file("mw.sock"); }
    std::string logPath() const { return m_Dir.file("report.log"); }
    std::string logText() const { return testsupport::readFile(logPath()); }
    size_t count(const std::string& text) const {
        const std::string log = logText();
        size_t n = 0;
        // The search restarts one character further on, so overlapping hits count too: "aa" is
        // found twice in "aaa".
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }

    void openLog(uint32_t level, const char* target = nullptr) {
        m_Log = new LyrLog("lyrmonitor", target != nullptr ? target : logPath().c_str(), LOG_DAEMON);
        m_Log->setDefaultFormats();
        m_Log->setLevel(level);
    }

    // A socket file that nobody listens on: every connect is refused.
    void staleSocket() {
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socketPath().c_str());
        // bind() creates the socket file, and closing the descriptor does not remove it, so the
        // client finds a path with no listener behind it.
        ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(s);
    }

    void startStandIn() { startStandIn(MiddlewareStandIn::Options()); }
    void startStandIn(const MiddlewareStandIn::Options& options) {
        m_StandIn = std::make_unique<MiddlewareStandIn>(socketPath(), m_Dir.file("standin"), options);
    }

    // Runs loop passes until done() holds; false after 10 s.
    bool pump(const std::function<bool()>& done) {
        // Real time, not the StepClock, so a test that advances the clock does not use up its own
        // deadline.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The condition is tested before each pass, so one that already holds runs no pass at all.
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            m_Manager->run(true);
        }
        return true;
    }
    bool pumpUntilEvent(const std::string& wanted) {
        // The wait is kept short because the client moves on only when the loop runs between two
        // waits.
        return pump([&] { return m_StandIn->waitFor(wanted, 20); });
    }

    testsupport::TempDir m_Dir;
    boost::shared_ptr<StepClock> m_Clock;
    boost::shared_ptr<Net::Clock> m_SavedClock;
    int m_SavedTimeout = 0;
    SmartPtr<MonitorConfig> m_Config;
    SmartPtr<LyrLog> m_Log;
    boost::shared_ptr<Net::Manager> m_Manager;
    boost::shared_ptr<MiddleCommand> m_Client;
    std::unique_ptr<MiddlewareStandIn> m_StandIn;
};

TEST_F(MiddleCommandTest, FramesQueuedWhileRefusedFollowTheConnectFrameInOrder) {
    staleSocket();
    const Response first = event("monitor_start"), second = event("monitor_wrk"), third = event("monitor_stop");
    // The refusal is reported inside send(), without a loop pass, which is why the state can be
    // checked right after it.
    m_Client->send(first);
    EXPECT_FALSE(m_Client->isConnecting());  // refused at once: idle, queue kept
    m_Client->send(second);
    // Each of the two sends made its own attempt, because the first failure released the
    // connector.
    EXPECT_EQ(count("Cannot connect to: " + socketPath() + " :"), 2u);
    EXPECT_EQ(count("Add command into the queue: "), 1u);  // none for the first frame
    EXPECT_EQ(m_Client->queuedBytes(), int(frameOf(first).size() + frameOf(second).size()));

    startStandIn();
    m_Client->send(third);
    ASSERT_TRUE(pumpUntilEvent("frame 1 monitor_stop"));
    // The third frame joins the queue before the connect starts, so it follows the two older ones
    // instead of overtaking them.
    EXPECT_EQ(m_StandIn->raw(1), kConnect + frameOf(first) + frameOf(second) + frameOf(third));
    EXPECT_EQ(m_Client->queuedBytes(), 0);

    // Connected: one frame, nothing added.
    Response more = event("monitor_scan_done");
    more.values.push_back(ipc::Value(7));
    m_Client->send(more);
    ASSERT_TRUE(pumpUntilEvent("frame 1 monitor_scan_done"));
    EXPECT_EQ(m_StandIn->raw(1), kConnect + frameOf(first) + frameOf(second) + frameOf(third) + frameOf(more));
    // The trace of each written buffer ends with a newline that never reached the wire.
    const std::string trace = "PROCESS pid = " + std::to_string(getpid()) + " Command has been sent to middleware : ";
    EXPECT_NE(logText().find(trace + frameOf(more) + "\n"), std::string::npos);
    // The three queued frames were written as one buffer, so they share a single trace line.
    EXPECT_NE(logText().find(trace + frameOf(first) + frameOf(second) + frameOf(third) + "\n"), std::string::npos);
}

TEST_F(MiddleCommandTest, TheQueueIsBoundedBeforeTheNextFrameIsAppended) {
    staleSocket();
    const Response small = event("monitor_wrk");
    const size_t smallSize = frameOf(small).size();

    // Exactly at the bound: kept, and the next frame appended.
    m_Client->send(eventOfFrameSize("monitor_error", MiddleCommandLimits::QUEUE_BYTES));
    EXPECT_EQ(m_Client->queuedBytes(), MiddleCommandLimits::QUEUE_BYTES);
    m_Client->send(small);
    // The limit is tested before the append, so the queue may end up one frame above it.
    EXPECT_EQ(m_Client->queuedBytes(), int(MiddleCommandLimits::QUEUE_BYTES + smallSize));
    EXPECT_EQ(count("Truncate the middleware command buffer"), 0u);

    // One byte over: emptied first; the connection carries the one frame.
    m_Client = boost::make_shared<MiddleCommand>(m_Manager, m_Config, m_Log);
    // A new client stores its first frame whatever its size; the excess is noticed only by the
    // next send().
    m_Client->send(eventOfFrameSize("monitor_error", MiddleCommandLimits::QUEUE_BYTES + 1));
    ::unlink(socketPath().c_str());
    startStandIn();
    m_Client->send(small);
    // The emptying happens inside send(), so it can be counted before the loop runs.
    EXPECT_EQ(count("Truncate the middleware command buffer"), 1u);
    ASSERT_TRUE(pumpUntilEvent("frame 1 monitor_wrk"));
    EXPECT_EQ(m_StandIn->raw(1), kConnect + frameOf(small));
}

TEST_F(MiddleCommandTest, ASecondSendWhileConnectingOnlyQueues) {
    // A listener whose backlog is full: the connect cannot complete at once.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socketPath().c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    std::vector<int> fillers;
    // The fillers take up the listener's backlog. They are non-blocking, so a connect() that finds
    // it full returns instead of hanging the test.
    for (int i = 0; i < 4; ++i) {
        const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        fillers.push_back(s);
        ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    m_Client->send(event("monitor_start"));
    ASSERT_TRUE(m_Client->isConnecting());
    m_Client->send(event("monitor_wrk"));
    // The second send() finds the connector still set and returns after queuing, so a single
    // attempt is logged.
    EXPECT_EQ(count("Schedule connect to " + socketPath()), 1u);
    EXPECT_TRUE(m_Client->isConnecting());

    // The connect cannot succeed: the client is idle again with both frames.
    ASSERT_TRUE(pump([&] { return !m_Client->isConnecting(); }));
    // isConnecting() also turns false on success, so this check is what shows that the attempt
    // failed.
    EXPECT_FALSE(m_Client->isConnected());
    EXPECT_EQ(m_Client->queuedBytes(), int(frameOf(event("monitor_start")).size() + frameOf(event("monitor_wrk")).size()));
    EXPECT_EQ(count("Cannot connect to: " + socketPath() + " :"), 1u);
    for (int s : fillers) ::close(s);
    ::close(listener);

    // The next send retries.
    ::unlink(socketPath().c_str());
    startStandIn();
    m_Client->send(event("monitor_stop"));
    ASSERT_TRUE(pumpUntilEvent("frame 1 monitor_stop"));
    // Both frames survived the failed attempt and go out ahead of the one that triggered the
    // retry.
    EXPECT_EQ(m_StandIn->raw(1), kConnect + frameOf(event("monitor_start")) + frameOf(event("monitor_wrk")) +
                                     frameOf(event("monitor_stop")));
}

TEST_F(MiddleCommandTest, AClosedConnectionIsDroppedAndTheNextBeginsAgain) {
    MiddlewareStandIn::Options options;
    options.script = "monitor_connect#1 close\n";
    startStandIn(options);
    m_Client->send(event("monitor_start"));
    // The close must have happened before the next send, or that frame could still be delivered.
    ASSERT_TRUE(pumpUntilEvent("closed 1"));
    // The first write after the close fails; its frame is lost.
    Response lost = event("monitor_scan_done");
    m_Client->send(lost);
    // The client learns of the failure only while the loop runs, which then drops the connection.
    ASSERT_TRUE(pump([&] { return !m_Client->isConnected(); }));
    EXPECT_EQ(count("Middleware error : "), 1u);

    m_Client->send(event("monitor_stop"));
    ASSERT_TRUE(pumpUntilEvent("frame 2 monitor_stop"));
    // The second connection carries the connect frame and the new message: frames handed to the
    // dropped connection are not sent again.
    EXPECT_EQ(m_StandIn->raw(2), kConnect + frameOf(event("monitor_stop")));
}

TEST_F(MiddleCommandTest, ReleasingTheClientClosesItsConnection) {
    startStandIn();
    m_Client->send(event("monitor_start"));
    ASSERT_TRUE(pumpUntilEvent("frame 1 monitor_start"));
    m_Client.reset();
    // No loop pass follows the release, so the destructor itself must have closed the socket.
    EXPECT_TRUE(m_StandIn->waitFor("eof 1"));
}

TEST_F(MiddleCommandTest, AMiddlewareThatStopsReadingLosesTheConnectionAndShutdownEnds) {
    // Set before the first send, because the time-out is handed to the socket when it is created.
    MiddleCommandLimits::writeTimeoutSeconds() = 2;
    // Lets the 2 s run out through the loop's own waits, without sleeping.
    m_Clock->advance = true;
    MiddlewareStandIn::Options options;
    options.noRead = true;
    startStandIn(options);
    // More than any socket buffer holds.
    const Response big = eventOfFrameSize("monitor_scan_done", 1 << 20);
    for (int i = 0; i < 8; ++i) m_Client->send(big);
    // No loop pass has run yet, so the connect finished inside the first send(). The other seven
    // frames went straight to the handler, where the queue's limit does not apply.
    ASSERT_TRUE(m_Client->isConnected());
    m_Manager->shutdown();
    m_Manager->run();  // ends once the stalled connection has been dropped
    EXPECT_FALSE(m_Client->isConnected());
    // The stalled write ends in onWriteTimeout(), which logs one error and drops the connection.
    EXPECT_EQ(count("Middleware error : "), 1u);
}

TEST_F(MiddleCommandTest, SendSyncWritesBothFramesAndCloses) {
    startStandIn();
    // An empty poller and a client on the stack are enough here, since sendSync() uses neither the
    // loop nor shared_from_this().
    MiddleCommand once(Net::PollerWeak(), m_Config, m_Log);
    Response error = event("monitor_error");
    error.values.push_back(ipc::Value(std::string("Cannot load antivirus bases:")));
    once.sendSync(error);
    // The end of the stream shows that sendSync() closed its socket, although the client object is
    // still alive.
    ASSERT_TRUE(m_StandIn->waitFor("eof 1"));
    EXPECT_EQ(m_StandIn->raw(1), kConnect + frameOf(error));
    EXPECT_EQ(count("Connect to " + socketPath()), 1u);
}

TEST_F(MiddleCommandTest, SendSyncWithNothingListeningOrNoAddressSendsNothing) {
    // Connect failures are written at level 1, so they still appear at level 3.
    openLog(3);
    MiddleCommand once(Net::PollerWeak(), m_Config, m_Log);
    once.sendSync(event("monitor_error"));
    EXPECT_EQ(count("Cannot connect to: " + socketPath() + " :"), 1u);

    // The line about the missing address is written at level 11 and would not show at level 3.
    openLog(11);
    m_Config->middlewareaddress = "";
    MiddleCommand none(Net::PollerWeak(), m_Config, m_Log);
    none.sendSync(event("monitor_error"));
    auto asyncNone = boost::make_shared<MiddleCommand>(m_Manager, m_Config, m_Log);
    asyncNone->send(event("monitor_start"));
    // One line comes from each sender, the blocking one and the queuing one.
    EXPECT_EQ(count("PROCESS pid = " + std::to_string(getpid()) + " no middleware configured, cannot connect"), 2u);
    // With no address the message is dropped before it reaches the queue.
    EXPECT_EQ(asyncNone->queuedBytes(), 0);
    EXPECT_FALSE(asyncNone->isConnecting());
}

TEST_F(MiddleCommandTest, AnAddressThatDoesNotFitIsRefusedByBothSenders) {
    // On Linux the path field has 108 bytes, so 108 is the shortest length that leaves no room for
    // the terminator; 200 is well beyond it.
    for (const size_t length : {size_t(108), size_t(200)}) {
        std::string address = m_Dir.path().string() + "/";
        // Pads the path to exactly the wanted length. The test folder's path must be shorter than
        // that, or the unsigned subtraction wraps.
        address += std::string(length - address.size(), 'm');
        m_Config->middlewareaddress = address;
        const std::string line = "Cannot connect to: " + address + " :connect(): " + std::strerror(ENAMETOOLONG);
        const size_t before = count(line);
        MiddleCommand once(Net::PollerWeak(), m_Config, m_Log);
        once.sendSync(event("monitor_error"));
        auto async = boost::make_shared<MiddleCommand>(m_Manager, m_Config, m_Log);
        async->send(event("monitor_start"));
        // sendSync() and send() each log the refusal once.
        EXPECT_EQ(count(line), before + 2) << length;
        EXPECT_FALSE(async->isConnecting());
        // The queuing sender keeps its frame although no connect was started, so a later send()
        // can try again.
        EXPECT_GT(async->queuedBytes(), 0);
    }
}

TEST_F(MiddleCommandTest, AtLevelThreeOnlyTransportFailuresAreLogged) {
    openLog(3);
    // The client from SetUp() still holds the level 11 log, so a new one is needed to take up
    // level 3.
    m_Client = boost::make_shared<MiddleCommand>(m_Manager, m_Config, m_Log);
    staleSocket();
    m_Client->send(event("monitor_start"));
    m_Client->send(event("monitor_wrk"));
    ::unlink(socketPath().c_str());
    startStandIn();
    m_Client->send(event("monitor_stop"));
    ASSERT_TRUE(pumpUntilEvent("frame 1 monitor_stop"));
    // The client's lines that begin this way are written at level 9 or above, so level 3 leaves
    // them out.
    EXPECT_EQ(logText().find("PROCESS pid"), std::string::npos);
    EXPECT_EQ(count("Cannot connect to: "), 2u);
    std::istringstream lines(logText());
    size_t total = 0;
    for (std::string line; std::getline(lines, line);) ++total;
    // The two refusals are the whole log: the successful third send adds no line.
    EXPECT_EQ(total, 2u);
}

// What would reach the system log.
std::vector<std::string> g_Syslog;
void recordOpen(const char*, int, int) {}
void recordSyslog(int, const char* message) { g_Syslog.push_back(message); }
void recordClose() {}

TEST_F(MiddleCommandTest, TheRawTraceNeverGoesToSyslog) {
    const LyrLogSyslogCalls saved = lyrLogSyslogCalls();
    // The recorders go in before the log is opened and come out after both of its holders have
    // released it, so this log's calls stay in the test.
    lyrLogSyslogCalls() = LyrLogSyslogCalls{recordOpen, recordSyslog, recordClose};
    g_Syslog.clear();
    openLog(11, "syslog");
    m_Client = boost::make_shared<MiddleCommand>(m_Manager, m_Config, m_Log);
    startStandIn();
    m_Client->send(event("monitor_start"));
    ASSERT_TRUE(pumpUntilEvent("frame 1 monitor_start"));
    // The client also holds the log, so it must go before m_Log is released.
    m_Client.reset();
    m_Log = SmartPtr<LyrLog>();
    lyrLogSyslogCalls() = saved;
    // Without this check the test would also pass if nothing had been recorded. The connection
    // line, written through the normal route, shows that the recorders were in use.
    bool sawConnectionLine = false;
    for (const auto& message : g_Syslog) {
        EXPECT_EQ(message.find("Command has been sent to middleware"), std::string::npos) << message;
        if (message.find("Connection to ") != std::string::npos) sawConnectionLine = true;
    }
    EXPECT_TRUE(sawConnectionLine);
}

}  // namespace
