// The sites file parse walk over arbitrary bytes (the signature check comes
// before it in the reader; the walk must hold on its own).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "transport/sites.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (bool oldFormat : {false, true}) {
        std::vector<VXUPD::SiteInfo> sites;
        VXUPD::UpdatePeriods periods(120, 20);
        VXUPD::SitesHandler handler(sites, periods, oldFormat, nullptr);
        const char* begin = reinterpret_cast<const char*>(data);
        VXUPD::LAX::Parser parser(begin, begin + size);
        handler.parse(parser, 0);
        for (VXUPD::SiteInfo& site : sites) (void)site.toString();
    }
    return 0;
}
