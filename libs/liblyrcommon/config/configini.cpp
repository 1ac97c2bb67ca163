#include "config/configini.h"

#include <algorithm>

#include "config/inisyntax.h"

namespace LyrConfig {

namespace {

// Finds or creates the section a header path names, one ":"-separated component
// at a time. A component matches only a direct child: matching deeper sections
// would let a header such as [b] silently continue [a:b].
VXPARAM::Params& sectionOfPath(VXPARAM::Params& root, const std::string& path) {
    VXPARAM::Params* current = &root;
    size_t start = 0;
    for (;;) {
        size_t colon = path.find(':', start);
        std::string component = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        auto* nested = dynamic_cast<VXPARAM::ParamsValue*>(current->get(component, false));
        if (!nested) {
            // An existing text or array of that name refuses the section (error 3).
            current->set(component, VXPARAM::ParamsValue(), true);
            nested = static_cast<VXPARAM::ParamsValue*>(current->get(component, true));
        }
        current = &nested->params();
        if (colon == std::string::npos) return *current;
        start = colon + 1;
    }
}

void store(VXPARAM::Params& root, const std::string& section, const std::string& key, const std::string& value) {
    VXPARAM::Params& target = sectionOfPath(root, section);
    if (key.empty()) return;
    VXPARAM::Value* earlier = target.get(key, false);
    if (!earlier) {
        target.set(key, VXPARAM::StringValue(value), true);
    } else if (earlier->type() == VXPARAM::Value::STRING) {
        VXPARAM::ArrayValue values;
        values.append(*earlier);
        values.append(VXPARAM::StringValue(value));
        target.remove(key, true);
        target.set(key, values, true);
    } else if (auto* array = dynamic_cast<VXPARAM::ArrayValue*>(earlier)) {
        array->append(VXPARAM::StringValue(value));
    } else {
        throw ConfigError(ConfigError::BAD_VALUE, section, key, "bad value type in array");
    }
}

}  // namespace

ConfigIni::ConfigIni(const std::string& path) : m_Files{path}, m_File(nullptr) {}

ConfigIni::ConfigIni(const std::vector<std::string>& paths) : m_Files(paths), m_File(nullptr) {}

ConfigIni::~ConfigIni() { closeFile(); }

void ConfigIni::closeFile() {
    if (m_File) {
        std::fclose(m_File);
        m_File = nullptr;
    }
}

void ConfigIni::load() {
    for (size_t i = 0; i < m_Files.size(); ++i) {
        if (i == 0) {
            parseFile(m_Files[i], m_Tree);
        } else {
            VXPARAM::Params later;
            parseFile(m_Files[i], later);
            m_Tree.merge(later);
        }
    }
}

void ConfigIni::parseFile(const std::string& path, VXPARAM::Params& target) {
    closeFile();
    m_File = std::fopen(path.c_str(), "r");
    if (!m_File) throw ConfigError(ConfigError::CANNOT_OPEN, "", "", "Cannot open " + path);

    std::string section;
    char buffer[LINE_BUFFER];
    while (std::fgets(buffer, sizeof buffer, m_File)) {
        // Only the very first byte of what was read marks a comment.
        if (buffer[0] == '#' || buffer[0] == ';') continue;
        // A NUL byte ends the text of the piece.
        std::string line = trimIni(buffer);
        if (!line.empty() && line[0] == '[') {
            line.erase(0, 1);
            size_t close = line.find(']');
            if (close == std::string::npos) continue;
            line.erase(close, 1);
            section = lowerAscii(trimIni(line));
            store(target, section, "", "");
            continue;
        }
        size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string key = lowerAscii(trimIni(line.substr(0, equals)));
        std::string value = trimIni(line.substr(equals + 1));
        value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
        store(target, section, key, value);
    }
    // A read failure (a directory given as the file, say) must not pass for an
    // empty or cut configuration.
    bool failed = std::ferror(m_File) != 0;
    closeFile();
    if (failed) throw ConfigError(ConfigError::CANNOT_OPEN, "", "", "Cannot open " + path);
}

}  // namespace LyrConfig
