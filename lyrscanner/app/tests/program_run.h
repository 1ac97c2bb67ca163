// Runs the lyrscanner program in a child with its output in files of the
// test's folder; a hook may change the child before the exec.
#ifndef LYRSCANNER_APP_TESTS_PROGRAM_RUN_H
#define LYRSCANNER_APP_TESTS_PROGRAM_RUN_H

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/program.h"
#include "testsupport/tempdir.h"

namespace programtest {

struct ProgramResult {
    int exitCode = -1;  // 128 + the signal when killed
    std::string out;
    std::string err;
};

class Program {
public:
    // Starts lyrscanner with args in folder; the system root (applications
    // setup) is root when not empty.
    Program(const testsupport::TempDir& dir, const std::vector<std::string>& args, const std::string& root,
            const std::function<void()>& beforeExec = {})
        : m_Out(dir.file("stdout.txt")), m_Err(dir.file("stderr.txt")) {
        std::vector<const char*> argv{LYRSCANNER_PROGRAM};
        for (const auto& a : args) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        std::fflush(nullptr);
        m_Pid = ::fork();
        if (m_Pid == 0) {
            const int out = ::open(m_Out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            const int err = ::open(m_Err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            ::dup2(out, 1);
            ::dup2(err, 2);
            if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
            if (root.empty())
                ::unsetenv("LYR_SYSTEM_ROOT");
            else
                ::setenv("LYR_SYSTEM_ROOT", root.c_str(), 1);
            if (beforeExec) beforeExec();
            ::execv(LYRSCANNER_PROGRAM, const_cast<char* const*>(argv.data()));
            ::_exit(127);
        }
    }
    ~Program() {
        if (m_Pid > 0) {
            ::kill(m_Pid, SIGKILL);
            ::waitpid(m_Pid, nullptr, 0);
        }
    }
    pid_t pid() const { return m_Pid; }

    ProgramResult wait() {
        ProgramResult result;
        result.exitCode = testsupport::reapWithin(m_Pid, 60000);  // a hung program is killed
        m_Pid = -1;
        result.out = testsupport::readFile(m_Out);
        result.err = testsupport::readFile(m_Err);
        return result;
    }

private:
    std::string m_Out, m_Err;
    pid_t m_Pid = -1;
};

// Waits (at most waitMs) until the file holds the text.
inline bool waitForText(const std::string& file, const std::string& text, int waitMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (testsupport::readFile(file).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace programtest

#endif
