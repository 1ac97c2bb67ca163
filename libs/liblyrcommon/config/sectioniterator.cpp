/*
 * Gives typed access to the keys of one section and steps through the sections below it. Resetting
 * flattens the tree into a list of paths and borrowed section pointers, which next and rewind then
 * move along, so the tree must outlive the iterator. The getters all reach lookup, which remembers
 * the key, so that a conversion failing afterwards can name it together with the label.
 */
#include "config/sectioniterator.h"

#include <strings.h>

#include <cstring>

namespace LyrConfig {

namespace {

const char* const NOT_SET = "params are not set for iter";

}  // namespace

// Names differing only in case count as one key, so a map can hold "on" or "ON" but not both.
bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

SectionIterator::SectionIterator() : m_Section(nullptr), m_Position(0) {}

SectionIterator::SectionIterator(VXPARAM::Params* section) : SectionIterator() { reset(section); }

void SectionIterator::reset(VXPARAM::Params* section) {
    m_Position = 0;
    m_Sections.clear();
    m_Section = section;
    // A null section makes this throw, after the old list has already been dropped.
    collect(section, std::string());
}

void SectionIterator::collect(VXPARAM::Params* section, const std::string& prefix) {
    if (!section) throw ConfigError(ConfigError::NOT_POSITIONED, "", "", NOT_SET);
    // A parent is listed before its children, and siblings follow in byte order. Sections a, a:b
    // and c below the root give "", "a", "a:b", "c".
    m_Sections.emplace_back(prefix, section);
    std::vector<std::string> names;
    section->keys(names);
    for (const auto& name : names) {
        auto* nested = dynamic_cast<VXPARAM::ParamsValue*>(section->get(name, true));
        if (nested) collect(&nested->params(), prefix.empty() ? name : prefix + ":" + name);
    }
}

void SectionIterator::rewind() {
    m_Position = 0;
    // The first entry is the section given to reset, whose path is empty.
    m_Name.clear();
    // An iterator that never stood on a section has nothing to stand on again.
    m_Section = m_Sections.empty() ? nullptr : m_Sections.front().second;
}

void SectionIterator::next() {
    if (m_Sections.empty()) throw ConfigError(ConfigError::NOT_POSITIONED, "", "", NOT_SET);
    if (m_Position < m_Sections.size()) ++m_Position;
    // At the end the name and section stay those of the last entry, and further calls change
    // nothing.
    if (m_Position == m_Sections.size()) return;
    m_Name = m_Sections[m_Position].first;
    m_Section = m_Sections[m_Position].second;
}

void SectionIterator::fail(const std::string& message) const {
    throw ConfigError(ConfigError::BAD_VALUE, m_Label, m_Key, message);
}

void SectionIterator::lookup(const char* key, const char* def, std::string& out, int32_t index) {
    if (!m_Section || !key || !*key) throw ConfigError(ConfigError::NOT_POSITIONED, "", "", NOT_SET);
    m_Key = key;
    const VXPARAM::Value* value = m_Section->get(m_Key, false);
    if (value) {
        // A negative index selects nothing, as one beyond the last value.
        if (auto* values = dynamic_cast<const VXPARAM::ArrayValue*>(value)) {
            if (index < 0 || unsigned(index) >= values->size())
                throw ConfigError(ConfigError::BAD_INDEX, m_Label, m_Key, "");
            // A slot never filled gives null here, which the cast below turns into the "unknown
            // value type" failure.
            value = values->at(unsigned(index));
        } else if (index != 0) {
            throw ConfigError(ConfigError::BAD_INDEX, m_Label, m_Key, "");
        }
        auto* text = dynamic_cast<const VXPARAM::StringValue*>(value);
        if (!text) fail("unknown value type in params");
        out = text->text();
        return;
    }
    // A null default marks the key as required. An empty string is a real default and is returned
    // as the value.
    if (!def) throw ConfigError(ConfigError::MISSING, m_Label, m_Key, "");
    // A default answers index 0 only. With "a,b", index 1 is refused until a call with index 0 has
    // stored the pieces.
    if (index != 0) throw ConfigError(ConfigError::BAD_INDEX, m_Label, m_Key, "");
    if (std::strchr(def, ',')) {
        std::vector<std::string> pieces;
        tokenize(def, ",", pieces);
        VXPARAM::ArrayValue values;
        for (const auto& piece : pieces) values.append(VXPARAM::StringValue(piece));
        // This writes into the shared tree: from now on the key counts as present and later
        // defaults for it are ignored. The insertion moves no nested section, so the collected
        // pointers stay valid.
        m_Section->set(m_Key, values, false);
        out = pieces.front();
        return;
    }
    out = def;
}

std::string SectionIterator::getString(const char* key, const char* def, int32_t index) {
    std::string text;
    lookup(key, def, text, index);
    return text;
}

int32_t SectionIterator::getInt(const char* key, const char* def, int32_t index) {
    return checkNumber(getString(key, def, index), 10);
}

int32_t SectionIterator::getUnsigned(const char* key, const char* def, int32_t index) {
    int32_t number = getInt(key, def, index);
    if (number < 0) fail("this value is negative");
    return number;
}

int32_t SectionIterator::getHex(const char* key, const char* def, int32_t index) {
    return checkNumber(getString(key, def, index), 16);
}

int32_t SectionIterator::getOctal(const char* key, const char* def, int32_t index) {
    return checkNumber(getString(key, def, index), 8);
}

double SectionIterator::getDouble(const char* key, const char* def, int32_t index) {
    return parseDouble(getString(key, def, index));
}

bool SectionIterator::getBool(const char* key, const char* def, int32_t index) {
    return parseBool(getString(key, def, index));
}

int32_t SectionIterator::getEnum(const char* key, const EnumMap& names, const char* def, int32_t index) {
    // The map's own ordering makes this search ignore case.
    auto found = names.find(getString(key, def, index));
    if (found == names.end()) fail("enum value is not found");
    return found->second;
}

uint16_t SectionIterator::getPort(const char* key, const char* def, int32_t index) {
    int32_t port = checkNumber(getString(key, def, index), 10);
    // Port 0 is refused too, and the range check keeps the cast below from losing bits.
    if (port < 1 || port > 65535) fail("invalid port");
    return uint16_t(port);
}

std::vector<std::string> SectionIterator::getStringList(const char* key, const char* def, int32_t index) {
    std::vector<std::string> pieces;
    // The index picks one whole value first and ":" splits it afterwards. A default of "1:2,3:4"
    // at index 0 is cut at the comma, leaving "1:2", which becomes the pieces "1" and "2".
    tokenize(getString(key, def, index), ":", pieces);
    return pieces;
}

std::vector<int32_t> SectionIterator::getIntList(const char* key, const char* def, int32_t index) {
    std::vector<int32_t> numbers;
    for (const auto& piece : getStringList(key, def, index)) numbers.push_back(checkNumber(piece, 10));
    return numbers;
}

std::vector<bool> SectionIterator::getBoolList(const char* key, const char* def, int32_t index) {
    std::vector<bool> flags;
    for (const auto& piece : getStringList(key, def, index)) flags.push_back(parseBool(piece));
    return flags;
}

std::pair<std::string, std::string> SectionIterator::getWords(const char* key, const char* def, int32_t index) {
    std::string text = getString(key, def, index);
    size_t blank = text.find(' ');
    // Texts of one or two characters stay whole even with a blank in them. "a b" has three, with
    // the blank at 1, and gives "a" and "b"; only the first blank splits, so "x y z" gives "x" and
    // "y z".
    if (blank == std::string::npos || text.size() <= 2) return {text, std::string()};
    return {text.substr(0, blank), text.substr(blank + 1)};
}

}  // namespace LyrConfig
