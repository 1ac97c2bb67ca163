// What every configuration class shares: its storage (INI files), the sections
// and keys it declares, the check of the loaded files against them, and the
// reading of the declared keys through typed getters.
//
// A configuration class holds a SchemaConfig (or derives from it) and loads
// with two steps of its own:
//
//     m_Schema.load([&] { m_Schema.declareSection("52", {{"defaultconfig", true}}); },
//                   [&] { auto it = m_Schema.openSection("52");
//                         defaultConfig = it.getString("defaultconfig", "", 0); });
#ifndef LYR_CONFIG_SCHEMACONFIG_H
#define LYR_CONFIG_SCHEMACONFIG_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/configini.h"
#include "config/sectioniterator.h"

namespace LyrConfig {

struct DeclaredKey {
    std::string name;
    bool mandatory;
};
using DeclaredKeys = std::vector<DeclaredKey>;
// Sections by name, byte-wise ordered, each with its keys in the order in which
// mandatory keys are tested.
using Schema = std::map<std::string, DeclaredKeys>;

enum StorageKind : int32_t {
    STORAGE_INI = 0,        // INI files
    STORAGE_DESCRIBED = 1,  // a storage described by four texts; not implemented
};

class SchemaConfig {
public:
    using Step = std::function<void()>;

    SchemaConfig(int32_t kind, const std::string& path, bool validate);
    SchemaConfig(int32_t kind, const std::vector<std::string>& paths, bool validate);
    SchemaConfig(int32_t kind, const std::string& first, const std::string& second, const std::string& third,
                 const std::string& fourth, bool validate);
    virtual ~SchemaConfig();

    SchemaConfig(const SchemaConfig&) = delete;
    SchemaConfig& operator=(const SchemaConfig&) = delete;

    // Loads the files, runs `declare` (which calls declareSection), checks the
    // files against the schema when validation is on, then runs `read`, which
    // reads the values through openSection. The files' tree lives only meanwhile.
    void load(const Step& declare, const Step& read);

    void declareSection(const std::string& name, const DeclaredKeys& keys);
    // Whether the check refuses a mandatory key written with an empty value
    // (on by default); a class whose programs accept such keys turns it off.
    void setRefuseEmptyMandatory(bool refuse) { m_RefuseEmptyMandatory = refuse; }
    bool refusesEmptyMandatory() const { return m_RefuseEmptyMandatory; }

    // The named section directly below the root, added empty when missing.
    // Only while load runs; outside it, ConfigError 8.
    VXPARAM::Params& getSection(const std::string& name);
    SectionIterator openSection(const std::string& name);
    void readSections();
    void readParams(VXPARAM::Params& section, const std::string& name, const DeclaredKeys& keys);

    const Schema& schema() const { return m_Schema; }
    int32_t storageKind() const { return m_StorageKind; }
    const std::vector<std::string>& files() const { return m_Files; }
    bool validates() const { return m_Validate; }

private:
    VXPARAM::Params* m_Tree;
    std::unique_ptr<ConfigIni> m_Source;
    Schema m_Schema;
    int32_t m_StorageKind;
    std::vector<std::string> m_Files;
    std::string m_Described[3];
    bool m_Validate;
    bool m_RefuseEmptyMandatory;
};

}  // namespace LyrConfig

#endif
