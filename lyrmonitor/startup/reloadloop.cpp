/*
 * Runs the daemon pass by pass and turns the way the last pass ended into the exit status. Each
 * pass gets a fresh configuration, log and daemon object, while the engine manager holder and the
 * module adapter are made once and handed on from pass to pass. Control stays in passes() until a
 * pass ends with its reload flag clear or something throws. In the second case fail() reports the
 * error and sets the status; wrapUp() follows either way.
 */
#include "startup/reloadloop.h"

#include <iostream>

#include <boost/shared_ptr.hpp>

#include "common/monitorerror.h"
#include "midcommand/middlecommand.h"
#include "monitor/actions_socket.h"
#include "monitor/monitor_console.h"
#include "monitor/monitor_events.h"
#include "net/error.h"
#include "startup/commandline.h"
#include "workers/monitorcallbacks.h"

namespace {

const uint32_t LOG_ERROR = 0;
const uint32_t LOG_NOTICE = 3;

// What lives for the whole process, besides the entry's configuration and log.
class ReloadLoop {
public:
    explicit ReloadLoop(MonitorEntry& entry) : m_Entry(entry), m_ManagerHolder(new EngineManagerHolder()) {}

    int run() {
        try {
            passes();
        } catch (const Net::Error& error) {
            fail(error.text(), "Libnet(): " + error.text(), "System error : " + error.text(),
                 LyrMonitor::EXIT_FAILURE_STATUS);
        } catch (const MonitorError& error) {
            // Only the BASES code has a status of its own, 50; a configuration error from
            // preparePass(), for example, ends with 30.
            fail(error.text, error.text, error.text,
                 error.code == MonitorError::BASES ? LyrMonitor::EXIT_NO_BASES : LyrMonitor::EXIT_FAILURE_STATUS);
        } catch (const std::exception& error) {
            const std::string what = error.what();
            fail(what, "std::exception(): " + what, "System error : " + what, LyrMonitor::EXIT_FAILURE_STATUS);
        } catch (...) {
            const std::string what = "unknown exception";
            fail(what, "std::exception(): " + what, "System error : " + what, LyrMonitor::EXIT_FAILURE_STATUS);
        }
        wrapUp();
        return m_Status;
    }

private:
    void passes() {
        // The first test sees the unloaded configuration from MonitorEntry's constructor, whose
        // flag is set; later tests see the one the last pass used.
        while (m_Entry.config() && m_Entry.config()->reload) {
            std::shared_ptr<LyrConfig::AppSetup> setup = m_Entry.preparePass();
            SmartPtr<MonitorConfig> config = m_Entry.config();
            // Made inside the first pass because it needs a loaded configuration, then reused, so
            // a reload does not load the module again.
            if (m_Adapter == nullptr) {
                m_Adapter = new ModuleAdapter(
                    config, ModuleHandlers{onModuleFileRequest, nullptr, onModuleSignRequest, nullptr});
                // This count keeps the adapter alive until wrapUp() has unloaded it and let the
                // holder go.
                m_Adapter->addRef();
                m_AdapterHolder = new ModuleAdapterHolder(m_Adapter);
                // If this throws, m_Adapter is already set, so wrapUp() still calls unload() and
                // gives the count back.
                m_Adapter->load();
                // The pid file is locked: no other daemon runs.
                removeLeftovers();
            }
            m_Daemon = new Monitor_console(config, m_Entry.log(), m_ManagerHolder, m_AdapterHolder);
            m_Daemon->run();
            setup.reset();
            // The old daemon object is let go before the next pass builds its own; the flag below
            // is read from the local configuration pointer, which outlives it.
            m_Daemon.reset();
            // SIGTERM cleared the flag of this pass; SIGHUP, SIGALRM and
            // restarts set it.
            if (!config->reload) break;
        }
    }

    // What earlier, killed daemons left in the temporary folder, each
    // removal said in the log.
    void removeLeftovers() {
        for (const LyrLeftovers::Outcome& outcome : ActionsSocketName::removeLeftovers()) {
            const std::string text = outcome.describe("lyrmonitor");
            m_Entry.log()->write(true, outcome.removed ? LOG_NOTICE : LOG_ERROR, "%s", text.c_str());
        }
    }

    // The three handlers' common steps: standard error before the daemon
    // detached, the log, the middleware, the status.
    void fail(const std::string& text, const std::string& logLine, const std::string& event, int status) {
        // Between passes m_Daemon is null, so an error in a later preparePass() is also written
        // here, besides going to the log.
        if (!(m_Daemon && Monitor_console::daemonized())) std::cerr << text << std::endl;
        const SmartPtr<LyrLog>& log = m_Entry.log();
        // There is no log yet when the first pass fails in its setup or configuration; standard
        // error is then the only report.
        if (log) log->write(true, LOG_ERROR, "%s", logLine.c_str());
        // The configuration is null after a failed load, so such an error reaches the log but not
        // the middleware.
        if (m_Entry.config() && log) {
            try {
                boost::shared_ptr<MiddleCommand> client(new MiddleCommand(Net::PollerWeak(), m_Entry.config(), log));
                client->sendSync(MonitorEvents::error(event));
            } catch (const std::exception& error) {
                // A failed report is only logged, so the status of the original error is still set
                // below.
                log->write(true, LOG_ERROR, "std::exception(): %s", error.what());
            }
        }
        m_Status = status;
        m_Daemon.reset();
    }

    void wrapUp() {
        // Order matters here: the engine manager holder goes first, then the module is unloaded,
        // then the last line is logged, and only after that are the holder's pointer and the
        // loop's own count on the adapter given up.
        m_ManagerHolder.reset();
        if (m_Adapter != nullptr) {
            try {
                m_Adapter->unload();
            } catch (const std::exception& error) {
                if (m_Entry.log()) m_Entry.log()->write(true, LOG_ERROR, "%s", error.what());
            }
        }
        if (m_Entry.log()) m_Entry.log()->write(true, LOG_NOTICE, "Lyrmonitor is finished");
        m_AdapterHolder.reset();
        if (m_Adapter != nullptr) m_Adapter->releaseRef();
        m_Adapter = nullptr;
    }

    MonitorEntry& m_Entry;
    SmartPtr<EngineManagerHolder> m_ManagerHolder;
    ModuleAdapter* m_Adapter = nullptr;  // main's own count on it
    SmartPtr<ModuleAdapterHolder> m_AdapterHolder;
    SmartPtr<Monitor_console> m_Daemon;
    int m_Status = LyrMonitor::EXIT_DONE;
};

}  // namespace

int runReloadLoop(MonitorEntry& entry) { return ReloadLoop(entry).run(); }

int lyrmonitorMain(int argc, char** argv) {
    std::string configPath;
    const int status = parseMonitorCommandLine(argc, argv, configPath);
    // 0, 30 and 65 end the program here, before any MonitorEntry exists; only -1 goes on.
    if (status >= 0) return status;
    MonitorEntry entry(configPath);
    return runReloadLoop(entry);
}
