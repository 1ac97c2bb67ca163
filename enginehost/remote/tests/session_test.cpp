#include <poll.h>

#include <chrono>
#include <vector>

#include "enginehost/remote/scan_session.h"
#include "remote_fixture.h"

namespace {

using EngineClient::ScanResult;

const ScanSessionSettings SETTINGS{2, 1, 2, 8192};

// Connection 1 of every server is the pool's probe, which only says QUIT.
std::string serverScript(const std::string& sessions) {
    // The probe takes connection 1 and each later connection gets the greeting and then the given
    // steps. For one pool that found the server up, accepted() is therefore 1 plus the sessions
    // opened there.
    return std::string("connection 1\n") + greeting() + "line\nsend 200 bye\\r\\n\nconnection *\n" + greeting() + sessions;
}
const char* const ANSWERS_CLEAN = "line\nsend 220 clean\\r\\n\nline\nsend 220 clean\\r\\n\nline\nsend 220 clean\\r\\n\n";
// The command is read and no reply follows, so the session stays busy and the next scan has to
// open another one. That turns accepted() into a count of scans placed on a server.
const char* const NEVER_ANSWERS = "line\n";

// Holds copies, since the tests look at path and result after the callback has returned.
struct Delivery {
    std::string path;
    int32_t id;
    ScanResult result;
    int32_t status;
};

// Keeps the records just as the pool hands them over, so a test can check the raw event bits
// before any translation.
class RecordingPoll : public LyrPoll {
public:
    void addFd(const pollfd& record) override { records.push_back(record); }
    std::vector<pollfd> records;
};

class SessionTest : public RemoteTest {
protected:
    SessionTest() {
        // The clock is shared by all sessions and the function captures this fixture, so the
        // destructor has to take it out again before the fixture is gone.
        ScanSession::setClock([this] { return clock; });
    }
    ~SessionTest() override { ScanSession::setClock(nullptr); }

    std::unique_ptr<ScanSession> pool(const std::vector<ScanServer>& servers) {
        auto session = std::make_unique<ScanSession>(servers, SETTINGS);
        session->setResultCallback([this](const char* path, int32_t id, ScanResult* result, int32_t status) {
            deliveries.push_back(Delivery{path, id, *result, status});
        });
        return session;
    }

    // Drives the pool as a poll loop does until `count` results arrived.
    void runUntil(ScanSession& session, size_t count) {
        // Real time, not the test's clock, which stands still unless a test moves it; a lost
        // result thus fails after ten seconds instead of hanging.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (deliveries.size() < count && std::chrono::steady_clock::now() < deadline) {
            RecordingPoll sink;
            session.registerFds(&sink);
            // The pool registers POLLRDNORM or a write event; they are turned into the plain
            // POLLIN and POLLOUT before the real poll.
            for (auto& r : sink.records) r.events = short(r.events == POLLRDNORM ? POLLIN : POLLOUT);
            ::poll(sink.records.data(), sink.records.size(), 100);
            session.poll();
        }
        ASSERT_EQ(deliveries.size(), count);
    }

    time_t clock = 1000;
    std::vector<Delivery> deliveries;
};

TEST_F(SessionTest, ScanLinesOfThePool) {
    ScanDaemonStandIn& daemon = unixDaemon(serverScript(ANSWERS_CLEAN));
    const std::string path = file("doc.txt", "x");
    auto session = pool({{socketPath("d"), 0}});
    ScanResult result;
    // A value other than clean, so the check below proves that the scan wrote the status.
    result.status = 7;
    session->scanSync(path.c_str(), result, 0);
    EXPECT_EQ(result.status, EngineClient::STATUS_CLEAN);
    // Against the line for flags 0, these flags turn m and q into M and Q and add an l at the end
    // of the letters.
    session->scanSync(path.c_str(), result, 0x2 | 0x40 | 0x4 | 0x1 | 0x400000);
    // The idle session keeps connection 2 open; only destroying the pool ends it, so this has to
    // come before the wait for "done 2".
    session.reset();
    ASSERT_TRUE(daemon.waitFor("done 2"));
    EXPECT_EQ(daemon.accepted(), 2) << "the idle session is reused";
    EXPECT_EQ(daemon.record(1), "QUIT\r\n");
    EXPECT_EQ(daemon.record(2), "SCAN xmqprstuwabcdefghi " + path + "\r\nSCAN xMQprstuwabcdefghil " + path + "\r\n");
}

