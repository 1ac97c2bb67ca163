/*
 * Downloads one file at a time over FTP into a local target file, resuming a partial one where the
 * server agrees. getFile() drives the work: it opens or reuses the control connection, has
 * startTransfer() arrange a data connection, copies the data to disk and then asks the control
 * connection whether the transfer succeeded. Passive mode falls back to active mode when its data
 * connection cannot be made. Sockets, mode and output file live in m_Session, while received reply
 * text, the last code and the limits of the current reply are members. Commands go through
 * sendCommand(), which renews those limits but reads no answer; the reply readers do that.
 */
#include "ftpclient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "base/errors.h"
#include "base/localfile.h"
#include "base/results.h"
#include "peertext.h"
#include "session.h"
#include "tcpsocket.h"

namespace VXUPD {

namespace {

// Zero means success throughout. Of these, RESULT_PEER_CLOSED is only compared against what a
// socket returns: on the data connection it marks the end of the data.
enum {
    RESULT_NO_SUCH_FILE = 6,
    RESULT_CANCELLED = 19,
    RESULT_INTERNAL = 27,
    RESULT_DOWNLOAD_ERROR = 28,
    RESULT_PEER_CLOSED = 29,
    RESULT_TIMEOUT = 30,
    RESULT_LOGIN_REFUSED = 31,
};

constexpr size_t kDataBlock = 102400;
constexpr const char* kGuestPassword = "FtpGuest_Probe7@";

// Takes the pointer by reference and clears it, because openSession(), quit() and startTransfer()
// judge from a null pointer whether a connection exists. A second call on the same pointer does
// nothing.
void releaseSocket(TcpSocket*& socket) {
    if (!socket) return;
    if (socket->isOpen()) ::shutdown(socket->descriptor(), SHUT_RDWR);
    socket->close();
    delete socket;
    socket = nullptr;
}

// The length of 3 is needed to keep the NUL in the search set; built from the literal alone, the
// string would end before it.
bool holdsLineBreak(const std::string& text) { return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

// The peer's IPv4 address in network order, 0 when unknown.
uint32_t peerAddress(int descriptor) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    // A failed call and a peer that is not IPv4 both give 0, which acceptActiveConnection()
    // compares with the server's address like any other.
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET)
        return 0;
    return peer.sin_addr.s_addr;
}

}  // namespace

// Codes that readers pass over while they wait for the answer to a later command. Some commands
// are sent without reading their reply, so for instance the 200 for TYPE is still in the stream
// when PASV is answered. The answers waited for, such as 227, 350 or 150, must stay off this list.
bool netFTP::isSkippedReplyCode(long code) {
    switch (code) {
    case 0: case 200: case 220: case 225: case 226: case 230: case 331: case 332:
        return true;
    default:
        return false;
    }
}

void netFTP::finish() {
    closeDataConnection();
    m_Session.reset();
}

void netFTP::closeDataConnection() { releaseSocket(m_Session.address.dataSocket); }

// The data side is closed first, then QUIT is sent as a courtesy: its result is ignored and its
// reply is not read, and the control socket is released either way.
void netFTP::quit() {
    if (!m_Session.address.controlSocket) return;
    finish();
    sendCommand("QUIT", std::string());
    releaseSocket(m_Session.address.controlSocket);
}

