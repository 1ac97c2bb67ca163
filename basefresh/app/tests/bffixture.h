// A private installation for basefresh's program tests: a system root with
// the applications setup, a configuration file composed from a few fields,
// the bases, backup and temporary folders, and runs of the built program in
// the foreground or in the background.
#ifndef LYR_BASEFRESH_APP_TESTS_BFFIXTURE_H
#define LYR_BASEFRESH_APP_TESTS_BFFIXTURE_H

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testsupport/program.h"
#include "testsupport/tempdir.h"

namespace bftest {

namespace fs = std::filesystem;

inline std::string realPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    std::string text = resolved ? resolved : path;
    std::free(resolved);
    return text;
}

// The fields of a configuration file; empty ones are left out.
struct ConfigSpec {
    std::string basesPath;
    std::string backupPath;
    std::string pidFile;
    std::string reportFile;
    int reportLevel = 9;
    bool append = true;
    std::string middleware;
    std::string postUpdateCmd;
    std::string postRetranslateCmd;
    bool keepSilent = false;
    std::vector<std::string> serverUrls;
    bool serverUrlsOnly = true;
    std::string avBasesTest;
    std::string user;
    std::string group;
    std::string proxyAddress;
    std::string connectTimeout;
    std::string extraOptions;  // more lines of [updater.options]
    std::string extraPaths;    // more lines of [updater.path]
};

inline std::string configText(const ConfigSpec& spec) {
    std::string text = "[path]\nBasesPath=" + spec.basesPath + "\n";
    if (!spec.middleware.empty()) text += "[network]\nMiddlewareAddress=" + spec.middleware + "\n";
    if (!spec.user.empty() || !spec.group.empty()) {
        text += "[options]\n";
        if (!spec.user.empty()) text += "User=" + spec.user + "\n";
        if (!spec.group.empty()) text += "Group=" + spec.group + "\n";
    }
    text += "[updater.path]\nBackUpPath=" + spec.backupPath + "\nPidFile=" + spec.pidFile + "\n";
    if (!spec.avBasesTest.empty()) text += "AVBasesTestPath=" + spec.avBasesTest + "\n";
    text += spec.extraPaths;
    text += "[updater.options]\nKeepSilent=" + std::string(spec.keepSilent ? "yes" : "no") + "\n";
    text += "PostUpdateCmd=" + spec.postUpdateCmd + "\nPostRetranslateCmd=" + spec.postRetranslateCmd + "\n";
    if (!spec.serverUrls.empty()) {
        text += "UseUpdateServerUrl=yes\nUseUpdateServerUrlOnly=" + std::string(spec.serverUrlsOnly ? "yes" : "no") +
                "\n";
        for (const std::string& url : spec.serverUrls) text += "UpdateServerUrl=" + url + "\n";
    }
    if (!spec.proxyAddress.empty())
        text += "UseProxy=yes\nProxyAddress=" + spec.proxyAddress + "\n";
    else
        text += "UseProxy=no\n";
    if (!spec.connectTimeout.empty()) text += "ConnectTimeout=" + spec.connectTimeout + "\n";
    text += spec.extraOptions;
    text += "[updater.report]\nReportFileName=" + spec.reportFile + "\nReportLevel=" +
            std::to_string(spec.reportLevel) + "\nAppend=" + (spec.append ? "yes" : "no") + "\n";
    return text;
}

// A basefresh started in the background, with its output in files; killed
// and reaped when the object goes.
class BackgroundRun {
public:
    BackgroundRun(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env,
                  const std::string& folder)
        : m_Out(folder + "/bg.out"), m_Err(folder + "/bg.err") {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        m_Pid = ::fork();
        if (m_Pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int out = ::open(m_Out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(m_Err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
            for (const auto& e : env) ::setenv(e.first.c_str(), e.second.c_str(), 1);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
    }
    ~BackgroundRun() {
        if (m_Pid > 0) {
            ::kill(m_Pid, SIGKILL);
            testsupport::reapWithin(m_Pid, 20000);
        }
    }
    BackgroundRun(const BackgroundRun&) = delete;
    BackgroundRun& operator=(const BackgroundRun&) = delete;

    pid_t pid() const { return m_Pid; }
    void signal(int number) { ::kill(m_Pid, number); }
    // The exit status (128 + signal) once it ends within the limit; the
    // milliseconds it took go to tookMs.
    int finish(int limitMs, long* tookMs = nullptr) {
        const auto start = std::chrono::steady_clock::now();
        const int status = testsupport::reapWithin(m_Pid, limitMs);
        if (tookMs)
            *tookMs = long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                               .count());
        m_Pid = -1;
        return status;
    }
    std::string out() const { return testsupport::readFile(m_Out); }
    std::string err() const { return testsupport::readFile(m_Err); }

private:
    pid_t m_Pid = -1;
    std::string m_Out;
    std::string m_Err;
};

// Waits until the condition holds; false after the limit.
template <typename Condition>
bool waitUntil(Condition condition, int limitMs = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class Installation {
    testsupport::TempDir m_Dir;
    std::string m_Root;

public:
    Installation() : m_Root(realPath(m_Dir.path().string())) {
        for (const char* folder : {"sysroot/var/opt/vexadyne", "bases", "backup", "tmp", "out"})
            fs::create_directories(m_Root + "/" + folder);
        spec.basesPath = path("bases");
        spec.backupPath = path("backup");
        spec.pidFile = path("basefresh.pid");
        spec.reportFile = path("basefresh.log");
        writeSetup();
    }

    std::string path(const std::string& name) const { return m_Root + "/" + name; }
    std::string configPath() const { return path("basefresh.conf"); }
    std::string setupPath() const { return path("sysroot/var/opt/vexadyne/applications.setup"); }

    void writeSetup(const std::string& text) { testsupport::writeFile(setupPath(), text); }
    void writeSetup() {
        writeSetup("[1]\nID=1\nNAME=other\nDEFAULTCONFIG=/nonexistent\n[52]\nID=52\nNAME=Lyr bases\nVERSION=5.7\n"
                   "DEFAULTCONFIG=" + configPath() + "\n");
    }
    void writeConfig() { testsupport::writeFile(configPath(), configText(spec)); }

    std::vector<std::pair<std::string, std::string>> environment() const {
        return {{"LYR_SYSTEM_ROOT", path("sysroot")}, {"TMP", path("tmp")}, {"TEMP", path("tmp")}};
    }

    std::vector<std::string> argv(const std::vector<std::string>& args) const {
        std::vector<std::string> all{BASEFRESH_PROGRAM};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }

    // Runs basefresh with the configuration written from spec.
    testsupport::ProgramRun run(const std::vector<std::string>& args, int timeoutMs = 60000) {
        testsupport::ProgramOptions options;
        options.env = environment();
        options.folder = path("out");
        options.timeoutMs = timeoutMs;
        return testsupport::runProgram(argv(args), options);
    }
    std::unique_ptr<BackgroundRun> start(const std::vector<std::string>& args) {
        return std::make_unique<BackgroundRun>(argv(args), environment(), path("out"));
    }

    std::string log() const { return testsupport::readFile(spec.reportFile); }
    // Folders the run made in the temporary base folder.
    size_t runFolders() const {
        size_t count = 0;
        for (const auto& entry : fs::directory_iterator(path("tmp"))) count += entry.is_directory() ? 1 : 0;
        return count;
    }

    ConfigSpec spec;
};

}  // namespace bftest

#endif
