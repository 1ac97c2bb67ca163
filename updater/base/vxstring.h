// The update library's text type and the free functions it applies to texts,
// folder paths and %Name% variables.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace VXUPD {

class CallbackInterface;

// A byte string without an assumed encoding.
class STRING {
public:
    STRING() = default;
    STRING(const STRING&) = default;
    STRING(STRING&&) = default;
    STRING(const std::string& value) : m_Value(value) {}
    STRING(const char* value) : m_Value(value ? value : "") {}
    STRING(const wchar_t* value);
    virtual ~STRING() = default;

    STRING& operator=(const STRING&) = default;
    STRING& operator=(STRING&&) = default;

    STRING& operator+=(const STRING& other);
    STRING& operator+=(const std::string& other);
    STRING& operator+=(const char* other);
    STRING& operator+=(const wchar_t* other);

    bool operator==(const STRING& other) const { return m_Value == other.m_Value; }
    bool operator==(const std::string& other) const { return m_Value == other; }
    bool operator==(const char* other) const { return m_Value == (other ? other : ""); }
    bool operator==(const wchar_t* other) const;
    template <typename T>
    bool operator!=(const T& other) const { return !(*this == other); }
    // Byte order, for ordered containers keyed by a STRING.
    bool operator<(const STRING& other) const { return m_Value < other.m_Value; }

    std::string str() const { return m_Value; }
    const std::string& value() const { return m_Value; }
    const char* c_str() const { return m_Value.c_str(); }
    size_t length() const { return m_Value.size(); }
    bool empty() const { return m_Value.empty(); }

    bool equalsNoCase(const STRING& other) const;
    // Decimal digits only, no sign or blanks; false on overflow. Out untouched on false.
    bool toInt(int& out) const;
    // Folder form: forward slashes, no doubled slashes except after a scheme's ':',
    // parent references removed, a trailing '/'.
    void normalizePath();
    // 4096 16-bit units: the first min(length, 4095 or else 4094) bytes, zero-extended,
    // then zeros. Returned by value, so each caller owns its copy.
    std::vector<uint16_t> toWideBuffer() const;

private:
    std::string m_Value;
};

STRING operator+(const STRING& left, const STRING& right);
STRING operator+(const STRING& left, const std::string& right);
STRING operator+(const STRING& left, const char* right);
STRING operator+(const STRING& left, const wchar_t* right);

using VariableTable = std::vector<std::pair<STRING, STRING>>;

struct NamedList {
    STRING name;
    std::vector<STRING> values;
};
using NamedLists = std::vector<NamedList>;

std::string wideToString(const wchar_t* text);
bool isAllDigits(const std::string& text);
std::vector<STRING> splitString(const STRING& text, const STRING& delimiters);
std::vector<std::string> splitStdString(const std::string& text, const std::string& delimiters);

// Replaces each %Name% reference by its value: the table entry named by the whole
// reference, else the host's answer for the bare name, else the environment, else
// the reference stays. Inserted values are never expanded again.
void expandVariables(STRING& text, CallbackInterface& callbacks, const VariableTable& table,
                     bool retranslation = false);
STRING lookupVariable(const STRING& reference, CallbackInterface& callbacks, const VariableTable& table,
                      bool retranslation = false);
void removeVariables(STRING& text, char mark);
void normalizePathString(std::string& path);
// expandVariables with the folder variables of the host's settings, then normalizePath.
void expandPathVariables(STRING& path, CallbackInterface& callbacks, bool retranslation = false);
void expandPathVariables(std::string& path, CallbackInterface& callbacks, bool retranslation = false);
void toBackslashes(std::string& path);

std::string namedListsText(const NamedLists& lists);
void addNamedList(NamedLists& lists, const STRING& name, const std::vector<STRING>& values);
void namedListsFromPairs(NamedLists& lists, const std::vector<std::pair<std::string, std::string>>& pairs);
void removeNamedLists(NamedLists& lists, const STRING& name);
bool findNamedList(const NamedLists& lists, const STRING& name, std::vector<STRING>& values);

}  // namespace VXUPD
