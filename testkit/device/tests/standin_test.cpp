// The device stand-in as the monitor's adapter and tests meet it.
#include "standin.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "testsupport/program.h"
#include "testsupport/tempdir.h"

namespace {

// The number packs direction 1 (write) in the top two bits, then size 4, type 0x4B ('K') and
// number 0x21. With the read direction instead it would be 0x80044B21, the variant a later test
// expects to be refused.
const unsigned long SET_CACHE_SIZE = 0x40044B21;  // _IOW('K', 0x21, int), as the monitor sends it

class DeviceStandInTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string reason = lyrkit::DeviceStandIn::unavailableReason();
        if (!reason.empty()) GTEST_SKIP() << reason;
    }
    void start(const std::vector<std::string>& options = {}) {
        m_Device = std::make_unique<lyrkit::DeviceStandIn>(m_Root.path().string(), options);
    }
    // Makes the node as the monitor's adapter does and opens it.
    int makeAndOpen(int flags) {
        const std::string path = m_Device->devicePath();
        // mknod fails on a name that exists, so the node has to be removed first. These are EXPECT
        // checks because ASSERT returns void and cannot be used in a function returning int;
        // callers check the descriptor.
        EXPECT_EQ(::unlink(path.c_str()), 0);
        EXPECT_EQ(::mknod(path.c_str(), S_IFCHR | 0644, makedev(254, 0)), 0);
        return ::open(path.c_str(), flags | O_CLOEXEC);
    }

    // A connection of its own to the control socket, -1 when refused.
    int connectControl() {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string socketPath = (m_Root.path() / "run/lyrkit_device.sock").string();
        // At most size - 1 bytes are copied into a zeroed address, so the path stays terminated.
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        const int peer = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Should socket fail, peer is -1, connect fails as well, and the caller sees the same -1
        // as for a refusal.
        if (::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return peer;
        ::close(peer);
        return -1;
    }
    // Sends one line and reads the reply up to its closing ".".
    static std::string ask(int peer, const std::string& line) {
        // With MSG_NOSIGNAL a closed connection gives an error here instead of a SIGPIPE that
        // would end the test program. A short send counts as not sent.
        if (::send(peer, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size())) return "not sent";
        std::string reply;
        char chunk[256];
        // The whole reply is searched each time, so an end mark split over two reads is still
        // found. Ten seconds of silence, end of file or an error also end the loop, and the
        // partial reply then fails the caller's comparison.
        for (pollfd p{peer, POLLIN, 0}; reply.find("\n.\n") == std::string::npos && ::poll(&p, 1, 10000) > 0;) {
            const ssize_t got = ::read(peer, chunk, sizeof chunk);
            if (got <= 0) break;
            reply.append(chunk, size_t(got));
        }
        return reply;
    }

    testsupport::TempDir m_Root;
    std::unique_ptr<lyrkit::DeviceStandIn> m_Device;
};

