// The FTP client: one index entry from an FTP source into its target file over
// the session's control connection, which stays open from file to file. Each
// file gets its own data connection, passive unless a passive connection once
// failed in this session.
#pragma once

#include <cstdint>
#include <string>

#include "deadline.h"
#include "nettransfer.h"

namespace VXUPD {

class TcpSocket;

class netFTP : public NetTransfer {
public:
    // Longest reply line taken from a server.
    static constexpr size_t kMaxReplyLine = 8192;
    // The most lines and bytes taken as the reply to one command (or the
    // greeting, or the end of a transfer); the network time-out bounds the
    // time of the whole reply.
    static constexpr size_t kMaxReplyLines = 200;
    static constexpr size_t kMaxReplyBytes = 65536;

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
    // A new reply begins: its lines, bytes and time count from here.
    void startReply();

    size_t m_ReplyLines = 0;
    size_t m_ReplyBytes = 0;
    Deadline m_ReplyDeadline{0};

    bool m_FellBack = false;
    std::string m_Replies;
    long m_Code = 0;
};

}  // namespace VXUPD
