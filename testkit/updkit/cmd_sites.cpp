// sites: the update sites of a sites file and their order for a region.
//
//   sites SETTINGS FILE [old=1] [fallback=1] [hardcodedSite=URL,WEIGHT]...
//         [clock=T] [draws=N]
//
// Prints "site URL|REGION|WEIGHT|DIFF" per site read, "read 0|1", then "url U"
// per URL in the order selectSites gives for the settings' region. With
// draws=N the order is drawn N times at the clock T, T+1, ... and "first
// URL|COUNT" counts how often each URL came first. hardcodedSite replaces the
// built-in list, clock fixes the time the order is seeded with.
#include <cstdlib>
#include <map>

#include "transport/sites.h"
#include "updkit.h"

namespace updkit {
namespace {

bool readNumber(const std::string& text, long long& out) {
    if (text.empty() || text[0] == '-') return false;
    char* end = nullptr;
    out = std::strtoll(text.c_str(), &end, 10);
    return *end == '\0';
}

int sites(const std::vector<std::string>& args) {
    const char* usage = "sites SETTINGS FILE [old=1] [fallback=1] [hardcodedSite=URL,WEIGHT]... [clock=T] [draws=N]";
    if (args.size() < 2) return usageError(usage);
    VXUPD::UpdaterSettings settings(&kitLog());
    const int status = readSettingsFile(args[0], settings, &kitLog());
    if (status != 0) return status;

    bool oldFormat = false, fallback = false, clockSet = false;
    long long clock = 0, draws = 0;
    std::vector<VXUPD::SiteInfo> builtIn;
    for (size_t i = 2; i < args.size(); ++i) {
        const std::string& arg = args[i];
        long long value = 0;
        if (arg == "old=1") oldFormat = true;
        else if (arg == "fallback=1") fallback = true;
        else if (arg.compare(0, 6, "clock=") == 0 && readNumber(arg.substr(6), value)) clock = value, clockSet = true;
        else if (arg.compare(0, 6, "draws=") == 0 && readNumber(arg.substr(6), value) && value <= 1000000) draws = value;
        else if (arg.compare(0, 14, "hardcodedSite=") == 0) {
            const std::string spec = arg.substr(14);
            const size_t comma = spec.rfind(',');
            if (comma == std::string::npos || !readNumber(spec.substr(comma + 1), value) || value > 0xffffffffLL)
                return usageError("bad " + arg);
            builtIn.push_back(VXUPD::SiteInfo("*", VXUPD::STRING(spec.substr(0, comma)), uint32_t(value)));
        } else return usageError("unknown argument " + arg);
    }
    if (!builtIn.empty()) VXUPD::setHardcodedSites(builtIn);
    if (draws > 0 && !clockSet) clock = (long long)time(nullptr), clockSet = true;
    if (clockSet) VXUPD::setSitesClock([&clock] { return time_t(clock); });

    std::vector<VXUPD::SiteInfo> list;
    const bool read = VXUPD::getSites(list, VXUPD::STRING(args[1]), oldFormat, &kitLog(), fallback);
    for (const VXUPD::SiteInfo& site : list)
        printLine("site", {site.url.str(), site.region, std::to_string(site.weight), site.differenceFolder.str()});
    printLine("read", {read ? "1" : "0"});
    const std::string region = settings.region.str();
    std::vector<VXUPD::STRING> urls;
    if (draws == 0) {
        VXUPD::selectSites(list, region, urls, &kitLog());
        for (const VXUPD::STRING& url : urls) printLine("url", {url.str()});
    } else {
        std::map<std::string, long long> firsts;
        const long long start = clock;
        for (long long draw = 0; draw < draws; ++draw) {
            clock = start + draw;
            VXUPD::selectSites(list, region, urls, nullptr);
            if (!urls.empty()) ++firsts[urls.front().str()];
        }
        for (const auto& first : firsts) printLine("first", {first.first, std::to_string(first.second)});
    }
    VXUPD::setSitesClock(nullptr);
    return read ? 0 : 1;
}

KitCommand sitesCommand("sites", "SETTINGS FILE [old=1] [fallback=1] [hardcodedSite=URL,WEIGHT]... [clock=T] [draws=N]",
                        sites);

}  // namespace
}  // namespace updkit
