/*
 * Matches a whole name against a shell-style mask with "?", "*", backslash escapes and bracket
 * classes. wildcardMatch() walks both strings together, hands classes to matchClass() and calls
 * itself for what follows a star. matchMask() answers the plain "*" mask itself and passes other
 * masks on.
 */
#include "lyrmonitor/mask/match_mask.h"

#include <cstring>

namespace {

// Matches one character against the class that starts after "[" at
// `mask`; moves `mask` past the closing "]". An unclosed class matches
// nothing.
bool matchClass(const char*& mask, char c, bool* closed) {
    bool negated = false;
    if (*mask == '^') {
        negated = true;
        ++mask;
    }
    bool member = false;
    bool first = true;
    bool havePrevious = false;
    signed char previous = 0;
    // Ranges compare as signed bytes: \x80 to \xff is -128 to -1, so \xe9 (-23) falls inside it.
    const signed char wanted = static_cast<signed char>(c);
    for (;;) {
        if (*mask == '\0') {
            *closed = false;
            return false;
        }
        // A "]" in first place is a member, so "[]a]" holds "]" and "a".
        if (*mask == ']' && !first) {
            ++mask;
            break;
        }
        // A "-" makes a range only between two members; in "[a-]" it stands for itself. In
        // "[a-c-e]" the ranges are a to c, then c to e, so "d" matches.
        if (*mask == '-' && !first && havePrevious && mask[1] != ']' && mask[1] != '\0') {
            signed char upper = static_cast<signed char>(mask[1]);
            if (previous <= wanted && wanted <= upper) member = true;
            previous = upper;  // a following "-" starts from here
            mask += 2;
            continue;
        }
        if (*mask == c) member = true;
        previous = static_cast<signed char>(*mask);
        havePrevious = true;
        first = false;
        ++mask;
    }
    *closed = true;
    return member != negated;
}

}  // namespace

bool wildcardMatch(const char* name, const char* mask) {
    for (;;) {
        if (*mask == '\0') return *name == '\0';
        // Only a star can match nothing, so the other cases may rely on a character being there.
        if (*name == '\0' && *mask != '*') return false;
        switch (*mask) {
        case '?':
            ++mask;
            ++name;
            break;
        case '\\':
            if (mask[1] == '\0' || mask[1] != *name) return false;
            mask += 2;
            ++name;
            break;
        case '[': {
            ++mask;
            bool closed = false;
            if (!matchClass(mask, *name, &closed) || !closed) return false;
            ++name;
            break;
        }
        case '*': {
            while (*mask == '*') ++mask;
            if (*mask == '\0') return true;
            if (*name == '\0') return false;
            // Tries the rest of the mask at each position left: "*bc" on "abcbc" fails at 0, 1 and
            // 2 and matches at 3.
            for (; *name != '\0'; ++name)
                if (wildcardMatch(name, mask)) return true;
            return false;
        }
        default:
            if (*mask != *name) return false;
            ++mask;
            ++name;
            break;
        }
    }
}

bool matchMask(const char* name, const char* mask) {
    if (std::strcmp(mask, "*") == 0) return true;
    return wildcardMatch(name, mask);
}
