// Runs a program of the suite in a child process, with its output captured
// in files of a test folder, and reaps it within a time limit.
#ifndef LYR_TESTSUPPORT_PROGRAM_H
#define LYR_TESTSUPPORT_PROGRAM_H

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/tempdir.h"

namespace testsupport {

struct ProgramRun {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

struct ProgramOptions {
    std::vector<std::pair<std::string, std::string>> env;  // set in the child
    std::vector<std::string> unsetEnv;
    bool asNobody = false;  // drop to uid and gid 65534 when running as root
    std::string folder;     // where the output files go (must exist)
    int timeoutMs = 20000;
};

// Waits for the child to end within the limit; kills and reaps it otherwise.
inline int reapWithin(pid_t child, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const int pidfd = int(::syscall(SYS_pidfd_open, child, 0));
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) break;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            break;
        }
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            ::poll(&p, 1, int(left));
        } else {
            ::usleep(10000);
        }
    }
    if (pidfd >= 0) ::close(pidfd);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline ProgramRun runProgram(const std::vector<std::string>& argv, const ProgramOptions& options) {
    const std::string outPath = options.folder + "/program.out";
    const std::string errPath = options.folder + "/program.err";
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
        for (const auto& e : options.env) ::setenv(e.first.c_str(), e.second.c_str(), 1);
        for (const auto& e : options.unsetEnv) ::unsetenv(e.c_str());
        if (options.asNobody && ::getuid() == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(126);
        }
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ProgramRun run;
    run.status = reapWithin(child, options.timeoutMs);
    run.out = readFile(outPath);
    run.err = readFile(errPath);
    return run;
}

}  // namespace testsupport

#endif
