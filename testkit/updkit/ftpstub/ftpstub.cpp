// lyrkit_ftpstub: a scripted FTP peer on one loopback port for the update
// library's tests, for the misbehaviour no real server gives on demand.
//
//   lyrkit_ftpstub PORT SCRIPT RECORD ROOT
//
// Serves one control connection at a time and the files below ROOT (RETR,
// REST, PASV, PORT, TYPE, USER, PASS, QUIT). Every command line read is
// appended to RECORD. SCRIPT lines change the behaviour (TEXT takes \r \n \t
// \\ and \xHH escapes; a TEXT of "-" sends nothing):
//
//   greeting TEXT     the greeting instead of "220 stub ready\r\n"
//   reply CMD TEXT    the reply to CMD instead of the usual one; in a PASV
//                     reply %P stands for the data port as "p1,p2", %D for a
//                     port nobody listens on
//   flood CMD N       N bytes 'x' without a line end as the reply to CMD
//   lines CMD N MS TEXT  before the reply to CMD (or the greeting when CMD is
//                     "greeting"), N lines TEXT CR LF, MS milliseconds apart
//   end TEXT          the reply after a file's data instead of "226 done\r\n"
//   noactive          never connect to a PORT address
//   intruder          before the real data connection to a PORT address,
//                     connect to it from 127.0.0.2 and send "intruder"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

// Plays a scripted FTP server in a single thread: main loads the script once, listens on loopback
// and hands each accepted control connection to serve, so a second client waits until the first
// has gone. serve records each command line before acting on it and sends most replies through
// answer, where scripted text replaces the usual one. PASV, PORT and REST leave a listener, an
// address or an offset behind for a later RETR, so they have to come before it. Script is
// read-only while connections are served; the transfer state belongs to one control connection.
std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is copied as it is.
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        if (c == 'r') out += '\r';
        else if (c == 'n') out += '\n';
        else if (c == 't') out += '\t';
        else if (c == 'x' && i + 2 < text.size()) {
            // Takes the two characters after the x as hex digits, so \x41 becomes the letter A.
            // When fewer than two characters are left, the last branch keeps a plain x, as it
            // keeps the second backslash of a pair.
            out += char(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else out += c;
    }
    return out;
}

// The defaults describe a well-behaved server, so an empty script gives ordinary answers. replies
// and preludes are keyed by the command exactly as the client sends it, in the same letter case.
struct Script {
    std::string greeting = "220 stub ready\r\n";
    std::map<std::string, std::string> replies;
    std::string end = "226 done\r\n";
    bool noActive = false;
    bool intruder = false;
    struct Lines {
        long count = 0;
        long ms = 0;
        std::string text;
    };
    std::map<std::string, Lines> preludes;
};

// Reads one directive per line; unknown words are skipped, and a later line for the same command
// replaces the earlier one. A script that can't be opened gives the defaults.
Script readScript(const std::string& path) {
    Script script;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        std::string rest;
        std::getline(words, rest);
        // Only the single separating blank is dropped, so further leading blanks belong to the
        // text.
        if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        if (key == "greeting") script.greeting = unescape(rest);
        else if (key == "end") script.end = unescape(rest);
        else if (key == "noactive") script.noActive = true;
        else if (key == "intruder") script.intruder = true;
        else if (key == "lines") {
            std::istringstream fields(rest);
            std::string command;
            Script::Lines lines;
            fields >> command >> lines.count >> lines.ms;
            std::getline(fields, lines.text);
            if (!lines.text.empty() && lines.text[0] == ' ') lines.text.erase(0, 1);
            lines.text = unescape(lines.text) + "\r\n";
            script.preludes[command] = lines;
        } else if (key == "reply" || key == "flood") {
            const size_t blank = rest.find(' ');
            const std::string command = rest.substr(0, blank);
            const std::string text = blank == std::string::npos ? std::string() : rest.substr(blank + 1);
            // Both directives end up as a ready reply: flood 3 is stored as xxx, with no line end
            // added, so a client waiting for one keeps reading.
            script.replies[command] = key == "reply" ? unescape(text) : std::string(size_t(std::atol(text.c_str())), 'x');
        }
    }
    return script;
}