// Returns once the command is sent, with the result of the socket; the caller decides whether and
// how to read the reply. A password must come as the argument of a bare "PASS", since the masking
// below compares the command alone.
int netFTP::sendCommand(const std::string& command, const std::string& argument) {
    if (!m_Session.address.controlSocket) {
        if (m_Log) m_Log->print("Unable to send FTP command '%s', because control socket is closed", command.c_str());
        return RESULT_DOWNLOAD_ERROR;
    }
    // A line break inside would end the command early and start another.
    if (holdsLineBreak(command) || holdsLineBreak(argument)) {
        // Only the first four characters of the command are logged and the argument not at all, so
        // a refused password does not show up here.
        if (m_Log) m_Log->print("Refusing FTP command '%s' holding CR, LF or NUL", command.substr(0, 4).c_str());
        return RESULT_DOWNLOAD_ERROR;
    }
    const std::string line = argument.empty() ? command : command + " " + argument;
    // The password never reaches the trace.
    const std::string shown = command == "PASS" ? std::string("PASS ****") : line;
    if (m_Log) m_Log->print("Sending FTP command '%s'", shown.c_str());
    const std::string wire = line + "\r\n";
    // The reply's time runs from before the send, so a slow send uses up part of it.
    startReply();
    const int result = m_Session.address.controlSocket->send(wire.data(), wire.size());
    if (result != 0 && m_Log) m_Log->print("Failed to send FTP command '%s', send result %d", shown.c_str(), result);
    return result;
}

// Lines, bytes and time are counted over all readReply() calls until the next start, so skipped
// replies use up the same allowance as the awaited one. Text waiting in m_Replies is kept, as it
// may hold replies not read yet.
void netFTP::startReply() {
    m_ReplyLines = 0;
    m_ReplyBytes = 0;
    // A time-out of 0 still waits one round, as every socket wait does.
    m_ReplyDeadline = Deadline(std::max(1u, unsigned(m_Session.timeout())));
}

// Delivers one line and leaves its number in m_Code. Lines are cut from m_Replies first, and the
// socket is read only when no complete line is there. Each numbered line counts as a reply, also
// within a longer one: "220-Hello" gives 220. Codes below 400 return 0 and leave the judgement to
// the caller; higher ones become an error result.
int netFTP::readReply(std::string& line) {
    for (;;) {
        TcpSocket* control = m_Session.address.controlSocket;
        if (!control) {
            if (m_Log) m_Log->print("Unable to check FTP response: bad FTP control connection socket");
            return RESULT_INTERNAL;
        }
        size_t end;
        while ((end = m_Replies.find("\r\n")) == std::string::npos) {
            if (m_Replies.size() > kMaxReplyLine) {
                if (m_Log) m_Log->print("FTP reply line longer than %d bytes", int(kMaxReplyLine));
                return RESULT_DOWNLOAD_ERROR;
            }
            if (m_ReplyBytes > kMaxReplyBytes) {
                if (m_Log) m_Log->print("FTP reply longer than %d bytes", int(kMaxReplyBytes));
                return RESULT_DOWNLOAD_ERROR;
            }
            // Each wait gets only what is left of the whole reply's time, so a server that
            // trickles bytes cannot extend it.
            const int seconds = m_ReplyDeadline.secondsLeft();
            if (seconds == 0) {
                if (m_Log) m_Log->print("FTP reply not complete within %u seconds", m_ReplyDeadline.seconds());
                return RESULT_TIMEOUT;
            }
            char chunk[1024];
            int result = 0;
            const size_t got = control->receive(chunk, sizeof chunk, result, seconds);
            if (result != 0) {
                if (m_Log) m_Log->print("Check FTP response failed, result '%s'", resultText(result).c_str());
                return result;
            }
            // Counts what arrived, while the append below stops at the first NUL. Ten bytes with a
            // NUL at index 6 add 10 to the count and 6 to the text, so a stream of NULs still
            // reaches the byte limit.
            m_ReplyBytes += got;
            m_Replies.append(chunk, ::strnlen(chunk, got));
        }
        // The check in the loop sees only lines without an end so far. A chunk that brings the
        // line end can also carry the line past the limit, so the length is tested again.
        if (end > kMaxReplyLine) {
            if (m_Log) m_Log->print("FTP reply line longer than %d bytes", int(kMaxReplyLine));
            return RESULT_DOWNLOAD_ERROR;
        }
        line = m_Replies.substr(0, end);
        // The two extra characters are the CR LF. What follows stays for the next call, since one
        // chunk may hold several replies.
        m_Replies.erase(0, end + 2);
        // Lines already in the buffer are taken without testing time or bytes, so this count is
        // what limits a run of them. Lines without a number count too.
        if (++m_ReplyLines > kMaxReplyLines) {
            if (m_Log) m_Log->print("FTP reply longer than %d lines", int(kMaxReplyLines));
            return RESULT_DOWNLOAD_ERROR;
        }
        const std::string shown = traceablePeerText(line);
        // Fewer than three characters cannot hold a reply code. Such a line, an empty one
        // included, ends the reading with an error instead of being skipped.
        if (line.size() <= 2) {
            if (m_Log) m_Log->print("Bad size for FTP response code received from server: '%s'", shown.c_str());
            return RESULT_DOWNLOAD_ERROR;
        }
        if (m_Log) m_Log->print("Response from FTP server: '%s'", shown.c_str());
        // Reads the leading digits and stops at the first other character: "226-Done" gives 226,
        // and "Welcome" gives 0.
        m_Code = std::strtol(line.c_str(), nullptr, 10);
        if (m_Code == 0) continue;  // no number: the next line decides
        if (m_Code < 400) return 0;
        // 550 and 530 get results of their own, so that a caller can tell a missing file and a
        // refused login from other failures.
        if (m_Code == 550) return RESULT_NO_SUCH_FILE;
        if (m_Code == 530) return RESULT_LOGIN_REFUSED;
        return RESULT_DOWNLOAD_ERROR;
    }
}

