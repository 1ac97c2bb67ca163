/*
 * Formats, replaces, trims, splits and compares NUL-terminated texts and looks up command-line
 * values. Most functions turn null or empty input away first, through isEmptyText. New char texts
 * are built in memory from malloc, by copyOf or directly in replaceAll, and belong to the caller.
 * No state is kept between calls, but splitTokens and replaceAll leave the cause in errno when
 * memory runs out.
 */
#include "frontend/textutils.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace VXUPD {

namespace {

const char* const kBlanks = " \t\n\r";

// strchr also finds the terminating NUL of kBlanks, so without the first test the end of a text
// would count as blank and trimCopy would run past it.
bool isBlank(char c) { return c != '\0' && std::strchr(kBlanks, c) != nullptr; }

char* copyOf(const char* text, size_t length) {
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

void freeTexts(char** texts, int count) {
    for (int i = 0; i < count; ++i) std::free(texts[i]);
    std::free(texts);
}

}  // namespace

std::string formatString(const char* format, ...) {
    char buffer[32768];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // A negative count means that formatting failed, so the buffer's contents are not used.
    if (n < 0) return std::string();
    return std::string(buffer);
}

int isEmptyText(const char* text) { return text == nullptr || text[0] == '\0' ? 1 : 0; }

char* replaceAll(const char* text, const char* pattern, const char* replacement) {
    if (isEmptyText(text) || isEmptyText(pattern) || replacement == nullptr) return nullptr;
    const size_t patternLength = std::strlen(pattern);
    const size_t replacementLength = std::strlen(replacement);
    size_t occurrences = 0;
    for (const char* at = std::strstr(text, pattern); at != nullptr; at = std::strstr(at + patternLength, pattern))
        ++occurrences;
    const size_t textLength = std::strlen(text);
    size_t length = textLength - occurrences * patternLength;
    // Checks before multiplying that the replacements and the terminator fit in a size_t. For aaa
    // with a replaced by bb, length is 3 - 3 = 0 here and 0 + 3 * 2 = 6 afterwards.
    if (replacementLength != 0 && occurrences > (SIZE_MAX - 1 - length) / replacementLength) {
        errno = ENOMEM;
        return nullptr;
    }
    length += occurrences * replacementLength;
    char* result = static_cast<char*>(std::malloc(length + 1));
    if (result == nullptr) return nullptr;
    char* out = result;
    const char* from = text;
    for (const char* at = std::strstr(from, pattern); at != nullptr; at = std::strstr(from, pattern)) {
        std::memcpy(out, from, size_t(at - from));
        out += at - from;
        std::memcpy(out, replacement, replacementLength);
        out += replacementLength;
        from = at + patternLength;
    }
    // Copies what follows the last match, terminator included; without a match this is the whole
    // text.
    std::strcpy(out, from);
    return result;
}

char* argumentValue(int argc, char* const* argv, const char* name) {
    if (isEmptyText(name) || argv == nullptr) return nullptr;
    const size_t nameLength = std::strlen(name);
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (argument == nullptr || std::strncmp(argument, name, nameLength) != 0) continue;
        const char* rest = argument + nameLength;
        if (*rest == '=') return copyOf(rest + 1, std::strlen(rest + 1));
        return copyOf("", 0);
    }
    return nullptr;
}

char* trimCopy(const char* text) {
    if (text == nullptr) return nullptr;
    while (isBlank(*text)) ++text;
    size_t length = std::strlen(text);
    // A text of blanks alone has been skipped to its end by now. Past this check the first
    // character is no blank, so the backward loop stops there at the latest.
    if (length == 0) return nullptr;
    while (isBlank(text[length - 1])) --length;
    return copyOf(text, length);
}

int splitTokens(const char* text, const char* delimiters, char*** tokens) {
    if (isEmptyText(text) || isEmptyText(delimiters) || tokens == nullptr) return -1;
    // A break in the loop leaves no other trace than errno, so it must start at 0 for the check
    // after the loop to tell a failed allocation from the end of the text.
    errno = 0;
    char* work = copyOf(text, std::strlen(text));
    if (work == nullptr) return -1;
    char** array = nullptr;
    int count = 0;
    int capacity = 0;
    char* state = nullptr;
    for (char* token = strtok_r(work, delimiters, &state); token != nullptr;
         token = strtok_r(nullptr, delimiters, &state)) {
        if (count == capacity) {
            char** grown = static_cast<char**>(std::realloc(array, sizeof(char*) * size_t(capacity + 10)));
            if (grown == nullptr) break;
            array = grown;
            capacity += 10;
        }
        char* copy = copyOf(token, std::strlen(token));
        if (copy == nullptr) break;
        array[count++] = copy;
    }
    std::free(work);
    if (errno != 0) {
        // Freeing may change errno, so the cause is put back for the caller.
        const int cause = errno;
        freeTexts(array, count);
        errno = cause;
        return -1;
    }
    *tokens = count == 0 ? nullptr : array;
    if (count == 0) std::free(array);
    return count;
}

int startsWith(const char* text, const char* prefix) {
    if (isEmptyText(text) || isEmptyText(prefix)) return -1;
    const size_t prefixLength = std::strlen(prefix);
    if (std::strlen(text) < prefixLength) return -1;
    return std::strncmp(text, prefix, prefixLength);
}

int compareTexts(const char* first, const char* second) {
    if (isEmptyText(first) || isEmptyText(second)) return -1;
    return std::strcmp(first, second);
}

}  // namespace VXUPD
