// A private installation for middleware tests: an applications setup that
// names a configuration file, both in a temporary folder.
#ifndef LYR_MIDDLEWARE_TESTS_CONFIGFIXTURE_H
#define LYR_MIDDLEWARE_TESTS_CONFIGFIXTURE_H

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "config/appsetup.h"
#include "programsettings.h"
#include "sysroot/systempaths.h"
#include "testsupport/tempdir.h"

namespace mwtest {

inline std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class Installation {
public:
    Installation() {
        std::filesystem::create_directories(setupPath().substr(0, setupPath().rfind('/')));
        writeSetup("[52]\nDEFAULTCONFIG=" + configPath() + "\n");
        LyrConfig::AppSetup::setPath(setupPath());
        MiddlewareSettings::resetForTests();
    }
    ~Installation() {
        LyrConfig::AppSetup::resetPath();
        MiddlewareSettings::resetForTests();
    }

    // The system root a middleware program is started under (LYR_SYSTEM_ROOT).
    std::string root() const { return m_Dir.path().string(); }
    std::string setupPath() const { return root() + LyrSystem::APPLICATIONS_SETUP; }
    std::string configPath() const { return m_Dir.file("lyr.conf"); }
    std::string file(const std::string& name) const { return m_Dir.file(name); }

    void writeSetup(const std::string& text) const { testsupport::writeFile(setupPath(), text); }
    void writeConfig(const std::string& text) const { testsupport::writeFile(configPath(), text); }

private:
    testsupport::TempDir m_Dir;
};

}  // namespace mwtest

#endif
