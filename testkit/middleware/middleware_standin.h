// The tests' handle on a stand-in middleware: starts lyrkit_middleware on a
// unix socket in the test's folder with a script, waits for its events, reads
// the raw bytes and the frames it recorded per connection, and stops and
// reaps it.
#ifndef LYRKIT_MIDDLEWARE_STANDIN_H
#define LYRKIT_MIDDLEWARE_STANDIN_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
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
#include "ipc/framing.h"

class MiddlewareStandIn {
public:
    // Events are waited for at most this long.
    static constexpr int EVENT_WAIT_MS = 10000;

    struct Options {
        std::string script;   // rules, see mw_script.h
        bool noRead = false;  // accept connections and never read them
    };

    // socket: the path to listen on; folder: where the script and the
    // records go (created when missing).
    MiddlewareStandIn(const std::string& socket, const std::string& folder) : MiddlewareStandIn(socket, folder, {}) {}
    MiddlewareStandIn(const std::string& socket, const std::string& folder, const Options& options)
        : m_Folder(folder) {
        ::mkdir(folder.c_str(), 0700);
        const std::string scriptFile = folder + "/script";
        std::ofstream(scriptFile) << options.script;
        int events[2];
        if (::pipe2(events, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        m_Pid = ::fork();
        if (m_Pid < 0) throw std::runtime_error("fork");
        if (m_Pid == 0) {
            // A test that dies takes its stand-in along.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::dup2(events[1], 1);
            std::vector<const char*> args = {"lyrkit_middleware", "--socket", socket.c_str(), "--record",
                                             folder.c_str(), "--script", scriptFile.c_str()};
            if (options.noRead) args.push_back("--no-read");
            args.push_back(nullptr);
            ::execv(LYRKIT_MIDDLEWARE_PROGRAM, const_cast<char* const*>(args.data()));
            ::_exit(127);
        }
        ::close(events[1]);
        m_Events.attach(events[0]);
        if (nextEvent() != "ready") {
            stop();
            throw std::runtime_error("stand-in middleware did not start on " + socket);
        }
    }

    ~MiddlewareStandIn() { stop(); }
    MiddlewareStandIn(const MiddlewareStandIn&) = delete;
    MiddlewareStandIn& operator=(const MiddlewareStandIn&) = delete;

    // The next event line, or "" when none comes within waitMs.
    std::string nextEvent(int waitMs = EVENT_WAIT_MS) { return m_Events.next(waitMs); }

    // Waits until the event has been seen (now or before).
    bool waitFor(const std::string& wanted, int waitMs = EVENT_WAIT_MS) { return m_Events.waitFor(wanted, waitMs); }

    // Every event seen so far, in order, after taking in what is waiting.
    const std::vector<std::string>& events() { return m_Events.all(); }

    // Every byte received on connection number (from 1).
    std::string raw(int number) const {
        std::ifstream in(m_Folder + "/conn-" + std::to_string(number) + ".raw", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // The messages received on connection number, in order.
    std::vector<Response> frames(int number) const {
        std::vector<Response> messages;
        const std::string bytes = raw(number);
        NAHelper helper;
        int ready = helper.put(bytes.data(), int(bytes.size()));
        while (ready) {
            Response message;
            helper.get(message);
            messages.push_back(message);
            ready = !helper.empty();
        }
        return messages;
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
};

#endif
