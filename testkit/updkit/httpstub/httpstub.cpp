// lyrkit_httpstub: a scripted HTTP peer on one loopback port for the update
// library's tests, for the misbehaviour no real server gives on demand.
//
//   lyrkit_httpstub PORT SCRIPT RECORD
//
// Serves one connection at a time. Each request read (up to its empty line, at
// most 64 KiB) is appended to RECORD as "=== request N\n" and the raw bytes,
// then answered by the next step of the script. Steps are separated by lines
// "next"; inside a step:
//
//   raw TEXT        append TEXT, with \r \n \t \\ and \xHH escapes
//   repeat N TEXT   append TEXT (escaped) N times
//   fill N          append N bytes 'A'..'Z' in a cycle
//   cut N           send only the first N bytes of the answer, then close
//   close           close the connection after the answer
//   endless         after the answer send 'B' blocks until the peer goes
//   silence         send nothing; wait until the peer closes
//   lingerclose     close only when the peer closes (after the answer)
//   drip MS         send the answer one byte at a time, MS milliseconds apart
//
// When the script has no step left, the answer is a 500 and a close.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Step {
    std::string answer;
    long cut = -1;
    bool close = false;
    bool endless = false;
    bool silence = false;
    bool lingerClose = false;
    long dripMs = -1;
};

std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        if (c == 'r') out += '\r';
        else if (c == 'n') out += '\n';
        else if (c == 't') out += '\t';
        else if (c == 'x' && i + 2 < text.size()) {
            out += char(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else out += c;
    }
    return out;
}

bool readScript(const char* path, std::vector<Step>& steps) {
    std::ifstream in(path);
    if (!in) return false;
    steps.emplace_back();
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t blank = line.find(' ');
        const std::string word = line.substr(0, blank);
        const std::string rest = blank == std::string::npos ? std::string() : line.substr(blank + 1);
        Step& step = steps.back();
        if (word == "next") steps.emplace_back();
        else if (word == "raw") step.answer += unescape(rest);
        else if (word == "repeat") {
            const size_t space = rest.find(' ');
            const long count = std::atol(rest.substr(0, space).c_str());
            const std::string piece = space == std::string::npos ? std::string() : unescape(rest.substr(space + 1));
            for (long i = 0; i < count; ++i) step.answer += piece;
        } else if (word == "fill") {
            const long count = std::atol(rest.c_str());
            for (long i = 0; i < count; ++i) step.answer += char('A' + i % 26);
        } else if (word == "cut") step.cut = std::atol(rest.c_str());
        else if (word == "close") step.close = true;
        else if (word == "endless") step.endless = true;
        else if (word == "silence") step.silence = true;
        else if (word == "lingerclose") step.lingerClose = true;
        else if (word == "drip") step.dripMs = std::atol(rest.c_str());
        else {
            std::fprintf(stderr, "lyrkit_httpstub: unknown script line '%s'\n", line.c_str());
            return false;
        }
    }
    return true;
}

bool sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data += sent;
        size -= size_t(sent);
    }
    return true;
}

// Reads until the peer closes; what it sends is dropped.
void drainUntilClosed(int fd) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
    }
}

// One request up to its empty line; false when the peer closed first.
bool readRequest(int fd, std::string& pending, std::string& request) {
    for (;;) {
        const size_t end = pending.find("\r\n\r\n");
        if (end != std::string::npos) {
            request = pending.substr(0, end + 4);
            pending.erase(0, end + 4);
            return true;
        }
        if (pending.size() > 65536) {
            request.swap(pending);
            pending.clear();
            return true;
        }
        char buffer[4096];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        pending.append(buffer, size_t(got));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: lyrkit_httpstub PORT SCRIPT RECORD\n");
        return 2;
    }
    std::vector<Step> steps;
    if (!readScript(argv[2], steps)) return 2;
    ::signal(SIGPIPE, SIG_IGN);

    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(std::atoi(argv[1])));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 8) != 0) {
        std::perror("lyrkit_httpstub: bind");
        return 1;
    }

    size_t nextStep = 0;
    int requestNumber = 0;
    for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        std::string pending;
        std::string request;
        bool open = true;
        while (open && readRequest(fd, pending, request)) {
            ++requestNumber;
            {
                std::ofstream record(argv[3], std::ios::binary | std::ios::app);
                record << "=== request " << requestNumber << "\n" << request;
            }
            Step step;
            if (nextStep < steps.size()) step = steps[nextStep++];
            else {
                step.answer = "HTTP/1.0 500 Script Ended\r\nContent-Length: 0\r\n\r\n";
                step.close = true;
            }
            if (step.silence) {
                drainUntilClosed(fd);
                break;
            }
            size_t count = step.answer.size();
            if (step.cut >= 0 && size_t(step.cut) < count) count = size_t(step.cut);
            if (step.dripMs >= 0) {
                bool sent = true;
                for (size_t i = 0; i < count && sent; ++i) {
                    sent = sendAll(fd, step.answer.data() + i, 1);
                    ::usleep(useconds_t(step.dripMs * 1000));
                }
                if (!sent) break;
            } else if (!sendAll(fd, step.answer.data(), count)) break;
            if (step.endless) {
                const std::string block(16384, 'B');
                while (sendAll(fd, block.data(), block.size())) {
                }
                break;
            }
            if (step.lingerClose) {
                drainUntilClosed(fd);
                break;
            }
            if (step.cut >= 0 || step.close) open = false;
        }
        ::close(fd);
    }
}
