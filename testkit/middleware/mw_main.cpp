// lyrkit_middleware --socket PATH --record FOLDER [--script FILE] [--no-read]
//
// A stand-in for the middleware daemon's local socket. Every byte received
// on connection K (from 1) is appended to FOLDER/conn-K.raw as it arrives;
// the bytes are cut into frames of the message library, and the script's
// rules answer them. With --no-read connections are accepted and never read.
// Standard output carries one line per event: "ready" once listening,
// "accepted K", "frame K NAME", "bad K" (a bad header or a frame that does
// not parse; K is read no further), "eof K" (the peer closed), "closed K"
// (the script closed it). SIGTERM ends the program.
#include <fcntl.h>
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

}  // namespace

int main(int argc, char** argv) {
    std::string socketPath, scriptFile, recordFolder;
    bool noRead = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--no-read") noRead = true;
        else if (i + 1 < argc && option == "--socket") socketPath = argv[++i];
        else if (i + 1 < argc && option == "--script") scriptFile = argv[++i];
        else if (i + 1 < argc && option == "--record") recordFolder = argv[++i];
    }
    if (socketPath.empty() || recordFolder.empty()) {
        std::cerr << "usage: lyrkit_middleware --socket PATH --record FOLDER [--script FILE] [--no-read]\n";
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

    const int listener = standin::listenUnix(socketPath);
    if (listener < 0) {
        std::cerr << "lyrkit_middleware: cannot listen on " << socketPath << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    StandIn standIn(rules, recordFolder);
    event("ready");
    while (!standin::stopRequested()) {
        auto& connections = standIn.connections();
        std::vector<pollfd> watch{{listener, POLLIN, 0}};
        std::vector<Connection*> watched;
        for (auto& c : connections) {
            if (c->fd < 0 || noRead) continue;
            watch.push_back({c->fd, POLLIN, 0});
            watched.push_back(c.get());
        }
        if (::poll(watch.data(), nfds_t(watch.size()), -1) < 0) continue;
        for (size_t i = 1; i < watch.size(); ++i) {
            Connection& c = *watched[i - 1];
            if ((watch[i].revents & (POLLIN | POLLHUP | POLLERR)) && c.fd >= 0 && !standIn.serve(c) && c.fd >= 0) {
                ::close(c.fd);
                c.fd = -1;
            }
        }
        if (watch[0].revents & POLLIN) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) standIn.accept(fd);
        }
    }
    ::close(listener);
    ::unlink(socketPath.c_str());
    return 0;
}
