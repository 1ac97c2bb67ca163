// Typed, validated reading of one section of a parameter tree, and a depth-first
// walk over the sections below it.
#ifndef LYR_CONFIG_SECTIONITERATOR_H
#define LYR_CONFIG_SECTIONITERATOR_H

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "config/configerror.h"
#include "config/params.h"

namespace LyrConfig {

// Orders enumeration names ignoring case, as strcasecmp does.
struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const;
};
using EnumMap = std::map<std::string, int32_t, CaseInsensitiveLess>;

class SectionIterator {
public:
    SectionIterator();
    explicit SectionIterator(VXPARAM::Params* section);

    // Stands on the section and lists it with every section inside it.
    void reset(VXPARAM::Params* section);
    void rewind();
    void next();
    bool atEnd() const { return m_Position >= m_Sections.size(); }

    std::string label() const { return m_Label; }
    std::string name() const { return m_Name; }
    void setLabel(const std::string& label) { m_Label = label; }
    VXPARAM::Params* section() const { return m_Section; }

    // Finds the text of the key (its index-th value when it is given several
    // times), or falls back to the default. A default holding "," is stored in
    // the section as an array of its pieces, so that it can be indexed.
    void lookup(const char* key, const char* def, std::string& out, int32_t index);

    std::string getString(const char* key, const char* def, int32_t index = 0);
    int32_t getInt(const char* key, const char* def, int32_t index = 0);
    int32_t getUnsigned(const char* key, const char* def, int32_t index = 0);
    int32_t getHex(const char* key, const char* def, int32_t index = 0);
    int32_t getOctal(const char* key, const char* def, int32_t index = 0);
    double getDouble(const char* key, const char* def, int32_t index = 0);
    bool getBool(const char* key, const char* def, int32_t index = 0);
    int32_t getEnum(const char* key, const EnumMap& names, const char* def, int32_t index = 0);
    sockaddr_in getAddress(const char* key, const char* def, int32_t index = 0);
    sockaddr_in getHost(const char* key, const char* def, int32_t index = 0);
    sockaddr_in getAnyAddress(const char* key, const char* def, int32_t index = 0);
    sockaddr_in getAnyHost(const char* key, const char* def, int32_t index = 0);
    uint16_t getPort(const char* key, const char* def, int32_t index = 0);
    uid_t getUser(const char* key, const char* def, int32_t index = 0);
    gid_t getGroup(const char* key, const char* def, int32_t index = 0);
    std::vector<std::string> getStringList(const char* key, const char* def, int32_t index = 0);
    std::vector<int32_t> getIntList(const char* key, const char* def, int32_t index = 0);
    std::vector<bool> getBoolList(const char* key, const char* def, int32_t index = 0);
    std::string getDirectory(const char* key, const char* def, int32_t index = 0);
    std::string getFile(const char* key, const char* def, int32_t index = 0);
    std::pair<std::string, std::string> getWords(const char* key, const char* def, int32_t index = 0);

    // Conversions of the getters; failures name the label and the current key.
    int32_t checkNumber(const std::string& text, int base);
    double parseDouble(const std::string& text);
    bool parseBool(const std::string& text);
    static void tokenize(const std::string& text, const std::string& separator, std::vector<std::string>& out);

private:
    enum AddressForm { ADDRESS, HOST, ANY_ADDRESS, ANY_HOST };

    void collect(VXPARAM::Params* section, const std::string& prefix);
    sockaddr_in address(const char* key, const char* def, int32_t index, AddressForm form);
    [[noreturn]] void fail(const std::string& message) const;

    std::string m_Label;
    std::string m_Name;
    VXPARAM::Params* m_Section;
    std::string m_Key;
    std::vector<std::pair<std::string, VXPARAM::Params*>> m_Sections;
    unsigned m_Position;
};

}  // namespace LyrConfig

#endif
