/*
 * Runs the lyrkit_device program as a child process and drives it with text lines over a Unix
 * socket. The constructor forks it, waits for "ready" on its standard output and only then
 * connects. The inject, wait and report methods all end in command(), which sends one line and
 * reads the reply up to a lone ".". stop() ends the child, and the mounts are detached after it.
 * The static checks tell beforehand whether this can work; the watch and request checks keep their
 * first result for the rest of the process.
 */
#include "standin.h"

#include <sys/ioctl.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

#include "devicefile.h"
#include "testsupport/program.h"

namespace lyrkit {

namespace {

const int START_LIMIT_MS = 15000;
const int STOP_LIMIT_MS = 5000;

}  // namespace

std::string DeviceStandIn::unavailableReason() {
    if (::geteuid() != 0) return "the device stand-in mounts a FUSE file system and needs root";
    // Opening the node, rather than looking for it, also catches one that has no driver behind it.
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) return std::string("FUSE is missing here: /dev/fuse: ") + std::strerror(errno);
    ::close(fd);
    return std::string();
}

std::string DeviceStandIn::watchUnavailableReason() {
    // Asked anew on each call; only the probe's result below is kept.
    const std::string reason = unavailableReason();
    if (!reason.empty()) return reason;
    // The stand-in watches, not this process: it is built for the machine's
    // own architecture, where this one may run emulated without fanotify.
    static const std::string watchReason = [] {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return std::string("cannot run lyrkit_device --probe-watch: no pipe");
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(out[1], 1);
            ::execl(LYRKIT_DEVICE_PROGRAM, LYRKIT_DEVICE_PROGRAM, "--probe-watch", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        std::string said;
        char chunk[256];
        // Ends at end of file, which can come only because the parent closed its own write end
        // above. Reading before reaping keeps a child with much to say from blocking on a full
        // pipe. After a failed fork nothing is read and the status becomes -1.
        for (ssize_t got; child > 0 && (got = ::read(out[0], chunk, sizeof chunk)) > 0;) said.append(chunk, size_t(got));
        ::close(out[0]);
        const int status = child > 0 ? testsupport::reapWithin(child, START_LIMIT_MS) : -1;
        if (status == 0) return std::string();
        while (!said.empty() && said.back() == '\n') said.pop_back();
        return said.empty() ? "lyrkit_device --probe-watch ended with " + std::to_string(status) : said;
    }();
    return watchReason;
}

std::string DeviceStandIn::requestsUnavailableReason() {
    // The kernel answers an unknown request on /dev/null with ENOTTY; any
    // other answer comes from something between the program and the kernel.
    // The request bridge, where it is preloaded, carries the requests on the
    // stand-in's device past it.
    static const std::string reason = [] {
        if (::dlsym(RTLD_DEFAULT, "lyrkit_device_requests_bridged") != nullptr) return std::string();
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        // Without /dev/null there is nothing to judge by, so no obstacle is reported.
        if (fd < 0) return std::string();
        struct Request {
            unsigned long number;
            const char* name;
        };
        std::string refused;
        for (const Request& r : {Request{0x40044B21, "0x40044B21 (kernel cache size)"},
                                 Request{0x4B11, "0x4B11 (ignore the caller)"}}) {
            int value = 0;
            if (::ioctl(fd, r.number, &value) == -1 && errno != ENOTTY)
                refused = std::string("the monitor device's ioctl request ") + r.name +
                          " never reaches a device here (" + std::strerror(errno) +
                          "): user-mode emulation passes no request it does not know, and the request bridge "
                          "(liblyrkit_requestbridge.so) is not preloaded; ctest preloads it";
            if (!refused.empty()) break;
        }
        ::close(fd);
        return refused;
    }();
    return reason;
}

// MNT_DETACH takes a mount out of the tree even while files on it are open. The results are
// ignored, so a mount that is already gone does no harm.
void DeviceStandIn::detachMounts() {
    ::umount2((m_Root + "/dev").c_str(), MNT_DETACH);
    if (!m_Watch.empty()) ::umount2(m_Watch.c_str(), MNT_DETACH);
}

DeviceStandIn::DeviceStandIn(const std::string& root, const std::vector<std::string>& options) : m_Root(root) {
    // With {"--watch", "/t", "--timeout", "30"} m_Watch becomes "/t". The bound i + 1 keeps a
    // trailing "--watch" from reading past the end and also holds for an empty list.
    for (size_t i = 0; i + 1 < options.size(); ++i)
        if (options[i] == "--watch") m_Watch = options[i + 1];
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> args{LYRKIT_DEVICE_PROGRAM, "--root", root};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must not change from here until the
    // exec.
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    m_Pid = ::fork();
    if (m_Pid < 0) throw std::runtime_error("fork failed");
    // Both pipe ends close on exec, but the copy made as descriptor 1 does not inherit that flag,
    // so the program keeps its output.
    if (m_Pid == 0) {
        ::dup2(out[1], 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string said;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(START_LIMIT_MS);
    // The text is gathered because one read may bring "rea" and the next "dy\n". The time left is
    // worked out anew each round, so START_LIMIT_MS bounds the whole wait and not each read.
    while (said.find("ready\n") == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{out[0], POLLIN, 0};
        char chunk[256];
        ssize_t got = 0;
        // A read of 0 means the child closed its output, as when the exec failed and it left with
        // 127.
        if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0 || (got = ::read(out[0], chunk, sizeof chunk)) <= 0) {
            ::close(out[0]);
            // Cleaned up by hand, since no destructor runs for an object whose constructor throws.
            stop();
            detachMounts();
            throw std::runtime_error("lyrkit_device did not become ready");
        }
        said.append(chunk, size_t(got));
    }
    ::close(out[0]);

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = root + "/run/lyrkit_device.sock";
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    m_Control = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Tried once without a retry, so the program must be listening by the time it prints "ready".
    if (m_Control < 0 || ::connect(m_Control, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        stop();
        detachMounts();
        throw std::runtime_error("cannot reach the stand-in's control socket " + socketPath);
    }
}

DeviceStandIn::~DeviceStandIn() {
    stop();
    detachMounts();
}

// Replies carry nothing that ties them to a command, so each one must be read to its end before
// the next line is sent.
std::vector<std::string> DeviceStandIn::command(const std::string& line) {
    if (m_Control < 0) throw std::runtime_error("the stand-in is not running");
    const std::string text = line + "\n";
    if (::send(m_Control, text.data(), text.size(), MSG_NOSIGNAL) != ssize_t(text.size()))
        throw std::runtime_error("cannot send to the stand-in");
    std::string reply;
    auto complete = [&reply] {
        // The dot must stand on a line of its own: "a.\n" is not yet the end, while "a\n.\n" is. A
        // reply without lines is just ".\n".
        return reply == ".\n" || (reply.size() >= 3 && reply.compare(reply.size() - 3, 3, "\n.\n") == 0);
    };
    while (!complete()) {
        pollfd p{m_Control, POLLIN, 0};
        char chunk[4096];
        ssize_t got = 0;
        // The 30 seconds apply to each wait for more bytes, not to the whole reply.
        if (::poll(&p, 1, 30000) <= 0 || (got = ::read(m_Control, chunk, sizeof chunk)) <= 0)
            throw std::runtime_error("the stand-in did not answer " + line);
        reply.append(chunk, size_t(got));
    }
    std::vector<std::string> lines;
    size_t start = 0, end;
    // "a\nb\n.\n" is cut into "a", "b" and "."; the last is dropped, which leaves two lines.
    // complete() guarantees that the dot is there to drop.
    while ((end = reply.find('\n', start)) != std::string::npos) {
        lines.push_back(reply.substr(start, end - start));
        start = end + 1;
    }
    lines.pop_back();  // the closing "."
    return lines;
}

void DeviceStandIn::injectFile(uint32_t uid, uint32_t pid, unsigned queueId, unsigned op, const std::string& path,
                               uint32_t spare) {
    // spare, the last parameter, is sent before the path.
    command("file " + std::to_string(uid) + " " + std::to_string(pid) + " " + std::to_string(queueId) + " " +
            std::to_string(op) + " " + std::to_string(spare) + " " + path);
}

void DeviceStandIn::injectSign(unsigned id, const std::string& path) {
    command("sign " + std::to_string(id) + " " + path);
}

// Hex keeps arbitrary bytes, newlines among them, from breaking the one-line command.
void DeviceStandIn::injectRaw(const std::string& bytes) { command("raw " + toHex(bytes)); }

void DeviceStandIn::injectMessage(int type, const std::string& payload, int length) {
    // A length of 0 counts as given; only a negative one means the payload's own size. The header
    // holds the low 16 bits, low byte first: 300 is 0x012c and goes out as 2c 01.
    const unsigned announced = length < 0 ? unsigned(payload.size()) : unsigned(length);
    injectRaw(std::string{char(type), 14, char(announced & 0xff), char((announced >> 8) & 0xff)} + payload);
}

std::string DeviceStandIn::waitAnswer(unsigned id, int milliseconds) {
    // command() gives up after 30 seconds of silence, so a reply that takes longer ends in an
    // exception and not in "timeout".
    auto lines = command("wait " + std::to_string(id) + " " + std::to_string(milliseconds));
    return lines.empty() ? std::string() : lines[0];
}

std::vector<std::string> DeviceStandIn::report() { return command("report"); }

std::vector<std::string> DeviceStandIn::records(const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& line : report())
        if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
    return found;
}

void DeviceStandIn::signal(int number) {
    // The check matters after stop() has set m_Pid to -1, as kill() with -1 would signal every
    // process it may reach.
    if (m_Pid > 0) ::kill(m_Pid, number);
}

// May be called again, as the destructor does after a test has stopped the child itself: both
// members are then -1, nothing is closed or killed twice, and the first exit status is returned
// once more.
int DeviceStandIn::stop() {
    if (m_Control >= 0) ::close(m_Control);
    m_Control = -1;
    if (m_Pid > 0) {
        ::kill(m_Pid, SIGTERM);
        m_Status = testsupport::reapWithin(m_Pid, STOP_LIMIT_MS);
        m_Pid = -1;
    }
    return m_Status;
}

}  // namespace lyrkit
