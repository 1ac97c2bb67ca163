// lyrkit_middleware [--socket PATH] [--tcp] --record FOLDER [--script FILE] [--no-read]
//
// A stand-in for the middleware daemon's local socket, and with --tcp also
// for a middleware reached over TCP on 127.0.0.1 (a free port). Every byte
// received on connection K (from 1, over both listeners) is appended to
// FOLDER/conn-K.raw as it arrives; the bytes are cut into frames of the
// message library, and the script's rules answer them. With --no-read
// connections are accepted and never read (a TCP connection then also gets
// a small receive buffer, so that its sender stalls soon).
// Standard output carries one line per event: "port N" (with --tcp, before
// "ready"), "ready" once listening, "accepted K", "frame K NAME", "bad K" (a
// bad header or a frame that does not parse; K is read no further), "eof K"
// (the peer closed), "closed K" (the script closed it). SIGTERM ends the
// program.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ipc/framing.h"
#include "mw_script.h"
#include "testsupport/standin_io.h"
#include "testsupport/tempdir.h"

namespace {

using standin::event;
using standin::pauseMs;

struct Connection {
    int number = 0;
    int fd = -1;
    int record = -1;
    bool parsing = true;
    NAHelper frames;

    ~Connection() {
        if (record >= 0) ::close(record);
        if (fd >= 0) ::close(fd);
    }

    bool send(const std::string& bytes) { return fd >= 0 && standin::sendAll(fd, bytes); }
};

class StandIn {
public:
    StandIn(std::vector<MwRule> rules, std::string folder) : m_Rules(std::move(rules)), m_Folder(std::move(folder)) {}

    void accept(int fd) {
        auto connection = std::make_shared<Connection>();
        connection->number = ++m_Accepted;
        connection->fd = fd;
        const std::string path = m_Folder + "/conn-" + std::to_string(connection->number) + ".raw";
        connection->record = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        m_Connections.push_back(connection);
        event("accepted " + std::to_string(connection->number));
        fire(*connection, "accept");
    }

    // Reads what is there; false once the connection has ended.
    bool serve(Connection& c) {
        char buffer[65536];
        const ssize_t n = standin::readSome(c.fd, buffer, sizeof buffer);
        if (n <= 0) {
            event("eof " + std::to_string(c.number));
            return false;
        }
        if (c.record >= 0 && ::write(c.record, buffer, size_t(n)) != n) return false;
        if (!c.parsing) return true;
        try {
            int ready = c.frames.put(buffer, int(n));
            while (ready && c.fd >= 0) {
                Response message;
                c.frames.get(message);
                event("frame " + std::to_string(c.number) + " " + message.name);
                fire(c, message.name);
                fire(c, "frame");
                ready = !c.frames.empty();
            }
        } catch (const std::exception&) {
            c.parsing = false;
            event("bad " + std::to_string(c.number));
        }
        return c.fd >= 0;
    }

    std::vector<std::shared_ptr<Connection>>& connections() { return m_Connections; }

private:
    void fire(Connection& c, const std::string& name) {
        const int seen = ++m_Seen[name];
        for (const auto& rule : m_Rules) {
            if (c.fd < 0) return;
            if (rule.trigger != name || (rule.occurrence != 0 && rule.occurrence != seen)) continue;
            run(c, rule.action);
        }
    }

    void run(Connection& c, const MwAction& a) {
        if (a.verb == "send" && !a.words.empty()) {
            c.send(mwFrame(a.words[0], std::vector<std::string>(a.words.begin() + 1, a.words.end())));
        } else if (a.verb == "pair" && a.words.size() == 2) {
            c.send(mwFrame(a.words[0], {}) + mwFrame(a.words[1], {}));
        } else if (a.verb == "split" && !a.words.empty()) {
            const std::string frame = mwFrame(a.words[0], {});
            const size_t half = frame.size() / 2;
            c.send(frame.substr(0, half));
            pauseMs(100);
            c.send(frame.substr(half));
        } else if (a.verb == "raw") {
            c.send(a.rest);
        } else if (a.verb == "close") {
            ::close(c.fd);
            c.fd = -1;
            event("closed " + std::to_string(c.number));
        } else if (a.verb == "sleep" && !a.words.empty()) {
            pauseMs(std::stol(a.words[0]));
        }
    }

