// Lines a stand-in program writes on a pipe, as the test reads them: each
// line once, in order, with every line seen so far kept for later checks.
#ifndef LYR_TESTSUPPORT_EVENT_LINES_H
#define LYR_TESTSUPPORT_EVENT_LINES_H

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

class EventLines {
public:
    EventLines() = default;
    ~EventLines() { close(); }
    EventLines(const EventLines&) = delete;
    EventLines& operator=(const EventLines&) = delete;

    // Takes the read end of the pipe over.
    void attach(int fd) {
        close();
        m_Fd = fd;
    }

    void close() {
        if (m_Fd >= 0) ::close(m_Fd);
        m_Fd = -1;
    }

    // The next line, or "" when none comes within waitMs (a wait that has run
    // out still takes what is already there).
    std::string next(int waitMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        for (;;) {
            const size_t end = m_Buffer.find('\n');
            if (end != std::string::npos) {
                std::string line = m_Buffer.substr(0, end);
                m_Buffer.erase(0, end + 1);
                m_Seen.push_back(line);
                return line;
            }
            if (m_Fd < 0) return "";
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            pollfd watch{m_Fd, POLLIN, 0};
            if (::poll(&watch, 1, left > 0 ? int(left) : 0) <= 0) {
                if (left <= 0) return "";
                continue;
            }
            char chunk[256];
            const ssize_t n = ::read(m_Fd, chunk, sizeof chunk);
            if (n <= 0) return "";
            m_Buffer.append(chunk, size_t(n));
        }
    }

    // Whether the line has been seen, before or within waitMs.
    bool waitFor(const std::string& wanted, int waitMs) {
        for (const auto& seen : m_Seen)
            if (seen == wanted) return true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0) return false;
            const std::string line = next(int(left));
            if (line.empty()) return false;
            if (line == wanted) return true;
        }
    }

    // Every line seen so far, in order, after taking in what is waiting.
    const std::vector<std::string>& all() {
        while (!next(0).empty()) {
        }
        return m_Seen;
    }

private:
    int m_Fd = -1;
    std::string m_Buffer;
    std::vector<std::string> m_Seen;
};

}  // namespace testsupport

#endif
