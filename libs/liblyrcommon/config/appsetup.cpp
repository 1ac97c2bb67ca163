/*
 * Reads the product's default configuration file name from its section of the setup file. The path
 * functions share one process-wide string, while each object reads the files passed to its
 * constructor, so a caller has to pass path() itself and a later setPath does not affect existing
 * objects.
 */
#include "config/appsetup.h"

#include "sysroot/systempaths.h"

namespace LyrConfig {

namespace {

// Being a function-local static, the path is worked out on first use.
std::string& setupPath() {
    static std::string path = LyrSystem::systemPath(AppSetup::DEFAULT_PATH);
    return path;
}

}  // namespace

const char* const AppSetup::DEFAULT_PATH = "/var/opt/vexadyne/applications.setup";
const char* const AppSetup::PRODUCT = "52";

std::string AppSetup::path() { return setupPath(); }
void AppSetup::setPath(const std::string& path) { setupPath() = path; }
void AppSetup::resetPath() { setupPath() = LyrSystem::systemPath(DEFAULT_PATH); }

AppSetup::AppSetup(int32_t kind, const std::string& path, bool validate) : m_Config(kind, path, validate) {}

AppSetup::AppSetup(int32_t kind, const std::vector<std::string>& paths, bool validate)
    : m_Config(kind, paths, validate) {}

AppSetup::AppSetup(int32_t kind, const std::string& first, const std::string& second, const std::string& third,
                   const std::string& fourth, bool validate)
    : m_Config(kind, first, second, third, fourth, validate) {}

AppSetup::~AppSetup() = default;

void AppSetup::load() {
    // The first callback declares the section and its key, the second copies the value into
    // defaultConfig.
    m_Config.load([this] { m_Config.declareSection(PRODUCT, {{"defaultconfig", true}}); },
                  [this] { defaultConfig = m_Config.openSection(PRODUCT).getString("defaultconfig", "", 0); });
}

}  // namespace LyrConfig
