// The tests' handle on a stand-in scan daemon: starts lyrkit_scand in the
// test's folder with a script, waits for its events, reads what it recorded,
// and stops and reaps it.
#ifndef LYRKIT_SCAND_STANDIN_H
#define LYRKIT_SCAND_STANDIN_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

class ScanDaemonStandIn {
public:
    // Events are waited for at most this long.
    static constexpr int EVENT_WAIT_MS = 10000;

    // listen: "/path" or "IPv4:PORT"; folder: where the script and the
    // records go (created when missing).
    ScanDaemonStandIn(const std::string& listen, const std::string& script, const std::string& folder)
        : m_Folder(folder) {
        ::mkdir(folder.c_str(), 0700);
        const std::string scriptFile = folder + "/script";
        std::ofstream(scriptFile) << script;
        int events[2];
        if (::pipe2(events, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        m_Pid = ::fork();
        if (m_Pid < 0) throw std::runtime_error("fork");
        if (m_Pid == 0) {
            ::dup2(events[1], 1);
            ::execl(LYRKIT_SCAND_PROGRAM, "lyrkit_scand", "--listen", listen.c_str(), "--script", scriptFile.c_str(),
                    "--record", folder.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(events[1]);
        m_Events = events[0];
        const std::string ready = nextEvent();
        if (ready.compare(0, 6, "ready ") != 0) {
            stop();
            throw std::runtime_error("stand-in daemon did not start on " + listen);
        }
        m_Port = std::stoi(ready.substr(6));
    }

    ~ScanDaemonStandIn() { stop(); }
    ScanDaemonStandIn(const ScanDaemonStandIn&) = delete;
    ScanDaemonStandIn& operator=(const ScanDaemonStandIn&) = delete;

    int port() const { return m_Port; }

    // The next event line, or "" when none comes in time.
    std::string nextEvent() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(EVENT_WAIT_MS);
        for (;;) {
            const size_t end = m_Buffer.find('\n');
            if (end != std::string::npos) {
                std::string line = m_Buffer.substr(0, end);
                m_Buffer.erase(0, end + 1);
                m_Seen.push_back(line);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0 || m_Events < 0) return "";
            pollfd watch{m_Events, POLLIN, 0};
            if (::poll(&watch, 1, int(left)) <= 0) continue;
            char chunk[256];
            ssize_t n = ::read(m_Events, chunk, sizeof chunk);
            if (n <= 0) return "";
            m_Buffer.append(chunk, size_t(n));
        }
    }

    // Waits until the event has been seen (now or before).
    bool waitFor(const std::string& wanted) {
        for (const auto& seen : m_Seen)
            if (seen == wanted) return true;
        for (std::string line = nextEvent(); !line.empty(); line = nextEvent())
            if (line == wanted) return true;
        return false;
    }

    // Connections accepted so far, counting events already delivered.
    int accepted() {
        drainEvents();
        int count = 0;
        for (const auto& seen : m_Seen)
            if (seen.compare(0, 9, "accepted ") == 0) ++count;
        return count;
    }

    // Every byte received on connection number (from 1).
    std::string record(int number) const {
        std::ifstream in(m_Folder + "/conn-" + std::to_string(number) + ".rec", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    void stop() {
        if (m_Pid > 0) {
            ::kill(m_Pid, SIGTERM);
            ::waitpid(m_Pid, nullptr, 0);
            m_Pid = -1;
        }
        if (m_Events >= 0) ::close(m_Events);
        m_Events = -1;
    }

private:
    void drainEvents() {
        pollfd watch{m_Events, POLLIN, 0};
        while (m_Events >= 0 && ::poll(&watch, 1, 0) > 0) {
            char chunk[256];
            ssize_t n = ::read(m_Events, chunk, sizeof chunk);
            if (n <= 0) break;
            m_Buffer.append(chunk, size_t(n));
        }
        for (size_t end; (end = m_Buffer.find('\n')) != std::string::npos;) {
            m_Seen.push_back(m_Buffer.substr(0, end));
            m_Buffer.erase(0, end + 1);
        }
    }

    std::string m_Folder;
    pid_t m_Pid = -1;
    int m_Events = -1;
    int m_Port = 0;
    std::string m_Buffer;
    std::vector<std::string> m_Seen;
};

#endif
