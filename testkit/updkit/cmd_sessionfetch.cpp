// The FTP and folder branch of fetch (see sessionfetch.h); registers no command.
#include "sessionfetch.h"

#include "base/url.h"

namespace updkit {

// Sends folder URLs, with or without a proxy, and FTP URLs used without one through a
// DownloadSession, which is set up completely before its getFile runs.
bool fetchesThroughSession(const std::string& folderUrl, bool useProxy) {
    const int transport = VXUPD::transportFromUrl(folderUrl);
    return transport == VXUPD::TRANSPORT_FOLDER || (transport == VXUPD::TRANSPORT_FTP && !useProxy);
}

int fetchThroughSession(VXUPD::DownloadSession& session, const VXUPD::UpdaterSettings& settings,
                        const std::string& folderUrl, const VXUPD::FileInfo& entry) {
    const VXUPD::Url url(folderUrl);
    session.setTargetPath(entry.localPath.str());
    session.setCredentials(url.user, url.password);
    // A refused URL ends the fetch with 33 before any transfer; otherwise the session's own result
    // is returned.
    if (!session.setUrl(url, !settings.passiveFtp)) return 33;
    session.setUserAgent(settings.identityText());
    session.setFile(entry);
    return session.getFile();
}

}  // namespace updkit
