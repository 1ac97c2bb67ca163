// lyrkit_mwclient: a control client of the middleware for tests. It takes
// on the given user, group and supplementary groups (the kernel records
// the credentials at connect time), connects to the middleware's socket and
// runs its steps in order, printing one line per answer, event and outcome.
//
//   lyrkit_mwclient --socket PATH [--uid N] [--gid N] [--groups G,G|none] STEP...
//
//   request:NAME[|VALUE...]   send a request and wait for its answer:
//                             "answer NAME error=TEXT values=N"
//   ask:NAME[|VALUE...]       the same, printing the answer's values:
//                             "answer NAME error=TEXT VALUE..."
//   event:NAME[|VALUE...]     send an event ("monitor" = event:monitor_connect)
//   frames:KIND/NAME,...      several frames in one write (KIND request|event)
//   bytewise:NAME             a request sent one byte per write, then its answer
//   raw:TEXT                  bytes as given ("\n" for a line feed)
//   flood:N                   N requests without reading any answer
//   events:N                  wait for N events: "event NAME VALUES"
//   collect:MS                every event arriving within MS milliseconds
//   until:NAME[:MS]           every event up to the first named NAME (within
//                             MS, default 20000), else "missing NAME"
//   closed:MS                 "closed" when the middleware closes within MS, else "open"
//   sleep:MS, touch:PATH, wait-file:PATH
//
// Values: i:5, l:5 (long), x:5 (long long), s:text, b:1, d:2.5,
// S:key=5,key=text,key=x:7 (a struct; digits make ints, a prefix its type),
// A:text;text (an array of texts; "A:" is empty),
// T:PATH;PATH (scan settings walking the paths, every flag off, ext ""),
// C:PATH;PATH (the same with "cure" on), H:PATH;PATH (with "heuristic" on).
//
//   await-task:ID:STATUS      "ods-get" until the task has the status (events
//                             in between are printed), then
//                             "task ID status S warn=NAME,NAME"
//
// Started the way the middleware starts its scanner (NAME -c CONFIG -W
// SOCKET -@LIST), it plays that scanner instead: it records who it runs as
// and what it was given into $LYR_SCANNER_RECORD/<pid>.info, .conf and
// .list, then connects to SOCKET and runs the steps listed one per line in
// $LYR_SCANNER_RECORD/steps, printing into <pid>.out. A first step
// "noconnect:MS" waits that long without ever connecting; steps written
// "pre STEP" (sleep, wait-file) run before it connects. Started as the
// update program (NAME -c CONFIG [-g URL]) it does the same under
// $LYR_UPDATER_RECORD, connecting to the configuration's MiddlewareAddress;
// there "exit:N" sets its exit status and "await-interrupt:MS" waits for
// SIGINT.
#include <dirent.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "ipc/framing.h"
#include "ipc/response.h"

