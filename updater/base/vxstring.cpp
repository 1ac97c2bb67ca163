/*
 * Implements the text type's conversions and path clean-up, and the free functions built on them.
 * Path expansion runs through most of it: expandPathVariables takes the folder variables from the
 * host's settings, expandVariables finds the references, lookupVariable resolves each one, and
 * normalizePath cleans the result. The std::string variants wrap the STRING ones, so the rules
 * live in one place. Named lists are plain vectors that keep insertion order and may hold a name
 * twice.
 */
#include "base/vxstring.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cwchar>

#include "base/hostinterfaces.h"

namespace VXUPD {

std::string wideToString(const wchar_t* text) {
    std::string out;
    if (!text) return out;
    std::wctomb(nullptr, 0);  // reset the shift state
    char buffer[MB_LEN_MAX];
    for (; *text; ++text) {
        const int n = std::wctomb(buffer, *text);
        // wctomb returns -1 for a character the current locale cannot express; such a character is
        // left out and the rest still converts.
        if (n > 0) out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

STRING::STRING(const wchar_t* value) : m_Value(wideToString(value)) {}

STRING& STRING::operator+=(const STRING& other) {
    m_Value += other.m_Value;
    return *this;
}
STRING& STRING::operator+=(const std::string& other) {
    m_Value += other;
    return *this;
}
STRING& STRING::operator+=(const char* other) {
    // Appending a null pointer to a std::string is undefined, so null is taken as nothing to add.
    if (other) m_Value += other;
    return *this;
}
STRING& STRING::operator+=(const wchar_t* other) {
    if (other) m_Value += wideToString(other);
    return *this;
}

bool STRING::operator==(const wchar_t* other) const { return m_Value == wideToString(other); }

// The left side is copied first, so neither operand changes.
STRING operator+(const STRING& left, const STRING& right) { return STRING(left) += right; }
STRING operator+(const STRING& left, const std::string& right) { return STRING(left) += right; }
STRING operator+(const STRING& left, const char* right) { return STRING(left) += right; }
STRING operator+(const STRING& left, const wchar_t* right) { return STRING(left) += right; }

bool STRING::equalsNoCase(const STRING& other) const {
    return ::strcasecmp(m_Value.c_str(), other.m_Value.c_str()) == 0;
}

bool STRING::toInt(int& out) const {
    if (m_Value.empty()) return false;
    // strtol would accept blanks and a sign, so they are refused before it runs.
    for (char c : m_Value)
        if (c < '0' || c > '9') return false;
    // strtol sets errno on overflow but does not clear it on success; a leftover ERANGE would
    // reject a good number.
    errno = 0;
    const long value = std::strtol(m_Value.c_str(), nullptr, 10);
    // Where long has 64 bits, 2147483648 does not raise ERANGE, and the comparison with INT_MAX
    // catches it.
    if (errno == ERANGE || value > INT_MAX) return false;
    out = static_cast<int>(value);
    return true;
}

void STRING::normalizePath() {
    std::string& s = m_Value;
    // Two leading backslashes, as in a network share name, are kept. All others become slashes
    // first, because the later steps look for '/' alone.
    const size_t start = (s.size() >= 2 && s[0] == '\\' && s[1] == '\\') ? 2 : 0;
    for (size_t i = start; i < s.size(); ++i)
        if (s[i] == '\\') s[i] = '/';

    size_t search = 0;
    for (;;) {
        const size_t at = s.find("//", search);
        if (at == std::string::npos) break;
        if (at > 0 && s[at - 1] == ':') {
            search = at + 1;
            continue;
        }
        s.erase(at, 1);
        // The search stays at the same place, so a run such as "///" shrinks to one slash.
        search = at;
    }

    for (;;) {
        const size_t at = s.find("/..");
        // At 0 there is no folder in front to drop, and at - 1 below would wrap around.
        if (at == std::string::npos || at == 0) break;
        const size_t slash = s.rfind('/', at - 1);
        if (slash != std::string::npos) {
            // Removes the folder together with its parent reference: in "/a/b/../c" at is 4 and
            // slash is 2, so five characters go and "/a/c" remains.
            s.erase(slash, at + 3 - slash);
        } else {
            // A first folder without a leading slash goes with the slash after the reference, so
            // "a/../b" becomes "b" and not "/b". The limit covers text that ends in "..", where
            // that slash is absent.
            s.erase(0, std::min(at + 4, s.size()));
        }
    }

    if (s.empty() || s.back() != '/') s += '/';
}

std::vector<uint16_t> STRING::toWideBuffer() const {
    std::vector<uint16_t> buffer(4096, 0);
    // At least one zero unit always remains at the end, so the buffer can be read as terminated
    // text.
    const size_t count = m_Value.size() <= 4095 ? m_Value.size() : 4094;
    // Going through unsigned char keeps bytes from 0x80 up from being sign-extended.
    for (size_t i = 0; i < count; ++i) buffer[i] = static_cast<unsigned char>(m_Value[i]);
    return buffer;
}

// Empty text gives true here, whereas toInt refuses it.
bool isAllDigits(const std::string& text) {
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

std::vector<std::string> splitStdString(const std::string& text, const std::string& delimiters) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find_first_of(delimiters, start);
        const size_t end = at == std::string::npos ? text.size() : at;
        // Pieces of no length, from neighbouring or outer delimiters, are skipped. With no
        // delimiter found, the whole text is the single piece.
        if (end > start) pieces.push_back(text.substr(start, end - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return pieces;
}

std::vector<STRING> splitString(const STRING& text, const STRING& delimiters) {
    std::vector<STRING> pieces;
    for (const std::string& piece : splitStdString(text.value(), delimiters.value())) pieces.emplace_back(piece);
    return pieces;
}

STRING lookupVariable(const STRING& reference, CallbackInterface& callbacks, const VariableTable& table,
                      bool retranslation) {
    // Table names carry their percent signs and are compared exactly, case included; the host and
    // the environment get the name without them.
    for (const auto& entry : table)
        if (entry.first == reference) return entry.second;
    const std::string& ref = reference.value();
    const STRING bare = ref.size() >= 2 ? ref.substr(1, ref.size() - 2) : std::string();
    STRING value;
    // A true answer is final even when the value is empty, which removes the reference from the
    // text.
    if (callbacks.expandVariable(bare, value, retranslation)) return value;
    if (const char* env = std::getenv(bare.c_str())) return STRING(env);
    return reference;
}

void expandVariables(STRING& text, CallbackInterface& callbacks, const VariableTable& table, bool retranslation) {
    std::string s = text.str();
    size_t search = 0;
    for (;;) {
        const size_t first = s.find('%', search);
        if (first == std::string::npos) break;
        // Marks are paired strictly from the left, so in "50%|%Host%" the pair found is "%|%" and
        // not the name.
        const size_t second = s.find('%', first + 1);
        if (second == std::string::npos) break;
        const STRING value =
            lookupVariable(s.substr(first, second - first + 1), callbacks, table, retranslation);
        s.replace(first, second - first + 1, value.value());
        // Continuing behind the inserted value also ends the loop for an unknown reference, which
        // is replaced by itself and would otherwise be found again.
        search = first + value.length();
    }
    text = s;
}

void removeVariables(STRING& text, char mark) {
    std::string s = text.str();
    for (;;) {
        const size_t first = s.find(mark);
        if (first == std::string::npos) break;
        const size_t second = s.find(mark, first + 1);
        if (second == std::string::npos) break;
        // The two marks go together with the text between them. With an odd number of marks the
        // last one stays.
        s.erase(first, second - first + 1);
    }
    text = s;
}

void normalizePathString(std::string& path) {
    STRING s(path);
    s.normalizePath();
    path = s.str();
}

void expandPathVariables(STRING& path, CallbackInterface& callbacks, bool retranslation) {
    // Expansion has to come first, because the values may bring in backslashes or doubled slashes
    // of their own.
    expandVariables(path, callbacks, callbacks.updaterSettings().folderVariables, retranslation);
    path.normalizePath();
}

void expandPathVariables(std::string& path, CallbackInterface& callbacks, bool retranslation) {
    STRING s(path);
    expandPathVariables(s, callbacks, retranslation);
    path = s.str();
}

void toBackslashes(std::string& path) {
    for (char& c : path)
        if (c == '/') c = '\\';
}

std::string namedListsText(const NamedLists& lists) {
    std::string out;
    for (size_t i = 0; i < lists.size(); ++i) {
        if (i) out += ", ";
        out += lists[i].name.value();
        // A list without values shows its bare name, with no empty brackets.
        if (!lists[i].values.empty()) {
            out += "(";
            for (size_t v = 0; v < lists[i].values.size(); ++v) {
                if (v) out += ", ";
                out += lists[i].values[v].value();
            }
            out += ")";
        }
    }
    return out;
}

void addNamedList(NamedLists& lists, const STRING& name, const std::vector<STRING>& values) {
    lists.push_back(NamedList{name, values});
}

void namedListsFromPairs(NamedLists& lists, const std::vector<std::pair<std::string, std::string>>& pairs) {
    // Each pair becomes an entry of its own with one value; pairs with an equal name are not
    // merged.
    for (const auto& pair : pairs) lists.push_back(NamedList{pair.first, {STRING(pair.second)}});
}

void removeNamedLists(NamedLists& lists, const STRING& name) {
    std::vector<NamedList> kept;
    for (const NamedList& entry : lists)
        if (!(entry.name == name)) kept.push_back(entry);
    lists.swap(kept);
}

bool findNamedList(const NamedLists& lists, const STRING& name, std::vector<STRING>& values) {
    // The first entry with the name wins, and values is left unchanged when there is none.
    for (const NamedList& entry : lists)
        if (entry.name == name) {
            values = entry.values;
            return true;
        }
    return false;
}

}  // namespace VXUPD
