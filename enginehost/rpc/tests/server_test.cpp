// Forked servers on real sockets and pipes in a private folder: start
// report, workers and process groups, stopping, inherited descriptors and
// the peer check.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <csignal>
#include <string>
#include <vector>

#include "rpc.h"
#include "rpc_test_support.h"
#include "testsupport/program.h"
#include "testsupport/tempdir.h"

namespace {

using rpctest::INTERFACE;

// One full round trip. Failures come back as texts in angle brackets, so a plain comparison in the
// test fails and also shows which half went wrong. A null string from the reader reads as empty.
std::string echo(RpcConnection* c, const std::string& text, pid_t* worker = nullptr) {
    if (!rpctest::sendRequest(c, "Echo", {text}, worker)) return "<no ack>";
    RpcReadBuffer reader{};
    if (rpctest::readReply(c, "Echo", &reader) != RPC_OK) return "<no reply>";
    char* back = nullptr;
    RPC_UnmarshalOps(c)->readString(&reader, &back);
    std::string result = back ? back : "";
    RPC_Free(back);
    RPC_Free(reader.data);
    return result;
}

// Each test starts and stops its own servers, and the fixture keeps no instance. What it does
// share is process-wide: the registered interface and the limits, which a forked server takes over
// as they stand at the fork.
class RpcServer : public ::testing::Test {
protected:
    void SetUp() override {
        rpctest::becomeSubreaper();
        RPC_InitTransports();
        // Limits must be set before a server starts; a test that needs others sets them before its
        // own start.
        RPC_SetStopLimit(5);
        ASSERT_EQ(RPC_RegisterServer(INTERFACE, rpctest::testDispatch), RPC_OK);
        m_Path = m_Dir.file("server.sock");
    }
    void TearDown() override {
        RPC_Unregister(INTERFACE);
        // Some tests shorten the limits, and these outlive the fixture object, so each one returns
        // to its default for the next test.
        RPC_SetStopLimit(RPC_DEFAULT_STOP_LIMIT);
        RPC_SetWorkerLimit(RPC_DEFAULT_WORKER_LIMIT);
        RPC_SetIdleLimit(RPC_DEFAULT_IDLE_LIMIT);
        RPC_SetRequestLimit(RPC_DEFAULT_REQUEST_LIMIT);
    }
    // Returns a value, so it can use only EXPECT checks; gtest's ASSERT macros need a void
    // function.
    RpcInstance* startSocketServer(int mode, RpcServerHook hook = rpctest::stopHandlerHook) {
        RpcInstance* instance = nullptr;
        EXPECT_EQ(RPC_NewInstance(&instance), RPC_OK);
        EXPECT_EQ(RPC_BindInstance(instance, RPC_TRANSPORT_UNIX, 0, m_Path.c_str()), RPC_OK);
        EXPECT_EQ(RPC_RunServer(instance, INTERFACE, mode, hook), RPC_OK);
        // The number is later negated for kill. A group of 1 would become -1, which addresses
        // every process, and 0 would address the caller's own group.
        EXPECT_GT(instance->serverGroup, 1);
        return instance;
    }
    // Stops the server; every process of its group is gone and the socket
    // file is left to this starter, which removes it.
    void stopAndRemove(RpcInstance* instance) {
        // Copied first, because the instance is not read again once RPC_StopServer has had it.
        pid_t group = instance->serverGroup;
        RPC_StopServer(instance);
        EXPECT_TRUE(rpctest::waitGroupGone(group));
        EXPECT_EQ(unlink(m_Path.c_str()), 0);
    }

