// The engine processes end with the process that started them: a monitor
// killed outright leaves no engine manager, scan server, acceptor or worker
// behind, and neither does an engine manager killed outright. This test
// process is a child subreaper, so every orphan comes back here to be seen.
#include <dirent.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine_manager.h"
#include "enginehost/controller/lyr_engine_manager.h"
#include "manager_fixture.h"
#include "testsupport/subreaper.h"

namespace {

using Clock = std::chrono::steady_clock;

// scan refuses with 12 when no callback is set, so one must exist though the verdict does not
// matter here.
void ignoreVerdict(const char*, int32_t, const EngineClient::ScanResult*, bool) {}

// Reads the links in the process's fd folder under /proc. A process that has ended gives an empty
// list, and the dot entries drop out because readlink fails on them.
std::vector<std::string> openFiles(pid_t pid) {
    std::vector<std::string> files;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            char target[4096] = {0};
            ssize_t n = readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
            // readlink writes no terminating zero, so the length comes from n.
            if (n > 0) files.emplace_back(target, static_cast<size_t>(n));
        }
        closedir(dir);
    }
    return files;
}

template <typename Done>
bool waitFor(Done done, int seconds = 20) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Waits until some process below this one has path open.
bool waitScannedBelow(const std::string& path) {
    return waitFor([&] {
        for (pid_t pid : managertest::descendants())
            for (const std::string& open : openFiles(pid))
                if (open == path) return true;
        return false;
    });
}

// The children of this process that lead their own process group: the engine
// manager, while the scan server's acceptor came here from a leader that ended.
std::vector<pid_t> groupLeadingChildren() {
    std::vector<pid_t> children;
    // The kernel lists children per thread, so each task's own list has to be read.
    const std::string tasks = "/proc/" + std::to_string(getpid()) + "/task";
    if (DIR* dir = opendir(tasks.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            std::ifstream in(tasks + "/" + entry->d_name + "/children");
            pid_t child;
            // A process leads its group when the group id equals its pid; for one already gone
            // getpgid gives -1 and it is left out.
            while (in >> child)
                if (getpgid(child) == child) children.push_back(child);
        }
        closedir(dir);
    }
    return children;
}

class StarterDeath : public managertest::ManagerProcess {
protected:
    // The socket files reserved in the private TMP folder.
    std::vector<std::string> socketFiles() const {
        std::vector<std::string> names;
        if (DIR* dir = opendir(file("tmp").c_str())) {
            while (dirent* entry = readdir(dir))
                if (std::string(entry->d_name).rfind("le", 0) == 0) names.push_back(entry->d_name);
            closedir(dir);
        }
        return names;
    }
};

TEST_F(StarterDeath, AKilledMonitorTakesItsEngineProcessesWithIt) {
    TESTSUPPORT_SKIP_WITHOUT_SUBREAPER();  // the engine processes come back here to be seen
    const std::string slow = slowSample(4);
    enum Stage { MANAGER_ONLY, SCAN_SERVER, WORKER_SCANNING };
    struct Case {
        Stage stage;
        const char* what;
        // One socket file belongs to the manager; a scan server adds a second.
        size_t sockets;
    } cases[] = {
        {MANAGER_ONLY, "the manager alone", 1},
        {SCAN_SERVER, "the manager and an idle scan server", 2},
        {WORKER_SCANNING, "a worker in the middle of a scan", 2},
    };
    for (const Case& c : cases) {
        // The child writes a byte once its stage is set up, so nothing is counted too early. A
        // failed start writes too, which spares the parent the full 30 seconds.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t monitor = fork();
        if (monitor == 0) {
            close(ready[0]);
            int status = 0;
            try {
                startEngineManager();
                if (c.stage != MANAGER_ONLY) {
                    // Leaked on purpose: the process is killed holding it.
                    auto* controller = new LyrEngine_Manager(0, 0, bases());
                    controller->init();
                    controller->reload(nullptr, 0);
                    controller->setResultCallback(ignoreVerdict);
                    if (c.stage == WORKER_SCANNING) {
                        controller->scan(slow.c_str(), 1, 0x40);
                    }
                }
            } catch (...) {
                // The exception ends here, as the child must not run on into the parent's tests.
                status = 1;
            }
            (void)!write(ready[1], "r", 1);
            // An exit of its own makes WIFSIGNALED false later, which tells a failed start from
            // the kill.
            if (status != 0) _exit(status);
            for (;;) pause();
        }
        // With the parent's write end closed, a child that dies early wakes poll by a hangup.
        close(ready[1]);
        pollfd started{ready[0], POLLIN, 0};
        ASSERT_EQ(poll(&started, 1, 30000), 1) << c.what;
        close(ready[0]);
        if (c.stage == WORKER_SCANNING) {
            // scan returns once the file is submitted; an open descriptor shows that a worker has
            // begun on it.
            EXPECT_TRUE(waitScannedBelow(slow)) << c.what;
        }
        EXPECT_EQ(socketFiles().size(), c.sockets) << c.what;
        // Lower bounds that include the monitor: 2 is monitor and manager, and a scan server makes
        // it at least 3.
        EXPECT_GE(managertest::descendants().size(), c.stage == MANAGER_ONLY ? 2u : 3u) << c.what;

        // SIGKILL cannot be caught, so the monitor cleans up nothing and the engine processes must
        // end by themselves.
        kill(monitor, SIGKILL);
        int status = 0;
        // Reaped first, so that the wait for no descendants sees engine processes only.
        ASSERT_EQ(waitpid(monitor, &status, 0), monitor);
        ASSERT_TRUE(WIFSIGNALED(status)) << c.what << ": the starter failed before it was killed";
        EXPECT_TRUE(managertest::waitNoDescendants()) << c.what << ": engine processes outlived the monitor";
        EXPECT_TRUE(socketFiles().empty()) << c.what << ": " << ::testing::PrintToString(socketFiles());
    }
}

TEST_F(StarterDeath, AKilledManagerTakesItsScanServerAndWorkersWithIt) {
    const std::string slow = slowSample(4);
    startManager();
    init();
    ASSERT_EQ(loadBases(bases()), 0);
    const std::string local = getLocalServer();
    attachLocal(local);
    int32_t call = 0;
    const pid_t worker = startScanning(slow, 3, &call);
    ASSERT_GT(worker, 1);
    // Read while the worker lives, since a reaped process has no group to ask for.
    const pid_t scanGroup = getpgid(worker);
    // The size check makes sure that the signal below goes to the manager and nothing else.
    const std::vector<pid_t> manager = groupLeadingChildren();
    ASSERT_EQ(manager.size(), 1u);

    kill(manager[0], SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(manager[0], &status, 0), manager[0]);
    EXPECT_EQ(waitCompletion(slow).rpcStatus, 12) << "the scan ends unanswered";
    // A negative id stands for a process group, as with kill, so acceptor and workers are checked
    // together.
    EXPECT_TRUE(managertest::waitGone(-scanGroup)) << "the scan server's acceptor or a worker outlived the manager";
    EXPECT_EQ(access(local.c_str(), F_OK), -1) << "its socket file is removed";
}

}  // namespace