// send may take only part of the buffer, so this loops until everything is handed over.
// MSG_NOSIGNAL turns a vanished peer into a false result instead of a signal.
bool sendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t done = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (done <= 0) return false;
        sent += size_t(done);
    }
    return true;
}

// Returns one command without its CR LF. Bytes after the line end stay in pending for the next
// call, so commands that arrive together are handled one by one and a command split over several
// reads is joined. On a closed or failed connection an unfinished line is dropped.
bool readLine(int fd, std::string& pending, std::string& line) {
    for (;;) {
        const size_t end = pending.find("\r\n");
        if (end != std::string::npos) {
            line = pending.substr(0, end);
            pending.erase(0, end + 2);
            return true;
        }
        char chunk[512];
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) return false;
        pending.append(chunk, size_t(got));
    }
}

// Port 0 lets the kernel choose a free port, which localPort then reads back. The caller owns the
// returned descriptor; -1 means that the port could not be bound or listened on.
int listenOn(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Lets the stub be started again on the same port while connections of an earlier run still
    // linger in TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

uint16_t localPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// With from set, the socket is bound to that address first, with its port left to the kernel, so
// the peer sees the connection coming from there. Returns -1 when the bind or the connect fails.
int connectTo(const sockaddr_in& peer, const char* from) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (from) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            return -1;
        }
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The time limit keeps a client that never opens its data connection from blocking the stub; a
// timeout gives -1.
int acceptWithin(int listener, int ms) {
    pollfd entry{listener, POLLIN, 0};
    if (::poll(&entry, 1, ms) <= 0) return -1;
    return ::accept(listener, nullptr, nullptr);
}

// FTP writes a port as high and low byte: 50000 becomes 195,80, since 195 * 256 + 80 = 50000.
std::string portPair(uint16_t port) { return std::to_string(port >> 8) + "," + std::to_string(port & 255); }

// The lines the script puts before the reply to the command; false when the
// peer went away.
bool sendPrelude(int control, const Script& script, const std::string& command) {
    const auto found = script.preludes.find(command);
    if (found == script.preludes.end()) return true;
    for (long i = 0; i < found->second.count; ++i) {
        if (!sendAll(control, found->second.text)) return false;
        if (found->second.ms > 0) ::usleep(useconds_t(found->second.ms * 1000));
    }
    return true;
}

