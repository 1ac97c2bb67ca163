/*
 * Loads the update sites and decides the order in which their URLs are tried. readSitesFile()
 * reads the file, checks its signature and lets SitesHandler walk the XML, appending a SiteInfo
 * per accepted site element; getSites() can fall back to the built-in list. selectSites() then
 * puts the sites of the wanted region first and the others after them, each group shuffled by
 * weight. Matching works on parsedRegions, so parseRegions() must have run on a site before it is
 * selected. The built-in list and the clock are process-wide settings behind one mutex.
 */
#include "sites.h"

#include <strings.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "base/journal.h"
#include "base/localfile.h"
#include "base/results.h"
#include "filechecks.h"

namespace VXUPD {

namespace {

// parse() starts at level 0 and parseLevel() counts up before testing, so levels 1 to 20 pass. An
// element on level 20 that is not empty would open level 21 and fails the whole file.
constexpr int kMaxSitesDepth = 20;

std::vector<SiteInfo> defaultHardcodedSites() {
    return {
        SiteInfo("*", STRING("http://update1.lyrsuite.net"), 30000),
        SiteInfo("*", STRING("http://update2.lyrsuite.net"), 40000),
        SiteInfo("*", STRING("http://update3.lyrsuite.net"), 40000),
        SiteInfo("*", STRING("http://update4.lyrsuite.net"), 10000),
        SiteInfo("*", STRING("http://update5.lyrsuite.net"), 40000),
        SiteInfo("*", STRING("ftp://ftp1.lyrsuite.net"), 10000),
        SiteInfo("*", STRING("ftp://ftp2.lyrsuite.net"), 20000),
        SiteInfo("*", STRING("ftp://ftp3.lyrsuite.net"), 30000),
        SiteInfo("*", STRING("ftp://ftp4.lyrsuite.net"), 30000),
        SiteInfo("*", STRING("ftp://ftp5.lyrsuite.net"), 30000),
    };
}

struct SitesSettings {
    std::mutex lock;
    std::vector<SiteInfo> hardcoded = defaultHardcodedSites();
    std::function<time_t()> clock;
};

// A function-local static is built on first use, so the settings are ready even for a caller that
// runs during static initialisation.
SitesSettings& sitesSettings() {
    static SitesSettings settings;
    return settings;
}

// The clock runs while the mutex is held, and std::mutex is not recursive. A custom clock must
// therefore not call setSitesClock(), setHardcodedSites() or makeHardcodedSites(), or it would
// deadlock.
time_t now() {
    SitesSettings& settings = sitesSettings();
    std::lock_guard<std::mutex> guard(settings.lock);
    return settings.clock ? settings.clock() : std::time(nullptr);
}

// The length test comes first so that a prefix does not count as equal: "us" and "USA" differ.
bool equalNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && ::strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

}  // namespace

void setHardcodedSites(const std::vector<SiteInfo>& sites) {
    SitesSettings& settings = sitesSettings();
    std::lock_guard<std::mutex> guard(settings.lock);
    settings.hardcoded = sites.empty() ? defaultHardcodedSites() : sites;
    // Keeps the stored list in one state whatever the caller passed in; addHardcodedSites() parses
    // the regions on its own copies.
    for (SiteInfo& site : settings.hardcoded) site.parsedRegions.clear();
}

void setSitesClock(std::function<time_t()> clock) {
    SitesSettings& settings = sitesSettings();
    std::lock_guard<std::mutex> guard(settings.lock);
    settings.clock = std::move(clock);
}

// Returns a copy made under the lock, so callers can go through it while another thread replaces
// the list.
std::vector<SiteInfo> makeHardcodedSites() {
    SitesSettings& settings = sitesSettings();
    std::lock_guard<std::mutex> guard(settings.lock);
    return settings.hardcoded;
}

std::string SiteInfo::toString() const {
    std::string text = "region " + region + ", url '" + url.str() + "', weight " + std::to_string(weight) +
                       ", difference folder '" + differenceFolder.str() + "'";
    std::string joined;
    for (size_t i = 0; i < parsedRegions.size(); ++i) joined += (i ? "," : "") + parsedRegions[i];
    // The parsed regions are printed when they differ from the raw text. Region "us, de" parses to
    // "us,de", 5 characters against 6, so they are added; "us,de" comes back unchanged and they
    // are left out.
    const size_t shorter = joined.size() < region.size() ? joined.size() : region.size();
    if (::strncasecmp(joined.c_str(), region.c_str(), shorter) != 0 || joined.size() != region.size())
        text += ", parsed regions " + joined;
    return text;
}

// "*" is compared as plain text, not as a wildcard: a site for "*" does not match "us".
// selectSites() gives "*" its meaning by asking for it separately.
bool SiteInfo::matchesRegion(const std::string& wanted) const {
    for (const std::string& token : parsedRegions)
        if (equalNoCase(token, wanted)) return true;
    return false;
}

void SiteInfo::parseRegions() {
    parsedRegions.clear();
    std::string piece;
    // The added comma flushes the last piece. In "us, de" the blank after the comma finds an empty
    // piece, which is dropped, leaving "us" and "de".
    for (char c : region + ",") {
        if (c == ',' || c == ' ') {
            if (!piece.empty()) parsedRegions.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
}

// Sites are appended to what the caller already holds. They are stored as the XML is read, so a
// parse error further down returns false but leaves the earlier ones in the list.
bool readSitesFile(std::vector<SiteInfo>& sites, UpdatePeriods& periods, const STRING& path, bool oldFormat,
                   Log* log, uint64_t maxSize) {
    Bytes content;
    const int result = LocalFile(path, log).read(content, maxSize);
    if (!isSuccessResult(result)) {
        if (log)
            log->print("Failed to read XML sites configuration file '%s', result '%s'", path.c_str(),
                       resultText(result).c_str());
        return false;
    }
    if (content.empty()) {
        if (log) log->print("XML sites configuration file '%s' is corrupted, file size is %d", path.c_str(), 0);
        return false;
    }
    // Checked before parsing, so a file with a wrong signature adds no sites and changes no
    // periods.
    if (!checkSignature5File(path)) {
        if (log) log->print("XML sites file has wrong signature '%s'", path.c_str());
        return false;
    }
    SitesHandler handler(sites, periods, oldFormat, log);
    // The parser gets pointers into content, which therefore has to stay alive and unchanged until
    // parse() returns.
    const char* begin = reinterpret_cast<const char*>(content.data());
    LAX::Parser parser(begin, begin + content.size());
    return handler.parse(parser, 0);
}

bool getSites(std::vector<SiteInfo>& sites, const STRING& path, bool oldFormat, Log* log, bool fallback,
              uint64_t maxSize) {
    // Needed just to satisfy readSitesFile(); periods found in the file are discarded with this
    // object.
    UpdatePeriods periods(120, 20);
    if (readSitesFile(sites, periods, path, oldFormat, log, maxSize)) return true;
    if (!fallback) return false;
    addHardcodedSites(sites, log);
    return true;
}

void addHardcodedSites(std::vector<SiteInfo>& sites, Log* log) {
    if (log) log->print("Using hardcoded source list");
    for (SiteInfo site : makeHardcodedSites()) {
        site.parseRegions();
        sites.push_back(site);
    }
}

// parseLevel() recurses through this function, so an exception is caught at the level that threw
// it and travels up as false. One site without a URL thus stops the reading of the whole file.
bool SitesHandler::parse(LAX::Parser& parser, int level) {
    try {
        return parseLevel(parser, level);
    } catch (const std::exception& error) {
        if (m_Log) m_Log->print("XML exception while parsing sites: '%s'", error.what());
        return false;
    }
}

bool SitesHandler::parseLevel(LAX::Parser& parser, int level) {
    ++level;
    if (level > kMaxSitesDepth) {
        if (m_Log) m_Log->print("Parse error: too deep sites XML structure");
        return false;
    }
    for (;;) {
        LAX::Element element;
        int code = parser.readElement(element);
        if (code != 0) {
            // A positive code ends this level normally and a negative one is an error. After
            // readEndTag() below, zero means the loop goes on with the next sibling.
            if (code > 0) return true;
            if (m_Log) m_Log->print("Sites XML file parse error: '%d'", code);
            return false;
        }
        LAX::Attributes attributes;
        element.readAttributes(attributes);
        startElement(element.nameText(), attributes);
        if (!element.isEmpty() && !parse(parser, level)) return false;
        endElement();
        code = parser.readEndTag(element);
        if (code > 0) return true;
        if (code < 0) {
            if (m_Log) m_Log->print("Sites XML file parse error: '%d'", code);
            return false;
        }
    }
}

void SitesHandler::startElement(const std::string& name, const LAX::Attributes& attributes) {
    if (m_Current.empty()) {
        m_Current = STRING(name);
    } else if (m_Current != name) {
        m_Names.push_back(m_Current);
        m_Current = STRING(name);
    }
    // Everything inside an unknown element is passed over. For an unknown element in sites_list
    // that holds a site2, the depth goes to 1, then 2, and parseSite() is not reached; the two end
    // calls bring it back to 0.
    if (m_SkipDepth != 0) {
        ++m_SkipDepth;
        return;
    }
    if (name == "UpdaterSettingsSection" || name == "sites_list") return;
    // The format decides which name counts. The other one falls through to the unknown branch, so
    // a file holding both "site" and "site2" elements yields one kind.
    if (name == (m_OldFormat ? "site" : "site2")) {
        parseSite(attributes);
    } else if (name == "UpdatePeriod") {
        readUpdatePeriods(m_Periods, attributes);
    } else {
        m_SkipDepth = 1;
    }
}

void SitesHandler::endElement() {
    if (m_Names.empty()) return;
    m_Current = m_Names.back();
    m_Names.pop_back();
    if (m_SkipDepth != 0) --m_SkipDepth;
}

void SitesHandler::parseSite(const LAX::Attributes& attributes) {
    const std::string elementName = m_OldFormat ? "site" : "site2";
    SiteInfo site;
    for (const auto& attribute : attributes.pairs()) {
        const std::string& name = attribute.first;
        const std::string& value = attribute.second;
        if (name == "url") {
            site.url = STRING(value);
        } else if (name == "region") {
            site.region = value;
            // Parsed right away because selection looks at the parsed list alone. A site without a
            // region attribute matches no region and ends up among the remaining sites in
            // selectSites().
            site.parseRegions();
        } else if (name == "weight") {
            int weight = 0;
            site.weight = STRING(value).toInt(weight) ? uint32_t(weight) : 0;
        } else if (name == "diff_url") {
            site.differenceFolder = STRING(value);
        } else if (m_Log) {
            m_Log->print("Unexpected tag while parsed '%s' tag for site '%s'", elementName.c_str(),
                         site.toString().c_str());
        }
    }
    if (site.url.empty()) throw std::invalid_argument("No site URL specified while parsing site information");
    // A missing, unreadable or zero weight becomes 1, which keeps the site in the draw with a
    // small share.
    if (site.weight == 0) {
        if (m_Log) m_Log->print("No (or zero) site weight specified for size %s", site.toString().c_str());
        site.weight = 1;
    }
    if (m_Log) m_Log->print("\tSource site found : %s", site.toString().c_str());
    m_Sites.push_back(site);
}

// Reorders the list by drawing sites without replacement, where a larger weight makes an early
// place more likely. srand() reseeds the generator of the whole process, and a fixed clock makes
// the order repeatable.
void pickSiteByWeight(std::vector<SiteInfo>& sites) {
    std::vector<SiteInfo> working;
    working.swap(sites);
    std::srand(unsigned(now()));
    while (!working.empty()) {
        uint64_t total = 0;
        for (const SiteInfo& site : working) total += site.weight;
        // Scales the random number to 0..total, in 64 bits because the product outgrows 32. With
        // weights 30000, 40000 and 10000 and a random value of 1073741823, the threshold is 39999;
        // the running sum passes it at 70000, so the second site is drawn.
        const uint64_t threshold = total * uint64_t(std::rand()) / 2147483647u;
        uint64_t running = 0;
        size_t chosen = working.size() - 1;
        for (size_t i = 0; i < working.size(); ++i) {
            running += working[i].weight;
            if (running >= threshold) {
                chosen = i;
                break;
            }
        }
        sites.push_back(working[chosen]);
        working.erase(working.begin() + long(chosen));
    }
}

void addRandomHardcodedSite(std::vector<STRING>& urls) {
    const std::vector<SiteInfo> builtIn = makeHardcodedSites();
    if (builtIn.empty()) return;
    // The second modulo below fits the index to a shorter list: with 3 sites and a time ending in
    // 7, index 7 becomes 1, the second site.
    const size_t index = size_t(uint64_t(now()) % 10u);
    urls.push_back(builtIn[index < builtIn.size() ? index : index % builtIn.size()].url);
}

void selectSites(const std::vector<SiteInfo>& sites, const std::string& region, std::vector<STRING>& urls, Log* log) {
    urls.clear();
    if (region.empty() && log) log->print("No region specified, going default\n");
    std::vector<SiteInfo> regional, fallback;
    for (const SiteInfo& site : sites) {
        if (site.matchesRegion(region)) regional.push_back(site);
        if (site.matchesRegion("*")) fallback.push_back(site);
    }
    bool useDefault = false;
    // With no site for the region, the "*" sites take first place. Given sites for us, * and de,
    // region "us" puts us first and shuffles the other two behind it, while "fr" puts * first,
    // followed by us and de in drawn order.
    if (regional.empty()) {
        regional = fallback;
        useDefault = true;
    }
    pickSiteByWeight(regional);
    for (const SiteInfo& site : regional) urls.push_back(site.url);
    std::vector<SiteInfo> rest;
    for (const SiteInfo& site : sites)
        if (!site.matchesRegion(region) && !(useDefault && site.matchesRegion("*"))) rest.push_back(site);
    pickSiteByWeight(rest);
    for (const SiteInfo& site : rest) urls.push_back(site.url);
    // Each site lands in one of the two groups, so this happens when the input list was empty.
    if (urls.empty()) {
        if (log) log->print("No site URL's found, adding site from hardcoded list");
        addRandomHardcodedSite(urls);
    }
}

}  // namespace VXUPD