// Finds the answer to the last command behind late replies to earlier ones. After login, PASV may
// meet "200 Type set" and then "227 ...": the 200 is skipped and the 227 returned. An error code
// ends the wait at once through readReply().
int netFTP::readCommandReply(std::string& line) {
    for (;;) {
        const int result = readReply(line);
        if (result != 0) return result;
        if (!isSkippedReplyCode(m_Code)) return 0;
    }
}

int netFTP::waitTransferEnd() {
    // The limits set when RETR was sent may have run out during a long download, so the closing
    // reply gets new ones.
    startReply();
    std::string line;
    for (;;) {
        const int result = readReply(line);
        if (result != 0) return result;
        // 226 is on the skipped list because it may be left over when another command is answered,
        // but here it is the awaited confirmation and has to be tested first.
        if (m_Code == 226 || m_Code == 250 || !isSkippedReplyCode(m_Code)) return 0;
    }
}

// login() sends PASS without reading the reply to USER, so both answers are read here: a 331 is
// passed over and the 230 ends the wait. A 530 comes back from readReply() as a refused login.
int netFTP::readLoginReply() {
    std::string line;
    for (;;) {
        const int result = readReply(line);
        if (result != 0) return result;
        if (m_Code == 230) return 0;
        if (isSkippedReplyCode(m_Code)) continue;
        if (m_Log) m_Log->print("Error: un-expected code for login to FTP '%d'", int(m_Code));
        return RESULT_DOWNLOAD_ERROR;
    }
}

int netFTP::openSession() {
    if (m_Session.callbacks && m_Session.callbacks->cancelled()) return RESULT_CANCELLED;
    // An existing control socket is taken as a session already logged in, so later files skip
    // connecting and login.
    if (m_Session.address.controlSocket) return 0;
    m_Session.address.controlSocket = new (std::nothrow) TcpSocket(&m_Session);
    if (!m_Session.address.controlSocket) {
        if (m_Log) m_Log->print("Failed to initialize Ftp session: not enough memory");
        return RESULT_INTERNAL;
    }
    if (!m_Session.address.controlSocket->create()) {
        if (m_Log) m_Log->print("Failed to create socket");
        return RESULT_DOWNLOAD_ERROR;
    }
    const int result = openControl();
    if (result != 0) {
        if (m_Log)
            m_Log->print("Unable to open ftp session to '%s', result '%s'", m_Session.address.host.c_str(),
                         resultText(result).c_str());
        // Clearing the pointer matters as much as closing: otherwise the next file would take the
        // failed connection for an open session.
        releaseSocket(m_Session.address.controlSocket);
    }
    return result;
}

