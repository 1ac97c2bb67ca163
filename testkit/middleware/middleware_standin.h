// The tests' handle on a stand-in middleware: starts lyrkit_middleware on a
// unix socket in the test's folder with a script, waits for its events, reads
// the raw bytes and the frames it recorded per connection, and stops and
// reaps it.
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
    };

    // socket: the path to listen on; folder: where the script and the
    // records go (created when missing).
    MiddlewareStandIn(const std::string& socket, const std::string& folder) : MiddlewareStandIn(socket, folder, {}) {}
    MiddlewareStandIn(const std::string& socket, const std::string& folder, const Options& options)
        : m_Folder(folder) {
        std::vector<std::string> args = {"lyrkit_middleware", "--socket", socket, "--record", folder,
                                         "--script", testsupport::writeStandInScript(folder, options.script)};
        if (options.noRead) args.push_back("--no-read");
        m_Process.start(LYRKIT_MIDDLEWARE_PROGRAM, args);
        if (nextEvent() != "ready") {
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

private:
    std::string m_Folder;
    testsupport::StandInProcess m_Process;
};

#endif
