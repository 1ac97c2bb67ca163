// Forked children that are always reaped, pipes that release them, and
// environment variables set for a scope.
#ifndef LYR_TESTSUPPORT_PROCESSES_H
#define LYR_TESTSUPPORT_PROCESSES_H

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// Sets an environment variable for a scope, restoring the old value.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_Name(name) {
        if (const char* old = std::getenv(name)) m_Old = old;
        if (value != nullptr) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_Old) ::setenv(m_Name.c_str(), m_Old->c_str(), 1);
        else ::unsetenv(m_Name.c_str());
    }

private:
    std::string m_Name;
    std::optional<std::string> m_Old;
};

// A pipe one side closes to release everybody blocked reading the other.
class Gate {
public:
    Gate() {
        if (::pipe(m_Fds) != 0) std::abort();
    }
    ~Gate() {
        closeWriteEnd();
        if (m_Fds[0] >= 0) ::close(m_Fds[0]);
    }
    void open() { closeWriteEnd(); }
    void signal(char byte = 1) { (void)!::write(m_Fds[1], &byte, 1); }
    // Blocks until a byte arrives or the gate opens; the byte, or -1.
    int wait() {
        char byte;
        return ::read(m_Fds[0], &byte, 1) == 1 ? static_cast<unsigned char>(byte) : -1;
    }
    void closeWriteEnd() {
        if (m_Fds[1] >= 0) ::close(m_Fds[1]);
        m_Fds[1] = -1;
    }

private:
    int m_Fds[2];
};

// Forked children running a function whose result is their exit status;
// every child is killed and reaped at the end at the latest.
class Children {
public:
    ~Children() {
        for (pid_t pid : m_Pids) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    pid_t start(const std::function<int()>& body) {
        pid_t pid = ::fork();
        if (pid == 0) {
            int status = 100;
            try {
                status = body();
            } catch (...) {
            }
            ::_exit(status);
        }
        m_Pids.push_back(pid);
        return pid;
    }
    // Exit status of a child (-signal when killed).
    int wait(pid_t pid) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        forget(pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
    void kill(pid_t pid) {
        ::kill(pid, SIGKILL);
        wait(pid);
    }

private:
    void forget(pid_t pid) {
        for (auto it = m_Pids.begin(); it != m_Pids.end(); ++it)
            if (*it == pid) {
                m_Pids.erase(it);
                return;
            }
    }
    std::vector<pid_t> m_Pids;
};

}  // namespace testsupport

#endif
