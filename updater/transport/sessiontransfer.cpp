// The session's own transfers: FTP without a proxy and folder copies. They
// belong to the FTP client and the folder transfer; until those are built a
// transfer of these kinds fails as a download error.
#include "base/results.h"
#include "session.h"

namespace VXUPD {

int DownloadSession::getFile() {
    if (log)
        log->print("Failed to get file '%s', no transfer for protocol '%s'", entry.fileName.c_str(),
                   protocolName(address.mode).c_str());
    reset();
    return 28;
}

void DownloadSession::closeFtpSession() {}

}  // namespace VXUPD
