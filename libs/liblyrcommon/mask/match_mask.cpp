#include "mask/match_mask.h"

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
    const signed char wanted = static_cast<signed char>(c);
    for (;;) {
        if (*mask == '\0') {
            *closed = false;
            return false;
        }
        if (*mask == ']' && !first) {
            ++mask;
            break;
        }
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

unsigned long g_steps = 0;

// Matches one character token of the mask (anything but "*") against c and
// moves mask past it; false when it does not match or is malformed.
bool matchOne(const char*& mask, char c) {
    switch (*mask) {
    case '?':
        ++mask;
        return true;
    case '\\':
        if (mask[1] == '\0' || mask[1] != c) return false;
        mask += 2;
        return true;
    case '[': {
        ++mask;
        bool closed = false;
        return matchClass(mask, c, &closed) && closed;
    }
    default:
        if (*mask != c) return false;
        ++mask;
        return true;
    }
}

}  // namespace

// Every token but "*" takes exactly one character, so when the mask fails
// after a star only that latest star needs to take one character more:
// earlier stars could not do better. The names come from any local user, so
// the work stays within name length times mask length.
bool wildcardMatch(const char* name, const char* mask) {
    const char* starMask = nullptr;  // the mask after the latest star
    const char* starName = nullptr;  // where that star's run ends now
    for (;;) {
        ++g_steps;
        if (*mask == '*') {
            while (*mask == '*') ++mask;
            if (*mask == '\0') return true;
            if (*name == '\0') return false;
            starMask = mask;
            starName = name;
            continue;
        }
        if (*mask == '\0' && *name == '\0') return true;
        if (*mask != '\0' && *name != '\0' && matchOne(mask, *name)) {
            ++name;
            continue;
        }
        if (starMask == nullptr || *++starName == '\0') return false;
        mask = starMask;
        name = starName;
    }
}

namespace MaskMatchSteps {
unsigned long count() { return g_steps; }
void reset() { g_steps = 0; }
}  // namespace MaskMatchSteps

bool matchMask(const char* name, const char* mask) {
    if (std::strcmp(mask, "*") == 0) return true;
    return wildcardMatch(name, mask);
}