    std::vector<MwRule> m_Rules;
    std::string m_Folder;
    int m_Accepted = 0;
    std::map<std::string, int> m_Seen;
    std::vector<std::shared_ptr<Connection>> m_Connections;
};

// A listening TCP socket on 127.0.0.1 at a free port, or -1.
int listenLoopback(bool smallReceiveBuffer, int* port) {
    sockaddr_in local;
    std::memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    int small = 4096;
    socklen_t length = sizeof local;
    if ((smallReceiveBuffer && ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &small, sizeof small) != 0) ||
        ::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || ::listen(s, 16) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        ::close(s);
        return -1;
    }
    *port = ntohs(local.sin_port);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    std::string socketPath, scriptFile, recordFolder;
    bool noRead = false;
    bool tcp = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--no-read") noRead = true;
        else if (option == "--tcp") tcp = true;
        else if (i + 1 < argc && option == "--socket") socketPath = argv[++i];
        else if (i + 1 < argc && option == "--script") scriptFile = argv[++i];
        else if (i + 1 < argc && option == "--record") recordFolder = argv[++i];
    }
    if ((socketPath.empty() && !tcp) || recordFolder.empty()) {
        std::cerr << "usage: lyrkit_middleware [--socket PATH] [--tcp] --record FOLDER [--script FILE] [--no-read]\n";
        return 2;
    }
    std::vector<MwRule> rules;
    try {
        if (!scriptFile.empty()) rules = parseMwScript(testsupport::readFile(scriptFile));
    } catch (const std::exception& e) {
        std::cerr << "lyrkit_middleware: " << e.what() << "\n";
        return 2;
    }
    standin::catchStopSignals();

    std::vector<int> listeners;
    if (!socketPath.empty()) {
        const int listener = standin::listenUnix(socketPath);
        if (listener < 0) {
            std::cerr << "lyrkit_middleware: cannot listen on " << socketPath << ": " << std::strerror(errno) << "\n";
            return 1;
        }
        listeners.push_back(listener);
    }
    if (tcp) {
        int port = 0;
        const int listener = listenLoopback(noRead, &port);
        if (listener < 0) {
            std::cerr << "lyrkit_middleware: cannot listen on 127.0.0.1: " << std::strerror(errno) << "\n";
            return 1;
        }
        listeners.push_back(listener);
        event("port " + std::to_string(port));
    }
    StandIn standIn(rules, recordFolder);
    event("ready");
    while (!standin::stopRequested()) {
        auto& connections = standIn.connections();
        std::vector<pollfd> watch;
        for (const int listener : listeners) watch.push_back({listener, POLLIN, 0});
        const size_t first = watch.size();
        std::vector<Connection*> watched;
        for (auto& c : connections) {
            if (c->fd < 0 || noRead) continue;
            watch.push_back({c->fd, POLLIN, 0});
            watched.push_back(c.get());
        }
        if (::poll(watch.data(), nfds_t(watch.size()), -1) < 0) continue;
        for (size_t i = first; i < watch.size(); ++i) {
            Connection& c = *watched[i - first];
            if ((watch[i].revents & (POLLIN | POLLHUP | POLLERR)) && c.fd >= 0 && !standIn.serve(c) && c.fd >= 0) {
                ::close(c.fd);
                c.fd = -1;
            }
        }
        for (size_t i = 0; i < first; ++i) {
            if (!(watch[i].revents & POLLIN)) continue;
            const int fd = ::accept4(watch[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) standIn.accept(fd);
        }
    }
    for (const int listener : listeners) ::close(listener);
    if (!socketPath.empty()) ::unlink(socketPath.c_str());
    return 0;
}
