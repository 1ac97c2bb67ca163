/*
 * Matches names against masks byte by byte and decides whether a mask list covers a file.
 * matchesMaskList lowers copies of both names, then tries each mask in two ways: as plain text
 * against the object name and as a pattern against the other name. maskMatch turns null pointers
 * into no match and hands the rest to the recursive match, which leaves bracketed sets to
 * matchSet. No state is kept between calls.
 */
#include "core/name_masks.h"

#include <cstring>
#include <memory>
#include <new>

#include "core/ptr_array.h"
#include "io/lyrio.h"

namespace {

// Matches a bracketed set at pattern (just after '['); on a match returns
// the pattern position after the closing ']', else null.
const unsigned char* matchSet(unsigned char c, const unsigned char* pattern) {
    bool negated = *pattern == '!';
    if (negated) ++pattern;
    // With 0xFF as the lower end, a '-' that has no item before it forms a range no letter falls
    // in: "[-z]" matches neither '-' nor 'z'.
    unsigned char low = 0xFF;
    bool hit = false;
    bool any = false;
    for (;; ++pattern) {
        unsigned char item = *pattern;
        if (item == '\0') return nullptr;  // the pattern ends inside the set
        if (item == ']') {
            if (negated ? any : hit) return pattern + 1;
            return nullptr;
        }
        bool matches;
        if (item == '-') {
            ++pattern;
            if (*pattern == '\0') return nullptr;
            matches = inCharRange(char(low), char(c), char(*pattern)) != 0;
        } else {
            matches = item == c;
            low = item;
        }
        any = true;
        if (negated) {
            if (matches || c == '\0') return nullptr;
        } else if (matches) {
            // A hit does not return at once, because the caller needs the position after ']': for
            // "[abc]x" and 'a' the scan runs on and returns the place of 'x'.
            hit = true;
        }
    }
}

int match(const unsigned char* s, const unsigned char* p) {
    for (;; ++s, ++p) {
        switch (*p) {
        case '\0':
            return *s == '\0';
        case '?':
            if (*s == '\0') return 0;
            break;
        case '*':
            // The pattern after '*' is tried only while string bytes remain, though '*' itself may
            // take none: "a*b" matches "ab", but "a**" does not match "a".
            if (p[1] == '\0') return 1;
            for (; *s != '\0'; ++s)
                if (match(s, p + 1)) return 1;
            return 0;
        case '[': {
            const unsigned char* next = matchSet(*s, p + 1);
            if (next == nullptr) return 0;
            if (*s == '\0') return 0;
            // The loop's own step then moves past the ']'.
            p = next - 1;
            break;
        }
        default:
            if (*s != *p) return 0;
            break;
        }
    }
}

// A copy of text lowered the way masks are stored (lyrio::lower_tail).
std::unique_ptr<char[]> lowerTailCopy(const char* text) {
    size_t length = std::strlen(text);
    std::unique_ptr<char[]> copy(new (std::nothrow) char[length + 1]);
    if (!copy) return copy;
    std::memcpy(copy.get(), text, length + 1);
    lyrio::lower_tail(copy.get());
    return copy;
}

}  // namespace

int inCharRange(char low, char c, char high) {
    // As one-character strings: the zero byte, the empty string, sorts first.
    unsigned char l = static_cast<unsigned char>(low);
    unsigned char x = static_cast<unsigned char>(c);
    unsigned char h = static_cast<unsigned char>(high);
    return l <= x && x <= h ? 1 : 0;
}

int maskMatch(const char* string, const char* pattern) {
    if (string == nullptr || pattern == nullptr) return 0;
    return match(reinterpret_cast<const unsigned char*>(string), reinterpret_cast<const unsigned char*>(pattern));
}

int matchesMaskList(const char* objectName, const char* name, const PtrArray& masks) {
    std::unique_ptr<char[]> object = lowerTailCopy(objectName != nullptr ? objectName : "");
    std::unique_ptr<char[]> given = lowerTailCopy(name != nullptr ? name : "");
    if (!object || !given) return 0;
    for (int32_t i = 0; i < masks.getSize(); ++i) {
        const char* mask = static_cast<const char*>(masks.getAt(i));
        if (mask == nullptr) continue;
        // The plain comparison lets a path that contains '[' match itself.
        if (std::strcmp(mask, object.get()) == 0 || maskMatch(given.get(), mask)) return 1;
    }
    return 0;
}
