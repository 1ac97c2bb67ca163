// Proxy authorization negotiation of the HTTP facility: after every answer it
// decides whether the answer settles the attempt or another attempt with
// another method or phase is needed. Basic is complete; NTLM is recognised
// but has no token producer on this platform.
#include <strings.h>

#include "base/digests.h"
#include "httpclient.h"

namespace VXUPD {

namespace {

// No NTLM token producer exists here: every request for a token fails.
bool produceNtlmToken(Log* log) {
    if (log) log->print("NTLM authorization is not implemented under UNIX");
    return false;
}

}  // namespace

// An offer may carry parameters after the method's name, so only its beginning is compared:
// "Basic" matches 'basic realm="x"'. An empty name would match the first offer and is refused.
// index is written only on a match.
bool findOfferedMethod(const std::string& name, const std::vector<std::string>& offered, size_t& index) {
    if (name.empty()) return false;
    for (size_t i = 0; i < offered.size(); ++i) {
        if (offered[i].size() >= name.size() && ::strncasecmp(offered[i].c_str(), name.c_str(), name.size()) == 0) {
            index = i;
            return true;
        }
    }
    return false;
}

// User "a" with password "b" gives the pair "a:b" and the text "YTpi". Base64 text has no zero
// byte of its own, so cutting at the first one loses none of it.
std::string basicCredentials(const Credentials& credentials) {
    const std::string pair = credentials.userName.str() + ":" + credentials.password.str();
    const Bytes encoded = base64EncodeBuffer(pair.data(), pair.size());
    std::string text(encoded.begin(), encoded.end());
    const size_t zero = text.find('\0');
    if (zero != std::string::npos) text.erase(zero);
    return text;
}

// The phase alone decides the value; type is not used. Phases 0, 1 and 5 clear what an earlier
// attempt left, phase 2 builds the Basic value, and phases 3 and 4 fail because they need an NTLM
// token. A failure leaves the previous value in place.
bool CHTTPData::makeProxyAuthorization(int type, int phase, const std::string& challenge) {
    (void)type;
    switch (phase) {
    case 0:
    case 1:
    case 5: proxyAuthorization.clear(); return true;
    case 2: proxyAuthorization = std::string("Basic") + " " + basicCredentials(proxyCredentials); return true;
    case 3:
        produceNtlmToken(log);
        if (log) log->print("Failed to construct NTLM request");
        return false;
    case 4: {
        // The bare word "NTLM" is 4 characters long and brings no server token to answer.
        if (challenge.size() <= 4) {
            if (log)
                log->print("Failed to construct NTLM challenge, because server token is not NTLM ('%s')",
                           challenge.c_str());
            return false;
        }
        produceNtlmToken(log);
        if (log)
            log->print("Failed to make NTLM authorization string for user '%s'",
                       proxyCredentials.userName.c_str());
        return false;
    }
    default:
        if (log)
            log->print("Failed to construct proxy authorization phase, using phase '%s'",
                       authorizationPhaseName(phase).c_str());
        return false;
    }
}

// Moves the phase on after an answer that is not handled as a 407: 0 becomes 1 and 4 becomes 5,
// while 1, 2 and 5 stay. Phase 3 gives false, as only an NTLM offer leads on from it. Without a
// proxy the phase is left alone.
bool CNetFacilityHTTP::advancePhase(bool useProxy) {
    if (!useProxy) return true;
    switch (authorizationPhase) {
    case 0: authorizationPhase = 1; return true;
    case 1:
    case 2:
    case 5: return true;
    case 4: authorizationPhase = 5; return true;
    default: return false;
    }
}

// Phase 0 leads to phase 2, where the credentials are built. A further 407 then finds phase 2 and
// gets false, which makes negotiateProxyAuthorization turn to the next method instead of repeating
// the same credentials.
bool CNetFacilityHTTP::continueBasic(HttpResponse& response, CHTTPData& data) {
    const char* wanted;
    int nextPhase;
    if (authorizationPhase == 0) {
        wanted = "Basic";
        nextPhase = 2;
    } else if (authorizationPhase == 3) {
        wanted = "NTLM";
        nextPhase = 4;
    } else {
        return false;
    }
    size_t index = 0;
    if (!findOfferedMethod(wanted, response.offeredMethods, index)) return false;
    authorizationPhase = nextPhase;
    return data.makeProxyAuthorization(authorizationType, authorizationPhase, response.offeredMethods[index]);
}

// Needs phase 3 and an NTLM offer in this answer. Building the value for phase 4 fails on this
// platform, so the result is false in every case and negotiateProxyAuthorization turns to the next
// method.
bool CNetFacilityHTTP::continueNtlm(HttpResponse& response, CHTTPData& data) {
    if (authorizationPhase != 3) return false;
    size_t index = 0;
    if (!findOfferedMethod("NTLM", response.offeredMethods, index)) return false;
    authorizationPhase = 4;
    return data.makeProxyAuthorization(authorizationType, authorizationPhase, response.offeredMethods[index]);
}

bool CNetFacilityHTTP::continueAuthorization(HttpResponse& response, CHTTPData& data) {
    switch (authorizationType) {
    case AUTHORIZATION_BASIC: return continueBasic(response, data);
    case AUTHORIZATION_NTLM:
    case AUTHORIZATION_NTLM_WITH_CREDENTIALS: return continueNtlm(response, data);
    default: return false;
    }
}

// The first 407 arrives with type AUTHORIZATION_NONE and picks a method from the configured ones
// that the proxy offers. A later 407 continues that method or, when it cannot go on, steps to the
// next one; false means that none is left or that no value could be built.
bool CNetFacilityHTTP::negotiateProxyAuthorization(HttpResponse& response, CHTTPData& data, bool useProxy) {
    switch (response.status) {
    case 401:
    case 403:
        // Without remembered offers a 401 or 403 is an ordinary answer. With them it is handled as
        // a 407, and the caller sees the rewritten status and offers in its response.
        if (offeredMethods.empty()) return advancePhase(useProxy);
        if (log) log->print("Authorization refused code obtained. Previously received authorization methods are going to be used");
        response.status = 407;
        response.offeredMethods = offeredMethods;
        break;
    case 407: break;
    default:
        // A file received keeps the offers for a refusal later on the same proxy.
        if (response.status != 200 && response.status != 206) offeredMethods.clear();
        return advancePhase(useProxy);
    }
    offeredMethods = response.offeredMethods;
    if (log)
        log->print("Authorization type '%s', phase '%s'", authorizationTypeName(authorizationType).c_str(),
                   authorizationPhaseName(authorizationPhase).c_str());
    const bool allowFlagged = !data.proxyCredentials.userName.empty();
    AuthorizationMethod method;
    switch (authorizationType) {
    case AUTHORIZATION_NONE: {
        closeConnection();
        if (log) {
            std::string line = "Authorization methods known by proxy server:";
            for (size_t i = 0; i < offeredMethods.size(); ++i)
                line += "\n\t" + std::to_string(i) + ": " + offeredMethods[i];
            log->print("%s", line.c_str());
        }
        // Works on the member list itself, so the later calls to next choose from what is left
        // here.
        authorizationMethods.keepOffered(offeredMethods);
        if (authorizationMethods.empty()) {
            if (log) log->print("Authorization failed, because authorization is disabled by updater configuration");
            return false;
        }
        authorizationMethods.reset(allowFlagged);
        if (!authorizationMethods.current(method)) {
            if (log) log->print("All authorization types failed");
            return false;
        }
        authorizationType = method.type;
        if (log) log->print("Trying authorize on proxy using '%s'", authorizationTypeName(authorizationType).c_str());
        break;
    }
    case AUTHORIZATION_BASIC:
    case AUTHORIZATION_NTLM:
    case AUTHORIZATION_NTLM_WITH_CREDENTIALS: {
        const bool ok = response.status == 407 ? continueAuthorization(response, data) : advancePhase(useProxy);
        if (ok) return true;
        if (!authorizationMethods.next(allowFlagged) || !authorizationMethods.current(method)) return false;
        authorizationType = method.type;
        break;
    }
    default: break;
    }
    // The phase is reset before the value is built, because makeProxyAuthorization goes by it. The
    // challenge is empty since the chosen method is only starting.
    resetPhase();
    return data.makeProxyAuthorization(authorizationType, authorizationPhase, std::string());
}

}  // namespace VXUPD