// Binary type is set once for the session, because file sizes and restart offsets count the bytes
// as stored. The reply to TYPE is not read here; readCommandReply() passes over its 200 later.
int netFTP::openControl() {
    int result = connectControl();
    if (result != 0) return result;
    result = login();
    if (result != 0) return result;
    return sendCommand("TYPE", "I");
}

int netFTP::connectControl() {
    const uint16_t port = m_Session.address.port ? m_Session.address.port : 21;
    if (m_Log)
        m_Log->print("Connecting to FTP server '%s:%i'", dottedAddress(m_Session.address.address).c_str(), int(port));
    int result = m_Session.address.controlSocket->connect(m_Session.address.address, port, false);
    if (result != 0) {
        if (m_Log) m_Log->print("Failed to connect to FTP server, result '%s'", resultText(result).c_str());
        return result;
    }
    std::string line;
    // The server speaks first on a new connection, so no command has started the reply limits yet.
    startReply();
    result = readReply(line);
    if (result != 0) return result;
    if (m_Code != 220) {
        if (m_Log)
            m_Log->print("Error: expected code '220 Service ready for new user' is not received, result '%s'",
                         traceablePeerText(line).c_str());
        return RESULT_DOWNLOAD_ERROR;
    }
    return 0;
}

int netFTP::login() {
    const std::string user = m_Session.login.userName.empty() ? std::string("anonymous") : m_Session.login.userName.str();
    int result = sendCommand("USER", user);
    if (result != 0) return result;
    // The configured password comes first, then the user agent with "@" added, and the built-in
    // guest password last. The choice does not depend on the user name.
    std::string password = m_Session.login.password.str();
    if (password.empty())
        password = m_Session.address.userAgent.empty() ? std::string(kGuestPassword) : m_Session.address.userAgent + "@";
    result = sendCommand("PASS", password);
    if (result != 0) {
        if (m_Log) m_Log->print("Error on command FTP command 'PASS', result '%s'", resultText(result).c_str());
        return result;
    }
    return readLoginReply();
}

