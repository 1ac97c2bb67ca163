/*
 * Loads INI files into a tree, lets the owner declare its sections and keys, checks the tree
 * against them, and lets the owner read values, all inside one call to load. The tree exists only
 * during that call, so getSection and openSection work only from the two steps or from the check
 * between them. The check visits declared sections only; a section in the files that was never
 * declared goes unnoticed.
 */
#include "config/schemaconfig.h"

namespace LyrConfig {

namespace {

const char* const WRONG_ARGUMENTS = "wrong number of params in constructor";

bool isText(const VXPARAM::Value* value) { return dynamic_cast<const VXPARAM::StringValue*>(value) != nullptr; }

// A null value fails because dynamic_cast on null yields null. An empty array passes, while an
// array holding a null slot or a nested array does not.
bool isTextOrTextArray(const VXPARAM::Value* value) {
    if (isText(value)) return true;
    auto* values = dynamic_cast<const VXPARAM::ArrayValue*>(value);
    if (!values) return false;
    for (unsigned i = 0; i < values->size(); ++i)
        if (!isText(values->at(i))) return false;
    return true;
}

}  // namespace

SchemaConfig::SchemaConfig(int32_t kind, const std::string& path, bool validate)
    : SchemaConfig(kind, std::vector<std::string>{path}, validate) {}

SchemaConfig::SchemaConfig(int32_t kind, const std::vector<std::string>& paths, bool validate)
    : m_Tree(nullptr), m_StorageKind(kind), m_Files(paths), m_Validate(validate), m_RefuseEmptyMandatory(true) {
    if (kind != STORAGE_INI) throw ConfigError(ConfigError::BAD_STORAGE, "", "", WRONG_ARGUMENTS);
}

SchemaConfig::SchemaConfig(int32_t kind, const std::string& first, const std::string& second,
                           const std::string& third, const std::string& fourth, bool validate)
    : m_Tree(nullptr),
      m_StorageKind(kind),
      m_Files{first},
      m_Described{second, third, fourth},
      m_Validate(validate),
      m_RefuseEmptyMandatory(true) {
    if (kind != STORAGE_DESCRIBED) throw ConfigError(ConfigError::BAD_STORAGE, "", "", WRONG_ARGUMENTS);
}

SchemaConfig::~SchemaConfig() = default;

void SchemaConfig::load(const Step& declare, const Step& read) {
    if (m_StorageKind != STORAGE_INI)
        throw ConfigError(ConfigError::BAD_STORAGE, "", "", "This type of storage in unimplemented");
    // The source and its tree are dropped however load ends.
    struct Release {
        SchemaConfig& owner;
        ~Release() {
            // The pointer refers to a tree inside m_Source, so it is cleared before the source
            // goes. An iterator kept after load would point into the freed tree.
            owner.m_Tree = nullptr;
            owner.m_Source.reset();
        }
    } release{*this};

    m_Source = std::make_unique<ConfigIni>(m_Files);
    m_Source->load();
    m_Tree = &m_Source->params();
    if (declare) declare();
    if (!m_Schema.empty() && m_Validate) readSections();
    if (read) read();
}

// Declaring a name again replaces its key list, and the schema stays in place for a later load.
void SchemaConfig::declareSection(const std::string& name, const DeclaredKeys& keys) { m_Schema[name] = keys; }

VXPARAM::Params& SchemaConfig::getSection(const std::string& name) {
    if (!m_Tree) throw ConfigError(ConfigError::NOT_POSITIONED, name, "", "params are not set for iter");
    auto* section = dynamic_cast<VXPARAM::ParamsValue*>(m_Tree->get(name, false));
    if (!section) {
        // Asking for failure on an existing entry matters when the name belongs to a plain key:
        // the call then ends in an error and the key is kept.
        m_Tree->set(name, VXPARAM::ParamsValue(), true);
        // The tree stored its own copy, so that copy is fetched again; the cast is sound because
        // it was just stored as a section.
        section = static_cast<VXPARAM::ParamsValue*>(m_Tree->get(name, true));
    }
    return section->params();
}

SectionIterator SchemaConfig::openSection(const std::string& name) {
    SectionIterator iterator;
    iterator.reset(&getSection(name));
    iterator.setLabel(name);
    return iterator;
}

void SchemaConfig::readSections() {
    // Since getSection adds an absent section, a mandatory key in it is still reported as missing.
    for (const auto& declared : m_Schema) readParams(getSection(declared.first), declared.first, declared.second);
}

void SchemaConfig::readParams(VXPARAM::Params& section, const std::string& name, const DeclaredKeys& keys) {
    std::vector<std::string> names;
    section.keys(names);
    for (const auto& key : names) {
        VXPARAM::Value* value = section.get(key, true);
        // Nested sections are held to the same declared keys.
        if (auto* nested = dynamic_cast<VXPARAM::ParamsValue*>(value)) {
            // A nested section must hold every mandatory key itself; errors name it by its own
            // name, without the path.
            readParams(nested->params(), key, keys);
            continue;
        }
        if (!isTextOrTextArray(value))
            throw ConfigError(ConfigError::BAD_VALUE, name, key, "unsupported value type in params");
        bool declared = false;
        for (const auto& d : keys) declared = declared || d.name == key;
        if (!declared) throw ConfigError(ConfigError::UNKNOWN_KEY, name, key, "unknown parameter found");
    }
    for (const auto& d : keys) {
        if (!d.mandatory) continue;
        const VXPARAM::Value* value = section.get(d.name, false);
        // An array satisfies a mandatory key whatever it holds; the emptiness test below applies
        // to a single text.
        if (!value || !(isText(value) || dynamic_cast<const VXPARAM::ArrayValue*>(value)))
            throw ConfigError(ConfigError::MISSING, name, d.name, "paramater is mandatory");
        auto* text = dynamic_cast<const VXPARAM::StringValue*>(value);
        if (text && text->text().empty() && m_RefuseEmptyMandatory)
            throw ConfigError(ConfigError::MISSING, name, d.name, "mandatory parameter cannot be empty");
    }
}

}  // namespace LyrConfig
