// The branch of fetch for FTP sources without a proxy and folder sources: the
// run's one download session, as the update pass's remote get drives it.
#pragma once

#include <string>

#include "base/fileinfo.h"
#include "base/settings.h"
#include "transport/session.h"

namespace updkit {

// An FTP URL without a proxy, or a folder path.
bool fetchesThroughSession(const std::string& folderUrl, bool useProxy);
int fetchThroughSession(VXUPD::DownloadSession& session, const VXUPD::UpdaterSettings& settings,
                        const std::string& folderUrl, const VXUPD::FileInfo& entry);

}  // namespace updkit
