// Automatic proxy detection. This platform can neither enumerate its local
// networks nor discover a proxy: with bypass for local addresses every host
// counts as local, otherwise detection reports that it is not implemented.
// The caller's proxy address is never changed.
#pragma once

#include <cstdint>
#include <string>

#include "base/hostinterfaces.h"
#include "base/settings.h"

namespace VXUPD {

class ProxyDetector {
public:
    ProxyDetector(CallbackInterface* callbacks, JournalInterface* journal, Log* log)
        : journal(journal), callbacks(callbacks), log(log) {}

    // address in network order; always true here.
    bool isLocalAddress(const std::string& host, uint32_t address, std::string& reason) const;
    // Always true; the proxy is left as it was.
    bool detect(AddressPort& proxy, const std::string& host, uint32_t address, bool bypassLocal) const;

    JournalInterface* journal;
    CallbackInterface* callbacks;
    Log* log;
};

}  // namespace VXUPD
