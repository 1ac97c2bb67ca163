// Proxy authorization methods: the ordered list the settings carry, each method
// marked whether it needs proxy credentials, walked with a cursor by the HTTP
// client while it negotiates with a proxy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace VXUPD {

enum AuthorizationType {
    AUTHORIZATION_UNDEFINED = 0,
    AUTHORIZATION_NONE = 1,
    AUTHORIZATION_BASIC = 2,
    AUTHORIZATION_NTLM = 3,
    AUTHORIZATION_NTLM_WITH_CREDENTIALS = 4,
};

struct AuthorizationMethod {
    AuthorizationMethod() = default;
    AuthorizationMethod(int32_t type, bool needsCredentials) : type(type), needsCredentials(needsCredentials) {}
    bool operator==(const AuthorizationMethod& other) const {
        return type == other.type && needsCredentials == other.needsCredentials;
    }

    int32_t type = AUTHORIZATION_UNDEFINED;
    bool needsCredentials = false;  // "flagged"
};

class AuthorizationList {
public:
    // Appends; the cursor does not move.
    void add(int32_t type, bool needsCredentials);
    bool empty() const { return methods.empty(); }
    // The list is not empty and the cursor is below the number of methods.
    bool valid() const;
    // The method under the cursor when valid.
    bool current(AuthorizationMethod& out) const;
    // Cursor 0, then past flagged methods unless they are allowed; may end invalid.
    void reset(bool allowFlagged);
    // At least one forward, further past flagged methods unless allowed; whether valid.
    bool next(bool allowFlagged);
    // Cursor 0; keeps the methods the proxy offered (its "proxy-authenticate:" values), in order.
    void keepOffered(const std::vector<std::string>& offered);
    // Cursor 0; keeps the flagged methods.
    void keepFlagged();
    // The type texts joined by ", ", or "none".
    std::string toString() const;

    std::vector<AuthorizationMethod> methods;
    int32_t cursor = 0;
};

// Whether one of the non-empty offered values offers the type: any value offers
// 1; Basic and NTLM are recognised by the value's first four letters, any case.
bool authorizationOffered(int32_t type, const std::vector<std::string>& offered);

std::string authorizationTypeName(int type);
std::string authorizationPhaseName(int phase);

}  // namespace VXUPD
