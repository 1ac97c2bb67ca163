/*
 * Turns an address string into a connected stream socket. A leading slash leads to connectUnix(),
 * anything else to connectTcp(), which splits off the port, resolves the host to IPv4 and bounds
 * the wait for the connection. Both hand over the descriptor only on success, so on failure the
 * caller's *fd stays -1.
 */
#include "enginehost/remote/daemon_address.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "enginehost/remote/scan_client.h"

namespace {

// Closes the socket on every early return; release() gives up ownership once the connection
// stands.
class SocketGuard {
public:
    explicit SocketGuard(int fd) : m_Fd(fd) {}
    ~SocketGuard() {
        if (m_Fd >= 0) ::close(m_Fd);
    }
    int release() {
        int fd = m_Fd;
        m_Fd = -1;
        return fd;
    }

private:
    int m_Fd;
};

uint32_t connectUnix(const char* path, int* fd) {
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    // A path as long as sun_path is refused too, since strcpy() also writes the terminating zero.
    if (std::strlen(path) >= sizeof address.sun_path) return REMOTE_BAD_ARGUMENT;
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path);
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return REMOTE_CONNECT_FAILED;
    SocketGuard owned(s);
    int rc;
    do {
        rc = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return REMOTE_CONNECT_FAILED;
    *fd = owned.release();
    return REMOTE_OK;
}

bool parsePort(const std::string& text, uint16_t* port) {
    // Five digits keep the value at 99999 or less, so it cannot overflow. "65535" passes, "65536"
    // fails the range test below, and the empty text left by "host:" fails here.
    if (text.empty() || text.size() > 5) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + unsigned(c - '0');
    }
    if (value < 1 || value > 65535) return false;
    *port = uint16_t(value);
    return true;
}

bool resolveHost(const std::string& host, in_addr* out) {
    if (host.empty()) return false;
    // A numeric address is taken directly, without a resolver lookup.
    if (::inet_aton(host.c_str(), out) != 0) return true;
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // Only the first IPv4 address found is used; later ones are not tried.
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
    *out = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return true;
}

uint32_t connectTcp(const char* address, int32_t limitSeconds, int* fd) {
    std::string host = address;
    uint16_t port = ScanClient::DEFAULT_PORT;
    const size_t colon = host.find(':');
    if (colon != std::string::npos) {
        if (!parsePort(host.substr(colon + 1), &port)) return REMOTE_BAD_ARGUMENT;
        host.erase(colon);
    }
    sockaddr_in target;
    std::memset(&target, 0, sizeof target);
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    if (!resolveHost(host, &target.sin_addr)) return REMOTE_BAD_ARGUMENT;

    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return REMOTE_CONNECT_FAILED;
    SocketGuard owned(s);
    const int flags = ::fcntl(s, F_GETFL);
    // Non-blocking mode makes connect() return at once, so that poll() can apply the time limit.
    if (flags < 0 || ::fcntl(s, F_SETFL, flags | O_NONBLOCK) != 0) return REMOTE_CONNECT_FAILED;
    if (::connect(s, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        if (errno != EINPROGRESS && errno != EAGAIN && errno != EINTR) return REMOTE_CONNECT_FAILED;
        pollfd watch{s, POLLOUT, 0};
        int ready;
        do {
            // A signal restarts the wait with the full limit.
            ready = ::poll(&watch, 1, limitSeconds * 1000);
        } while (ready < 0 && errno == EINTR);
        if (ready < 0) return REMOTE_CONNECT_FAILED;
        if (ready == 0) return REMOTE_TIMEOUT;
        // A socket becomes writable after a failed connection as well; SO_ERROR tells the two
        // apart.
        int pending = 0;
        socklen_t length = sizeof pending;
        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &pending, &length) != 0 || pending != 0)
            return REMOTE_CONNECT_FAILED;
    }
    // Puts back the original flags, because the caller is promised a blocking socket.
    if (::fcntl(s, F_SETFL, flags) != 0) return REMOTE_CONNECT_FAILED;
    *fd = owned.release();
    return REMOTE_OK;
}

}  // namespace

uint32_t openDaemonConnection(const char* address, int32_t connectLimitSeconds, int* fd, bool* overTcp) {
    *fd = -1;
    *overTcp = false;
    if (address == nullptr || *address == '\0') return REMOTE_BAD_ARGUMENT;
    if (address[0] == '/') return connectUnix(address, fd);
    *overTcp = true;
    return connectTcp(address, connectLimitSeconds, fd);
}
