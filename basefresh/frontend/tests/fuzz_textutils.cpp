// Path resolution, URL decoding and query lookups over arbitrary text: no
// result ever exceeds its bound, nothing overflows.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frontend/pathresolve.h"
#include "frontend/querytext.h"
#include "frontend/textutils.h"

// Cuts the input at its first null byte and splits it at the first tab into two texts, which then
// serve as path and base, key and query, or separators and list. Wrong results abort; the returned
// memory is freed here.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string text = input.substr(0, input.find('\0'));
    const size_t split = text.find('\t');
    const std::string first = text.substr(0, split);
    const std::string second = split == std::string::npos ? "/base/dir" : text.substr(split + 1);

    if (char* resolved = VXUPD::resolvePath(first.c_str(), second.c_str())) {
        if (std::strlen(resolved) > VXUPD::RESOLVED_PATH_MAX) std::abort();
        // A base that itself contains ".." is exempt, since its steps may remain in the result.
        if (second.find("..") == std::string::npos && std::strstr(resolved, "/../") != nullptr) std::abort();
        std::free(resolved);
    }

    // Decoding works in place, so the text may only shrink.
    std::string decoded = text;
    VXUPD::urlDecode(&decoded[0]);
    if (std::strlen(decoded.c_str()) > text.size()) std::abort();

    // A global pointer into second, cleared again below before that string is destroyed.
    VXUPD::queryText = second.c_str();
    std::free(VXUPD::queryValue(first.c_str()));
    int count = 0;
    if (char** values = VXUPD::queryValues(first.c_str(), &count)) {
        for (int i = 0; i < count; ++i) std::free(values[i]);
        std::free(values);
    }
    std::free(VXUPD::queryKeyName(first.c_str()));
    VXUPD::queryText = nullptr;

    std::free(VXUPD::replaceAll(second.c_str(), first.c_str(), "xy"));
    char** tokens = nullptr;
    const int found = VXUPD::splitTokens(second.c_str(), first.empty() ? "/" : first.c_str(), &tokens);
    for (int i = 0; i < found; ++i) std::free(tokens[i]);
    std::free(tokens);
    return 0;
}
