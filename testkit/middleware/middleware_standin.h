// The tests' handle on a stand-in middleware: starts lyrkit_middleware on a
// unix socket in the test's folder (and, when asked, on a TCP port of
// 127.0.0.1) with a script, waits for its events, reads the raw bytes and the
// frames it recorded per connection, and stops and reaps it.
#ifndef LYRKIT_MIDDLEWARE_STANDIN_H
#define LYRKIT_MIDDLEWARE_STANDIN_H

#include <stdexcept>
#include <string>
#include <vector>

#include "../support/testsupport/standin_process.h"
#include "../support/testsupport/tempdir.h"
#include "ipc/framing.h"

class MiddlewareStandIn {
public:
    // Events are waited for at most this long.
    static constexpr int EVENT_WAIT_MS = 10000;

    struct Options {
        std::string script;   // rules, see mw_script.h
        bool noRead = false;  // accept connections and never read them
        bool tcp = false;     // also listen on 127.0.0.1 (see port())
    };

    // socket: the path to listen on (none when empty); folder: where the
    // script and the records go (created when missing).
    MiddlewareStandIn(const std::string& socket, const std::string& folder) : MiddlewareStandIn(socket, folder, {}) {}
    MiddlewareStandIn(const std::string& socket, const std::string& folder, const Options& options)
        : m_Folder(folder) {
        std::vector<std::string> args = {"lyrkit_middleware", "--record", folder, "--script",
                                         testsupport::writeStandInScript(folder, options.script)};
        if (!socket.empty()) args.insert(args.end(), {"--socket", socket});
        if (options.tcp) args.push_back("--tcp");
        if (options.noRead) args.push_back("--no-read");
        m_Process.start(LYRKIT_MIDDLEWARE_PROGRAM, args);
        std::string first = nextEvent();
        if (options.tcp && first.compare(0, 5, "port ") == 0) {
            m_Port = std::stoi(first.substr(5));
            first = nextEvent();
        }
        if (first != "ready" || (options.tcp && m_Port == 0)) {
            stop();
            throw std::runtime_error("stand-in middleware did not start on " + socket);
        }
    }

    MiddlewareStandIn(const MiddlewareStandIn&) = delete;
    MiddlewareStandIn& operator=(const MiddlewareStandIn&) = delete;

    // The next event line, or "" when none comes within waitMs.
    std::string nextEvent(int waitMs = EVENT_WAIT_MS) { return m_Process.events().next(waitMs); }

    // Waits until the event has been seen (now or before).
    bool waitFor(const std::string& wanted, int waitMs = EVENT_WAIT_MS) {
        return m_Process.events().waitFor(wanted, waitMs);
    }

    // Every event seen so far, in order, after taking in what is waiting.
    const std::vector<std::string>& events() { return m_Process.events().all(); }

    // Every byte received on connection number (from 1).
    std::string raw(int number) const {
        return testsupport::readFile(m_Folder + "/conn-" + std::to_string(number) + ".raw");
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

    void stop() { m_Process.stop(); }

    // The TCP port on 127.0.0.1 (with Options::tcp).
    int port() const { return m_Port; }

private:
    std::string m_Folder;
    int m_Port = 0;
    testsupport::StandInProcess m_Process;
};

#endif
