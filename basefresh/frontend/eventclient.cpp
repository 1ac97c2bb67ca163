/*
 * Sends events to the middleware over a single stream connection, TCP or Unix. Delivery is best
 * effort: an event that cannot be encoded or sent is dropped without telling the caller. One
 * process-wide state holds the connection, and its mode and peer outlast a lost link, while the
 * descriptor returns to -1. The send methods build a message, sendMessage frames it and write
 * sends it within one time limit. At teardown a lost link is opened once more for the stop event.
 */
#include "frontend/eventclient.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "ipc/response.h"

namespace VXUPD {

namespace {

// The mode and peer are kept apart from the descriptor so that atExit can connect again. A
// destructor's body runs before its members are destroyed, so the path is still usable there.
struct ClientState {
    int fd = -1;
    int mode = EventClient::MODE_NONE;
    in_addr_t address = 0;
    uint16_t port = 0;
    std::string path;

    // The process's static teardown sends the stop event.
    ~ClientState() { EventClient::atExit(); }
};

ClientState g_Client;

// Works without an open connection too. Resetting the descriptor matters because the system may
// soon give the same number to another file.
void closeConnection() {
    if (g_Client.fd >= 0) ::close(g_Client.fd);
    g_Client.fd = -1;
}

void setSendLimit(int fd, long long microseconds) {
    timeval limit{time_t(microseconds / 1000000), suseconds_t(microseconds % 1000000)};
    if (limit.tv_sec == 0 && limit.tv_usec == 0) limit.tv_usec = 1;  // zero would mean no limit
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// A stream socket whose sends give up after the send time-out; the time-out
// also bounds the connect.
int newSocket(int family) {
    // Close-on-exec keeps the connection from being inherited by programs this process starts.
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    setSendLimit(fd, (long long)(EventClient::SEND_TIMEOUT_SECONDS) * 1000000);
    return fd;
}

// Takes over the descriptor: it either becomes the client's connection or is closed here, so the
// caller must not use it afterwards.
void connectOrClose(int fd, const sockaddr* address, socklen_t length) {
    if (::connect(fd, address, length) == 0) {
        g_Client.fd = fd;
    } else {
        ::close(fd);
        g_Client.fd = -1;
    }
}

void sendMessage(const Response& message) {
    if (g_Client.fd < 0) return;
    std::string frame;
    try {
        message.toFrame(frame);
    } catch (...) {
        return;  // a text XML cannot carry: the event is lost, the link stays
    }
    EventClient::write(frame);
}

ipc::Value now() { return ipc::Value(static_cast<long>(::time(nullptr))); }

}  // namespace

// The address is expected in network byte order and the port in host order, as only the port is
// converted. The peer and mode are stored before the attempt so that atExit can retry. A result of
// -1 means no socket could be made; a refused connection still returns 0 and shows as descriptor()
// being -1.
int EventClient::connectTcp(in_addr_t address, uint16_t port) {
    closeConnection();
    g_Client.address = address;
    g_Client.port = port;
    g_Client.mode = MODE_TCP;
    const int fd = newSocket(AF_INET);
    if (fd < 0) return -1;
    sockaddr_in peer;
    std::memset(&peer, 0, sizeof peer);
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = address;
    peer.sin_port = htons(port);
    connectOrClose(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
    return 0;
}

int EventClient::connectUnix(const std::string& path) {
    closeConnection();
    // atExit passes this very string back in, so the assignment may be to itself, which
    // std::string permits.
    g_Client.path = path;
    g_Client.mode = MODE_UNIX;
    sockaddr_un peer;
    std::memset(&peer, 0, sizeof peer);
    // A path that does not fit with its NUL would name another socket.
    if (path.size() >= sizeof peer.sun_path || path.find('\0') != std::string::npos) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = newSocket(AF_UNIX);
    if (fd < 0) return -1;
    peer.sun_family = AF_UNIX;
    // The terminating NUL comes from the memset above; the size check has left room for it.
    std::memcpy(peer.sun_path, path.data(), path.size());
    connectOrClose(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
    return 0;
}

// A stream socket may take a frame in parts, so the loop continues from the bytes already sent. An
// interrupted send is repeated while time remains; other errors, a time-out among them, end the
// loop.
void EventClient::write(const std::string& frame) {
    if (g_Client.fd < 0) return;
    // The whole frame goes within the send time-out, however its parts go.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(SEND_TIMEOUT_SECONDS);
    bool limitChanged = false;
    size_t done = 0;
    while (done < frame.size()) {
        // Without MSG_NOSIGNAL, a peer that has closed the connection would raise SIGPIPE, which
        // by default ends the process.
        const ssize_t n = ::send(g_Client.fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n > 0) done += size_t(n);
        else if (n == 0 || errno != EINTR) break;
        if (done == frame.size()) break;
        // Each further send gets just the time left: with 2 seconds used up, its limit is the full
        // time-out less 2. Otherwise a slow peer could stretch the total with every part.
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        setSendLimit(g_Client.fd, left);
        limitChanged = true;
    }
    // After an incomplete frame the receiver could not tell where the next one begins, so the link
    // is closed. After a complete one the full limit is restored for the next frame.
    if (done < frame.size()) closeConnection();
    else if (limitChanged) setSendLimit(g_Client.fd, (long long)(SEND_TIMEOUT_SECONDS) * 1000000);
}

void EventClient::sendEvent(const char* name) {
    Response message(Response::KIND_EVENT, name);
    message.values.push_back(now());
    sendMessage(message);
}

void EventClient::sendTextEvent(const char* name, const std::string& text, const char* memberName) {
    Response message(Response::KIND_EVENT, name);
    ipc::Value members{ipc::Struct()};
    members.insert(memberName, ipc::Value(text));
    members.insert("time", now());
    message.values.push_back(std::move(members));
    sendMessage(message);
}

void EventClient::sendProgress(const char* name, int percent, int fullSize, int loadSize) {
    Response message(Response::KIND_EVENT, name);
    ipc::Value members{ipc::Struct()};
    members.insert("percent", ipc::Value(percent));
    members.insert("full_size", ipc::Value(fullSize));
    members.insert("load_size", ipc::Value(loadSize));
    members.insert("time", now());
    message.values.push_back(std::move(members));
    sendMessage(message);
}

// Level 0 is sent as critical and level 1 as an error; other levels are ignored. The text is cut
// at ERROR_TEXT_MAX characters, and errno is kept because sending may change it.
void EventClient::sendError(int level, const char* format, ...) {
    if (level > 1 || level < 0) return;
    const int savedErrno = errno;
    char text[ERROR_TEXT_MAX + 2];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, ERROR_TEXT_MAX + 1, format, args);
    va_end(args);
    // On a formatting error the buffer's contents cannot be relied on, so an empty text is sent.
    if (n < 0) text[0] = '\0';
    sendTextEvent(level == 1 ? "basefresh_error" : "basefresh_critical", text, "error");
    errno = savedErrno;
}

// If no connection was ever requested, nothing is sent. If the reconnect fails, the descriptor
// stays at -1 and sendEvent quietly drops the stop event.
void EventClient::atExit() {
    if (g_Client.mode == MODE_TCP && g_Client.fd < 0) connectTcp(g_Client.address, g_Client.port);
    else if (g_Client.mode == MODE_UNIX && g_Client.fd < 0) connectUnix(g_Client.path);
    if (g_Client.mode != MODE_NONE) sendEvent("basefresh_stop");
    closeConnection();
}

int EventClient::descriptor() { return g_Client.fd; }

int EventClient::mode() { return g_Client.mode; }

}  // namespace VXUPD