namespace {

const int STEP_TIMEOUT_MS = 60000;

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

bool isNumber(const std::string& text) {
    if (text.empty()) return false;
    for (size_t i = (text[0] == '-' ? 1 : 0); i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return text != "-";
}

ipc::Value parseValue(const std::string& text) {
    const std::string kind = text.substr(0, 2);
    const std::string body = text.size() > 2 ? text.substr(2) : "";
    if (kind == "i:") return ipc::Value(std::atoi(body.c_str()));
    if (kind == "b:") return ipc::Value(body == "1" || body == "true");
    if (kind == "d:") return ipc::Value(std::atof(body.c_str()));
    if (kind == "l:") return ipc::Value(std::atol(body.c_str()));
    if (kind == "x:") return ipc::Value(std::atoll(body.c_str()));
    if (kind == "A:") {
        ipc::Array items;
        for (const std::string& item : split(body, ';')) items.push_back(ipc::Value(item));
        return ipc::Value(items);
    }
    if (kind == "T:" || kind == "C:" || kind == "H:") {
        ipc::Struct settings;
        ipc::Array include;
        for (const std::string& path : split(body, ';')) {
            ipc::Struct entry;
            entry["path"] = ipc::Value(path);
            entry["recurse"] = ipc::Value(true);
            include.push_back(ipc::Value(entry));
        }
        settings["include"] = ipc::Value(include);
        settings["exclude_dirs"] = ipc::Value(ipc::Array());
        settings["exclude_mask"] = ipc::Value(ipc::Array());
        for (const char* flag :
             {"heuristic", "follow_symlinks", "ask_gui", "cure", "vetter", "localfs", "remove_on_curefail"})
            settings[flag] = ipc::Value(false);
        settings["cure"] = ipc::Value(kind == "C:");
        settings["heuristic"] = ipc::Value(kind == "H:");
        settings["groups"] = ipc::Value(0);
        settings["bases"] = ipc::Value(0);
        settings["ext"] = ipc::Value("");
        return ipc::Value(settings);
    }
    if (kind == "S:") {
        ipc::Struct members;
        for (const std::string& member : split(body, ',')) {
            const size_t eq = member.find('=');
            if (eq == std::string::npos) continue;
            const std::string value = member.substr(eq + 1);
            const bool typed = value.size() > 1 && value[1] == ':' &&
                               std::string("ilxsbdA").find(value[0]) != std::string::npos;
            members[member.substr(0, eq)] = typed             ? parseValue(value)
                                            : isNumber(value) ? ipc::Value(std::atoi(value.c_str()))
                                                              : ipc::Value(value);
        }
        return ipc::Value(members);
    }
    return ipc::Value(kind == "s:" ? body : text);
}

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    return first == std::string::npos ? "" : text.substr(first);
}

std::string showValue(const ipc::Value& value) {
    switch (value.type()) {
        case ipc::Value::TYPE_BOOL:
            return value.as<bool>() ? "true" : "false";
        case ipc::Value::TYPE_INT:
            return std::to_string(value.as<int>());
        case ipc::Value::TYPE_LONG:
            return std::to_string(value.as<long>());
        case ipc::Value::TYPE_LONGLONG:
            return std::to_string(value.as<long long>());
        case ipc::Value::TYPE_DOUBLE:
            return std::to_string(value.as<double>());
        case ipc::Value::TYPE_STRING:
            return value.as<std::string>();
        case ipc::Value::TYPE_STRUCT: {
            std::string text = "{";
            for (const auto& member : value.as<ipc::Struct>())
                text += (text.size() > 1 ? "," : "") + member.first + "=" + showValue(member.second);
            return text + "}";
        }
        case ipc::Value::TYPE_ARRAY: {
            std::string text = "[";
            for (const auto& item : value.as<ipc::Array>())
                text += (text.size() > 1 ? "," : "") + showValue(item);
            return text + "]";
        }
        default:
            return "?";
    }
}

class Client {
public:
    explicit Client(int fd) : m_Fd(fd) {}

    bool sendAll(const std::string& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(m_Fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }

    static std::string frameOf(int kind, const std::string& spec) {
        const std::vector<std::string> parts = split(spec, '|');
        Response message(kind, parts.empty() ? "" : parts[0]);
        for (size_t i = 1; i < parts.size(); ++i) message.values.push_back(parseValue(parts[i]));
        std::string frame;
        message.toFrame(frame);
        return frame;
    }

    // Waits for the next message; false on close or time-out. A frame that
    // does not parse is reported and ends the reading, as a close would.
    bool next(Response& message, int timeoutMs) {
        try {
            return nextFrame(message, timeoutMs);
        } catch (const std::exception& e) {
            std::cout << "bad frame: " << e.what() << std::endl;
            m_Closed = true;
            return false;
        }
    }

    bool nextFrame(Response& message, int timeoutMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (!m_Frames.empty()) {
                message = Response();  // the reader appends values
                m_Frames.get(message);
                return true;
            }
            if (m_Closed) return false;
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                    .count());
            if (left <= 0) return false;
            pollfd entry{m_Fd, POLLIN, 0};
            if (::poll(&entry, 1, left) <= 0) continue;
            char buffer[65536];
            const ssize_t n = ::read(m_Fd, buffer, sizeof(buffer));
            if (n <= 0) {
                m_Closed = true;
                return false;
            }
            m_Frames.put(buffer, static_cast<int>(n));
        }
    }

    static void printEvent(const Response& message) {
        std::string line = "event " + message.name;
        for (const ipc::Value& value : message.values) line += " " + showValue(value);
        std::cout << line << std::endl;
    }