TEST_F(SessionTest, NewSessionsGoToTheLeastLoadedThenTheHighestPriority) {
    const std::string path = file("f", "x");
    ScanDaemonStandIn& a = unixDaemon(serverScript(NEVER_ANSWERS), "a");
    auto session = pool({{socketPath("a"), 0}, {socketPath("b"), 0}});
    session->connect();
    session->scanAsync(path.c_str(), 1, 0);
    session->scanAsync(path.c_str(), 2, 0);
    // One probe and two sessions. Nothing listens at b yet, so both scans go to a.
    EXPECT_EQ(a.accepted(), 3);

    // The second server comes up; at the next refresh it takes the new session.
    ScanDaemonStandIn& b = unixDaemon(serverScript(NEVER_ANSWERS), "b");
    // The refresh probes b, which then takes the session because it has none while a has two: b is
    // at 1 + 1 = 2. As a stays at 3, a server already known to be up is not probed again.
    clock += ScanSession::REFRESH_SECONDS;
    session->scanAsync(path.c_str(), 3, 0);
    EXPECT_EQ(b.accepted(), 2);
    EXPECT_EQ(a.accepted(), 3);

    // Equal counts: the higher priority wins.
    auto ranked = pool({{socketPath("a"), 1}, {socketPath("b"), 5}});
    // The new pool probes both servers, giving a 4 and b 3, and its one session brings b to 4.
    ranked->scanAsync(path.c_str(), 4, 0);
    EXPECT_EQ(b.accepted(), 4);
    EXPECT_EQ(a.accepted(), 4);
}

TEST_F(SessionTest, DownAndFullServers) {
    const std::string path = file("f", "x");
    // The first server is down: the second is used.
    ScanDaemonStandIn& b = unixDaemon(serverScript(NEVER_ANSWERS), "b");
    // The higher priority of the absent server does not help it: a server that cannot be reached
    // is passed over.
    auto session = pool({{socketPath("absent"), 9}, {socketPath("b"), 0}});
    session->scanAsync(path.c_str(), 1, 0);
    EXPECT_EQ(b.accepted(), 2);

    // A server that answers 401 is full until the next refresh.
    ScanDaemonStandIn& a = unixDaemon(std::string("connection 1\n") + greeting() +
                                          "line\nsend 200 bye\\r\\n\nconnection 2\nsend 401 full\\r\\n\nconnection *\n" +
                                          greeting() + NEVER_ANSWERS,
                                      "a");
    auto pooled = pool({{socketPath("a"), 0}, {socketPath("b"), 0}});
    pooled->scanAsync(path.c_str(), 1, 0);
    // Connection 1 was the probe and connection 2 got the 401, after which the same call went on
    // to b: its 2 earlier connections, a probe and this session make 4.
    EXPECT_EQ(a.accepted(), 2);
    EXPECT_EQ(b.accepted(), 4);
    pooled->scanAsync(path.c_str(), 2, 0);
    EXPECT_EQ(a.accepted(), 2) << "a full server is not tried again before the refresh";
    EXPECT_EQ(b.accepted(), 5);
    clock += ScanSession::REFRESH_SECONDS;
    pooled->scanAsync(path.c_str(), 3, 0);
    // One connection more than before: after the refresh a is tried again, and with no session of
    // its own it is preferred to b, which has two.
    EXPECT_EQ(a.accepted(), 3);

    // No usable server at all.
    auto none = pool({{socketPath("absent"), 0}});
    // An unreachable server does not stop the pool from being built; the error comes with the
    // first scan. An empty server list is refused by the constructor itself.
    try {
        none->scanAsync(path.c_str(), 1, 0);
        FAIL();
    } catch (const LyrEngineError& e) {
        EXPECT_EQ(e.code, 15);
        EXPECT_EQ(e.text, "there are no free servers");
    }
    try {
        ScanSession empty({});
        FAIL();
    } catch (const LyrEngineError& e) {
        EXPECT_EQ(e.code, 13);
    }
}

