// One pass of a monitor in the calling (forked) process, as the daemon's
// entry point makes it: configuration, log, the module adapter loaded on the
// device stand-in's root, and the engine manager holder.
#ifndef LYRMONITOR_MONITOR_TESTS_MONITOR_PASS_H
#define LYRMONITOR_MONITOR_TESTS_MONITOR_PASS_H

#include <string>

#include "monitor/monitor.h"

struct MonitorPassSettings {
    std::string bases;
    std::string pidFile;
    std::string middleware;
    std::string logFile;
    uint32_t level = 4;
};

// Runs the monitor until it stops; the exit status of the pass: 3 when it
// asks for another pass, else 0.
template <class MonitorType>
int runMonitorPass(const MonitorPassSettings& settings) {
    SmartPtr<MonitorConfig> config(new MonitorConfig(LyrConfig::STORAGE_INI, "unused.conf", true));
    config->basespath = settings.bases;
    config->pidfile = settings.pidFile;
    config->middlewareaddress = settings.middleware;
    config->filecachesize = 0;
    SmartPtr<LyrLog> log(new LyrLog("lyrmonitor", settings.logFile.c_str(), 0));
    log->setLevel(settings.level);
    Monitor::timerSeconds() = 1;
    auto* adapter =
        new ModuleAdapter(config, ModuleHandlers{onModuleFileRequest, nullptr, onModuleSignRequest, nullptr});
    SmartPtr<ModuleAdapterHolder> adapterHolder(new ModuleAdapterHolder(adapter));
    adapter->load();
    SmartPtr<EngineManagerHolder> managerHolder(new EngineManagerHolder());
    {
        MonitorType monitor(config, log, managerHolder, adapterHolder);
        monitor.run();
    }
    return config->reload ? 3 : 0;
}

#endif
