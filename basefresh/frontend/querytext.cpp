/*
 * Finds parameters by searching the raw query text for the name, then copies out what follows.
 * Values are cut at "&" before they are decoded, so an encoded "&" (%26) stays part of its value.
 * The lookups share the process-wide queryText and only read it; decoding works on the copies.
 */
#include "frontend/querytext.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace VXUPD {

const char* queryText = nullptr;

namespace {

char* decodedCopy(const char* from, size_t length) {
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, from, length);
    copy[length] = '\0';
    urlDecode(copy);
    return copy;
}

// The value that starts at the text and runs to the next "&" or the end.
char* valueAt(const char* value) { return decodedCopy(value, std::strcspn(value, "&")); }

bool usableName(const char* name, size_t limit) {
    return name != nullptr && name[0] != '\0' && std::strlen(name) <= limit;
}

}  // namespace

// Letters of either case map from 10 upwards ('A' is 65 - 55), so '4' and 'f' give 4 * 16 + 15 =
// 79. Other characters are computed the same way and not rejected.
unsigned char hexPairValue(char high, char low) {
    auto digit = [](char c) -> int {
        if (c < 'A') return c - '0';
        return (c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c) - 55;
    };
    return static_cast<unsigned char>(digit(high) * 16 + digit(low));
}

void urlDecode(char* text) {
    if (text == nullptr) return;
    char* out = text;
    // Decoding in place works because the output never gets ahead of the input: "a%2Bb+c" becomes
    // "a+b c". A "%00" writes a NUL, which ends the text there for its readers.
    for (const char* in = text; *in != '\0';) {
        if (*in == '%' && in[1] != '\0' && in[2] != '\0') {
            *out++ = static_cast<char>(hexPairValue(in[1], in[2]));
            in += 3;
        } else if (*in == '+') {
            *out++ = ' ';
            ++in;
        } else {
            *out++ = *in++;
        }
    }
    *out = '\0';
}

char* queryValue(const char* name) {
    if (queryText == nullptr || !usableName(name, QUERY_VALUE_NAME_MAX)) return nullptr;
    const std::string wanted = std::string(name) + "=";
    for (const char* at = std::strstr(queryText, wanted.c_str()); at != nullptr;
         at = std::strstr(at + 1, wanted.c_str())) {
        // A match inside a longer name is passed over: for "id" in "uid=5&id=7" the match at 1
        // follows a "u", and the one at 6 gives "7".
        if (at == queryText || at[-1] == '&') return valueAt(at + wanted.size());
    }
    return nullptr;
}

char** queryValues(const char* name, int* count) {
    if (count != nullptr) *count = 0;
    if (queryText == nullptr || count == nullptr || !usableName(name, QUERY_NAME_MAX)) return nullptr;
    const std::string wanted = std::string(name) + "=";
    char** values = nullptr;
    int found = 0;
    int capacity = 0;
    for (const char* at = std::strstr(queryText, wanted.c_str()); at != nullptr;
         at = std::strstr(at + 1, wanted.c_str())) {
        if (found == capacity) {
            char** grown = static_cast<char**>(std::realloc(values, sizeof(char*) * size_t(capacity + 10)));
            if (grown == nullptr) break;
            values = grown;
            capacity += 10;
        }
        char* value = valueAt(at + wanted.size());
        // Running out of memory ends the search but keeps the values already found, and the count
        // covers just those.
        if (value == nullptr) break;
        values[found++] = value;
    }
    if (found == 0) {
        std::free(values);
        return nullptr;
    }
    *count = found;
    return values;
}

char* queryKeyName(const char* name) {
    if (queryText == nullptr || !usableName(name, QUERY_NAME_MAX)) return nullptr;
    const size_t nameLength = std::strlen(name);
    if (std::strlen(queryText) < nameLength) return nullptr;
    const std::string afterAmpersand = std::string("&") + name;
    const char* start = nullptr;
    // A match after "&" wins over one at the start: "img" in "img1=1&img2=2" gives "img2". The
    // name may be a mere beginning, and the copy runs on to the full key, undecoded.
    if (const char* at = std::strstr(queryText, afterAmpersand.c_str())) start = at + 1;
    else if (std::strncmp(queryText, name, nameLength) == 0) start = queryText;
    if (start == nullptr) return nullptr;
    const size_t length = std::strcspn(start, "&=.");
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, start, length);
    copy[length] = '\0';
    return copy;
}

}  // namespace VXUPD