// Leaves a connected data socket in the session. dataConnectFailed separates a connection that
// could not be made, which active mode may get round, from failures of the PASV exchange, which
// end the transfer.
int netFTP::preparePassive(bool& dataConnectFailed) {
    dataConnectFailed = false;
    int result = sendCommand("PASV", std::string());
    if (result != 0) return result;
    std::string reply;
    result = readCommandReply(reply);
    if (result != 0) {
        if (m_Log) m_Log->print("FTP command 'PASV' failed, result '%s'", resultText(result).c_str());
        return result;
    }
    const size_t open = reply.find('(');
    if (open == std::string::npos) {
        if (m_Log) m_Log->print("Expected symbol '(' in FTP response for 'PASV' command");
        return RESULT_DOWNLOAD_ERROR;
    }
    const std::string numbers = reply.substr(open + 1);
    // The reply has the form (h1,h2,h3,h4,p1,p2). It is split from the right: the last two commas
    // set off the port, and what stands before them is the address.
    const size_t last = numbers.rfind(',');
    if (last == std::string::npos) {
        if (m_Log) m_Log->print("Expected symbol ',' in FTP response for 'PASV' command");
        return RESULT_DOWNLOAD_ERROR;
    }
    // With the comma at position 0, last - 1 would wrap round to the largest value and the search
    // would find the same comma again.
    const size_t before = last == 0 ? std::string::npos : numbers.rfind(',', last - 1);
    if (before == std::string::npos) {
        if (m_Log) m_Log->print("Expected 2 ',' symbols in FTP response for 'PASV' command");
        return RESULT_DOWNLOAD_ERROR;
    }
    const std::string portText = numbers.substr(before + 1);
    std::string addressText = numbers.substr(0, before);
    for (char& c : addressText)
        if (c == ',') c = '.';
    int p1 = 0, p2 = 0;
    // The text still ends with the closing bracket; reading "19,137)" stops there and gives 19 and
    // 137, hence port 19 * 256 + 137 = 5001.
    if (std::sscanf(portText.c_str(), "%d,%d", &p1, &p2) != 2) {
        if (m_Log) m_Log->print("Failed to extract port string from 'PASV' FTP command response");
        return RESULT_DOWNLOAD_ERROR;
    }
    const uint16_t port = uint16_t(p1 * 256 + p2);
    // 15 characters is the longest dotted IPv4 address, four groups of three digits and three
    // dots.
    if (addressText.empty() || addressText.size() > 15) {
        if (m_Log) m_Log->print("Address retrieved has invalid length %d", int(addressText.size()));
        return RESULT_DOWNLOAD_ERROR;
    }
    if (m_Log)
        m_Log->print("Using IP address for data connection: '%s:%d'", traceablePeerText(addressText).c_str(), int(port));

    // The data connection goes to the server we logged in to, whatever
    // address its reply names.
    uint32_t address = ::inet_addr(addressText.c_str());
    // Text that is no address gives INADDR_NONE and normally ends in the replacement below as
    // well. Only the port is really taken from the reply.
    if (address != m_Session.address.address) {
        if (m_Log)
            m_Log->print("Passive reply names address '%s', connecting to the control peer '%s' instead",
                         traceablePeerText(addressText).c_str(), dottedAddress(m_Session.address.address).c_str());
        address = m_Session.address.address;
    }
    releaseSocket(m_Session.address.dataSocket);
    m_Session.address.dataSocket = new (std::nothrow) TcpSocket(&m_Session);
    if (!m_Session.address.dataSocket) {
        if (m_Log) m_Log->print("Failed to prepare passive FTP connection: not enough memory");
        return RESULT_INTERNAL;
    }
    if (!m_Session.address.dataSocket->create()) {
        if (m_Log) m_Log->print("Unable to create data socket");
        return RESULT_DOWNLOAD_ERROR;
    }
    result = m_Session.address.dataSocket->connect(address, port, false);
    if (result == 0) return 0;
    // Set only for a failed connect. The unconnected socket stays in the session, and the caller
    // has to release it before trying active mode.
    dataConnectFailed = true;
    if (m_Log) m_Log->print("Unable to establish data connection to %s", m_Session.address.host.c_str());
    return result;
}

// Sets up the listening side and announces it. The socket is bound, asked for its port and set to
// listen before PORT is sent, so the address is open by the time the server learns it.
int netFTP::prepareActive(TcpSocket& server) {
    std::string localText;
    uint16_t localPort = 0;
    if (!m_Session.address.controlSocket->localAddress(localText, localPort)) {
        if (m_Log)
            m_Log->print("Failed to prepare active FTP data connection, unable to retrieve the data device address and "
                         "port number");
        return RESULT_DOWNLOAD_ERROR;
    }
    // Uses the local address of the control connection, the one by which the server is already
    // being reached.
    if (!server.bind(localText.c_str())) {
        if (m_Log) m_Log->print("Failed to prepare active FTP data connection, unable to bind socket");
        return RESULT_DOWNLOAD_ERROR;
    }
    std::string serverText;
    uint16_t serverPort = 0;
    if (!server.localAddress(serverText, serverPort)) {
        if (m_Log)
            m_Log->print("Failed to prepare active FTP data connection, unable to retrieve the server device address "
                         "and port number");
        return RESULT_DOWNLOAD_ERROR;
    }
    if (!server.listen()) {
        if (m_Log)
            m_Log->print("Failed to prepare active FTP data connection, unable to listen on server socket on port %d",
                         int(serverPort));
        return RESULT_DOWNLOAD_ERROR;
    }
    std::string command = "PORT " + localText;
    for (char& c : command)
        if (c == '.') c = ',';
    // The port goes out as high and low byte, the reverse of the passive reply: 5001 becomes 19
    // and 137.
    command += "," + std::to_string(serverPort >> 8) + "," + std::to_string(serverPort & 255);
    int result = sendCommand(command, std::string());
    if (result != 0) return result;
    std::string line;
    // Takes the next reply as it is. readCommandReply() would not do, because a 200, the usual
    // answer to PORT, is on the skipped list and would be waited past.
    result = readReply(line);
    if (result != 0 && m_Log) m_Log->print("FTP command 'PORT' failed, result '%s'", resultText(result).c_str());
    return result;
}

