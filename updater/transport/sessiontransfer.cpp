// The session's own transfers: FTP without a proxy and folder copies.
#include "ftpclient.h"
#include "base/url.h"
#include "nettransfer.h"
#include "session.h"

namespace VXUPD {

int DownloadSession::getFile() {
    const bool ftp = address.mode == PROTOCOL_ACTIVE_FTP || address.mode == PROTOCOL_PASSIVE_FTP;
    int result;
    if (ftp) {
        netFTP transfer(*this);
        result = transfer.getFile();
    } else {
        netSMB transfer(*this);
        result = transfer.getFile();
    }
    // After any other failure the conversation is in an unknown state: the next
    // file logs in afresh.
    if (ftp && result != 0 && result != 2 && result != 3 && result != 6) {
        netFTP closer(*this);
        closer.closeDataConnection();
        closer.quit();
    }
    return result;
}

void DownloadSession::closeFtpSession() {
    if (address.mode != PROTOCOL_ACTIVE_FTP && address.mode != PROTOCOL_PASSIVE_FTP) return;
    netFTP closer(*this);
    closer.quit();
}

}  // namespace VXUPD
