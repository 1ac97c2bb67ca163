// The FTP client: one index entry from an FTP source into its target file over
// the session's control connection, which stays open from file to file. Each
// file gets its own data connection, passive unless a passive connection once
// failed in this session.
#pragma once

#include <cstdint>
#include <string>

#include "nettransfer.h"

namespace VXUPD {

class TcpSocket;

class netFTP : public NetTransfer {
public:
    // Longest reply line taken from a server.
    static constexpr size_t kMaxReplyLine = 8192;

    explicit netFTP(DownloadSession& session) : NetTransfer(session) {}

    int getFile() override;
    void finish() override;

    int openSession();
    int openControl();
    int connectControl();
    int login();
    int readLoginReply();
    int sendCommand(const std::string& command, const std::string& argument);
    // One reply line into line; its code into m_Code.
    int readReply(std::string& line);
    int readCommandReply(std::string& line);
    int waitTransferEnd();
    int preparePassive(bool& dataConnectFailed);
    int prepareActive(TcpSocket& server);
    int startTransfer(uint32_t& offset);
    void closeDataConnection();
    void quit();

    static bool isSkippedReplyCode(long code);
    long lastCode() const { return m_Code; }

private:
    int acceptActiveConnection(TcpSocket& server);

    bool m_FellBack = false;
    std::string m_Replies;
    long m_Code = 0;
};

}  // namespace VXUPD