// Polls the listening socket until the server connects, the time is over or the user cancels. An
// accepted connection becomes the session's data socket; the listener stays with the caller.
int netFTP::acceptActiveConnection(TcpSocket& server) {
    const uint32_t timeout = m_Session.timeout();
    const time_t start = std::time(nullptr);
    long waited = 0;
    while (waited < long(timeout)) {
        // A null connection is judged by errno, so a value left from an earlier call must not
        // decide. The codes for "nothing there yet" go on to the next round, and others end the
        // wait.
        errno = 0;
        TcpSocket* connection = server.accept();
        if (connection) {
            // Only the server we talk to may deliver the file.
            const uint32_t from = peerAddress(connection->descriptor());
            if (from == m_Session.address.address) {
                releaseSocket(m_Session.address.dataSocket);
                m_Session.address.dataSocket = connection;
                return 0;
            }
            if (m_Log)
                m_Log->print("Refused data connection from '%s', expected the FTP server '%s'",
                             dottedAddress(from).c_str(), dottedAddress(m_Session.address.address).c_str());
            // A stranger's connection is dropped without ending the wait, so it cannot keep the
            // server from connecting within the remaining time.
            releaseSocket(connection);
        } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINPROGRESS) {
            break;
        }
        ::usleep(1000);
        if (m_Session.callbacks && m_Session.callbacks->cancelled()) return RESULT_CANCELLED;
        waited = long(std::time(nullptr) - start);
    }
    if (m_Log)
        m_Log->print("Error: unable to accept server connection to local port. Waited %i of %i seconds", int(waited),
                     int(timeout));
    return RESULT_DOWNLOAD_ERROR;
}

// Needs an open control connection and no data connection. On success the data socket is ready to
// read and offset tells where the data begins; the caller must use that value, since it drops to 0
// when the server will not resume.
int netFTP::startTransfer(uint32_t& offset) {
    if (!m_Session.address.controlSocket) {
        if (m_Log) m_Log->print("Failed to start FTP data transfer: command socket is null");
        return RESULT_DOWNLOAD_ERROR;
    }
    if (m_Session.address.dataSocket) {
        if (m_Log) m_Log->print("Failed to start FTP data transfer: data socket is not null");
        return RESULT_DOWNLOAD_ERROR;
    }
    offset = LocalFile(STRING(targetPath), nullptr).size();
    buildRemotePath(false);
    // Once passive mode has failed, later files go straight to active mode, even if the session's
    // mode has been set to passive again.
    if (m_FellBack && m_Session.address.mode == PROTOCOL_PASSIVE_FTP) m_Session.address.mode = PROTOCOL_ACTIVE_FTP;
    int mode = m_Session.address.mode;
    if (mode != PROTOCOL_ACTIVE_FTP && mode != PROTOCOL_PASSIVE_FTP) {
        if (m_Log) m_Log->print("Error: wrong protocol information used (neither passive nor active ftp mode)");
        return RESULT_DOWNLOAD_ERROR;
    }
    // Closes the listener on each way out. It must live until acceptActiveConnection() has
    // returned, as the server connects to it only after RETR.
    std::unique_ptr<TcpSocket, void (*)(TcpSocket*)> server(nullptr, [](TcpSocket* socket) {
        releaseSocket(socket);
    });
    int result = 0;
    if (mode == PROTOCOL_PASSIVE_FTP) {
        bool dataConnectFailed = false;
        result = preparePassive(dataConnectFailed);
        if (result != 0) {
            if (!dataConnectFailed) return result;
            if (m_Log)
                m_Log->print("FTP passive mode failed (are we behind firewall?), switching to active mode, result '%s'",
                             resultText(result).c_str());
            m_Session.address.mode = mode = PROTOCOL_ACTIVE_FTP;
            m_Session.passiveFailed = true;
            m_FellBack = true;
            releaseSocket(m_Session.address.dataSocket);
        }
    }
    if (mode == PROTOCOL_ACTIVE_FTP) {
        server.reset(new (std::nothrow) TcpSocket(&m_Session));
        if (!server || !server->create()) {
            if (m_Log) m_Log->print("Unable to create server socket for active ftp data connection");
            return RESULT_DOWNLOAD_ERROR;
        }
        result = prepareActive(*server);
        if (result != 0) {
            if (m_Log) m_Log->print("Failed to prepare active FTP data connection, result '%s'", resultText(result).c_str());
            return result;
        }
    }
    std::string line;
    if (offset != 0) {
        // REST applies to the transfer command that follows, so it comes after the data connection
        // is arranged and right before RETR.
        result = sendCommand("REST " + std::to_string(offset), std::string());
        if (result != 0) return result;
        // Only 350 agrees to resume. With 1000 bytes on disk, a 350 keeps offset at 1000; a
        // refusal such as 502 sets it to 0 and the file is fetched from the start.
        if (readCommandReply(line) != 0 || m_Code != 350) offset = 0;
    }
    result = sendCommand("RETR", remotePath);
    if (result != 0) return result;
    result = readCommandReply(line);
    if (result != 0) {
        if (m_Log) m_Log->print("Failed to check response on FTP command 'RETR', result '%s'", resultText(result).c_str());
        return result;
    }
    if (mode == PROTOCOL_ACTIVE_FTP) return acceptActiveConnection(*server);
    return 0;
}

