// Reader of the applications setup file, which the installer writes with one
// section per installed product; this product's section names its default
// configuration file.
#ifndef LYR_CONFIG_APPSETUP_H
#define LYR_CONFIG_APPSETUP_H

#include <string>
#include <vector>

#include "config/schemaconfig.h"

namespace LyrConfig {

class AppSetup {
public:
    static const char* const DEFAULT_PATH;  // "/var/opt/vexadyne/applications.setup"
    static const char* const PRODUCT;       // this product's section, "52"

    // The file the programs read: DEFAULT_PATH under the system root, unless a
    // test pointed it elsewhere.
    static std::string path();
    static void setPath(const std::string& path);
    static void resetPath();

    AppSetup(int32_t kind, const std::string& path, bool validate);
    AppSetup(int32_t kind, const std::vector<std::string>& paths, bool validate);
    AppSetup(int32_t kind, const std::string& first, const std::string& second, const std::string& third,
             const std::string& fourth, bool validate);
    virtual ~AppSetup();

    void load();

    VXPARAM::Params& getSection(const std::string& name) { return m_Config.getSection(name); }
    SectionIterator openSection(const std::string& name) { return m_Config.openSection(name); }
    void readSections() { m_Config.readSections(); }
    void readParams(VXPARAM::Params& section, const std::string& name, const DeclaredKeys& keys) {
        m_Config.readParams(section, name, keys);
    }

    // [52] defaultconfig: the product's default configuration file.
    std::string defaultConfig;

private:
    SchemaConfig m_Config;
};

}  // namespace LyrConfig

#endif
