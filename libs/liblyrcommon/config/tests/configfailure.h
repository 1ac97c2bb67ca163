// The failure of a configuration call as one comparable text:
// "code [section] key: message", or "no failure".
#ifndef LYR_CONFIG_TESTS_CONFIGFAILURE_H
#define LYR_CONFIG_TESTS_CONFIGFAILURE_H

#include <functional>
#include <string>

#include "config/configerror.h"

namespace configtest {

inline std::string failure(const std::function<void()>& action) {
    try {
        action();
    } catch (const LyrConfig::ConfigError& e) {
        return std::to_string(e.code) + " [" + e.section + "] " + e.key + ": " + e.message;
    }
    return "no failure";
}

}  // namespace configtest

#endif
