/*
 * Walks and filters an ordered list of proxy authorization methods with one shared cursor. valid()
 * bounds that cursor for current(), reset() and next(). The two filters shrink the list in place
 * and put the cursor at 0 without looking at flags there, so a caller that does not allow flagged
 * methods needs reset(false) after them.
 */
#include "base/authorization.h"

#include <strings.h>

#include <algorithm>

namespace VXUPD {

void AuthorizationList::add(int32_t type, bool needsCredentials) { methods.emplace_back(type, needsCredentials); }

bool AuthorizationList::valid() const { return !methods.empty() && cursor >= 0 && size_t(cursor) < methods.size(); }

// On false, out is left unchanged.
bool AuthorizationList::current(AuthorizationMethod& out) const {
    if (!valid()) return false;
    out = methods[size_t(cursor)];
    return true;
}

void AuthorizationList::reset(bool allowFlagged) {
    cursor = 0;
    // With every method flagged the loop stops at methods.size(), where valid() turns false.
    if (!allowFlagged)
        while (valid() && methods[size_t(cursor)].needsCredentials) ++cursor;
}

bool AuthorizationList::next(bool allowFlagged) {
    // The cursor stops at methods.size() + 1, so repeated calls cannot overflow it: with two
    // methods it goes 0, 1, 2, 3 and stays there.
    if (size_t(cursor) <= methods.size()) ++cursor;
    if (!allowFlagged)
        while (valid() && methods[size_t(cursor)].needsCredentials) ++cursor;
    return valid();
}

void AuthorizationList::keepOffered(const std::vector<std::string>& offered) {
    cursor = 0;
    // remove_if keeps the order of the methods that stay. Without a non-empty offered value the
    // list ends up empty, AUTHORIZATION_NONE included.
    methods.erase(std::remove_if(methods.begin(), methods.end(),
                                 [&](const AuthorizationMethod& m) { return !authorizationOffered(m.type, offered); }),
                  methods.end());
}

void AuthorizationList::keepFlagged() {
    cursor = 0;
    methods.erase(std::remove_if(methods.begin(), methods.end(),
                                 [](const AuthorizationMethod& m) { return !m.needsCredentials; }),
                  methods.end());
}

std::string AuthorizationList::toString() const {
    if (methods.empty()) return "none";
    std::string out;
    for (size_t i = 0; i < methods.size(); ++i) {
        if (i) out += ", ";
        out += authorizationTypeName(methods[i].type);
    }
    return out;
}

namespace {
bool beginsWithFourOf(const std::string& value, const char* word) {
    return value.size() >= 4 && ::strncasecmp(value.c_str(), word, 4) == 0;
}
}  // namespace

bool authorizationOffered(int32_t type, const std::vector<std::string>& offered) {
    for (const std::string& value : offered) {
        if (value.empty()) continue;
        switch (type) {
            case AUTHORIZATION_NONE: return true;
            case AUTHORIZATION_BASIC:
                if (beginsWithFourOf(value, "Basic")) return true;
                break;
            case AUTHORIZATION_NTLM:
            case AUTHORIZATION_NTLM_WITH_CREDENTIALS:
                if (beginsWithFourOf(value, "NTLM")) return true;
                break;
            // Types without a case above, AUTHORIZATION_UNDEFINED among them, match no value, so
            // the remaining values need no look.
            default: return false;
        }
    }
    return false;
}

// Cases 0 to 4 are the AuthorizationType values; toString() joins these texts.
std::string authorizationTypeName(int type) {
    switch (type) {
        case 0: return "authorization is not defined";
        case 1: return "no authorization";
        case 2: return "Basic authorization";
        case 3: return "NTLM authorization";
        case 4: return "NTLM authorization (with credentials)";
    }
    return "unknown authorization type " + std::to_string(type);
}

std::string authorizationPhaseName(int phase) {
    switch (phase) {
        case 0: return "no information about authorization";
        case 1: return "authorization is not required";
        case 2: return "basic authorization is required";
        case 3: return "about to sent initial NTLM token";
        case 4: return "NTLM token has been obtained";
        case 5: return "connection is NTLM-authorized";
    }
    return "unknown authorization phase " + std::to_string(phase);
}

}  // namespace VXUPD