TEST_F(SessionTest, RefreshProbesAtMostEveryTenSeconds) {
    auto session = pool({{socketPath("late"), 0}});
    session->connect();
    ScanDaemonStandIn& late = unixDaemon(serverScript(NEVER_ANSWERS), "late");
    // One second short of the interval counted from the first connect, so the server, though up by
    // now, is not probed. The next second completes the interval and brings exactly one
    // connection, the probe.
    clock += ScanSession::REFRESH_SECONDS - 1;
    session->connect();
    EXPECT_EQ(late.accepted(), 0);
    clock += 1;
    session->connect();
    EXPECT_EQ(late.accepted(), 1);
}

TEST_F(SessionTest, CancelPollAndDescriptors) {
    ScanDaemonStandIn& daemon = unixDaemon(serverScript(NEVER_ANSWERS));
    auto session = pool({{socketPath("d"), 0}});
    // With no scan under way there is nothing to serve and the answer is 0.
    EXPECT_EQ(session->poll(), 0);
    const std::string path = file("f", "x");
    session->scanAsync(path.c_str(), 7, 0);

    RecordingPoll sink;
    session->registerFds(&sink);
    ASSERT_EQ(sink.records.size(), 1u);
    // Starting a scan sends nothing yet: 0x100 is POLLWRNORM on Linux. The poll below sends the
    // command, after which the session asks for 0x40, POLLRDNORM.
    EXPECT_EQ(sink.records[0].events, 0x100) << "the command is still to be sent";
    fd_set readSet, writeSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    int maxFd = -1;
    session->collectFds(&maxFd, &readSet, &writeSet);
    EXPECT_EQ(maxFd, sink.records[0].fd);
    EXPECT_TRUE(FD_ISSET(maxFd, &writeSet));

    EXPECT_EQ(session->poll(), 1);
    sink.records.clear();
    session->registerFds(&sink);
    ASSERT_EQ(sink.records.size(), 1u);
    EXPECT_EQ(sink.records[0].events, 0x40) << "now waiting for the reply";

    // An unknown id changes nothing and calls nobody. A known one is delivered within the cancel
    // call itself, with status 1, and its id is then unknown too.
    EXPECT_FALSE(session->cancel(99));
    EXPECT_TRUE(deliveries.empty());
    EXPECT_TRUE(session->cancel(7));
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].id, 7);
    EXPECT_EQ(deliveries[0].status, 1);
    EXPECT_EQ(deliveries[0].path, path);
    EXPECT_TRUE(daemon.waitFor("done 2")) << "the cancelled session is closed";
    EXPECT_FALSE(session->cancel(7));
    EXPECT_EQ(session->poll(), 0);

    // A pool without a result callback refuses to poll, even with no scan started.
    ScanSession silent({{socketPath("d"), 0}}, SETTINGS);
    try {
        silent.poll();
        FAIL();
    } catch (const LyrEngineError& e) {
        EXPECT_EQ(e.code, 12);
    }
}

TEST_F(SessionTest, VerdictsReachTheResultFunction) {
    const std::string cured = file("cured.exe", "infected");
    // All three scans start before the first poll, so each has a connection of its own, 2 to 4 in
    // order of id. A hyphen after the code means more lines follow and a blank marks the last one.
    // "312-5" announces five bytes, "clean", and the 221 line follows them directly.
    unixDaemon(std::string("connection 1\n") + greeting() + "line\nsend 200 bye\\r\\n\n" +
               "connection 2\n" + greeting() + "line\nsend 322-W32.A\\r\\n327-Heur.B\\r\\n230 found\\r\\n\n" +
               "connection 3\n" + greeting() + "line\nsend 230-partial\\r\\n\nclose\n" +
               "connection 4\n" + greeting() + "line\nsend 323-W32.C\\r\\n312-5 cured\\r\\nclean221 cured\\r\\n\n");
    auto session = pool({{socketPath("d"), 0}});
    session->scanAsync(file("a", "x").c_str(), 1, 0);
    session->scanAsync(file("b", "x").c_str(), 2, 0);
    session->scanAsync(cured.c_str(), 3, 0);
    runUntil(*session, 3);
    // Results may arrive in any order, so they are sorted by id before being checked by index.
    std::sort(deliveries.begin(), deliveries.end(), [](const Delivery& l, const Delivery& r) { return l.id < r.id; });
    EXPECT_EQ(deliveries[0].result.status, EngineClient::STATUS_INFECTED);
    EXPECT_EQ(deliveries[0].result.viruses, std::vector<std::string>{"W32.A\n"});
    EXPECT_EQ(deliveries[0].result.warnings, std::vector<std::string>{"Heur.B\n"});
    EXPECT_EQ(deliveries[0].result.archive, 0);
    EXPECT_EQ(deliveries[1].result.status, EngineClient::STATUS_ERROR) << "a reply cut short is not clean";
    EXPECT_EQ(deliveries[2].result.status, EngineClient::STATUS_CURED);
    EXPECT_EQ(deliveries[2].result.cured, std::vector<std::string>{"W32.C\n"});
    EXPECT_EQ(testsupport::readFile(cured), "clean");
    // This status tells how the scan ended for the pool, not the verdict: it is 0 even for the
    // broken reply.
    for (const auto& d : deliveries) EXPECT_EQ(d.status, 0);
}

