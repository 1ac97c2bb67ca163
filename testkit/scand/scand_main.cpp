// lyrkit_scand --listen ADDRESS --script FILE --record FOLDER
//
// ADDRESS is a unix socket path ("/...") or "IPv4:PORT" (port 0: any free
// port). Each connection is served by a child process that follows its
// script; every byte received on connection K is appended to
// FOLDER/conn-K.rec. Standard output carries one line per event:
// "ready PORT" once listening, "accepted K", "done K" when connection K has
// ended. SIGTERM ends the daemon and its children.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <set>
#include <string>

#include "scand_script.h"
#include "testsupport/standin_io.h"
#include "testsupport/tempdir.h"

namespace {

using standin::event;

// The closing CR LF counts too, so the longest line accepted is 4094 characters plus those two.
const size_t MAX_LINE = 4096;

// The byte count that ends the line ("... COUNT"), or -1.
long trailingCount(const std::string& line) {
    // "PUT 500" gives 500; a line without a blank, or with nothing after its last one, gives -1.
    const size_t blank = line.rfind(' ');
    if (blank == std::string::npos || blank + 1 == line.size()) return -1;
    const std::string digits = line.substr(blank + 1);
    // Digits alone are accepted because std::stol would read "12ab" as 12 and would also take a
    // sign.
    if (digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stol(digits);
}

// Owns the socket and the record file of one connection and closes both when it goes. The
// receiving methods all go through readSome, which is what copies the bytes to the record; a read
// made around it would be missing there.
class Connection {
public:
    Connection(int fd, const std::string& record) : m_Fd(fd), m_Record(::open(record.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600)) {}
    ~Connection() {
        if (m_Record >= 0) ::close(m_Record);
        if (m_Fd >= 0) ::close(m_Fd);
    }

    bool readSome(char* buffer, size_t size, size_t* got) {
        const ssize_t n = standin::readSome(m_Fd, buffer, size);
        if (n <= 0) return false;
        // With a record open, a write that fails or falls short counts as a failed read, so the
        // step stops there.
        if (m_Record >= 0 && ::write(m_Record, buffer, size_t(n)) != n) return false;
        *got = size_t(n);
        return true;
    }

    bool readExactly(long count) {
        char buffer[65536];
        while (count > 0) {
            size_t got = 0;
            // Asking for no more than what is left keeps later bytes in the socket for the next
            // step. A count of 70000 asks for at most 65536 first, then for the remainder.
            if (!readSome(buffer, size_t(std::min<long>(count, sizeof buffer)), &got)) return false;
            count -= long(got);
        }
        return true;
    }

    // A line ended by CRLF, without it; false when the peer stops first or
    // the line outgrows any the protocol has.
    bool readLine(std::string* line) {
        line->clear();
        char c;
        size_t got;
        // Takes a single byte at a time so that nothing behind the CR LF is consumed; data that
        // follows the line is still whole for an upload step.
        while (line->size() < MAX_LINE && readSome(&c, 1, &got)) {
            *line += c;
            if (line->size() >= 2 && line->compare(line->size() - 2, 2, "\r\n") == 0) {
                line->erase(line->size() - 2);
                return true;
            }
        }
        return false;
    }

    bool send(const std::string& bytes) { return standin::sendAll(m_Fd, bytes); }

    void drain() {
        char buffer[65536];
        size_t got;
        while (readSome(buffer, sizeof buffer, &got)) {
        }
    }

private:
    int m_Fd;
    int m_Record;
};

void serve(int fd, int number, const ScandSteps* steps, const std::string& recordFolder) {
    Connection connection(fd, recordFolder + "/conn-" + std::to_string(number) + ".rec");
    // Links a line step to a later upload: after "PUT 500" was read, upload takes 500 bytes. While
    // no line has been read it is empty, trailingCount gives -1 and the connection ends.
    std::string lastLine;
    if (steps != nullptr) {
        for (const auto& step : *steps) {
            bool ok = true;
            if (step.verb == "send") {
                ok = connection.send(step.text);
            } else if (step.verb == "fill") {
                ok = connection.send(std::string(size_t(step.number), step.character));
            } else if (step.verb == "line") {
                ok = connection.readLine(&lastLine);
            } else if (step.verb == "upload") {
                const long count = trailingCount(lastLine);
                ok = count >= 0 && connection.readExactly(count);
            } else if (step.verb == "read") {
                ok = connection.readExactly(step.number);
            } else if (step.verb == "pause") {
                standin::pauseMs(step.number);
            } else if (step.verb == "close") {
                return;
            }
            // A failed step ends the connection as close does, without the final drain.
            if (!ok) return;
        }
    }
    connection.drain();
}

int listenOn(const std::string& address, int* port) {
    *port = 0;
    if (!address.empty() && address[0] == '/') return standin::listenUnix(address);
    const size_t colon = address.rfind(':');
    if (colon == std::string::npos) return -1;
    sockaddr_in inet;
    std::memset(&inet, 0, sizeof inet);
    inet.sin_family = AF_INET;
    inet.sin_port = htons(uint16_t(std::stoi(address.substr(colon + 1))));
    if (::inet_aton(address.substr(0, colon).c_str(), &inet.sin_addr) == 0) return -1;
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // A small receive buffer, so that a client's upload stalls as soon as
    // the script stops reading.
    int small = 4096;
    // The receive buffer is set before listen because accepted sockets inherit it from the
    // listener.
    if (s < 0 || ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &small, sizeof small) != 0 ||
        ::bind(s, reinterpret_cast<sockaddr*>(&inet), sizeof inet) != 0 || ::listen(s, 16) != 0)
        return -1;
    // For port 0 the system picks the port in bind, so the real one has to be read back.
    socklen_t length = sizeof inet;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&inet), &length);
    *port = ntohs(inet.sin_port);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    std::string listen, scriptFile, recordFolder;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--listen") listen = argv[i + 1];
        else if (option == "--script") scriptFile = argv[i + 1];
        else if (option == "--record") recordFolder = argv[i + 1];
    }
    if (listen.empty() || scriptFile.empty() || recordFolder.empty()) {
        std::cerr << "usage: lyrkit_scand --listen ADDRESS --script FILE --record FOLDER\n";
        return 2;
    }
    ScandScript script;
    try {
        script = parseScandScript(testsupport::readFile(scriptFile));
    } catch (const std::exception& e) {
        std::cerr << "lyrkit_scand: " << e.what() << "\n";
        return 2;
    }

    // Comes before the ready event, so that a stop sent as soon as that line is seen already ends
    // the loop below in order.
    standin::catchStopSignals();

    int port = 0;
    const int listener = listenOn(listen, &port);
    if (listener < 0) {
        std::cerr << "lyrkit_scand: cannot listen on " << listen << ": " << std::strerror(errno) << "\n";
        return 3;
    }
    event("ready " + std::to_string(port));

    std::set<pid_t> children;
    int count = 0;
    while (!standin::stopRequested()) {
        // Reaps the children that have ended, without blocking. Erasing them matters: a reaped pid
        // can be given to another process, which the kill after the loop would then hit.
        for (pid_t child; (child = ::waitpid(-1, nullptr, WNOHANG)) > 0;) children.erase(child);
        pollfd watch{listener, POLLIN, 0};
        // The 100 ms limit lets the loop check for a stop and reap children even when nobody
        // connects.
        if (::poll(&watch, 1, 100) <= 0) continue;
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const int number = ++count;
        // Written before the fork, so "accepted K" precedes the child's "done K".
        event("accepted " + std::to_string(number));
        pid_t child = ::fork();
        if (child == 0) {
            ::close(listener);
            ::signal(SIGTERM, SIG_DFL);
            ::signal(SIGINT, SIG_DFL);
            // The Connection lives inside serve, so the record file is already closed when "done"
            // is written.
            serve(fd, number, script.stepsFor(number), recordFolder);
            event("done " + std::to_string(number));
            ::_exit(0);
        }
        ::close(fd);
        // A failed fork gives -1, which must stay out of the set: kill with pid -1 signals every
        // process it may reach.
        if (child > 0) children.insert(child);
    }
    // All children are killed before the first wait, so none is waited for while still following
    // its script.
    for (pid_t child : children) ::kill(child, SIGKILL);
    for (pid_t child : children) ::waitpid(child, nullptr, 0);
    if (listen[0] == '/') ::unlink(listen.c_str());
    return 0;
}
