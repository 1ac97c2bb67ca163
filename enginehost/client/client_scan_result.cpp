/*
 * Packs a list of names into one blank-separated text and takes it apart again; a name that holds
 * a blank comes back as several.
 */
#include "enginehost/client/client_scan_result.h"

namespace EngineClient {

std::string joinNames(const std::vector<std::string>& names) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += ' ';
        text += names[i];
    }
    return text;
}

std::vector<std::string> splitNames(const char* text) {
    std::vector<std::string> names;
    if (text == nullptr) return names;
    std::string rest(text);
    size_t start = 0;
    for (;;) {
        // Neighbouring blanks are not merged: two in a row give an empty name between them.
        size_t blank = rest.find(' ', start);
        names.push_back(rest.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
        if (blank == std::string::npos) break;
        start = blank + 1;
    }
    if (names.size() == 1 && names.front().size() <= 1) names.clear();
    return names;
}

}  // namespace EngineClient