    // Prints events until the answer of the name arrives: its number of
    // values, or the values themselves.
    void awaitAnswer(const std::string& name, bool showValues = false) {
        Response message;
        while (next(message, STEP_TIMEOUT_MS)) {
            if (message.isAnswer() && message.name == name) {
                std::cout << "answer " << name << " error=" << message.error;
                if (showValues) {
                    for (const ipc::Value& value : message.values) std::cout << " " << showValue(value);
                } else {
                    std::cout << " values=" << message.values.size();
                }
                std::cout << std::endl;
                return;
            }
            printEvent(message);
        }
        std::cout << (m_Closed ? "closed" : "no answer") << std::endl;
    }

    bool closedWithin(int ms) {
        Response message;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!m_Closed && std::chrono::steady_clock::now() < end) {
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                    .count());
            if (next(message, left > 0 ? left : 0)) printEvent(message);
        }
        return m_Closed;
    }

    int fd() const { return m_Fd; }

private:
    int m_Fd;
    NAHelper m_Frames;
    bool m_Closed = false;
};

bool runStep(Client& client, const std::string& step) {
    const size_t colon = step.find(':');
    const std::string verb = step.substr(0, colon);
    const std::string arg = colon == std::string::npos ? "" : step.substr(colon + 1);
    if (verb == "request" || verb == "ask") {
        if (!client.sendAll(Client::frameOf(Response::KIND_REQUEST, arg))) return false;
        client.awaitAnswer(split(arg, '|')[0], verb == "ask");
    } else if (verb == "event" || verb == "monitor") {
        return client.sendAll(
            Client::frameOf(Response::KIND_EVENT, verb == "monitor" ? "monitor_connect" : arg));
    } else if (verb == "frames") {
        std::string bytes;
        for (const std::string& item : split(arg, ',')) {
            const size_t slash = item.find('/');
            const int kind = item.substr(0, slash) == "event" ? Response::KIND_EVENT : Response::KIND_REQUEST;
            bytes += Client::frameOf(kind, item.substr(slash + 1));
        }
        return client.sendAll(bytes);
    } else if (verb == "bytewise") {
        const std::string frame = Client::frameOf(Response::KIND_REQUEST, arg);
        for (char c : frame) {
            if (!client.sendAll(std::string(1, c))) return false;
            ::usleep(2000);
        }
        client.awaitAnswer(arg);
    } else if (verb == "raw") {
        std::string bytes;
        for (size_t i = 0; i < arg.size(); ++i) {
            if (arg[i] == '\\' && i + 1 < arg.size() && arg[i + 1] == 'n') {
                bytes += '\n';
                ++i;
            } else {
                bytes += arg[i];
            }
        }
        return client.sendAll(bytes);
    } else if (verb == "flood") {
        const std::string frame = Client::frameOf(Response::KIND_REQUEST, "flood-request");
        const long count = std::atol(arg.c_str());
        long sent = 0;
        // Non-blocking: once the middleware stops reading, the socket fills up.
        for (; sent < count; ++sent) {
            pollfd entry{client.fd(), POLLOUT, 0};
            if (::poll(&entry, 1, 500) <= 0) break;
            if (!client.sendAll(frame)) break;
        }
        std::cout << "sent " << sent << std::endl;
    } else if (verb == "events") {
        for (int i = 0, count = std::atoi(arg.c_str()); i < count; ++i) {
            Response message;
            if (!client.next(message, STEP_TIMEOUT_MS)) {
                std::cout << "missing events" << std::endl;
                return true;
            }
            Client::printEvent(message);
        }
    } else if (verb == "collect") {
        Response message;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoi(arg.c_str()));
        while (std::chrono::steady_clock::now() < end) {
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                    .count());
            if (client.next(message, left > 0 ? left : 0)) Client::printEvent(message);
        }
    } else if (verb == "until") {
        const std::vector<std::string> parts = split(arg, ':');
        if (parts.empty()) return false;
        const int timeoutMs = parts.size() > 1 ? std::atoi(parts[1].c_str()) : STEP_TIMEOUT_MS;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        Response message;
        for (;;) {
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                    .count());
            if (left <= 0 || !client.next(message, left)) {
                std::cout << "missing " << parts[0] << std::endl;
                break;
            }
            Client::printEvent(message);
            if (message.name == parts[0]) break;
        }
    } else if (verb == "closed") {
        std::cout << (client.closedWithin(std::atoi(arg.c_str())) ? "closed" : "open") << std::endl;
    } else if (verb == "await-task") {
        const std::vector<std::string> parts = split(arg, ':');
        const int id = std::atoi(parts[0].c_str()), wanted = std::atoi(parts[1].c_str());
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(STEP_TIMEOUT_MS);
        while (std::chrono::steady_clock::now() < end) {
            Response request(Response::KIND_REQUEST, "ods-get");
            request.values.push_back(ipc::Value(id));
            std::string frame;
            request.toFrame(frame);
            Response answer;
            if (!client.sendAll(frame)) return false;
            while (client.next(answer, STEP_TIMEOUT_MS) && !(answer.isAnswer() && answer.name == "ods-get"))
                Client::printEvent(answer);
            if (!answer.error.empty() || answer.values.empty()) {
                std::cout << "ods-get error=" << answer.error << std::endl;
                return true;
            }
            const ipc::Value& task = answer.values[0];
            if (task.member("status").as<int>() == wanted) {
                std::string warned;
                for (const ipc::Value& file : task.member("warn_files").as<ipc::Array>())
                    warned += (warned.empty() ? "" : ",") + file.member("name").as<std::string>();
                std::cout << "task " << id << " status " << wanted << " warn=" << warned << std::endl;
                return true;
            }
            ::usleep(20000);
        }
        std::cout << "task " << id << " never reached status " << wanted << std::endl;
    } else if (verb == "sleep") {
        ::usleep(static_cast<useconds_t>(std::atoi(arg.c_str())) * 1000);
    } else if (verb == "touch") {
        std::ofstream(arg) << "";
    } else if (verb == "wait-file") {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(STEP_TIMEOUT_MS);
        struct stat info;
        while (::stat(arg.c_str(), &info) != 0 && std::chrono::steady_clock::now() < end) ::usleep(5000);
    } else {
        std::cerr << "unknown step: " << step << std::endl;
        return false;
    }
    return true;
}