// Fetches the current entry of m_Session. The target path must be built before startTransfer(),
// which takes the resume offset from the size of that file. Once a transfer has started, failures
// in the copy loop still go through the closing steps at the end.
int netFTP::getFile() {
    if (m_Session.callbacks && m_Session.callbacks->cancelled()) return RESULT_CANCELLED;
    buildTargetPath();
    const std::string entryName = m_Session.entry.fileName.str();
    const std::string entryUrl = m_Session.entry.relativeUrlPath.str();
    const int expectedSize = m_Session.entry.size;
    buildRemotePath(false);
    // sendCommand() would refuse such a path too, but only at RETR, after connecting and arranging
    // the data connection.
    if (holdsLineBreak(remotePath)) {
        if (m_Log) m_Log->print("FTP get file error: remote path of file '%s' holds CR, LF or NUL", entryName.c_str());
        return RESULT_DOWNLOAD_ERROR;
    }

    int result = openSession();
    if (result != 0) {
        if (m_Log) m_Log->print("FTP get file error: initing ftp session, error %d", result);
        return result;
    }
    uint32_t offset = 0;
    result = startTransfer(offset);
    if (result != 0) {
        closeDataConnection();
        if (m_Log)
            m_Log->print("FTP get file error: start data transfer failed on file '%s', path '%s', size %u, error %d",
                         entryName.c_str(), entryUrl.c_str(), offset, result);
        return result;
    }

    // The error number is passed in because the logging before the call may change errno.
    auto failOpen = [&](int error) {
        const int code = errnoToResult(error);
        if (m_Session.journal) m_Session.journal->event(code, STRING(targetPath), STRING());
        closeDataConnection();
        return code;
    };
    if (offset != 0) {
        // Opened for update, which keeps the bytes already there; "w" would empty the file.
        m_Session.outputFile = std::fopen(targetPath.c_str(), "r+bc");
        if (!m_Session.outputFile) {
            const int error = errno;
            if (m_Log)
                m_Log->print("FTP get file error: failed to open target file '%s' in 'r+bc' mode, last error '%s'",
                             targetPath.c_str(), errnoText(error).c_str());
            return failOpen(error);
        }
        if (std::fseek(m_Session.outputFile, long(offset), SEEK_CUR) != 0) {
            const int error = errno;
            if (m_Log)
                m_Log->print("FTP get file error: failed to seed to %d position on file '%s', last error '%s'",
                             int(offset), entryName.c_str(), errnoText(error).c_str());
            return failOpen(error);
        }
    } else {
        // Offset 0 can also mean that the server declined to resume, so the old partial content is
        // cut off here.
        m_Session.outputFile = std::fopen(targetPath.c_str(), "wbc");
        if (!m_Session.outputFile) {
            const int error = errno;
            if (m_Log)
                m_Log->print("FTP get file error: failed to open target file '%s', last error '%s'", targetPath.c_str(),
                             errnoText(error).c_str());
            return failOpen(error);
        }
    }

    std::vector<char> buffer(kDataBlock);
    // Starts at the offset, so the limits cover the whole file. With 600 bytes on disk and 1000
    // expected, 400 more are accepted, and one further byte ends the download.
    uint64_t total = offset;
    const std::string shownName = entryUrl + entryName;
    for (;;) {
        TcpSocket* data = m_Session.address.dataSocket;
        if (!data) {
            if (m_Log) m_Log->print("FTP get file error: socket already deleted");
            result = RESULT_DOWNLOAD_ERROR;
            break;
        }
        int received = 0;
        // got is the number of bytes, while received is the result code, with 0 for success.
        const size_t got = data->receive(buffer.data(), int(buffer.size()), received);
        if (received == 0) {
            total += got;
            // More than the index promises is not the file the index describes.
            if (expectedSize >= 0 && total > uint64_t(expectedSize)) {
                if (m_Log)
                    m_Log->print("FTP get file error: data of file '%s' passes its expected size %d",
                                 shownName.c_str(), expectedSize);
                result = RESULT_DOWNLOAD_ERROR;
                break;
            }
            // A negative size in the entry means that it is unknown, and then the session's cap is
            // the limit. Both limits are tested before writing, so the block that passes one does
            // not reach the disk.
            if (expectedSize < 0 && total > m_Session.unknownSizeCap) {
                if (m_Log)
                    m_Log->print("FTP get file error: data of file '%s' of unknown size passes %u bytes",
                                 shownName.c_str(), unsigned(m_Session.unknownSizeCap));
                result = RESULT_DOWNLOAD_ERROR;
                break;
            }
            if (m_Session.callbacks) m_Session.callbacks->addDownloadedBytes(got);
            if (std::fwrite(buffer.data(), 1, got, m_Session.outputFile) != got) {
                const int error = errno;
                if (m_Log)
                    m_Log->print("FTP get file error: write error occured to file '%s', last error '%s'",
                                 entryName.c_str(), errnoText(error).c_str());
                result = errnoToResult(error);
                break;
            }
            continue;
        }
        // FTP marks the end of a file by closing the data connection, which looks the same when a
        // transfer breaks off. The server's word on the control connection decides which it was.
        if (received == RESULT_PEER_CLOSED) {
            result = waitTransferEnd();
            if (result != 0 && m_Log)
                m_Log->print("Error: FTP data connection closed by remote peer for file '%s', but via control "
                             "connection success is not obtained, result '%s'",
                             shownName.c_str(), resultText(result).c_str());
            break;
        }
        result = received;
        if (m_Log)
            m_Log->print("Failed to get file from FTP source '%s', result '%s'", shownName.c_str(),
                         resultText(result).c_str());
        break;
    }
    closeDataConnection();
    // Buffered data may be written only on closing, so a full disk can show up here first. An
    // earlier error keeps precedence over this one.
    const int closed = m_Session.closeOutput();
    if (result == 0 && closed != 0) {
        if (m_Log)
            m_Log->print("FTP get file error: write error occured to file '%s', last error '%s'", entryName.c_str(),
                         resultText(closed).c_str());
        result = closed;
    }
    m_Session.reset();
    return result;
}

}  // namespace VXUPD
