// Update sources and the ordered source list an update pass works through,
// with a cursor that can skip the sources that need the proxy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/journal.h"
#include "base/vxstring.h"

namespace VXUPD {

enum SourceType {
    SOURCE_NONE = 0,
    SOURCE_CASTELLAN = 1,
    SOURCE_VENDOR = 2,  // the maker's update servers
    SOURCE_USER_URL = 3,
    SOURCE_CASTELLAN_MASTER = 4,
};

enum UpdateStructure { STRUCTURE_DIRECTORIED = 0, STRUCTURE_PLAIN = 1, STRUCTURE_FORCED_PLAIN = 2 };

class Source {
public:
    // The difference folder is normalised.
    Source(const STRING& url = STRING(), int32_t type = SOURCE_NONE, bool useProxy = false,
           const STRING& differenceFolder = STRING(), int32_t updateStructure = STRUCTURE_DIRECTORIED);

    bool isVendorServer() const { return type == SOURCE_VENDOR; }
    // Type text, a blank, the URL without user name and password; the proxy flag
    // for a network URL; the difference folder.
    std::string toString() const;
    bool operator==(const Source& other) const;
    bool operator!=(const Source& other) const { return !(*this == other); }

    STRING url;
    int32_t type;
    bool useProxy;
    STRING differenceFolder;
    int32_t updateStructure;
};

class SourceList {
public:
    explicit SourceList(Log* log = nullptr) : log(log) {}

    // Normalises the URL, keeps the proxy flag only for a network URL, appends
    // unless an equal source is already there.
    void add(int32_t type, const STRING& url, bool useProxy, const STRING& differenceFolder);
    bool isValid() const { return cursor >= 0 && size_t(cursor) < sources.size(); }
    bool current(Source& out) const;
    int32_t currentUpdateStructure() const;
    void setCurrentUpdateStructure(int32_t value);
    void disableProxyForCurrent();
    bool currentIsNotVendor() const;
    void rewind(bool skipProxied);
    void next(bool skipProxied);
    // Each source as prefix + Source::toString, joined by "\n", no final line feed.
    std::string toString(const std::string& prefix) const;
    bool empty() const { return sources.empty(); }
    size_t size() const { return sources.size(); }

    std::vector<Source> sources;
    int32_t cursor = 0;
    Log* log;
};

std::string sourceTypeName(int type);
// Region detection is not implemented: traces so and answers "*".
STRING detectRegion(Log* log);

}  // namespace VXUPD
