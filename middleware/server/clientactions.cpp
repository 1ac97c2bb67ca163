/*
 * Walks the command line in order and, where an argument asks for it, talks to a running daemon
 * over a local stream socket. The probe and the stop request share one pattern: build the address,
 * open a guarded descriptor, connect, then act on the result. Failures travel as
 * std::runtime_error, and the result of the walk tells the caller whether to go on as the daemon.
 */
#include "clientactions.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "ipc/response.h"
#include "middlewareconfig.h"

namespace {

const char* const VERSION = "5.7.20/RELEASE";

// Closes the descriptor on every way out.
class FdGuard {
public:
    // Takes the result of socket() unchecked, so a failed call's -1 may be stored; callers test
    // get() and the destructor skips it.
    explicit FdGuard(int fd) : m_Fd(fd) {}
    ~FdGuard() {
        if (m_Fd >= 0) ::close(m_Fd);
    }
    // A copy would close the same descriptor number a second time, perhaps after it had been
    // reused.
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int get() const { return m_Fd; }

private:
    int m_Fd;
};

// On failure errno is left from the last attempt; isMiddlewareRunning decides by it, so nothing
// may be called in between.
int connectUnix(int fd, const sockaddr_un& address) {
    int result;
    do {
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (result != 0 && errno == EINTR);
    return result;
}

}  // namespace

void makeUnixAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    // The terminating zero needs a byte too: with a sun_path of 108 bytes a path of 107 fits and
    // one of 108 throws.
    if (path.size() >= sizeof(address.sun_path))
        throw std::runtime_error("UNIX-socket path is longer than " +
                                 std::to_string(sizeof(address.sun_path) - 1) + " bytes: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
}

bool isMiddlewareRunning(const std::string& path) {
    sockaddr_un address;
    makeUnixAddress(path, address);
    FdGuard fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) throw std::runtime_error("Failed to open UNIX-socket to " + path);
    if (connectUnix(fd.get(), address) == 0) return true;
    // Only a socket that nobody listens on is stale: a transient failure or
    // a file of another kind at the address must survive the probe.
    struct stat info;
    // The errno test comes first because lstat may overwrite it. lstat does not follow links, so a
    // symbolic link to a socket is left in place.
    if (errno == ECONNREFUSED && ::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode))
        ::unlink(path.c_str());
    return false;
}

void sendStopRequest(const std::string& path) {
    if (path.empty()) return;
    sockaddr_un address;
    makeUnixAddress(path, address);
    FdGuard fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return;
    if (connectUnix(fd.get(), address) != 0)
        throw std::runtime_error("another instance of middleware is not started");

    std::string frame;
    Response(Response::KIND_REQUEST, "root-stop-middleware").toFrame(frame);
    size_t sent = 0;
    while (sent < frame.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
        // would end the program here.
        const ssize_t n = ::send(fd.get(), frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the daemon closed first: nothing left to wait for
        sent += static_cast<size_t>(n);
    }
    pollfd entry{};
    entry.fd = fd.get();
    // poll reports POLLHUP, POLLERR and POLLNVAL even when no events are requested.
    entry.events = 0;  // hang-up only; answers are not read
    for (;;) {
        const int ready = ::poll(&entry, 1, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) break;
    }
}

void printVersionLine() {
    std::cout << "Vexadyne for unix middleware program " << VERSION << std::endl;
}

bool handleCommandLine(int argc, char** argv) {
    if (argc < 2) return true;
    MiddlewareConfig config;
    // Only "--nodaemon" sets this, and later arguments do not clear it: "--stop --nodaemon" waits
    // for the old daemon to close the connection, then returns true.
    bool start = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--stop") {
            sendStopRequest(config.MiddlewareAddress);
        } else if (argument == "--status") {
            if (!isMiddlewareRunning(config.MiddlewareAddress))
                throw std::runtime_error("middleware is not run");
        } else if (argument == "-h") {
            printVersionLine();
            std::cout << "\t-h\tthis message\n\t-v\tprint version info" << std::endl;
        } else if (argument == "-v") {
            printVersionLine();
        } else if (argument == "--nodaemon") {
            start = true;
        } else {
            throw std::runtime_error("unknown command line parameter: " + argument);
        }
    }
    return start;
}
