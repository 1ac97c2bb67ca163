// Helpers for the Net library's tests: a clock whose waits pass at once, and
// socket pairs that close themselves.
#ifndef LYR_NET_TESTS_NET_TEST_SUPPORT_H
#define LYR_NET_TESTS_NET_TEST_SUPPORT_H

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "net/clock.h"

namespace nettest {

// Time stands still until a poll with a time-out finds nothing ready: then
// the whole wait passes at once. A poll without limit that finds nothing
// returns 0 at once, so a test can never hang in the loop. Every poll is
// recorded.
class FakeClock : public Net::Clock {
public:
    struct Call {
        int timeoutMs;
        std::vector<pollfd> fds;
    };

    int now() override { return t; }

    int poll(pollfd* fds, nfds_t count, int timeoutMs) override {
        calls.push_back(Call{timeoutMs, std::vector<pollfd>(fds, fds + count)});
        if (script) {
            std::function<int(pollfd*, nfds_t, int)> once = script;
            script = nullptr;
            return once(fds, count, timeoutMs);
        }
        int rc = ::poll(fds, count, 0);
        if (rc == 0 && timeoutMs > 0) t += timeoutMs / 1000;
        return rc;
    }

    // The time-out of every poll so far, in order.
    std::vector<int> waits() const {
        std::vector<int> w;
        for (const Call& c : calls) w.push_back(c.timeoutMs);
        return w;
    }

    int t = 1000000;
    std::vector<Call> calls;
    // Replaces the next poll once.
    std::function<int(pollfd*, nfds_t, int)> script;
};

// Installs a FakeClock for the life of the object.
class ScopedFakeClock {
public:
    ScopedFakeClock() : clock(boost::make_shared<FakeClock>()) {
        m_Previous = Net::setClock(clock);
        Net::updateTime();
    }
    ~ScopedFakeClock() {
        Net::setClock(m_Previous);
        Net::updateTime();
    }
    ScopedFakeClock(const ScopedFakeClock&) = delete;
    ScopedFakeClock& operator=(const ScopedFakeClock&) = delete;

    FakeClock* operator->() { return clock.get(); }

    boost::shared_ptr<FakeClock> clock;

private:
    boost::shared_ptr<Net::Clock> m_Previous;
};

// A connected AF_UNIX stream pair; both ends are closed on destruction
// unless released.
class SocketPair {
public:
    SocketPair() {
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, m_Fds) != 0) throw std::runtime_error("socketpair failed");
    }
    ~SocketPair() {
        closeA();
        closeB();
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;

    int a() const { return m_Fds[0]; }
    int b() const { return m_Fds[1]; }
    // Hands end a to another owner.
    int releaseA() {
        int fd = m_Fds[0];
        m_Fds[0] = -1;
        return fd;
    }
    void closeA() {
        if (m_Fds[0] >= 0) ::close(m_Fds[0]);
        m_Fds[0] = -1;
    }
    void closeB() {
        if (m_Fds[1] >= 0) ::close(m_Fds[1]);
        m_Fds[1] = -1;
    }
    void writeB(const std::string& s) {
        if (::write(m_Fds[1], s.data(), s.size()) != ssize_t(s.size())) throw std::runtime_error("write failed");
    }
    // Reads what is there on end b without blocking.
    std::string drainB() {
        std::string out;
        char buf[65536];
        for (;;) {
            ssize_t n = ::recv(m_Fds[1], buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) break;
            out.append(buf, size_t(n));
        }
        return out;
    }
    // Makes end a's send buffer small so that writes come out partial.
    void shrinkSendBufferA() {
        int size = 4096;
        ::setsockopt(m_Fds[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }

private:
    int m_Fds[2];
};

inline std::string patternBytes(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 131 + i / 251) & 0xff);
    return s;
}

}  // namespace nettest

#endif
