// The middleware program's client runs, started as real processes under a
// private system root.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "clientactions.h"
#include "configfixture.h"
#include "ipc/framing.h"
#include "programrun.h"

namespace {

using mwtest::Installation;
using mwtest::RunResult;

// Compared byte for byte, as the whole output of -v and the first line of -h, so a new version
// string must be entered here too.
const std::string VERSION_LINE = "Vexadyne for unix middleware program 5.7.20/RELEASE\n";

// Each test gets its own installation with a valid configuration from SetUp, and calls configure
// again when it needs another address. The program finds that installation through
// LYR_SYSTEM_ROOT.
class CommandLine : public ::testing::Test {
protected:
    void SetUp() override { configure(socketPath()); }
    void configure(const std::string& address) {
        // Replaces the whole file. An empty address still writes the key, with no value, which is
        // the case the stop test uses.
        install.writeConfig("[network]\nMiddlewareAddress=" + address + "\n[path]\nBasesPath=/b\n");
    }
    std::string socketPath() const { return install.file("mw.sock"); }
    RunResult run(const std::vector<std::string>& args) {
        std::vector<std::string> argv{mwtest::middlewareProgram()};
        argv.insert(argv.end(), args.begin(), args.end());
        return mwtest::runProgram(argv, {{"LYR_SYSTEM_ROOT", install.root()}});
    }
    // A plain listener standing in for a daemon.
    int listenAt(const std::string& path) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address;
        makeUnixAddress(path, address);
        // The caller owns the returned descriptor, and -1 means bind or listen failed. Closing it
        // leaves the socket file on disk, which is how the status test gets a stale one.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 5) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    Installation install;
};

TEST_F(CommandLine, HelpVersionAndUnknownArguments) {
    RunResult help = run({"-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, VERSION_LINE + "\t-h\tthis message\n\t-v\tprint version info\n");
    EXPECT_EQ(help.err, "");

    // Arguments are handled in order: -v has printed its line before -x fails the run.
    RunResult inOrder = run({"-v", "-x"});
    EXPECT_EQ(inOrder.status, 1);
    EXPECT_EQ(inOrder.out, VERSION_LINE);
    EXPECT_EQ(inOrder.err, "unknown command line parameter: -x\n");
}

// The configuration is read before any argument is acted on, so even -h prints nothing but the
// error.
TEST_F(CommandLine, AnUnreadableConfigurationFailsEveryArgumentList) {
    std::filesystem::remove(install.configPath());
    for (const char* argument : {"-h", "-v", "--status", "--stop", "--nodaemon"}) {
        RunResult result = run({argument});
        EXPECT_EQ(result.status, 1) << argument;
        EXPECT_EQ(result.out, "") << argument;
        EXPECT_EQ(result.err, "Failed to open config file\n") << argument;
    }
}

TEST_F(CommandLine, StatusProbesTheSocket) {
    // No accept is needed: the kernel completes a connection as soon as it is queued on the
    // listening socket.
    const int listener = listenAt(socketPath());
    ASSERT_GE(listener, 0);
    RunResult running = run({"--status"});
    EXPECT_EQ(running.status, 0);
    EXPECT_EQ(running.out + running.err, "");
    ::close(listener);

    // The socket file of a dead daemon is stale and goes.
    RunResult stale = run({"--status"});
    EXPECT_EQ(stale.status, 1);
    EXPECT_EQ(stale.err, "middleware is not run\n");
    EXPECT_FALSE(std::filesystem::exists(socketPath()));

    // A regular file at the address is not the daemon's to remove.
    testsupport::writeFile(socketPath(), "precious");
    RunResult file = run({"--status"});
    EXPECT_EQ(file.status, 1);
    EXPECT_EQ(testsupport::readFile(socketPath()), "precious");
}

TEST_F(CommandLine, AnAddressThatDoesNotFitIsRefused) {
    // The limit here is 107, the 108 bytes of sun_path less the closing zero. These runs use the
    // address itself, so the four bytes that createListeningSocket keeps for ".new" are not taken
    // off.
    const std::string longPath = install.file(std::string(120, 'a'));
    configure(longPath);
    for (const char* argument : {"--status", "--stop"}) {
        RunResult result = run({argument});
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find("longer than 107 bytes"), std::string::npos) << result.err;
    }
    // Cut to 107 bytes it would name this socket, which must stay unasked.
    EXPECT_FALSE(std::filesystem::exists(longPath.substr(0, 107)));
}

TEST_F(CommandLine, StopWithoutAddressOrDaemon) {
    // No address set is a quiet success for --stop, while an address where nobody listens is an
    // error with status 1.
    configure("");
    RunResult empty = run({"--stop"});
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out + empty.err, "");

    configure(socketPath());
    RunResult none = run({"--stop"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "another instance of middleware is not started\n");
}

TEST_F(CommandLine, StopSendsOneRequestAndWaitsForTheClose) {
    const int listener = listenAt(socketPath());
    ASSERT_GE(listener, 0);
    // Started without waiting for its end, because the test itself plays the daemon and must
    // accept, read and close while the client runs.
    mwtest::ProgramRun stop({mwtest::middlewareProgram(), "--stop"}, {{"LYR_SYSTEM_ROOT", install.root()}});

    pollfd waitAccept{listener, POLLIN, 0};
    ASSERT_EQ(::poll(&waitAccept, 1, 10000), 1);
    const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(peer, 0);
    NAHelper frames;
    Response request;
    // A stream may deliver a frame in pieces, so reading goes on until one is whole. The ten
    // second limit on each poll turns a silent client into a failure instead of a hang.
    while (frames.empty()) {
        pollfd in{peer, POLLIN, 0};
        ASSERT_EQ(::poll(&in, 1, 10000), 1);
        char buffer[256];
        const ssize_t n = ::read(peer, buffer, sizeof(buffer));
        ASSERT_GT(n, 0);
        frames.put(buffer, static_cast<int>(n));
    }
    frames.get(request);
    EXPECT_EQ(request.kind, Response::KIND_REQUEST);
    EXPECT_EQ(request.name, "root-stop-middleware");
    EXPECT_TRUE(request.values.empty());
    // Empty again after one get: no second frame came with the first.
    EXPECT_TRUE(frames.empty());

    // The client waits for the daemon to close and sends nothing more.
    EXPECT_TRUE(stop.stillRunningAfter(200));
    char extra;
    // -1 means nothing is waiting on an open connection. A 0 would mean the client had closed its
    // end, and a 1 that it had sent more.
    EXPECT_EQ(::recv(peer, &extra, 1, MSG_DONTWAIT), -1);
    ::close(peer);
    ::close(listener);
    // Closing the peer is what the client was waiting for, so it now has to end by itself, with
    // status 0 and no output.
    const RunResult& result = stop.wait(10000);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out + result.err, "");
}

}  // namespace
