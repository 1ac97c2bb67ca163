// The real middleware daemon for tests: started in the foreground under a
// private system root and talked to by the kit's control client as chosen
// users.
#ifndef LYR_MIDDLEWARE_TESTS_DAEMONFIXTURE_H
#define LYR_MIDDLEWARE_TESTS_DAEMONFIXTURE_H

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "childwait.h"
#include "clientactions.h"
#include "configfixture.h"
#include "programrun.h"

namespace mwtest {

inline std::string clientProgram() {
    return std::string(LYR_BINARY_DIR) + "/testkit/mwkit/lyrkit_mwclient";
}

inline bool canConnect(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address;
    makeUnixAddress(path, address);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return ok;
}

inline bool waitFor(const std::function<bool()>& done, int timeoutMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        ::usleep(10000);
    }
    return true;
}

// Whether the child has ended, leaving it for its owner to reap.
inline bool hasEnded(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

inline int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class Daemon : public ::testing::Test {
protected:
    Daemon() {
        // Users other than root must reach the socket inside the folder.
        ::chmod(install.root().c_str(), 0755);
        std::filesystem::create_directory(install.file("signals"));
        ::chmod(install.file("signals").c_str(), 0777);
        configure(socketPath(), "/bin/true", baseTest());
    }
    ~Daemon() override {
        if (daemon && !daemon->finished()) {
            ::kill(daemon->pid(), SIGKILL);
            daemon->wait(5000);
        }
    }
    void configure(const std::string& address, const std::string& scanner, const std::string& testProgram,
                   const std::string& bases = std::string(LYR_BINARY_DIR) + "/testkit/bases") {
        install.writeConfig("[network]\nMiddlewareAddress=" + address + "\n[path]\nBasesPath=" + bases +
                            "\n[middleware.options]\nScannerExe=" + scanner +
                            "\nBasefreshExe=/bin/true\nMonitorInitdScript=" + initScript +
                            "\n[updater.path]\nAVBasesTestPath=" + testProgram + "\n" + moreConfig);
    }
    std::string socketPath() const { return install.file("mw.sock"); }
    std::map<std::string, std::string> env() const {
        std::map<std::string, std::string> variables = moreEnv;
        variables["LYR_SYSTEM_ROOT"] = install.root();
        variables["LYR_BASETEST_DONE"] = file("basetest-done");
        return variables;
    }
    static std::string baseTest() { return std::string(LYR_SOURCE_DIR) + "/testkit/mwkit/basetest.sh"; }
    // The daemon runs the base-test program at start-up and tells every
    // client the counts: a test's clients come after that.
    void settled() {
        ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(file("basetest-done")); }));
        ::usleep(300000);
    }

    // Starts the daemon in the foreground and waits until it serves every user.
    void start() {
        daemon.reset(new ProgramRun({middlewareProgram(), "--nodaemon"}, env()));
        ASSERT_TRUE(waitFor([&] { return serving(); })) << daemon->wait(100).err;
        settled();
    }
    // Listening, and past the moment its mode lets the users' group in.
    bool serving() const {
        struct stat info;
        return canConnect(socketPath()) && ::stat(socketPath().c_str(), &info) == 0 &&
               (info.st_mode & 07777) == 0770;
    }
    // Starts the daemon alone seeing a system with the users' group, which
    // its socket and the scanners it starts belong to; false where no private
    // mount namespace can be made.
    bool startWithUsersGroup(const std::map<std::string, std::string>& extraEnv) {
        const std::string group = file("group");
        testsupport::writeFile(group, "root:x:0:\nvxusers:x:" + std::to_string(USERS_GID) + ":\n");
        std::map<std::string, std::string> environment = env();
        environment.insert(extraEnv.begin(), extraEnv.end());
        daemon.reset(new ProgramRun(
            {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
             "mount --bind " + group + " /etc/group && exec " + middlewareProgram() + " --nodaemon"},
            environment));
        // Without mount namespaces the daemon never comes up: only then is the test skipped.
        waitFor([&] { return canConnect(socketPath()) || hasEnded(daemon->pid()); }, 60000);
        if (!canConnect(socketPath())) return false;
        EXPECT_TRUE(waitFor([&] {
            struct stat info;
            return ::stat(socketPath().c_str(), &info) == 0 && info.st_gid == USERS_GID;
        }));
        return true;
    }
    static constexpr gid_t USERS_GID = 4321;
    const RunResult& interrupt() {
        ::kill(daemon->pid(), SIGINT);
        return daemon->wait(10000);
    }
    std::unique_ptr<ProgramRun> client(long uid, const std::vector<std::string>& steps) {
        std::vector<std::string> argv{clientProgram(), "--socket", socketPath()};
        if (uid != 0)
            argv.insert(argv.end(),
                        {"--uid", std::to_string(uid), "--gid", std::to_string(uid), "--groups", "0"});
        argv.insert(argv.end(), steps.begin(), steps.end());
        return std::unique_ptr<ProgramRun>(new ProgramRun(argv, {}));
    }
    std::string talk(long uid, const std::vector<std::string>& steps) {
        return client(uid, steps)->wait(30000).out;
    }
    // Files the clients touch and wait for, writable by every user.
    std::string file(const std::string& name) const { return install.file("signals/" + name); }

    Installation install;
    std::unique_ptr<ProgramRun> daemon;
    // What a test adds: the init script the daemon runs, sections after the
    // daemon's own, variables of its environment.
    std::string initScript = recordScript();
    std::string moreConfig;
    std::map<std::string, std::string> moreEnv;
};

// A private copy of a built folder that every user may read.
inline void copyReadable(const std::string& from, const std::string& to) {
    std::filesystem::create_directory(to);
    ::chmod(to.c_str(), 0755);
    for (const auto& entry : std::filesystem::directory_iterator(from)) {
        const std::string target = to + "/" + entry.path().filename().string();
        std::filesystem::copy_file(entry.path(), target);
        ::chmod(target.c_str(), 0644);
    }
}

}  // namespace mwtest

#endif