// Runs one control connection until QUIT, the end of input or a failed greeting; the caller closes
// control.
void serve(int control, const Script& script, const std::string& root, const std::string& recordPath) {
    std::string pending, line;
    auto answer = [&](const std::string& command, const std::string& usual) {
        if (!sendPrelude(control, script, command)) return;
        const auto found = script.replies.find(command);
        const std::string text = found == script.replies.end() ? usual : found->second;
        if (text != "-") sendAll(control, text);
    };
    if (!sendPrelude(control, script, "greeting") || !sendAll(control, script.greeting)) return;
    int passive = -1;
    sockaddr_in active{};
    bool haveActive = false;
    long offset = 0;
    while (readLine(control, pending, line)) {
        {
            // Opened and closed for each command, so the line is already in the file when the
            // client gets the reply.
            std::ofstream record(recordPath, std::ios::app);
            record << line << "\n";
        }
        const std::string command = line.substr(0, line.find(' '));
        const std::string argument = line.find(' ') == std::string::npos ? std::string() : line.substr(line.find(' ') + 1);
        if (command == "USER") answer("USER", "331 password please\r\n");
        else if (command == "PASS") answer("PASS", "230 logged in\r\n");
        else if (command == "TYPE") answer("TYPE", "200 binary\r\n");
        else if (command == "QUIT") {
            answer("QUIT", "221 bye\r\n");
            break;
        } else if (command == "PASV") {
            // A new PASV replaces the previous listener and cancels an earlier PORT; PORT does the
            // reverse, so the later of the two decides how the data connection is made.
            if (passive >= 0) ::close(passive);
            passive = listenOn(0);
            haveActive = false;
            // Binding a port while the passive listener is open guarantees a different number, and
            // closing it again leaves nobody listening there.
            const int dead = listenOn(0);
            const uint16_t deadPort = localPort(dead);
            ::close(dead);
            std::string text = "227 Entering Passive Mode (127,0,0,1,%P)\r\n";
            const auto found = script.replies.find("PASV");
            if (found != script.replies.end()) text = found->second;
            size_t at;
            while ((at = text.find("%P")) != std::string::npos) text.replace(at, 2, portPair(localPort(passive)));
            while ((at = text.find("%D")) != std::string::npos) text.replace(at, 2, portPair(deadPort));
            if (text != "-") sendAll(control, text);
        } else if (command == "PORT") {
            int n[6] = {0};
            if (std::sscanf(argument.c_str(), "%d,%d,%d,%d,%d,%d", &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]) == 6) {
                active = sockaddr_in{};
                active.sin_family = AF_INET;
                const std::string address = std::to_string(n[0]) + "." + std::to_string(n[1]) + "." +
                                            std::to_string(n[2]) + "." + std::to_string(n[3]);
                ::inet_pton(AF_INET, address.c_str(), &active.sin_addr);
                active.sin_port = htons(uint16_t(n[4] * 256 + n[5]));
                haveActive = true;
                if (passive >= 0) ::close(passive);
                passive = -1;
                answer("PORT", "200 PORT ok\r\n");
            } else {
                answer("PORT", "501 bad PORT\r\n");
            }
        } else if (command == "REST") {
            // A refused restart leaves the offset at 0.
            if (script.replies.find("REST") == script.replies.end()) offset = std::atol(argument.c_str());
            answer("REST", "350 restarting\r\n");
        } else if (command == "RETR") {
            const std::string path = root + "/" + argument;
            FILE* file = std::fopen(path.c_str(), "rb");
            const auto found = script.replies.find("RETR");
            // A scripted RETR reply is sent even when the file does not exist; only without one
            // does a missing file get the 550.
            if (!file && found == script.replies.end()) {
                sendAll(control, "550 no such file\r\n");
                offset = 0;
                continue;
            }
            answer("RETR", "150 opening data connection\r\n");
            int data = -1;
            if (passive >= 0) {
                // The listener serves a single transfer, so another passive RETR needs a new PASV.
                // An address from PORT stays valid for later transfers.
                data = acceptWithin(passive, 5000);
                ::close(passive);
                passive = -1;
            } else if (haveActive && !script.noActive) {
                if (script.intruder) {
                    // The false connection comes first and stays open for 200 ms, so a client that
                    // takes whichever connection arrives first reads the wrong bytes.
                    const int intruder = connectTo(active, "127.0.0.2");
                    if (intruder >= 0) {
                        sendAll(intruder, "intruder");
                        ::usleep(200000);
                        ::close(intruder);
                    }
                }
                data = connectTo(active, nullptr);
            }
            if (data >= 0 && file) {
                // An offset at or beyond the end of the file sends no data, yet the closing reply
                // still follows.
                if (offset > 0) std::fseek(file, offset, SEEK_SET);
                char block[65536];
                size_t got;
                while ((got = std::fread(block, 1, sizeof block, file)) > 0)
                    if (!sendAll(data, std::string(block, got))) break;
                ::shutdown(data, SHUT_WR);
                ::close(data);
                // Sent after the data connection is closed, because that close is what marks the
                // end of the file for the client.
                sendAll(control, script.end);
            }
            if (file) std::fclose(file);
            // A restart offset counts for one RETR only.
            offset = 0;
        } else {
            sendAll(control, "502 not implemented\r\n");
        }
    }
    if (passive >= 0) ::close(passive);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: lyrkit_ftpstub PORT SCRIPT RECORD ROOT\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    // Read once before listening, so a changed script takes effect only after a restart.
    const Script script = readScript(argv[2]);
    const int listener = listenOn(uint16_t(std::atoi(argv[1])));
    if (listener < 0) {
        std::perror("listen");
        return 1;
    }
    // There is no way out of this loop; the stub runs until it is killed.
    for (;;) {
        const int control = ::accept(listener, nullptr, nullptr);
        if (control < 0) continue;
        serve(control, script, argv[4], argv[3]);
        ::close(control);
    }
}
