// The stand-in's fanotify bridge as the monitor meets it: real opens, execs
// and writes in the watched tree become requests on the device, the answers
// decide, and allowed files are remembered until they change. The test plays
// the monitor on a device handle opened by a helper process, so that its own
// children count as ordinary users of the tree.
#include "standin.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "testsupport/descriptor_passing.h"
#include "testsupport/tempdir.h"

namespace {

const unsigned OP_OPEN = 0, OP_CLOSE = 1, OP_EXEC = 2;
const unsigned long SET_CACHE_SIZE = 0x40044B21;  // what the monitor sends for kernelcachesize
const int REQUEST_WAIT_MS = 5000;
const int OPENER_LIMIT_MS = 10000;
const int NO_ANSWER = -1;

struct Request {
    uint32_t uid = 0, pid = 0;
    unsigned op = 0, queue = 0;
    std::string path;
};

// What a child did in the tree: its exit status and the opens and execs it
// was asked about.
struct Outcome {
    pid_t pid = -1;
    int status = -1;
    std::vector<Request> requests;
    std::vector<unsigned> ops() const {
        std::vector<unsigned> ops;
        for (const auto& request : requests) ops.push_back(request.op);
        return ops;
    }
};

// A device handle opened read-write by a short-lived helper and handed over,
// so the stand-in takes the helper, not this process, for the monitor.
int openDeviceElsewhere(const std::string& device) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
    const pid_t helper = ::fork();
    if (helper == 0) {
        const int fd = ::open(device.c_str(), O_RDWR);
        ::_exit(fd >= 0 && testsupport::sendWithDescriptor(pair[1], std::string(1, '\0'), fd) ? 0 : 1);
    }
    ::close(pair[1]);
    const int fd = testsupport::receiveDescriptor(pair[0]);
    ::close(pair[0]);
    ::waitpid(helper, nullptr, 0);
    return fd;
}

bool readExactly(int fd, void* buffer, size_t count) {
    return ::read(fd, buffer, count) == ssize_t(count);
}

class FanotifyBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string reason = lyrkit::DeviceStandIn::watchUnavailableReason();
        if (!reason.empty()) GTEST_SKIP() << reason;
        // Openers running as another user must reach the tree.
        ::chmod(m_Root.path().c_str(), 0711);
        std::filesystem::create_directories(m_Root.path() / "watched");
    }
    void TearDown() override {
        if (m_Monitor >= 0) ::close(m_Monitor);
    }

    std::string watched(const std::string& name) const { return m_Root.file("watched/" + name); }

    // Starts the stand-in and writes the files while nobody holds the device
    // (allowed at once); a last open makes sure every event of the writes was
    // taken before the test takes the device.
    void start(const std::map<std::string, std::string>& files, int timeoutSeconds = 30) {
        m_Device = std::make_unique<lyrkit::DeviceStandIn>(
            m_Root.file("root"),
            std::vector<std::string>{"--watch", m_Root.file("watched"), "--timeout", std::to_string(timeoutSeconds)});
        for (const auto& file : files) {
            testsupport::writeFile(watched(file.first), file.second);
            ::chmod(watched(file.first).c_str(), 0755);
        }
        ASSERT_FALSE(files.empty());
        testsupport::readFile(watched(files.begin()->first));
        m_Monitor = openDeviceElsewhere(m_Device->devicePath());
        ASSERT_GE(m_Monitor, 0) << std::strerror(errno);
    }

    void setCacheSize(int size) { ASSERT_EQ(::ioctl(m_Monitor, SET_CACHE_SIZE, &size), 0) << std::strerror(errno); }

    // The next request on the device within the limit.
    bool nextRequest(Request& request, int milliseconds = REQUEST_WAIT_MS) {
        pollfd p{m_Monitor, POLLIN, 0};
        if (::poll(&p, 1, milliseconds) != 1) return false;
        return readRequest(request);
    }
    bool readRequest(Request& request) {
        uint8_t header[4];
        if (!readExactly(m_Monitor, header, sizeof header) || header[0] != 2 || header[1] != 14) return false;
        const size_t length = header[2] | size_t(header[3]) << 8;
        std::string body(length, '\0');
        if (length < 18 || !readExactly(m_Monitor, &body[0], length)) return false;
        std::memcpy(&request.uid, &body[0], 4);
        std::memcpy(&request.pid, &body[4], 4);
        request.op = uint8_t(body[12]);
        request.queue = uint8_t(body[13]) | unsigned(uint8_t(body[14])) << 8;
        request.path = std::string(body.c_str() + 17);
        return true;
    }
    void answer(unsigned queue, uint32_t status) {
        char message[10] = {3, 14, 6, 0, char(queue & 0xff), char(queue >> 8)};
        std::memcpy(message + 6, &status, 4);
        ASSERT_EQ(::write(m_Monitor, message, sizeof message), ssize_t(sizeof message));
    }

    // Runs the action in a child and answers every open and exec it causes
    // with the status (or leaves them unanswered), until the child ends. A
    // CLOSE is never answered; it is kept for expectClose.
    Outcome serve(const std::function<int()>& action, int status) {
        Outcome outcome;
        const pid_t child = ::fork();
        if (child == 0) ::_exit(action());
        outcome.pid = child;
        const int exited = int(::syscall(SYS_pidfd_open, child, 0));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(OPENER_LIMIT_MS);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                   std::chrono::steady_clock::now());
            pollfd fds[2] = {{m_Monitor, POLLIN, 0}, {exited, POLLIN, 0}};
            if (left.count() <= 0 || ::poll(fds, 2, int(left.count())) <= 0) {
                ADD_FAILURE() << "the opener did not finish";
                ::kill(child, SIGKILL);
                break;
            }
            if (fds[0].revents & POLLIN) {
                Request request;
                if (!readRequest(request)) {
                    ADD_FAILURE() << "a malformed request";
                    break;
                }
                if (request.op == OP_CLOSE) {
                    m_Closes.push_back(request);
                    continue;
                }
                outcome.requests.push_back(request);
                if (status != NO_ANSWER) answer(request.queue, uint32_t(status));
                continue;
            }
            if (fds[1].revents != 0) break;
        }
        int raw = 0;
        ::waitpid(child, &raw, 0);
        ::close(exited);
        outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        for (auto& request : outcome.requests) EXPECT_EQ(request.pid, uint32_t(child)) << request.path;
        return outcome;
    }
    // Opens the file (and reads a byte) as the user; the errno, 0 when it opened.
    Outcome open(const std::string& name, int status, uid_t uid = 0) {
        const std::string path = watched(name);
        return serve(
            [path, uid] {
                if (uid != 0 && ::setresuid(uid, uid, uid) != 0) return 100;
                const int fd = ::open(path.c_str(), O_RDONLY);
                if (fd < 0) return errno;
                char byte;
                (void)!::read(fd, &byte, 1);
                ::close(fd);
                return 0;
            },
            status);
    }
    Outcome append(const std::string& name, int status) {
        const std::string path = watched(name);
        return serve(
            [path] {
                const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
                if (fd < 0) return errno;
                const bool written = ::write(fd, "more", 4) == 4;
                ::close(fd);
                return written ? 0 : 101;
            },
            status);
    }
    Outcome exec(const std::string& name, int status, uid_t uid) {
        const std::string path = watched(name);
        return serve(
            [path, uid] {
                if (::setresuid(uid, uid, uid) != 0) return 100;
                char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
                ::execv(path.c_str(), argv);
                return errno;
            },
            status);
    }

    // The CLOSE of the writer's write, which may come after it has gone on.
    void expectClose(const std::string& name, pid_t writer) {
        Request request;
        if (!m_Closes.empty()) {
            request = m_Closes.front();
            m_Closes.erase(m_Closes.begin());
        } else {
            ASSERT_TRUE(nextRequest(request)) << "no CLOSE for " << name;
        }
        EXPECT_EQ(request.op, OP_CLOSE);
        EXPECT_EQ(request.path, watched(name));
        EXPECT_EQ(request.pid, uint32_t(writer));
        EXPECT_TRUE(m_Closes.empty());
    }

    testsupport::TempDir m_Root;
    std::unique_ptr<lyrkit::DeviceStandIn> m_Device;
    int m_Monitor = -1;
    std::vector<Request> m_Closes;
};