bool becomeUser(long uid, long gid, const std::string& groups) {
    if (!groups.empty()) {
        std::vector<gid_t> list;
        if (groups != "none")
            for (const std::string& g : split(groups, ','))
                list.push_back(static_cast<gid_t>(std::atol(g.c_str())));
        if (::setgroups(list.size(), list.data()) != 0) return false;
    }
    if (gid >= 0 && ::setgid(static_cast<gid_t>(gid)) != 0) return false;
    if (uid >= 0 && ::setuid(static_cast<uid_t>(uid)) != 0) return false;
    return true;
}

int connectTo(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The open descriptors, as the program found them at its start.
std::string openDescriptors() {
    std::string list;
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) return "?";
    std::vector<int> fds;
    while (const dirent* entry = ::readdir(folder))
        if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != ::dirfd(folder))
            fds.push_back(std::atoi(entry->d_name));
    ::closedir(folder);
    std::sort(fds.begin(), fds.end());
    for (int fd : fds) list += (list.empty() ? "" : ",") + std::to_string(fd);
    return list;
}

std::string statusLine(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, std::strlen(key), key) == 0) return line.substr(std::strlen(key));
    return "";
}

std::string ownerAndMode(const std::string& path) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return "missing";
    char mode[8];
    std::snprintf(mode, sizeof(mode), "%04o", info.st_mode & 07777);
    return std::to_string(info.st_uid) + ":" + std::to_string(info.st_gid) + " " + mode;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

volatile sig_atomic_t g_Interrupted = 0;
void onInterrupt(int) {
    g_Interrupted = 1;
}

// The middleware's address as the child's configuration file names it.
std::string configuredAddress(const std::string& config) {
    std::ifstream in(config);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, 18, "MiddlewareAddress=") == 0) return line.substr(18);
    return "";
}

