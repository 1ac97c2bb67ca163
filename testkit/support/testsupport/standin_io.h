// What the stand-in programs of the tests share: a stop flag raised by
// SIGTERM and SIGINT, one event line at a time on standard output, pauses
// that a stop cuts short, and socket reads, sends and listeners that carry on
// through interrupted calls.
#ifndef LYR_TESTSUPPORT_STANDIN_IO_H
#define LYR_TESTSUPPORT_STANDIN_IO_H

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

namespace standin {

inline volatile sig_atomic_t g_Stop = 0;

inline void onStopSignal(int) { g_Stop = 1; }

inline bool stopRequested() { return g_Stop != 0; }

// SIGTERM and SIGINT raise the stop flag; a peer that has gone is seen as a
// failed send, not as SIGPIPE.
inline void catchStopSignals() {
    struct sigaction stop {};
    stop.sa_handler = onStopSignal;
    ::sigaction(SIGTERM, &stop, nullptr);
    ::sigaction(SIGINT, &stop, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
}

// One line on standard output, written at once so that lines of several
// processes do not mix.
inline void event(const std::string& text) {
    const std::string line = text + "\n";
    if (::write(1, line.data(), line.size()) < 0) {
        // The test has gone; nothing to tell.
    }
}

// Sleeps, unless a stop is requested first.
inline void pauseMs(long ms) {
    timespec wait{ms / 1000, (ms % 1000) * 1000000L};
    while (::nanosleep(&wait, &wait) != 0 && errno == EINTR && !g_Stop) {
    }
}

// What read returns, read again when a signal interrupted it.
inline ssize_t readSome(int fd, char* buffer, size_t size) {
    ssize_t n;
    do {
        n = ::read(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

// Sends every byte; false when the peer stops taking them.
inline bool sendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// A listening unix stream socket at the path (an old file there is
// replaced), reachable by its owner only, or -1.
inline int listenUnix(const std::string& path) {
    sockaddr_un local;
    std::memset(&local, 0, sizeof local);
    local.sun_family = AF_UNIX;
    if (path.size() >= sizeof local.sun_path) return -1;
    std::memcpy(local.sun_path, path.data(), path.size());
    ::unlink(path.c_str());
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    const mode_t saved = ::umask(077);
    const bool bound = ::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    ::umask(saved);
    if (!bound || ::chmod(path.c_str(), 0600) != 0 || ::listen(s, 16) != 0) {
        const int cause = errno;
        ::close(s);
        errno = cause;
        return -1;
    }
    return s;
}

}  // namespace standin

#endif