TEST_F(FanotifyBridgeTest, ExecsAndWritesAreForwarded) {
    const std::string program = testsupport::readFile("/bin/true");
    ASSERT_FALSE(program.empty());
    start({{"true", program}, {"data", "some data"}});

    // A denied exec fails; the request names the real user and the file.
    Outcome denied = exec("true", 1, 1000);
    EXPECT_TRUE(denied.status == EPERM || denied.status == EACCES) << denied.status;
    ASSERT_EQ(denied.ops(), std::vector<unsigned>{OP_EXEC});
    EXPECT_EQ(denied.requests[0].uid, 1000u);
    EXPECT_EQ(denied.requests[0].path, watched("true"));

    // An allowed one runs the program (its open for reading is asked too).
    Outcome allowed = exec("true", 0, 1000);
    EXPECT_EQ(allowed.status, 0);
    ASSERT_FALSE(allowed.requests.empty());
    EXPECT_EQ(allowed.requests[0].op, OP_EXEC);
    for (const auto& request : allowed.requests) EXPECT_EQ(request.path, watched("true"));

    // A write: the open is asked, the close is only told (the writer ends
    // without the CLOSE ever being answered).
    Outcome written = append("data", 0);
    EXPECT_EQ(written.status, 0);
    EXPECT_EQ(written.ops(), std::vector<unsigned>{OP_OPEN});
    expectClose("data", written.pid);
    EXPECT_TRUE(m_Device->records("timeout").empty());
}

TEST_F(FanotifyBridgeTest, AnOpenWithoutAnswerIsAllowedAfterTheTimeOut) {
    start({{"slow", "data"}}, 1);
    setCacheSize(10);
    Outcome first = open("slow", NO_ANSWER);
    EXPECT_EQ(first.status, 0);
    ASSERT_EQ(first.ops(), std::vector<unsigned>{OP_OPEN});
    EXPECT_EQ(m_Device->records("timeout"),
              std::vector<std::string>{"timeout " + std::to_string(first.requests[0].queue) + " " + watched("slow")});
    // A late answer changes nothing, and an allowance by time-out is not
    // remembered: the next open is asked again.
    answer(first.requests[0].queue, 0);
    EXPECT_EQ(open("slow", 0).ops(), std::vector<unsigned>{OP_OPEN});
}

TEST_F(FanotifyBridgeTest, AllowedFilesAreRememberedUntilModified) {
    start({{"clean", "clean data"}, {"bad", "bad data"}});
    setCacheSize(10);

    Outcome first = open("clean", 0);
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.ops(), std::vector<unsigned>{OP_OPEN});
    // Remembered for everybody.
    for (uid_t uid : {0u, 1000u}) {
        Outcome again = open("clean", 0, uid);
        EXPECT_EQ(again.status, 0) << uid;
        EXPECT_TRUE(again.requests.empty()) << uid;
    }

    // Its open for writing goes by too; the write makes it forgotten.
    Outcome written = append("clean", 0);
    EXPECT_EQ(written.status, 0);
    EXPECT_TRUE(written.requests.empty());
    expectClose("clean", written.pid);
    EXPECT_EQ(open("clean", 0).ops(), std::vector<unsigned>{OP_OPEN});
    EXPECT_TRUE(open("clean", 0).requests.empty());

    // A denied file is asked each time.
    for (int round = 0; round < 2; ++round) {
        Outcome denied = open("bad", 1);
        EXPECT_EQ(denied.status, EPERM) << round;
        EXPECT_EQ(denied.ops(), std::vector<unsigned>{OP_OPEN}) << round;
    }

    // The monitor letting go of the device forgets everything: the next
    // monitor is asked again.
    ::close(m_Monitor);
    m_Monitor = openDeviceElsewhere(m_Device->devicePath());
    ASSERT_GE(m_Monitor, 0);
    setCacheSize(10);
    EXPECT_EQ(open("clean", 0).ops(), std::vector<unsigned>{OP_OPEN});
}