    testsupport::TempDir m_Dir;
    std::string m_Path;
};

TEST_F(RpcServer, AClientConnectsAsSoonAsRunServerReturns) {
    for (int mode : {0, 1}) {
        RpcInstance* instance = startSocketServer(mode);
        // There is deliberately no retry: the socket must already be listening when RPC_RunServer
        // returns.
        RpcConnection* c = rpctest::connectUnix(m_Path);
        ASSERT_NE(c, nullptr) << "mode " << mode;
        EXPECT_EQ(echo(c, "hello"), "hello") << "mode " << mode;
        EXPECT_EQ(echo(c, ""), "") << "mode " << mode;
        rpctest::closeConnection(c);
        stopAndRemove(instance);
    }
}

TEST_F(RpcServer, ModeOneServesEachClientFromItsOwnWorkerInOneGroup) {
    RpcInstance* instance = startSocketServer(1);
    pid_t leader = instance->serverGroup;
    RpcConnection* a = rpctest::connectUnix(m_Path);
    RpcConnection* b = rpctest::connectUnix(m_Path);
    ASSERT_TRUE(a && b);
    // The worker pids come from the acknowledgements, in which the serving process names itself.
    pid_t workerA = 0, workerB = 0;
    EXPECT_EQ(echo(a, "first", &workerA), "first");
    EXPECT_EQ(echo(b, "second", &workerB), "second");
    EXPECT_EQ(echo(a, "again", nullptr), "again");  // the same worker keeps its client
    EXPECT_NE(workerA, workerB);
    EXPECT_NE(workerA, leader);
    EXPECT_NE(workerB, leader);
    // The workers stay in the group numbered after the first server process although that process
    // ends. Stopping by group therefore still reaches them.
    EXPECT_EQ(getpgid(workerA), leader);
    EXPECT_EQ(getpgid(workerB), leader);
    EXPECT_TRUE(rpctest::waitEnded(leader)) << "the server process hands over to the acceptor";
    // Both clients are still connected, so the stop has to end workers in the middle of a
    // conversation.
    stopAndRemove(instance);
    rpctest::closeConnection(a);
    rpctest::closeConnection(b);
}

// A client that sends several requests in one piece (one of them larger than
// a single read takes) gets an acknowledgement and a reply for each, in turn,
// from the same worker.
TEST_F(RpcServer, AWorkerServesRequestsThatArriveTogetherInTurn) {
    RpcInstance* instance = startSocketServer(1);
    RpcConnection* c = rpctest::connectUnix(m_Path);
    ASSERT_NE(c, nullptr);
    const std::vector<std::string> texts = {"one", std::string(9000, 'x'), "", "three"};
    std::string bytes;
    for (const std::string& text : texts) {
        // The length counts the terminating zero: "one" is announced as 4 bytes, the empty text as
        // 1 and the long one as 9001. The four payloads add up to 9012 bytes.
        RpcMessageHeader h{1, static_cast<uint32_t>(text.size() + 1), 0, RPC_NameId(INTERFACE), RPC_NameId("Echo")};
        bytes += std::string(reinterpret_cast<const char*>(&h), sizeof h) + text + std::string(1, '\0');
    }
    // All requests go out before any answer is read, so the worker may find the end of one and the
    // start of the next in a single read.
    ASSERT_EQ(RPC_WriteFull(c, bytes.data(), bytes.size()), RPC_OK);
    pid_t first = 0;
    for (const std::string& text : texts) {
        RpcMessageHeader ack{};
        ASSERT_TRUE(rpctest::waitReadable(c->readFd)) << "no acknowledgement for " << text.substr(0, 10);
        ASSERT_EQ(RPC_ReadFull(c, &ack, sizeof ack), RPC_OK);
        EXPECT_EQ(ack.length, 0u);
        EXPECT_GT(static_cast<pid_t>(ack.pid), 1);
        // The first acknowledgement sets the pid that the later ones must repeat.
        if (first == 0) first = static_cast<pid_t>(ack.pid);
        EXPECT_EQ(static_cast<pid_t>(ack.pid), first);
        RpcReadBuffer reader{};
        ASSERT_EQ(rpctest::readReply(c, "Echo", &reader), RPC_OK);
        char* back = nullptr;
        RPC_UnmarshalOps(c)->readString(&reader, &back);
        EXPECT_EQ(std::string(back ? back : ""), text);
        RPC_Free(back);
        RPC_Free(reader.data);
    }
    // A further round trip shows that no stray bytes are left on the stream and that the worker
    // still waits for requests.
    EXPECT_EQ(echo(c, "after"), "after");
    rpctest::closeConnection(c);
    stopAndRemove(instance);
}

TEST_F(RpcServer, AGroupThatIgnoresTheStopSignalIsKilledAfterTheLimit) {
    // Replaces the 5 s from SetUp, so that each of the two forced stops takes about one second.
    RPC_SetStopLimit(1);
    for (int mode : {0, 1}) {
        RpcInstance* instance = startSocketServer(mode, rpctest::ignoreStopHook);
        RpcConnection* c = rpctest::connectUnix(m_Path);
        EXPECT_EQ(echo(c, "x"), "x");
        auto start = std::chrono::steady_clock::now();
        stopAndRemove(instance);
        // The lower bound shows that the group was given its time before the kill. It lies at 900
        // ms, a little under the limit of 1 s, to allow for timer tolerance.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900)) << "mode " << mode;
        rpctest::closeConnection(c);
    }
}

// A starter that is no subreaper: the acceptor and the workers of a mode 1
// server are not its children, and the stop still ends them, killing those
// that ignore the stop signal at the limit.
TEST_F(RpcServer, EachStopEndsTheWholeGroupWithoutASubreaper) {
    // The starter's exit code tells the outcome: 0 for a group that is gone, 1 for a survivor, 2
    // for a server that did not start or could not be reported, 3 for a failed echo.
    RPC_SetStopLimit(1);
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        const pid_t starter = fork();  // the subreaper mark is not inherited
        // The starter leaves through _exit on each path, so it never runs the parent's fixture
        // teardown or removes the shared temporary folder.
        if (starter == 0) {
            RpcInstance* instance = nullptr;
            if (RPC_NewInstance(&instance) != RPC_OK ||
                RPC_BindInstance(instance, RPC_TRANSPORT_UNIX, 0, m_Path.c_str()) != RPC_OK ||
                RPC_RunServer(instance, INTERFACE, mode, rpctest::ignoreStopHook) != RPC_OK)
                _exit(2);
            const pid_t group = instance->serverGroup;
            // Sent before the stop, so that the parent can still clean up the group if the starter
            // fails later on.
            if (write(report[1], &group, sizeof group) != sizeof group) _exit(2);
            RpcConnection* c = rpctest::connectUnix(m_Path);
            if (c == nullptr || echo(c, "x") != "x") _exit(3);
            RPC_StopServer(instance);
            // Looks once, without waiting: the processes must have ended by the time
            // RPC_StopServer returns.
            _exit(rpctest::groupHasLiveProcess(group) ? 1 : 0);
        }
        // Without this the parent would hold a write end itself, and its read could not see the
        // end if the starter died before reporting.
        close(report[1]);
        pid_t group = 0;
        const bool reported = read(report[0], &group, sizeof group) == ssize_t(sizeof group);
        close(report[0]);
        EXPECT_EQ(testsupport::reapWithin(starter, 30000), 0) << "no process of the group outlived the stop";
        // Guards the kill below, since a group of 0 or 1 would turn it on this process's own group
        // or on every process.
        ASSERT_TRUE(reported && group > 1);
        // Normally nobody is left. After a failure this ends the survivors, which pass to this
        // process as subreaper when the starter exits and can then be reaped.
        kill(-group, SIGKILL);
        EXPECT_TRUE(rpctest::waitGroupGone(group));
        unlink(m_Path.c_str());
    }
}

