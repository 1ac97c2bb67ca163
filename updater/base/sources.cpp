/*
 * Builds the ordered list of update sources and walks it with a cursor. Sources are normalised and
 * compared as they are added; rewind() then puts the cursor on the first usable one and next()
 * moves it on until isValid() turns false. The accessors for the current source share that cursor
 * and do nothing, or give a default, once it is past the end.
 */
#include "base/sources.h"

#include "base/url.h"

namespace VXUPD {

Source::Source(const STRING& url, int32_t type, bool useProxy, const STRING& differenceFolder, int32_t updateStructure)
    : url(url), type(type), useProxy(useProxy), differenceFolder(differenceFolder), updateStructure(updateStructure) {
    // The parameter hides the member of the same name and is const, so "this->" is needed to
    // normalise the stored copy.
    this->differenceFolder.normalizePath();
}

std::string Source::toString() const {
    std::string out = sourceTypeName(type) + " " + displayUrl(url.value());
    if (isNetworkUrl(type, url.value())) out += useProxy ? ", proxy enabled" : ", proxy disabled";
    out += ", difference path '" + differenceFolder.value() + "'";
    return out;
}

bool Source::operator==(const Source& other) const {
    return url == other.url && type == other.type && useProxy == other.useProxy &&
           differenceFolder == other.differenceFolder && updateStructure == other.updateStructure;
}

void SourceList::add(int32_t type, const STRING& url, bool useProxy, const STRING& differenceFolder) {
    STRING normalized(url);
    normalized.normalizePath();
    // Dropping the flag before the comparison makes two local sources that differ just in it
    // duplicates, and keeps a pass without proxy from skipping them.
    const bool proxy = useProxy && isNetworkUrl(type, normalized.value());
    const Source source(normalized, type, proxy, differenceFolder, STRUCTURE_DIRECTORIED);
    for (const Source& present : sources)
        if (present == source) return;
    sources.push_back(source);
}

bool SourceList::current(Source& out) const {
    if (!isValid()) return false;
    out = sources[size_t(cursor)];
    return true;
}

int32_t SourceList::currentUpdateStructure() const {
    return isValid() ? sources[size_t(cursor)].updateStructure : int32_t(STRUCTURE_DIRECTORIED);
}

void SourceList::setCurrentUpdateStructure(int32_t value) {
    if (isValid()) sources[size_t(cursor)].updateStructure = value;
}

void SourceList::disableProxyForCurrent() {
    if (isValid()) sources[size_t(cursor)].useProxy = false;
}

bool SourceList::currentIsNotVendor() const { return isValid() && sources[size_t(cursor)].type != SOURCE_VENDOR; }

void SourceList::rewind(bool skipProxied) {
    cursor = 0;
    if (skipProxied && isValid() && sources[0].useProxy) {
        if (log) log->print("Source skipped, because it uses proxy server: %s", sources[0].toString().c_str());
        // Steps off source 0, logged just above, before the loop in next() logs and skips any
        // proxied ones after it.
        next(true);
    }
}

void SourceList::next(bool skipProxied) {
    // The bound keeps repeated calls from growing the cursor: with 2 sources it stops at 3, and
    // isValid() is false at 2 and 3 alike.
    if (size_t(cursor) <= sources.size()) ++cursor;
    if (!skipProxied) return;
    while (isValid() && sources[size_t(cursor)].useProxy) {
        if (log)
            log->print("Source skipped, because it uses proxy server: %s", sources[size_t(cursor)].toString().c_str());
        ++cursor;
    }
}

std::string SourceList::toString(const std::string& prefix) const {
    std::string out;
    for (size_t i = 0; i < sources.size(); ++i) {
        if (i) out += "\n";
        out += prefix + sources[i].toString();
    }
    return out;
}

std::string sourceTypeName(int type) {
    switch (type) {
        case 0: return "no";
        case 1: return "Castellan";
        case 2: return "Vexadyne Laboratory";
        case 3: return "user defined URL";
        case 4: return "Castellan Master";
    }
    return "undefined source type " + std::to_string(type);
}

STRING detectRegion(Log* log) {
    if (log) log->print("Automatic region dectection is not implemented, region defaulted to '*'");
    return STRING("*");
}

}  // namespace VXUPD