TEST_F(FanotifyBridgeTest, TheCountOfRememberedFilesIsHonoured) {
    start({{"f0", "0"}, {"f1", "1"}, {"f2", "2"}});
    // Nothing is remembered before the monitor sets a count.
    for (int round = 0; round < 2; ++round) EXPECT_EQ(open("f0", 0).ops(), std::vector<unsigned>{OP_OPEN}) << round;

    setCacheSize(2);
    for (const char* name : {"f0", "f1"}) EXPECT_EQ(open(name, 0).ops(), std::vector<unsigned>{OP_OPEN}) << name;
    for (const char* name : {"f0", "f1"}) EXPECT_TRUE(open(name, 0).requests.empty()) << name;
    // A third file does not fit: what was remembered is forgotten for it.
    EXPECT_EQ(open("f2", 0).ops(), std::vector<unsigned>{OP_OPEN});
    EXPECT_TRUE(open("f2", 0).requests.empty());
    EXPECT_EQ(open("f0", 0).ops(), std::vector<unsigned>{OP_OPEN});
    EXPECT_EQ(m_Device->records("forgotten"), std::vector<std::string>{"forgotten 2"});

    // A new count from the monitor starts afresh.
    setCacheSize(2);
    EXPECT_EQ(open("f0", 0).ops(), std::vector<unsigned>{OP_OPEN});
    // A count of 0 turns the memory off.
    setCacheSize(0);
    for (int round = 0; round < 2; ++round) EXPECT_EQ(open("f1", 0).ops(), std::vector<unsigned>{OP_OPEN}) << round;
}

// A forked server registers from the first process of its own group and may
// end before its acceptor and workers do; they, reparented, stay exempt.
// Another process of the same user is still asked.
TEST_F(FanotifyBridgeTest, AServersWorkersStayExemptAfterTheRegisteringProcessEnded) {
    start({{"data", "some data"}}, 2);
    int go[2], result[2];
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(result, O_CLOEXEC), 0);
    const std::string device = m_Device->devicePath(), path = watched("data");
    const pid_t registering = ::fork();
    if (registering == 0) {
        if (::setpgid(0, 0) != 0) ::_exit(1);
        const int fd = ::open(device.c_str(), O_RDONLY);
        if (fd < 0) ::_exit(2);
        ::close(fd);
        if (::fork() == 0) {
            char byte;
            if (::read(go[0], &byte, 1) != 1) ::_exit(0);
            const int file = ::open(path.c_str(), O_RDONLY);
            const int error = file < 0 ? errno : 0;
            (void)!::write(result[1], &error, sizeof error);
            ::_exit(0);
        }
        ::_exit(0);
    }
    ::close(go[0]);
    ::close(result[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(registering, &status, 0), registering);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // The registering process is gone; its worker opens now.
    ASSERT_EQ(::write(go[1], "x", 1), 1);
    Request request;
    EXPECT_FALSE(nextRequest(request, 1000)) << "the worker's open was asked: " << request.path;
    pollfd done{result[0], POLLIN, 0};
    int error = -1;
    ASSERT_EQ(::poll(&done, 1, OPENER_LIMIT_MS), 1);
    ASSERT_EQ(::read(result[0], &error, sizeof error), ssize_t(sizeof error));
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(m_Device->records("timeout").empty());
    ::close(go[1]);
    ::close(result[0]);

    EXPECT_EQ(open("data", 0, 1000).ops(), std::vector<unsigned>{OP_OPEN});
}

}  // namespace
