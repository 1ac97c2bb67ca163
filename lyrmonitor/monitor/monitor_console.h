// Monitor_console: the monitor as a daemon. It detaches once per process
// with a start handshake that carries the daemon's pid back to the process
// waiting for it, turns SIGUSR1, SIGTERM, SIGHUP and SIGALRM into a bases
// reload, a stop or a restart, keeps those signals blocked while the monitor
// is set up or stopped, and writes a log line for each event.
#ifndef LYRMONITOR_MONITOR_MONITOR_CONSOLE_H
#define LYRMONITOR_MONITOR_MONITOR_CONSOLE_H

#include "monitor/monitor.h"

class Monitor_console : public Monitor {
public:
    Monitor_console(const SmartPtr<MonitorConfig>& config, const SmartPtr<LyrLog>& log,
                    const SmartPtr<EngineManagerHolder>& managerHolder,
                    const SmartPtr<ModuleAdapterHolder>& adapterHolder);
    // Answers a process still waiting for the handshake, then tears down.
    ~Monitor_console() override;

    // false blocks the handled signals, true unblocks them.
    static void blockSignals(bool unblock);
    // True once this process has detached.
    static bool daemonized();
    // The handler of the handled signals: it only records the signal; the
    // poll loop acts on it before its next wait.
    static void onSignal(int signal);

    void reportStarted();
    // Acts on the signals recorded since the last call.
    void handleSignals();

    void run() override;
    void daemonize() override;
    void onStarted(const LyrEngine_Manager::BasesInfo& bases) override;
    void stop() override;
    void reloadBases() override;
    void onPollFd() override;

    void startScan(const std::string& path, uint16_t& scanId, int32_t& started) override;
    void cancelScan(const std::string& path, uint16_t scanId) override;
    void makeAction(const std::string& path, const ScanResult& result) override;
    void reportScanResult(const std::string& path, const FileRequest& request, const ScanResult& result) override;
    void onNewFileRequest(uint32_t uid, uint32_t pid, uint16_t queueId, const std::string& path, uint8_t op) override;
    void onCheckSignRequest(uint16_t queueId, const std::string& path) override;
    void onCheckSignDone(const std::string& path, bool good, bool failed) override;
    void onActionDone(const std::string& path, const ScanResultWire* result, bool failed) override;
    void onScanDone(const std::string& path, uint16_t scanId, const ScanResult& result, bool cancelled) override;
    void onBasesReloaded() override;

private:
    void trace(const char* format, ...) __attribute__((format(printf, 2, 3)));

    int m_StartPipe[2] = {-1, -1};
};

#endif