TEST_F(SessionTest, EmptyFileOverTcpIsCleanWithoutExchange) {
    ScanDaemonStandIn& daemon = tcpDaemon(serverScript(NEVER_ANSWERS));
    auto session = pool({{tcpAddress(daemon), 0}});
    session->scanAsync(file("empty", "").c_str(), 5, 0);
    runUntil(*session, 1);
    EXPECT_EQ(deliveries[0].id, 5);
    EXPECT_EQ(deliveries[0].result.status, EngineClient::STATUS_CLEAN);
    ScanResult result;
    result.status = 3;
    session->scanSync(file("empty2", "").c_str(), result, 0);
    EXPECT_EQ(result.status, EngineClient::STATUS_CLEAN);
    session.reset();
    ASSERT_TRUE(daemon.waitFor("done 2"));
    // The connection was opened, yet not a byte was sent on it for either file.
    EXPECT_EQ(daemon.record(2), "");
}

TEST_F(SessionTest, SynchronousScanWaitsWithinTheLimits) {
    unixDaemon(serverScript(NEVER_ANSWERS));
    auto session = pool({{socketPath("d"), 0}});
    ScanResult result;
    const auto start = std::chrono::steady_clock::now();
    try {
        session->scanSync(file("f", "x").c_str(), result, 0);
        FAIL();
    } catch (const LyrEngineError& e) {
        EXPECT_EQ(e.code, 11);
    }
    // The three extra seconds are slack for a slow machine; the scan has to give up by itself with
    // code 11.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(SETTINGS.firstLimit + 3));
}

TEST(ScanSessionConvert, ClassesBecomeStatuses) {
    // Indexed by class: 0 to 3 stay as they are, 4 to 9 move up by one, and 10 becomes 4.
    const int32_t expected[] = {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 4};
    for (int32_t cls = 0; cls <= 10; ++cls) {
        DaemonScanResult record;
        record.resultClass = cls;
        EXPECT_EQ(ScanSession::convert(record, REMOTE_OK).status, expected[cls]) << cls;
    }
    DaemonScanResult record;
    // One past the last known class falls back to 0.
    record.resultClass = 11;
    EXPECT_EQ(ScanSession::convert(record, REMOTE_OK).status, 0);
    record.resultClass = CLASS_CLEAN;
    // A failed exchange outweighs the class, so a clean record with a read error must not count as
    // clean. The cure error below keeps its own status although the code is not REMOTE_OK.
    EXPECT_EQ(ScanSession::convert(record, REMOTE_READ_FAILED).status, EngineClient::STATUS_ERROR);
    record.resultClass = CLASS_CURE_IO_ERROR;
    EXPECT_EQ(ScanSession::convert(record, REMOTE_CURED_WRITE).status, EngineClient::STATUS_CURE_IO_ERROR);
    char text[] = "x";
    record.texts[NOTICE_VIRUS] = text;
    EXPECT_TRUE(ScanSession::convert(record, REMOTE_OK).viruses.empty());
}

}  // namespace
