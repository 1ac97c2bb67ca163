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

#include "../support/testsupport/event_lines.h"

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
        m_Events.attach(events[0]);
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
    std::string nextEvent() { return m_Events.next(EVENT_WAIT_MS); }

    // Waits until the event has been seen (now or before).
    bool waitFor(const std::string& wanted) { return m_Events.waitFor(wanted, EVENT_WAIT_MS); }

    // Connections accepted so far, counting events already delivered.
    int accepted() {
        int count = 0;
        for (const auto& seen : m_Events.all())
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
        m_Events.close();
    }

private:
    std::string m_Folder;
    pid_t m_Pid = -1;
    testsupport::EventLines m_Events;
    int m_Port = 0;
};

#endif
