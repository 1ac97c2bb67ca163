#include "core/virus_names.h"

#include <cstring>

namespace {

constexpr int kMaxLevel = 16;
constexpr int kMaxComponent = 128;
constexpr int kSearchBound = 513;

bool isComment(const char* line) {
    return line[0] == '#';
}

// Steps back from line to the nearest line that is not a comment.
const char* prevNonComment(const char* line) {
    do {
        line = prevName(line);
    } while (line != nullptr && isComment(line));
    return line;
}

}  // namespace

const char* prevName(const char* line) {
    if (line[-1] == '\n') return nullptr;
    // line[-1] is the terminator of the previous line; its start follows the
    // nearest NUL or newline before that.
    const char* p = line - 2;
    while (*p != '\0' && *p != '\n') --p;
    return p + 1;
}

const char* findCharBounded(const char* string, char character) {
    for (int i = 0; i < kSearchBound; ++i) {
        if (string[i] == character) return string + i;
        if (string[i] == '\0') return nullptr;
    }
    return nullptr;
}

char* makeFullName(char* destination, const char* line) {
    destination[0] = '\0';
    if (line == nullptr) return destination;
    if (isComment(line)) line = prevNonComment(line);
    if (line == nullptr) return destination;
    size_t length = std::strlen(line);
    if (length > size_t(kFullNameMax)) return destination;

    // The name is assembled backwards, ending at position kFullNameMax.
    char buffer[kFullNameMax + 1];
    int front = kFullNameMax - int(length);
    std::memcpy(buffer + front, line, length);
    buffer[kFullNameMax] = '\0';
    int level = 0;
    while (level < kMaxLevel && buffer[front] == '.') {
        ++front;
        ++level;
    }

    const char* above = line;
    while (level > 0) {
        above = prevNonComment(above);
        if (above == nullptr) break;
        for (;;) {
            const char* part = above;
            for (int skip = 1; skip < level; ++skip) {
                const char* dot = findCharBounded(part, '.');
                part = dot != nullptr ? dot + 1 : part + std::strlen(part);
            }
            if (*part == '.') break;  // this line inherits the part too: go further up
            const char* end = findCharBounded(part, '.');
            int partLength = end != nullptr ? int(end - part) : int(std::strlen(part));
            if (partLength > kMaxComponent) partLength = kMaxComponent;
            // Keep two places free at the front: the separator needs one.
            if (front < 3) {
                level = 0;
                break;
            }
            if (front - 1 - partLength < 2) partLength = front - 3;
            buffer[--front] = '.';
            front -= partLength;
            std::memcpy(buffer + front, part, size_t(partLength));
            if (--level == 0) break;
        }
    }
    std::memcpy(destination, buffer + front, size_t(kFullNameMax + 1 - front));
    return destination;
}