TEST_F(DeviceStandInTest, TheAdaptersCallsReachIt) {
    LYRKIT_SKIP_WITHOUT_DEVICE_REQUESTS();
    start();
    const int fd = makeAndOpen(O_RDWR);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string pid = std::to_string(::getpid());
    EXPECT_EQ(m_Device->records("unlink"), std::vector<std::string>{"unlink lyrmonitor pid=" + pid});
    EXPECT_EQ(m_Device->records("mknod"),
              std::vector<std::string>{"mknod lyrmonitor type=char mode=644 major=254 minor=0 pid=" + pid});
    const auto opens = m_Device->records("open");
    // An ASSERT, since the next line indexes the first element.
    ASSERT_EQ(opens.size(), 1u);
    // rfind from position 0 tests for a prefix, which leaves the value of the flags open.
    EXPECT_EQ(opens[0].rfind("open 1 pid=" + pid + " flags=", 0), 0u) << opens[0];
    // Opening the device records no registration; one is expected only further down, after the
    // cache size has been set.
    EXPECT_TRUE(m_Device->records("registration").empty());
    // Not seekable.
    EXPECT_EQ(::lseek(fd, 0, SEEK_SET), -1);

    // A second name cannot be made, and the node exists again.
    EXPECT_NE(::mknod((m_Root.path() / "dev/other").c_str(), S_IFCHR | 0644, makedev(254, 0)), 0);
    EXPECT_EQ(::access(m_Device->devicePath().c_str(), F_OK), 0);

    // The monitor's kernel cache size arrives by ioctl on its read-write
    // handle; a reader cannot set it.
    int size = 77;
    EXPECT_EQ(::ioctl(fd, SET_CACHE_SIZE, &size), 0) << std::strerror(errno);
    EXPECT_EQ(m_Device->records("ioctl"),
              std::vector<std::string>{"ioctl 1 cmd=40044b21 pid=" + pid + " cachesize=77"});

    const int reader = ::open(m_Device->devicePath().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // Cleared so that a value left by an earlier call cannot satisfy the check below.
    errno = 0;
    EXPECT_EQ(::ioctl(reader, SET_CACHE_SIZE, &size), -1);
    EXPECT_EQ(errno, EINVAL);
    ::close(reader);
    // One entry only: neither the second open nor the refused request adds another.
    EXPECT_EQ(m_Device->records("registration"), std::vector<std::string>{"registration pid=" + pid});
    ::close(fd);
}

// Wherever this process runs, emulated or not, the device's requests reach
// the device and bring back its own answer: success, or its refusal. A
// request on another file keeps whatever failure it met.
TEST_F(DeviceStandInTest, RequestsBringBackTheDevicesOwnAnswer) {
    // Type 0x4B and number 0x11 with zero direction and size bits: the request carries no data, so
    // its record ends at the pid.
    const unsigned long IGNORE_CALLER = 0x4B11;
    const std::string pid = std::to_string(::getpid());
    start();
    // This uses the node present from the start, without the unlink and mknod of makeAndOpen.
    // Handles are numbered in the order of opening, so fd appears as 1 and reader as 2 in the
    // records below.
    const int fd = ::open(m_Device->devicePath().c_str(), O_RDWR | O_CLOEXEC);
    const int reader = ::open(m_Device->devicePath().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_GE(reader, 0);
    int size = 5;
    EXPECT_EQ(::ioctl(fd, SET_CACHE_SIZE, &size), 0) << std::strerror(errno);
    EXPECT_EQ(::ioctl(reader, IGNORE_CALLER), 0) << std::strerror(errno);
    errno = 0;
    EXPECT_EQ(::ioctl(reader, SET_CACHE_SIZE, &size), -1);
    EXPECT_EQ(errno, EINVAL) << "the device refuses a reader's cache size";
    // Refused requests are recorded too, marked at the end, and the list keeps the order of the
    // calls.
    EXPECT_EQ(m_Device->records("ioctl"), (std::vector<std::string>{"ioctl 1 cmd=40044b21 pid=" + pid + " cachesize=5",
                                                                     "ioctl 2 cmd=4b11 pid=" + pid,
                                                                     "ioctl 2 cmd=40044b21 pid=" + pid + " refused"}));
    ::close(reader);
    ::close(fd);

    const int other = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    // Only the failure is checked, not errno: /dev/null does not know this request, and no answer
    // of the device may turn it into a success.
    EXPECT_EQ(::ioctl(other, SET_CACHE_SIZE, &size), -1);
    ::close(other);

    m_Device.reset();
    start({"--refuse-requests"});
    const int refused = ::open(m_Device->devicePath().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(refused, 0);
    for (unsigned long request : {SET_CACHE_SIZE, IGNORE_CALLER}) {
        errno = 0;
        EXPECT_EQ(::ioctl(refused, request, &size), -1) << std::hex << request;
        EXPECT_EQ(errno, ENOTTY) << std::hex << request << ": " << std::strerror(errno);
    }
    // Both requests reached the device, although each was answered with ENOTTY.
    EXPECT_EQ(m_Device->records("ioctl").size(), 2u);
    ::close(refused);
}

// A request handed over without a descriptor of the device, or unreadable,
// is refused with an error: the stand-in makes no request of its own.
TEST_F(DeviceStandInTest, AHandedOverRequestWithoutADescriptorIsRefused) {
    start();
    const int peer = connectControl();
    ASSERT_GE(peer, 0);
    // The line holds the request in hex and then its data bytes in memory order: 05000000 is the
    // int 5 on a little-endian machine. It is well formed, so it gets as far as the missing
    // descriptor, while the lines below fail earlier as bad requests.
    EXPECT_EQ(ask(peer, "ioctl 40044b21 05000000\n"), "error no descriptor passed\n.\n");
    // The x is not a hex digit; the "-" stands for no data.
    EXPECT_EQ(ask(peer, "ioctl 4b1x -\n"), "error bad request\n.\n");
    // Seven digits do not make whole bytes.
    EXPECT_EQ(ask(peer, "ioctl 40044b21 0500000\n"), "error bad request\n.\n");
    // Bytes that are not what the request carries, or a request that would
    // write back into them, are never made.
    EXPECT_EQ(ask(peer, "ioctl 40044b21 05\n"), "error bad request\n.\n");
    EXPECT_EQ(ask(peer, "ioctl 40044b21 -\n"), "error bad request\n.\n");
    // Same type, number and size as the cache request, but with the direction that copies data
    // back to the caller.
    EXPECT_EQ(ask(peer, "ioctl 80044b21 05000000\n"), "error bad request\n.\n");
    EXPECT_EQ(ask(peer, "ioctl 4b11 05000000\n"), "error bad request\n.\n");
    ::close(peer);
    EXPECT_TRUE(m_Device->records("ioctl").empty());
}

// The device behaves as a byte stream: a read may stop in the middle of what was injected, and the
// rest stays queued for the next read. Eight bytes are taken here as 3 and then 5.
TEST_F(DeviceStandInTest, ReadsTakeExactlyTheCountAskedFromTheQueue) {
    start();
    const int fd = ::open(m_Device->devicePath().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char buffer[64];
    // An empty queue reads as 0 at once; the call neither blocks nor fails.
    EXPECT_EQ(::read(fd, buffer, sizeof buffer), 0);
    m_Device->injectRaw("abcdefgh");
    EXPECT_EQ(::read(fd, buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(::read(fd, buffer, sizeof buffer), 5);
    EXPECT_EQ(std::string(buffer, 5), "defgh");
    EXPECT_EQ(::read(fd, buffer, sizeof buffer), 0);
    ::close(fd);
}

TEST_F(DeviceStandInTest, PollWakesWhenARequestIsInjected) {
    start();
    const int fd = ::open(m_Device->devicePath().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    pollfd p{fd, POLLIN, 0};
    // A zero timeout only looks: nothing is queued yet, so the wake-up below must come from the
    // injection.
    EXPECT_EQ(::poll(&p, 1, 0), 0);
    // The short sleep gives the main thread time to be waiting inside poll before the request
    // arrives.
    std::thread injector([this] {
        ::usleep(50000);
        m_Device->injectFile(1000, 42, 7, 0, "/tmp/a");
    });
    p.revents = 0;
    const int ready = ::poll(&p, 1, 10000);
    // Joined before the checks, because destroying a thread that is still joinable ends the
    // program.
    injector.join();
    EXPECT_EQ(ready, 1);
    EXPECT_TRUE(p.revents & POLLIN);
    ::close(fd);
}

TEST_F(DeviceStandInTest, WritesAreCheckedAsTheModuleWould) {
    start();
    const int fd = ::open(m_Device->devicePath().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Each message starts with a type byte, a version byte 0x0e and a two-byte little-endian
    // length counting what follows those four bytes. The first status has length 6 and 10 bytes in
    // all; "length too long" claims 9 for the same 6. The strings are built with explicit sizes
    // because they contain zero bytes.
    struct Case {
        const char* what;
        std::string bytes;
        bool accepted;
    } cases[] = {
        {"status", std::string("\x03\x0e\x06\x00\x07\x00\x01\x00\x00\x00", 10), true},
        {"status with text", std::string("\x03\x0e\x08\x00\x07\x00\x00\x00\x00\x00x\0", 12), true},
        {"verdict", std::string("\x01\x0e\x03\x00\x08\x00\x01", 7), true},
        {"wrong version", std::string("\x01\x0d\x03\x00\x08\x00\x01", 7), false},
        {"length too long", std::string("\x03\x0e\x09\x00\x07\x00\x01\x00\x00\x00", 10), false},
        {"file request", std::string("\x02\x0e\x00\x00", 4), false},
        {"status text without NUL", std::string("\x03\x0e\x08\x00\x07\x00\x00\x00\x00\x00xy", 12), false},
        {"cut header", std::string("\x06\x0e", 2), false},
        {"close", std::string("\x06\x0e\x00\x00", 4), true},
    };
    for (const auto& c : cases) {
        errno = 0;
        const ssize_t written = ::write(fd, c.bytes.data(), c.bytes.size());
        if (c.accepted) {
            EXPECT_EQ(written, ssize_t(c.bytes.size())) << c.what;
        } else {
            EXPECT_EQ(written, -1) << c.what;
            EXPECT_EQ(errno, EINVAL) << c.what;
        }
    }
    // One record for each of the five cases marked false above.
    EXPECT_EQ(m_Device->records("refused").size(), 5u);
    // Answers are matched by id and handed out in the order written, each one once. The two status
    // messages for id 7 therefore give 1 first and then 0.
    EXPECT_EQ(m_Device->waitAnswer(7, 10000), "answer 3 7 1");
    EXPECT_EQ(m_Device->waitAnswer(7, 10000), "answer 3 7 0");
    EXPECT_EQ(m_Device->waitAnswer(8, 10000), "answer 1 8 1");
    // No message carried id 9, so the wait has to run out.
    EXPECT_EQ(m_Device->waitAnswer(9, 50), "timeout");
    ::close(fd);
    // closefirst=1 reflects the close message, the last case written before the descriptor was
    // closed.
    EXPECT_EQ(m_Device->records("release"), std::vector<std::string>{"release 1 closefirst=1"});
}

TEST_F(DeviceStandInTest, WritesTheProcFilesAndTheModprobeFixture) {
    start({"--unlisted", "--version", "13", "--device", "250 1 1"});
    const std::string root = m_Root.path().string();
    EXPECT_EQ(testsupport::readFile(root + "/proc/modules").find("lyrmon"), std::string::npos);
    EXPECT_EQ(testsupport::readFile(root + "/proc/lyrmonitor"), "13\n250 1 1\n0 0 0\n");
    struct stat socket{};
    ASSERT_EQ(::stat((root + "/run/lyrkit_device.sock").c_str(), &socket), 0);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner
    // only.
    EXPECT_EQ(socket.st_mode & 0777, 0600u);

    testsupport::ProgramOptions options;
    options.folder = root;
    auto run = testsupport::runProgram({root + "/sbin/modprobe", "lyrmon"}, options);
    EXPECT_EQ(run.status, 0);
    // The leading newline and the trailing space make this match a whole module name at the start
    // of a line, not part of another one.
    EXPECT_NE(testsupport::readFile(root + "/proc/modules").find("\nlyrmon "), std::string::npos);
    EXPECT_EQ(testsupport::readFile(root + "/run/modprobe.ran"), "lyrmon\n");

    // The run above added the module to proc/modules in this same folder, so the last check also
    // shows that a new start writes the file afresh.
    m_Device.reset();
    start({"--unlisted", "--modprobe", "fail"});
    run = testsupport::runProgram({root + "/sbin/modprobe", "lyrmon"}, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(testsupport::readFile(root + "/proc/modules").find("lyrmon"), std::string::npos);
}

TEST_F(DeviceStandInTest, ControlSocketIsTheOwnersAndRefusesEndlessLines) {
    start();
    const std::string socketPath = (m_Root.path() / "run/lyrkit_device.sock").string();
    struct stat info {};
    ASSERT_EQ(::stat(socketPath.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const int peer = connectControl();
    ASSERT_GE(peer, 0);
    // A line that never ends is cut off with an error, not buffered for ever.
    const std::string endless(64 * 1024, 'a');
    std::string reply;
    for (int round = 0; round < 64; ++round) {
        (void)::send(peer, endless.data(), endless.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        pollfd p{peer, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) break;
    }
    char chunk[256];
    // Reads to the end of the connection, so anything sent after the error would show up in the
    // comparison.
    for (pollfd p{peer, POLLIN, 0}; ::poll(&p, 1, 2000) > 0;) {
        const ssize_t got = ::read(peer, chunk, sizeof chunk);
        if (got <= 0) break;
        reply.append(chunk, size_t(got));
    }
    ::close(peer);
    EXPECT_EQ(reply, "error line too long\n.\n");
    // Other clients are served as before.
    EXPECT_NO_THROW(m_Device->report());
}

TEST_F(DeviceStandInTest, StopsOnSigtermAndUnmounts) {
    start();
    struct stat before{}, root{};
    ASSERT_EQ(::stat((m_Root.path() / "dev").c_str(), &before), 0);
    ASSERT_EQ(::stat(m_Root.path().c_str(), &root), 0);
    // Different device numbers mean that dev is a mount of its own. After stop it must have the
    // number of the folder around it, which shows the mount is gone.
    EXPECT_NE(before.st_dev, root.st_dev);
    EXPECT_EQ(m_Device->stop(), 0);
    struct stat after{};
    ASSERT_EQ(::stat((m_Root.path() / "dev").c_str(), &after), 0);
    EXPECT_EQ(after.st_dev, root.st_dev);
}

TEST_F(DeviceStandInTest, AKilledStandInLeavesNoProcessHungOnTheDevice) {
    start();
    const int fd = ::open(m_Device->devicePath().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    m_Device->signal(SIGKILL);
    m_Device->stop();
    const std::string path = m_Device->devicePath();
    // The calls run in a child that inherits fd, so a call that hangs blocks the child and not the
    // test; the parent waits ten seconds at most. The child reports through its exit status: 0
    // when read, write and open all fail.
    const pid_t child = ::fork();
    if (child == 0) {
        char buffer[8];
        const bool readFails = ::read(fd, buffer, sizeof buffer) < 0;
        const bool writeFails = ::write(fd, "\x06\x0e\x00\x00", 4) < 0;
        const bool openFails = ::open(path.c_str(), O_RDWR) < 0;
        ::_exit(readFails && writeFails && openFails ? 0 : 1);
    }
    EXPECT_EQ(testsupport::reapWithin(child, 10000), 0);
    ::close(fd);
}

}  // namespace
