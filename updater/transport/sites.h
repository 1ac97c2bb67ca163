// The update sites: the signed sites file (its own file or the sites section
// of the updater configuration), the built-in list, and the order in which the
// sites of a region are tried.
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "base/laxxml.h"
#include "base/settings.h"
#include "base/vxstring.h"

namespace VXUPD {

class Log;

struct SiteInfo {
    SiteInfo(const std::string& region = std::string(), const STRING& url = STRING(), uint32_t weight = 0,
             const STRING& differenceFolder = STRING("diffs/"))
        : region(region), url(url), weight(weight), differenceFolder(differenceFolder) {}

    std::string toString() const;
    // A parsed region equal to region, ignoring case.
    bool matchesRegion(const std::string& region) const;
    // The region text cut at every ',' and blank, empty pieces dropped.
    void parseRegions();

    std::string region;
    STRING url;
    uint32_t weight;
    STRING differenceFolder;
    std::vector<std::string> parsedRegions;
};

// The largest sites file read by default: the updater configuration's bound,
// since the sites often come in that very file.
constexpr uint64_t kMaxSitesFileSize = 1024 * 1024;

// A larger file than maxSize is refused like an unreadable one.
bool readSitesFile(std::vector<SiteInfo>& sites, UpdatePeriods& periods, const STRING& path, bool oldFormat, Log* log,
                   uint64_t maxSize = kMaxSitesFileSize);
// The file's sites; with fallback the built-in sites when it cannot be read.
bool getSites(std::vector<SiteInfo>& sites, const STRING& path, bool oldFormat, Log* log, bool fallback,
              uint64_t maxSize = kMaxSitesFileSize);
void addHardcodedSites(std::vector<SiteInfo>& sites, Log* log);
// The built-in list in use (setHardcodedSites), parsed regions left empty.
std::vector<SiteInfo> makeHardcodedSites();
// The list every built-in-site call uses from now on; an empty list restores
// the default one.
void setHardcodedSites(const std::vector<SiteInfo>& sites);
// The clock the ordering seeds the random generator with; an empty function
// restores time(nullptr).
void setSitesClock(std::function<time_t()> clock);

void selectSites(const std::vector<SiteInfo>& sites, const std::string& region, std::vector<STRING>& urls, Log* log);
void pickSiteByWeight(std::vector<SiteInfo>& sites);
// Appends built-in site number (time mod 10) + 1.
void addRandomHardcodedSite(std::vector<STRING>& urls);

class SitesHandler {
public:
    SitesHandler(std::vector<SiteInfo>& sites, UpdatePeriods& periods, bool oldFormat, Log* log)
        : m_Sites(sites), m_Periods(periods), m_OldFormat(oldFormat), m_Log(log) {}

    bool parse(LAX::Parser& parser, int level);
    void startElement(const std::string& name, const LAX::Attributes& attributes);
    void endElement();
    void parseSite(const LAX::Attributes& attributes);

private:
    bool parseLevel(LAX::Parser& parser, int level);

    std::deque<STRING> m_Names;
    STRING m_Current;
    int m_SkipDepth = 0;
    std::vector<SiteInfo>& m_Sites;
    UpdatePeriods& m_Periods;
    bool m_OldFormat;
    Log* m_Log;
};

}  // namespace VXUPD
