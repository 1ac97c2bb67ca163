// Runs a program of the build as a real child process for a test: with its
// own environment additions, standard output and error captured, and a
// bounded wait (the child is killed and reaped when it overstays).
#ifndef LYR_MIDDLEWARE_TESTS_PROGRAMRUN_H
#define LYR_MIDDLEWARE_TESTS_PROGRAMRUN_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace mwtest {

struct RunResult {
    int status = -1;  // exit status, or 128 + signal, -1 when it had to be killed
    std::string out;
    std::string err;
};

// A started child whose output is collected until it ends.
class ProgramRun {
public:
    ProgramRun(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
        m_Pid = ::fork();
        if (m_Pid == 0) {
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            for (const auto& e : env) ::setenv(e.first.c_str(), e.second.c_str(), 1);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        m_Out = out[0];
        m_Err = err[0];
    }
    ~ProgramRun() { wait(5000); }
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    pid_t pid() const { return m_Pid; }
    bool finished() const { return m_Done; }

    // Collects output until the child ends or the time is up; then kills it.
    const RunResult& wait(int timeoutMs) {
        if (m_Done || m_Pid <= 0) return m_Result;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (m_Out >= 0 || m_Err >= 0) {
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                    .count());
            if (left <= 0) break;
            pollfd fds[2] = {{m_Out, POLLIN, 0}, {m_Err, POLLIN, 0}};
            if (::poll(fds, 2, left) <= 0) continue;
            drain(fds[0], m_Out, m_Result.out);
            drain(fds[1], m_Err, m_Result.err);
        }
        int status = 0;
        if (m_Out >= 0 || m_Err >= 0) {
            ::kill(m_Pid, SIGKILL);
            ::waitpid(m_Pid, &status, 0);
            m_Result.status = -1;
        } else {
            ::waitpid(m_Pid, &status, 0);
            m_Result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        closeAll();
        m_Done = true;
        return m_Result;
    }

    // True when the child is still running after the given time.
    bool stillRunningAfter(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
                m_Result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                closeAll();
                m_Done = true;
                return false;
            }
            ::usleep(10000);
        }
        return true;
    }

private:
    static void drain(const pollfd& entry, int& fd, std::string& into) {
        if (fd < 0 || (entry.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n > 0) {
            into.append(buffer, static_cast<size_t>(n));
        } else {
            ::close(fd);
            fd = -1;
        }
    }
    void closeAll() {
        if (m_Out >= 0) ::close(m_Out);
        if (m_Err >= 0) ::close(m_Err);
        m_Out = m_Err = -1;
    }

    pid_t m_Pid = -1;
    int m_Out = -1;
    int m_Err = -1;
    bool m_Done = false;
    RunResult m_Result;
};

inline RunResult runProgram(const std::vector<std::string>& argv,
                            const std::map<std::string, std::string>& env, int timeoutMs = 10000) {
    ProgramRun run(argv, env);
    return run.wait(timeoutMs);
}

inline std::string middlewareProgram() {
    return std::string(LYR_BINARY_DIR) + "/middleware/app/middleware";
}

}  // namespace mwtest

#endif