// The live processes of a server group.
size_t liveInGroup(pid_t group) {
    size_t live = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = pid_t(std::stol(name));
        // A process that ended since the listing gives -1 here and matches no group.
        if (getpgid(pid) != group) continue;
        const std::string stat = testsupport::readFile("/proc/" + name + "/stat");
        const size_t close = stat.rfind(')');
        // The state letter stands two places after the last ')': in "7 (a b) S 1" the parenthesis
        // is at 6 and the S at 8. Zombies are left out, so a server process that has ended but is
        // not yet reaped does not count.
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z') ++live;
    }
    return live;
}

// True once the peer closed the connection within the bound.
bool closedByPeer(int fd, int milliseconds) {
    if (!rpctest::waitReadable(fd, milliseconds)) return false;
    char byte;
    // Only an end of file counts as closed; a byte of data gives false, and so does a read error.
    return read(fd, &byte, 1) == 0;
}

// Mode 1 runs at most the worker limit at once (later clients wait in the
// listen queue), lets a client go that stays silent for the idle limit or
// stalls in a request for the request limit, and a worker whose client has
// gone ends.
TEST_F(RpcServer, ModeOneBoundsItsWorkersAndLetsSilentStalledAndGoneClientsGo) {
    // In each case one limit is 1 s and the other 30 s, so only the limit under test can let the
    // clients go in time.
    struct Case {
        const char* what;
        unsigned idle, request;
        bool stall;
    } cases[] = {{"silent", 1, 30, false}, {"stalled", 30, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RPC_SetWorkerLimit(2);
        RPC_SetIdleLimit(c.idle);
        RPC_SetRequestLimit(c.request);
        RpcInstance* instance = startSocketServer(1);
        const pid_t group = instance->serverGroup;
        std::vector<RpcConnection*> clients;
        // All five connects succeed although only two workers may run, because the kernel
        // completes a connect as soon as it is in the listen queue.
        for (int i = 0; i < 5; ++i) clients.push_back(rpctest::connectUnix(m_Path));
        for (RpcConnection* client : clients) {
            ASSERT_NE(client, nullptr);
            if (c.stall) {
                // Six bytes are less than a message header, so the worker has started on a request
                // that never becomes complete.
                ASSERT_EQ(write(client->writeFd, "\x01\0\0\0\0\0", 6), 6);
            }
        }
        // Also needed for the count below: while the first server process is still alive, it would
        // be a fourth member of the group.
        EXPECT_TRUE(rpctest::waitEnded(group)) << "the server process hands over to the acceptor";
        size_t most = 0;
        // Takes 20 samples 50 ms apart, about a second, and keeps the highest count.
        for (int i = 0; i < 20; ++i) {
            most = std::max(most, liveInGroup(group));
            usleep(50000);
        }
        EXPECT_LE(most, 3u) << "the acceptor and two workers at most";
        // With two workers and a limit of 1 s the five clients leave in three rounds, roughly 3 s
        // in all, so 20 s leaves ample room.
        for (RpcConnection* client : clients)
            EXPECT_TRUE(closedByPeer(client->readFd, 20000)) << "let go after the limit, in turn";
        for (RpcConnection* client : clients) rpctest::closeConnection(client);

        // With an idle limit of 1 s the workers would end even if their clients stayed, which
        // would prove nothing. The part below therefore runs only in the case with 30 s.
        if (c.idle < 10) {
            stopAndRemove(instance);
            continue;
        }
        // Clients that go away end their workers.
        std::vector<RpcConnection*> leaving;
        for (int i = 0; i < 2; ++i) {
            leaving.push_back(rpctest::connectUnix(m_Path));
            EXPECT_EQ(echo(leaving.back(), "here"), "here");
        }
        // The acceptor and one worker for each of the two clients, which are connected but idle.
        EXPECT_EQ(liveInGroup(group), 3u);
        for (RpcConnection* client : leaving) rpctest::closeConnection(client);
        bool ended = false;
        // Waits at most 200 times 50 ms, or 10 s. That is well below the idle limit of 30 s, so
        // the workers can only have ended because their clients left.
        for (int i = 0; i < 200 && !ended; ++i) {
            ended = liveInGroup(group) == 1;
            if (!ended) usleep(50000);
        }
        EXPECT_TRUE(ended) << "only the acceptor is left";
        stopAndRemove(instance);
    }
}

TEST_F(RpcServer, APipeServerServesItsForkedClient) {
    RpcInstance* instance = nullptr;
    ASSERT_EQ(RPC_NewInstance(&instance), RPC_OK);
    ASSERT_EQ(RPC_BindInstance(instance, RPC_TRANSPORT_PIPE, 1, nullptr), RPC_OK);
    ASSERT_EQ(RPC_RunServer(instance, INTERFACE, 0, rpctest::stopHandlerHook), RPC_OK);
    // The pipes have no name to connect to, so the client must be forked from the process that
    // holds them.
    pid_t client = fork();
    ASSERT_NE(client, -1);
    if (client == 0) {
        RpcConnection* c = instance->endpoints->connections->connection;
        bool ok = RPC_PipeTransport()->connect(c) == RPC_OK && echo(c, "through pipes") == "through pipes" &&
                  echo(c, "twice") == "twice";
        _exit(ok ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(client, &status, 0), client);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    pid_t group = instance->serverGroup;
    // stopAndRemove does not fit here, because a pipe server leaves no socket file to unlink.
    RPC_StopServer(instance);
    EXPECT_TRUE(rpctest::waitGroupGone(group));
}

TEST_F(RpcServer, RequestsForAnotherInterfaceOrAnUnknownMethod) {
    RpcInstance* instance = startSocketServer(1);
    // Another interface: the connection is closed without an answer.
    RpcConnection* other = rpctest::connectUnix(m_Path);
    RpcBuffer* empty = RPC_NewBuffer();
    ASSERT_EQ(RPC_SendMessage(other, RPC_NameId("not_this_one"), RPC_NameId("Echo"), empty), RPC_OK);
    RPC_FreeBuffer(empty);
    ASSERT_TRUE(rpctest::waitReadable(other->readFd));
    char byte;
    // 0 means end of file: not even an acknowledgement was sent before the close.
    EXPECT_EQ(read(other->readFd, &byte, 1), 0);
    rpctest::closeConnection(other);

    // An unknown method: acknowledged by the worker, never answered.
    RpcConnection* c = rpctest::connectUnix(m_Path);
    pid_t worker = 0;
    ASSERT_TRUE(rpctest::sendRequest(c, "NoSuchMethod", {}, &worker));
    EXPECT_EQ(getpgid(worker), instance->serverGroup);
    // 200 ms of silence after the acknowledgement is taken as no reply.
    EXPECT_FALSE(rpctest::waitReadable(c->readFd, 200));
    pid_t again = 0;
    EXPECT_EQ(echo(c, "next", &again), "next");
    // The same pid shows that the unknown method cost neither the connection nor its worker.
    EXPECT_EQ(again, worker);
    rpctest::closeConnection(c);
    stopAndRemove(instance);
}

TEST_F(RpcServer, ModeZeroServesOneRequestAtATime) {
    std::string fifo = m_Dir.file("gate");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    RpcInstance* instance = startSocketServer(0);
    RpcConnection* a = rpctest::connectUnix(m_Path);
    RpcConnection* b = rpctest::connectUnix(m_Path);
    pid_t ackA = 0, ackB = 0;
    // Returns once the acknowledgement is in. The server then waits in the open of the fifo until
    // the gate is opened below.
    ASSERT_TRUE(rpctest::sendRequest(a, "Block", {fifo}, &ackA));
    EXPECT_EQ(ackA, instance->serverGroup);  // the server process itself serves
    RpcBuffer* request = RPC_NewBuffer();
    // Sent without sendRequest, which would wait for an acknowledgement that cannot come while the
    // server is held.
    ASSERT_EQ(RPC_SendMessage(b, RPC_NameId(INTERFACE), RPC_NameId("Pid"), request), RPC_OK);
    RPC_FreeBuffer(request);
    EXPECT_FALSE(rpctest::waitReadable(b->readFd, 200)) << "b is not even acknowledged while a runs";
    // Opening for writing blocks in turn until the server has the fifo open for reading, so the
    // byte cannot be written too early.
    int gate = open(fifo.c_str(), O_WRONLY);  // meets the server's reader
    ASSERT_GE(gate, 0);
    ASSERT_EQ(write(gate, "g", 1), 1);
    close(gate);
    RpcReadBuffer reader{};
    EXPECT_EQ(rpctest::readReply(a, "Block", &reader), RPC_OK);
    ASSERT_TRUE(rpctest::waitReadable(b->readFd));
    RpcMessageHeader ack;
    ASSERT_EQ(RPC_ReadFull(b, &ack, sizeof ack), RPC_OK);
    ackB = static_cast<pid_t>(ack.pid);
    // In mode 0 both clients are answered by one and the same process.
    EXPECT_EQ(ackB, ackA);
    EXPECT_EQ(rpctest::readReply(b, "Pid", &reader), RPC_OK);
    RPC_Free(reader.data);
    rpctest::closeConnection(a);
    rpctest::closeConnection(b);
    stopAndRemove(instance);
}

TEST_F(RpcServer, AServerKeepsOnlyItsOwnDescriptors) {
    // The file, the socket pair and the pipes of a second instance are all open before the server
    // is forked, so it inherits each of them.
    int file = open(m_Dir.file("inherited").c_str(), O_CREAT | O_WRONLY, 0600);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    RpcInstance* foreign = nullptr;
    ASSERT_EQ(RPC_NewInstance(&foreign), RPC_OK);
    ASSERT_EQ(RPC_BindInstance(foreign, RPC_TRANSPORT_PIPE, 2, nullptr), RPC_OK);

    // Mode 0 matters: there serverGroup is also the pid of the process that goes on serving, so
    // its descriptors can be looked up by that number.
    RpcInstance* instance = startSocketServer(0);
    // The report comes just before the server closes what it inherited.
    std::vector<std::pair<int, std::string>> held;
    // While it closes and reopens, the count passes through other values:
    // wait for the settled set.
    auto settled = [&] {
        // The four are 0, 1 and 2 on /dev/null and the listening socket. The size is checked first
        // because the loop indexes the list.
        if (held.size() != 4) return false;
        for (int fd = 0; fd <= 2; ++fd)
            if (held[fd].first != fd || held[fd].second != "/dev/null") return false;
        return true;
    };
    // Up to 2000 looks 5 ms apart, about 10 s; if the set never settles, the checks below report
    // what was held.
    for (int i = 0; i < 2000; ++i) {
        held = rpctest::openDescriptors(instance->serverGroup);
        if (settled()) break;
        usleep(5000);
    }
    ASSERT_EQ(held.size(), 4u);
    for (int fd = 0; fd <= 2; ++fd) {
        EXPECT_EQ(held[fd].first, fd);
        EXPECT_EQ(held[fd].second, "/dev/null");
    }
    EXPECT_EQ(held[3].second.rfind("socket:", 0), 0u) << held[3].second;
    stopAndRemove(instance);
    RPC_DestroyInstance(foreign, 1);
    close(file);
    close(pair[0]);
    close(pair[1]);
}

TEST_F(RpcServer, OnlyPeersOfTheSameUserAreServed) {
    // Only root may take on another user's id, which the forked client has to do.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    passwd* nobody = getpwnam("nobody");
    uid_t uid = nobody ? nobody->pw_uid : 65534;
    gid_t gid = nobody ? nobody->pw_gid : 65534;
    for (int mode : {0, 1}) {
        RpcInstance* instance = startSocketServer(mode);
        struct stat st {};
        ASSERT_EQ(stat(m_Path.c_str(), &st), 0);
        // Checked before the chmod below, as this is the mode that the server itself gave the
        // socket.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        // Open the way for the test only, so the refusal is the server's own.
        chmod(m_Dir.path().c_str(), 0755);
        chmod(m_Path.c_str(), 0666);
        pid_t client = fork();
        ASSERT_NE(client, -1);
        if (client == 0) {
            signal(SIGPIPE, SIG_IGN);  // as every client of the library does
            // The group changes first: once the user id is no longer root, setgid would be
            // refused.
            if (setgid(gid) != 0 || setuid(uid) != 0) _exit(2);
            RpcConnection* c = rpctest::connectUnix(m_Path);
            if (c == nullptr) _exit(3);
            RpcBuffer* b = RPC_NewBuffer();
            RPC_MarshalOps(c)->writeString(b, "let me in");
            bool sent = RPC_SendMessage(c, RPC_NameId(INTERFACE), RPC_NameId("Echo"), b) == RPC_OK;
            char byte;
            // The server may close before or after the request is written, so a failed send, an
            // end of file and a read error all count as refused. Data, or silence until the wait
            // runs out, does not.
            bool closedUnanswered = !sent || (rpctest::waitReadable(c->readFd) && read(c->readFd, &byte, 1) <= 0);
            _exit(closedUnanswered ? 0 : 1);
        }
        int status = -1;
        ASSERT_EQ(waitpid(client, &status, 0), client);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "mode " << mode << " status " << status;
        RpcConnection* c = rpctest::connectUnix(m_Path);  // the listener still serves its own user
        EXPECT_EQ(echo(c, "still here"), "still here") << "mode " << mode;
        rpctest::closeConnection(c);
        stopAndRemove(instance);
    }
}

}  // namespace

namespace {

// Client and server share one thread here, so no step may wait for the other side. Connecting
// needs only the listen queue, and the request rests in the socket buffer until RPC_ServeInProcess
// picks it up.
TEST_F(RpcServer, AnInProcessServerServesWhatIsReadyWithoutWaiting) {
    RpcInstance* instance = nullptr;
    ASSERT_EQ(RPC_NewInstance(&instance), RPC_OK);
    ASSERT_EQ(RPC_BindInstance(instance, RPC_TRANSPORT_UNIX, 0, m_Path.c_str()), RPC_OK);
    ASSERT_EQ(RPC_RunServer(instance, INTERFACE, 2, nullptr), RPC_OK);
    // Mode 2 forks nothing, so there is no process group.
    EXPECT_EQ(instance->serverGroup, 0);
    RPC_ServeInProcess(instance);  // nothing ready: returns at once
    RpcConnection* c = rpctest::connectUnix(m_Path);
    ASSERT_NE(c, nullptr);
    RpcBuffer* b = RPC_NewBuffer();
    RPC_MarshalOps(c)->writeString(b, "in process");
    // sendRequest would not do here: it waits for the acknowledgement while nobody is serving.
    ASSERT_EQ(RPC_SendMessage(c, RPC_NameId(INTERFACE), RPC_NameId("Echo"), b), RPC_OK);
    RPC_FreeBuffer(b);
    // Accepting and serving may take more than one pass. The look with a time of 0 ends the loop
    // once something has come back, and 50 passes bound it.
    for (int pass = 0; pass < 50 && !rpctest::waitReadable(c->readFd, 0); ++pass) RPC_ServeInProcess(instance);
    RpcMessageHeader ack;
    ASSERT_EQ(RPC_ReadFull(c, &ack, sizeof ack), RPC_OK);
    EXPECT_EQ(ack.pid, static_cast<uint32_t>(getpid()));
    RpcReadBuffer reader{};
    ASSERT_EQ(rpctest::readReply(c, "Echo", &reader), RPC_OK);
    // The payload of a string carries its terminating zero, so it can be compared in place.
    EXPECT_STREQ(reader.data, "in process");
    RPC_Free(reader.data);
    rpctest::closeConnection(c);
    RPC_StopServer(instance);
}

}  // namespace

namespace {

TEST_F(RpcServer, ASocketPathTheAddressCannotHoldIsRefusedOnBothSides) {
    std::string longPath = m_Dir.file(std::string(150, 'x'));
    // A Linux socket address holds 108 bytes of path. This is the name that a silently shortened
    // copy would have used, and no file may appear under it.
    std::string cut = longPath.substr(0, 108);
    RpcInstance* instance = nullptr;
    ASSERT_EQ(RPC_NewInstance(&instance), RPC_OK);
    // Binding only records the address, so the refusal is expected from the start below.
    ASSERT_EQ(RPC_BindInstance(instance, RPC_TRANSPORT_UNIX, 0, longPath.c_str()), RPC_OK);
    EXPECT_NE(RPC_RunServer(instance, INTERFACE, 0, rpctest::stopHandlerHook), RPC_OK);
    EXPECT_NE(access(cut.c_str(), F_OK), 0);
    // Cleared so that the value checked below can only come from the connection attempt.
    errno = 0;
    EXPECT_EQ(rpctest::connectUnix(longPath), nullptr);
    EXPECT_EQ(errno, ENAMETOOLONG);
    RPC_StopServer(instance);
}

}  // namespace
