/*
 * Gets one reload pass ready, from the files on disk to a log with its opening lines. The
 * application setup is checked and loaded first, since it may supply the configuration path; the
 * configuration follows, and the log comes last because its name, formats and level are settings.
 * A failure in either file leaves as MonitorError, which the reload loop turns into an exit
 * status. Path, configuration and log stay in MonitorEntry between passes, so a failed reload can
 * still be reported through the log of the pass before.
 */
#include "startup/passpreparation.h"

#include <syslog.h>
#include <unistd.h>

#include "common/monitorerror.h"
#include "config/trustedfile.h"
#include "startup/commandline.h"

namespace {

const char* const LOG_IDENT = "lyrmonitor";
const char* const SYSLOG_TARGET = "syslog";
const uint32_t NOTICE = 3;

}  // namespace

std::string configErrorText(const LyrConfig::ConfigError& error) {
    std::string text = "Error reading config: ";
    const std::string where = " in section [" + error.section + "]";
    switch (error.code) {
    case LyrConfig::ConfigError::MISSING:
        return text + "parameter " + error.key + " is not found" + where;
    case LyrConfig::ConfigError::UNKNOWN_KEY:
        return text + "unknown parameter " + error.key + where;
    case LyrConfig::ConfigError::BAD_VALUE:
        return text + "wrong value of parameter " + error.key + where;
    case LyrConfig::ConfigError::NO_SECTION:
        return text + "section [" + error.section + "] was not found";
    case LyrConfig::ConfigError::CANNOT_OPEN:
        return text;
    default:
        return text + "err = " + std::to_string(error.code) + " in section=" + error.section +
               " key = " + error.key + " err_str=" + error.message + "\n";
    }
}

void loadMonitorConfig(const std::string& path, SmartPtr<MonitorConfig>& config) {
    try {
        // Loads into a local object and hands it over only after load() has returned, so a throw
        // leaves the caller's pointer as it was.
        SmartPtr<MonitorConfig> loaded(new MonitorConfig(LyrConfig::STORAGE_INI, path, true));
        loaded->load();
        config = loaded;
    } catch (const LyrConfig::ConfigError& error) {
        throw MonitorError(MonitorError::CONFIGURATION, configErrorText(error));
    }
}

MonitorEntry::MonitorEntry(const std::string& configPath)
    : m_ConfigPath(configPath), m_Config(new MonitorConfig(LyrConfig::STORAGE_INI, configPath, true)) {
    // Lets the reload loop enter its first pass, before any file has been read.
    m_Config->reload = true;
}

namespace {

// Root obeys only files that root alone can change.
void requireTrusted(const std::string& path, const std::string& what) {
    // An empty refusal text means the file is accepted; otherwise the text itself becomes the
    // error message.
    const std::string refusal = LyrConfig::refusalText(path, what);
    if (!refusal.empty()) throw MonitorError(MonitorError::CONFIGURATION, refusal);
}

}  // namespace

std::shared_ptr<LyrConfig::AppSetup> MonitorEntry::preparePass() {
    const std::string setupPath = LyrConfig::AppSetup::path();
    requireTrusted(setupPath, "application setup file");
    auto setup = std::make_shared<LyrConfig::AppSetup>(LyrConfig::STORAGE_INI, setupPath, false);
    try {
        setup->load();
    } catch (const LyrConfig::ConfigError&) {
        throw MonitorError(MonitorError::CONFIGURATION, "Cannot load the application setup file " + setupPath);
    }
    // The default is kept in the entry, so later passes stay with this path even if the setup
    // names another one by then.
    if (m_ConfigPath.empty()) m_ConfigPath = setup->defaultConfig;

    // Dropped before the checks and the load: if one of them throws, config() is null and the
    // error handler sends no event to the middleware.
    m_Config.reset();
    requireTrusted(m_ConfigPath, "configuration file");
    loadMonitorConfig(m_ConfigPath, m_Config);
    // The loop reads this flag after the daemon has run; left set, it means another pass.
    m_Config->reload = true;
    m_Config->configPath = m_ConfigPath;
    MonitorConfig& config = *m_Config;

    m_Log = new LyrLog(LOG_IDENT, config.reportfilename.c_str(), config.dateformat.c_str(), config.timeformat.c_str(),
                       LOG_DAEMON);
    m_Log->setLevel(uint32_t(config.reportlevel));
    // "syslog" is a target and not a file name, so nothing is removed for it.
    if (config.reportfilename != SYSLOG_TARGET && !config.append) ::unlink(config.reportfilename.c_str());

    using namespace LyrMonitor;
    m_Log->write(true, NOTICE, "Vexadyne Anti-Virus On-Access Scanner for %s. Version %s build #%d, compiled %s, %s",
                 PLATFORM, VERSION, BUILD_NUMBER, BUILD_DATE, BUILD_TIME);
    m_Log->write(true, NOTICE, "%s", NOTICES[0]);
    m_Log->write(true, NOTICE, "%s", NOTICES[1]);
    m_Log->write(true, NOTICE, "Config file %s", m_ConfigPath.c_str());
    // A size other than 0 is reset in the loaded object, so the daemon of this pass sees 0
    // whatever the file says.
    if (config.filecachesize != 0) {
        m_Log->write(true, NOTICE, "Warning: file cache is turned off");
        config.filecachesize = 0;
    }
    if (config.cure && config.monitorbackuppath.empty())
        m_Log->write(true, NOTICE, "Warning: the cure option is set, but there is no backup path set");
    return setup;
}
