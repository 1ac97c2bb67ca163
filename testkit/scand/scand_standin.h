// The tests' handle on a stand-in scan daemon: starts lyrkit_scand in the
// test's folder with a script, waits for its events, reads what it recorded,
// and stops and reaps it.
#ifndef LYRKIT_SCAND_STANDIN_H
#define LYRKIT_SCAND_STANDIN_H

#include <stdexcept>
#include <string>

#include "../support/testsupport/standin_process.h"
#include "../support/testsupport/tempdir.h"

class ScanDaemonStandIn {
public:
    // Events are waited for at most this long.
    static constexpr int EVENT_WAIT_MS = 10000;

    // listen: "/path" or "IPv4:PORT"; folder: where the script and the
    // records go (created when missing).
    ScanDaemonStandIn(const std::string& listen, const std::string& script, const std::string& folder)
        : m_Folder(folder) {
        m_Process.start(LYRKIT_SCAND_PROGRAM, {"lyrkit_scand", "--listen", listen, "--script",
                                               testsupport::writeStandInScript(folder, script), "--record", folder});
        const std::string ready = nextEvent();
        if (ready.compare(0, 6, "ready ") != 0) {
            stop();
            throw std::runtime_error("stand-in daemon did not start on " + listen);
        }
        m_Port = std::stoi(ready.substr(6));
    }

    ScanDaemonStandIn(const ScanDaemonStandIn&) = delete;
    ScanDaemonStandIn& operator=(const ScanDaemonStandIn&) = delete;

    int port() const { return m_Port; }

    // The next event line, or "" when none comes in time.
    std::string nextEvent() { return m_Process.events().next(EVENT_WAIT_MS); }

    // Waits until the event has been seen (now or before).
    bool waitFor(const std::string& wanted) { return m_Process.events().waitFor(wanted, EVENT_WAIT_MS); }

    // Connections accepted so far, counting events already delivered.
    int accepted() {
        int count = 0;
        for (const auto& seen : m_Process.events().all())
            if (seen.compare(0, 9, "accepted ") == 0) ++count;
        return count;
    }

    // Every byte received on connection number (from 1).
    std::string record(int number) const {
        return testsupport::readFile(m_Folder + "/conn-" + std::to_string(number) + ".rec");
    }

    void stop() { m_Process.stop(); }

private:
    std::string m_Folder;
    testsupport::StandInProcess m_Process;
    int m_Port = 0;
};

#endif
