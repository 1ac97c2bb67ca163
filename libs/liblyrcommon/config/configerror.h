// The exception of the configuration library: a code, the section and key it
// concerns, and a fixed message.
#ifndef LYR_CONFIG_CONFIGERROR_H
#define LYR_CONFIG_CONFIGERROR_H

#include <cstdint>
#include <string>
#include <utility>

namespace LyrConfig {

struct ConfigError {
    enum Code : int32_t {
        MISSING = 0,         // a required key is missing or empty
        UNKNOWN_KEY = 1,     // a key the schema does not declare
        BAD_VALUE = 2,       // a value of the wrong form
        BAD_INDEX = 4,       // an index beyond the values of a key
        NO_SECTION = 5,      // a section was not found
        CANNOT_OPEN = 7,     // a configuration file cannot be opened
        NOT_POSITIONED = 8,  // the iterator stands on no section, or the key is empty
        BAD_STORAGE = 9,     // a storage kind that is not implemented or does not fit
    };

    ConfigError(int32_t c, std::string s, std::string k, std::string m)
        : code(c), section(std::move(s)), key(std::move(k)), message(std::move(m)) {}

    int32_t code;
    std::string section;
    std::string key;
    std::string message;
};

}  // namespace LyrConfig

#endif
