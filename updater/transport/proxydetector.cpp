/*
 * Gives the same outcome for every host, true with the proxy untouched; the arguments only decide
 * which text is traced.
 */
#include "proxydetector.h"

#include "tcpsocket.h"

namespace VXUPD {

bool ProxyDetector::isLocalAddress(const std::string& host, uint32_t address, std::string& reason) const {
    const std::string subject = "address " + dottedAddress(address) + " '" + host + "' is considered to be local, because ";
    // The host's spelling picks the wording alone: "intranet" gets the first reason, "a.example"
    // the second.
    if (host.find('.') == std::string::npos) reason = subject + "no period symbol '.' is found";
    else reason = subject + "enumerate local networks is not implemeted for current platform";
    return true;
}

bool ProxyDetector::detect(AddressPort& /*proxy*/, const std::string& host, uint32_t address, bool bypassLocal) const {
    std::string reason;
    // isLocalAddress is true for every host, so bypassLocal alone selects this branch.
    if (bypassLocal && isLocalAddress(host, address, reason)) {
        if (log) log->print("%s", reason.c_str());
        return true;
    }
    if (log) {
        log->print("%s", reason.c_str());
        log->print("Warning: automatic proxy detection is not implemented");
    }
    return true;
}

}  // namespace VXUPD
