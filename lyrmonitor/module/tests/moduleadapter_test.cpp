#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "adapterfixture.h"
#include "testsupport/program.h"

namespace {

using moduletest::ModuleAdapterTest;

// Global because the handler is a plain function with no object to write to; a test clears it
// before use.
std::vector<std::string> g_Requests;
void onFile(uint32_t, uint32_t, uint16_t queue, const char* path, uint8_t op, uint32_t) {
    g_Requests.push_back(std::to_string(queue) + " " + path + " " + opName(op));
}

// The cases share one root and one pid path, so each also meets what the case before it left
// there.
TEST_F(ModuleAdapterTest, LoadChecksTheModuleAndMakesTheNode) {
    struct Case {
        std::vector<std::string> options;
        std::string outcome;
        bool modprobeRuns;
    } cases[] = {
        {{}, "loaded", false},
        {{"--unlisted"}, "loaded", true},
        {{"--unlisted", "--modprobe", "fail"}, "Cannot load lyrmon kernel module", true},
        {{"--version", "13"}, "lyrmonitor cannot be started: Invalid module version = 13", false},
        {{"--no-proc-monitor"}, "lyrmonitor cannot be started: Invalid module version = 0", false},
        {{"--device", "254 0 1"}, "Lyrmonitor is already installed", false},
    };
    const std::string marker = m_Root.file("run/modprobe.ran");
    for (const auto& c : cases) {
        const std::string what = ::testing::PrintToString(c.options);
        // A marker from an earlier case would pass for a modprobe run in this one.
        std::filesystem::remove(marker);
        startDevice(c.options);
        // On the heap, because the last releaseRef deletes the adapter.
        auto* adapter = new ModuleAdapter(config());
        adapter->addRef();
        EXPECT_EQ(loadError(*adapter), c.outcome) << what;
        EXPECT_EQ(adapter->isLoaded(), c.outcome == "loaded") << what;
        // A failed start leaves no pid file, also none left from the loaded case before it.
        EXPECT_EQ(std::filesystem::exists(pidPath()), c.outcome == "loaded") << what;
        EXPECT_EQ(std::filesystem::exists(marker), c.modprobeRuns) << what;
        if (c.modprobeRuns) {
            EXPECT_EQ(testsupport::readFile(marker), "lyrmon\n") << what;
        }
        if (c.outcome == "loaded") {
            // load unlinks the path whether or not a node is there, since mknod fails on an
            // existing name.
            EXPECT_EQ(m_Device->records("unlink").size(), 1u) << what;
            const auto made = m_Device->records("mknod");
            ASSERT_EQ(made.size(), 1u) << what;
            // rfind with position 0 tests for a prefix, so whatever follows the minor number is
            // not compared.
            EXPECT_EQ(made[0].rfind("mknod lyrmonitor type=char mode=644 major=254 minor=0", 0), 0u) << made[0];
        } else {
            // The status checks come before the unlink and mknod, so a refused module leaves the
            // node path untouched.
            EXPECT_TRUE(m_Device->records("mknod").empty()) << what;
        }
        // The pid was never written, so unload leaves a loaded case's pid file in place; deleting
        // the adapter closes it and frees the lock for the next case.
        adapter->releaseRef();
    }
}

TEST_F(ModuleAdapterTest, OpenWritesThePidAndUnloadSendsOneCloseBeforeTheRelease) {
    LYRKIT_SKIP_WITHOUT_DEVICE_REQUESTS();
    startDevice();
    g_Requests.clear();
    // Lives on the stack without holders: its destructor does not unload, so the test has to.
    ModuleAdapter adapter(config(), ModuleHandlers{onFile, nullptr, nullptr, nullptr});
    adapter.load();
    const int fd = adapter.open();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(testsupport::readFile(pidPath()), std::to_string(::getpid()));
    // The second open returns the descriptor it already has.
    EXPECT_EQ(adapter.open(), fd);
    EXPECT_TRUE(adapter.pidWritten());
    // The kernel cache size request goes out on every open.
    EXPECT_EQ(m_Device->records("ioctl 1 cmd=40044b21").size(), 2u);

    m_Device->injectFile(0, 1, 9, 0, "/etc/hosts");
    // onReadable passes poll's result through, and the handler has run by the time it returns.
    EXPECT_EQ(adapter.onReadable(), 1);
    EXPECT_EQ(g_Requests, std::vector<std::string>{"9 /etc/hosts OPEN"});

    EXPECT_EQ(adapter.unload(), 0);
    EXPECT_EQ(adapter.deviceFd(), -1);
    EXPECT_FALSE(adapter.isLoaded());
    EXPECT_FALSE(std::filesystem::exists(pidPath()));
    const auto report = m_Device->report();
    // Keeps the report's order, so the comparison shows that the close message went out once and
    // before the device was released.
    std::vector<std::string> closing;
    for (const auto& line : report)
        if (line.rfind("write 1 ", 0) == 0 || line.rfind("release 1", 0) == 0) closing.push_back(line);
    EXPECT_EQ(closing, (std::vector<std::string>{"write 1 060e0000", "release 1 closefirst=1"}));
    EXPECT_EQ(adapter.unload(), 0);  // a second unload does nothing
}

// A device that refuses its requests (here the stand-in told to; under
// user-mode emulation, every device) cannot be served: the open fails naming
// the request, and the daemon ends with that error instead of waiting.
TEST_F(ModuleAdapterTest, ADeviceThatRefusesTheCacheSizeRequestCannotBeOpened) {
    startDevice({"--refuse-requests"});
    ModuleAdapter adapter(config());
    // load does not send the cache size request, so it succeeds and the refusal first shows in
    // open.
    adapter.load();
    try {
        adapter.open();
        ADD_FAILURE() << "no error";
    } catch (const MonitorError& error) {
        // Compares the fixed beginning alone; the system's text for the error number follows it.
        EXPECT_EQ(error.text.rfind("The monitor device refused the kernel cache size request 0x40044B21: ", 0), 0u)
            << error.text;
    }
}

TEST_F(ModuleAdapterTest, AWaitErrorOnTheDeviceIsAModuleError) {
    LYRKIT_SKIP_WITHOUT_DEVICE_REQUESTS();
    startDevice();
    ModuleAdapter adapter(config());
    adapter.load();
    const int fd = adapter.open();
    ::close(fd);  // the device descriptor goes away under the adapter
    // With SIGTERM ignored, one raised during onReadable cannot end the test process.
    struct sigaction ignore {}, saved {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGTERM, &ignore, &saved);
    try {
        adapter.onReadable();
        ADD_FAILURE() << "no error";
    } catch (const MonitorError& error) {
        EXPECT_EQ(error.text, "Lyrmonitor module error");
        EXPECT_EQ(error.code, 0);
    }
    sigaction(SIGTERM, &saved, nullptr);
}

TEST_F(ModuleAdapterTest, UnloadPausesOnlyWhenLoaded) {
    startDevice();
    // A pause far longer than the bound: a loaded machine cannot make the idle unload look like one.
    ModuleAdapterTiming::unloadPauseMicroseconds() = 20000000;
    // Never loaded, so unload returns before it reaches the pause.
    ModuleAdapter idle(config());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(idle.unload(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

    ModuleAdapterTiming::unloadPauseMicroseconds() = 300000;
    ModuleAdapter adapter(config());
    adapter.load();
    // Taken after load, so the time measured is that of unload alone. The device was never opened,
    // yet the pause still runs.
    start = std::chrono::steady_clock::now();
    adapter.unload();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    // Loaded, but the pid was never written: the pid file stays.
    EXPECT_TRUE(std::filesystem::exists(pidPath()));
}

int g_Taken = -1;  // read end of the pipe on which the waiter reports the lock taken

// The waiter blocks on the lock the adapter holds, gets it when unload releases it, and keeps it.
// The retake then fails, and unload must leave the file.
TEST_F(ModuleAdapterTest, UnloadLeavesThePidFileToAProcessThatTookTheLock) {
    LYRKIT_SKIP_WITHOUT_DEVICE_REQUESTS();
    startDevice();
    ModuleAdapter adapter(config());
    adapter.load();
    adapter.open();
    // Done before the fork, so that the waiter's exit status is still there to be reaped at the
    // end.
    restoreChildSignal();
    int taken[2];
    ASSERT_EQ(::pipe(taken), 0);
    const pid_t waiter = ::fork();
    if (waiter == 0) {
        ::close(taken[0]);
        // The fork handler has closed the inherited descriptor in this child, so the waiter opens
        // the file itself and competes through its own open file.
        const int fd = ::open(pidPath().c_str(), O_RDWR);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(2);
        (void)!::write(taken[1], "t", 1);
        ::pause();
        ::_exit(0);
    }
    ::close(taken[1]);
    g_Taken = taken[0];
    // Between its release and its retake, the unload lets the waiter in.
    PidFileLock::Pause saved = PidFileLock::retakePause();
    // Pause is a plain function pointer, so the lambda can capture nothing and finds the pipe
    // through g_Taken.
    PidFileLock::retakePause() = [] {
        pollfd ready{g_Taken, POLLIN, 0};
        char byte;
        // The limit of 5000 ms keeps a waiter that never reports from hanging the test.
        if (::poll(&ready, 1, 5000) == 1) (void)!::read(g_Taken, &byte, 1);
    };
    adapter.unload();
    PidFileLock::retakePause() = saved;
    ::close(taken[0]);
    EXPECT_TRUE(std::filesystem::exists(pidPath()));
    ::kill(waiter, SIGTERM);
    // A death by signal is expected as 128 plus its number: 143 for SIGTERM, which is 15. Exit
    // code 2 would mean the waiter never got the lock.
    EXPECT_EQ(testsupport::reapWithin(waiter, 5000), 128 + SIGTERM);
}

TEST_F(ModuleAdapterTest, ASymbolicLinkIsNotAPidFile) {
    startDevice();
    // The target exists, so a followed link would open without error; the refusal comes from
    // O_NOFOLLOW, which gives ELOOP.
    testsupport::writeFile(m_Root.file("target"), "");
    const std::string link = m_Root.file("run/linked.pid");
    ASSERT_EQ(::symlink(m_Root.file("target").c_str(), link.c_str()), 0);
    ModuleAdapter adapter(config(link));
    EXPECT_EQ(loadError(adapter), "Cannot create pid file: " + link + ": " + std::strerror(ELOOP));
    // The pid file is opened before the module is probed, so this failure comes before any node is
    // made.
    EXPECT_TRUE(m_Device->records("mknod").empty());
}

TEST_F(ModuleAdapterTest, TheModprobeCommandQuotesAMovedPath) {
    EXPECT_EQ(ModuleAdapter::modprobeCommand(), "'" + m_Root.path().string() + "/sbin/modprobe' lyrmon");
    ::unsetenv("LYR_SYSTEM_ROOT");
    // Without the variable the path equals the built-in one, and modprobeCommand leaves it
    // unquoted.
    LyrSystem::resetSystemRootForTests();
    EXPECT_EQ(ModuleAdapter::modprobeCommand(), "/sbin/modprobe lyrmon");
    EXPECT_EQ(ModuleAdapter::devicePath(), "/dev/lyrmonitor");
}

}  // namespace
