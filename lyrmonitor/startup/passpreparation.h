// The state the monitor's entry point keeps across the passes of its reload
// loop, and the preparation that starts every pass: the applications setup,
// a fresh configuration, a new log, the banner and the warnings.
#ifndef LYRMONITOR_STARTUP_PASSPREPARATION_H
#define LYRMONITOR_STARTUP_PASSPREPARATION_H

#include <memory>
#include <string>

#include "config/appsetup.h"
#include "config/monitorconfig.h"
#include "log/lyrlog.h"
#include "smartptr"

// Builds and loads the configuration of the file; a configuration error
// becomes MonitorError code 5 with its "Error reading config: " text.
void loadMonitorConfig(const std::string& path, SmartPtr<MonitorConfig>& config);

// The text of a configuration error as the monitor reports it.
std::string configErrorText(const LyrConfig::ConfigError& error);

class MonitorEntry {
public:
    // configPath: the "-c" argument, empty when none was given. The current
    // configuration starts as an unloaded object whose reload flag is set.
    explicit MonitorEntry(const std::string& configPath);

    // The first steps of a pass; throws MonitorError. The applications setup
    // is the caller's until the pass ends.
    std::shared_ptr<LyrConfig::AppSetup> preparePass();

    const std::string& configPath() const { return m_ConfigPath; }
    const SmartPtr<MonitorConfig>& config() const { return m_Config; }
    const SmartPtr<LyrLog>& log() const { return m_Log; }

private:
    std::string m_ConfigPath;
    SmartPtr<MonitorConfig> m_Config;
    SmartPtr<LyrLog> m_Log;
};

#endif