// Plays a program the middleware starts: its scanner (NAME -c CONFIG -W
// SOCKET -@LIST, recorded under $LYR_SCANNER_RECORD) or its update program
// (NAME -c CONFIG [-g URL], recorded under $LYR_UPDATER_RECORD).
int playChild(int argc, char** argv) {
    const std::string descriptors = openDescriptors();
    const bool scanner = argc == 6;
    const char* folder = std::getenv(scanner ? "LYR_SCANNER_RECORD" : "LYR_UPDATER_RECORD");
    if (folder == nullptr || (argc != 3 && argc != 5 && argc != 6)) return 2;
    const std::string record = std::string(folder) + "/" + std::to_string(::getpid());
    const std::string config = argv[2], list = scanner ? std::string(argv[5]).substr(2) : "";
    {
        std::ofstream info(record + ".info");
        gid_t groups[64];
        const int count = ::getgroups(64, groups);
        info << "uid=" << ::getuid() << "\ngid=" << ::getgid() << "\ngroups=";
        for (int i = 0; i < count; ++i) info << (i ? "," : "") << groups[i];
        errno = 0;
        info << "\nnice=" << ::getpriority(PRIO_PROCESS, 0) << "\nblocked=" << trimmed(statusLine("SigBlk:"))
             << "\nfds=" << descriptors << "\nargs=";
        for (int i = 0; i < argc; ++i) info << (i ? " " : "") << argv[i];
        info << "\nconfig=" << ownerAndMode(config) << "\nlist=" << ownerAndMode(list) << "\n";
        std::ofstream(record + ".conf") << readAll(config);
        if (scanner) std::ofstream(record + ".list") << readAll(list);
    }
    std::vector<std::string> steps;
    std::ifstream stepFile(std::string(folder) + "/steps");
    for (std::string line; std::getline(stepFile, line);)
        if (!line.empty()) steps.push_back(line);
    if (!steps.empty() && steps[0].compare(0, 10, "noconnect:") == 0) {
        ::usleep(static_cast<useconds_t>(std::atoi(steps[0].c_str() + 10)) * 1000);
        return 0;
    }
    if (std::freopen((record + ".out").c_str(), "w", stdout) == nullptr) return 2;
    if (!scanner) ::signal(SIGINT, onInterrupt);  // seen by "await-interrupt"
    Client before(-1);
    while (!steps.empty() && steps[0].compare(0, 4, "pre ") == 0) {
        runStep(before, steps[0].substr(4));
        steps.erase(steps.begin());
    }
    const int fd = connectTo(scanner ? argv[4] : configuredAddress(config));
    if (fd < 0) {
        std::cout << "connect failed" << std::endl;
        return 1;
    }
    std::cout << "connected" << std::endl;
    Client client(fd);
    int status = 0;
    for (const std::string& step : steps) {
        if (step.compare(0, 5, "exit:") == 0) {
            status = std::atoi(step.c_str() + 5);
        } else if (step.compare(0, 16, "await-interrupt:") == 0) {
            for (int waited = 0; !g_Interrupted && waited < std::atoi(step.c_str() + 16); waited += 10)
                ::usleep(10000);
            std::cout << (g_Interrupted ? "interrupted" : "not interrupted") << std::endl;
        } else if (!runStep(client, step)) {
            break;
        }
    }
    std::cout << "done" << std::endl;
    ::close(fd);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "-c") == 0) return playChild(argc, argv);
    std::string path, groups;
    long uid = -1, gid = -1;
    int i = 1;
    for (; i + 1 < argc && std::strncmp(argv[i], "--", 2) == 0; i += 2) {
        const std::string option = argv[i];
        if (option == "--socket")
            path = argv[i + 1];
        else if (option == "--uid")
            uid = std::atol(argv[i + 1]);
        else if (option == "--gid")
            gid = std::atol(argv[i + 1]);
        else if (option == "--groups")
            groups = argv[i + 1];
        else
            break;
    }
    if (path.empty()) {
        std::cerr << "usage: lyrkit_mwclient --socket PATH [--uid N] [--gid N] [--groups G,G|none] STEP..."
                  << std::endl;
        return 2;
    }
    if (!becomeUser(uid, gid, groups)) {
        std::cerr << "cannot take the credentials: " << std::strerror(errno) << std::endl;
        return 2;
    }
    if (path.size() >= sizeof(sockaddr_un::sun_path)) return 2;
    const int fd = connectTo(path);
    if (fd < 0) {
        std::cout << "connect failed: " << std::strerror(errno) << std::endl;
        return 1;
    }
    std::cout << "connected" << std::endl;
    Client client(fd);
    for (; i < argc; ++i)
        if (!runStep(client, argv[i])) {
            std::cout << "send failed" << std::endl;
            break;
        }
    ::close(fd);
    return 0;
}
