// Fetching through the download session the way the update pass's remote get
// drives it for FTP sources without a proxy and for folder sources.
#pragma once

#include <string>

#include "base/url.h"
#include "transport_rig.h"

namespace transporttest {

inline int sessionGet(Rig& rig, const std::string& sourceUrl, const std::string& name, const std::string& targetFolder,
                      int size = -1, bool active = false, const std::string& relativeUrl = "/") {
    const VXUPD::Url url(sourceUrl);
    rig.session.setTargetPath(targetFolder);
    rig.session.setCredentials(url.user, url.password);
    if (!rig.session.setUrl(url, active)) return 33;
    rig.session.setUserAgent(rig.userAgent);
    VXUPD::FileInfo entry{VXUPD::STRING(name), VXUPD::STRING(relativeUrl)};
    entry.size = size;
    rig.session.setFile(entry);
    return rig.session.getFile();
}

// Bytes whose every offset differs from its neighbours'.
inline std::string patternBytes(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = char((i * 31 + seed * 7 + i / 251) & 0xff);
    return bytes;
}

inline std::string ftpStubProgram() { return std::string(LYR_BINARY_DIR) + "/testkit/updkit/ftpstub/lyrkit_ftpstub"; }

}  // namespace transporttest
