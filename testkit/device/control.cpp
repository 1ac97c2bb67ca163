/*
 * Accepts test clients on a Unix socket and turns their command lines into queued device messages,
 * waits for answers, reports and forwarded ioctl requests. An outside poll loop drives it: addTo()
 * supplies descriptors and a timeout, then serve() reads what was reported and passes complete
 * lines to run(). Replies to waits and forwarded requests can come later, from settleWaits() and
 * settleForwarded(), which know the client only by the socket number kept in m_Waits and
 * m_Forwarded. So drop() must clear a client out of both when its socket closes.
 */
#include "control.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>

#include "testsupport/standin_io.h"

namespace lyrkit {

namespace {

// The longest command line taken: a raw message of the largest length, in hex,
// with room to spare.
const size_t MAX_LINE = 2 * (4 + 65535) + 64;
// Descriptors a client may have passed ahead of the commands that use them.
const size_t MAX_PASSED = 16;

// The type decides how many bytes are written, in the host's byte order, so calls for one- and
// two-byte fields name it rather than let it be deduced.
template <class T>
void append(std::string& bytes, T value) {
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

std::string header(uint8_t type, size_t length) {
    std::string bytes;
    append<uint8_t>(bytes, type);
    append<uint8_t>(bytes, 14);
    append<uint16_t>(bytes, uint16_t(length));
    return bytes;
}

// The rest of the line after the stream's position, without its first blank.
std::string restOf(std::istringstream& in) {
    std::string rest;
    std::getline(in, rest);
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    return rest;
}

}  // namespace

std::string fileRequestMessage(uint32_t uid, uint32_t pid, uint32_t spare, unsigned op, unsigned queue,
                               const std::string& path) {
    // The 18 is uid, pid and spare at 4 bytes each, op 1, queue 2, path length 2 and the closing
    // zero byte 1. For the path /a the length field is 20, the whole message 24 bytes, and the
    // path length 3 because it counts the zero byte.
    std::string bytes = header(2, 18 + path.size());
    append(bytes, uid);
    append(bytes, pid);
    append(bytes, spare);
    append<uint8_t>(bytes, uint8_t(op));
    append<uint16_t>(bytes, uint16_t(queue));
    append<uint16_t>(bytes, uint16_t(path.size() + 1));
    bytes += path;
    bytes += '\0';
    return bytes;
}

ControlServer::~ControlServer() {
    for (auto& client : m_Clients) {
        for (int passed : client.passed) ::close(passed);
        ::close(client.fd);
    }
    // The path is removed only after a successful listen(), so a server that never listened leaves
    // whatever is there alone.
    if (m_Listener >= 0) {
        ::close(m_Listener);
        ::unlink(m_Path.c_str());
    }
}

bool ControlServer::listen() {
    m_Listener = standin::listenUnix(m_Path);
    return m_Listener >= 0;
}

int ControlServer::addTo(std::vector<pollfd>& fds) {
    fds.push_back(pollfd{m_Listener, POLLIN, 0});
    for (const auto& client : m_Clients) fds.push_back(pollfd{client.fd, POLLIN, 0});
    int timeout = -1;
    const auto now = std::chrono::steady_clock::now();
    for (const auto& wait : m_Waits) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(wait.deadline - now).count();
        // The cast rounds down, so one is added to keep poll from waking just before the deadline:
        // 2.7 ms left gives 3. A deadline missed by a millisecond or more gives 0.
        const int ms = left < 0 ? 0 : int(left) + 1;
        timeout = timeout < 0 ? ms : std::min(timeout, ms);
    }
    return timeout;
}

bool ControlServer::serve(const std::vector<pollfd>& fds) {
    bool queued = false;
    for (const auto& p : fds) {
        if (p.revents == 0) continue;
        if (p.fd == m_Listener) {
            accept();
            continue;
        }
        auto client = std::find_if(m_Clients.begin(), m_Clients.end(), [&](const Client& c) { return c.fd == p.fd; });
        if (client == m_Clients.end()) continue;
        if (!receive(*client)) {
            drop(p.fd);
            continue;
        }
        if (client->input.size() > MAX_LINE && client->input.find('\n') == std::string::npos) {
            send(p.fd, "error line too long\n.\n");
            drop(p.fd);
            continue;
        }
        size_t end;
        // One read may bring several commands or part of one; an unfinished tail stays in input
        // for the next read. Nothing that run() calls may add or remove clients, because the
        // iterator into m_Clients is still in use here.
        while ((end = client->input.find('\n')) != std::string::npos) {
            const std::string line = client->input.substr(0, end);
            client->input.erase(0, end + 1);
            if (!run(*client, line, queued)) break;
        }
    }
    return queued;
}

void ControlServer::accept() {
    const int fd = ::accept4(m_Listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    ucred peer{};
    socklen_t size = sizeof peer;
    // Only root or the stand-in's own user may steer the device.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || (peer.uid != 0 && peer.uid != ::getuid())) {
        ::close(fd);
        return;
    }
    m_Clients.push_back(Client{fd, uint32_t(peer.pid), std::string(), {}});
}

bool ControlServer::receive(Client& client) {
    char chunk[4096];
    iovec data{chunk, sizeof chunk};
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = ::recvmsg(client.fd, &message, MSG_CMSG_CLOEXEC);
    for (cmsghdr* part = CMSG_FIRSTHDR(&message); got >= 0 && part != nullptr; part = CMSG_NXTHDR(&message, part)) {
        if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_RIGHTS) continue;
        // With two descriptors on a 64-bit system cmsg_len is 24 and CMSG_LEN(0) is 16, so 8 / 4
        // gives 2.
        const size_t count = (part->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int passed;
            std::memcpy(&passed, CMSG_DATA(part) + i * sizeof(int), sizeof passed);
            if (client.passed.size() < MAX_PASSED) client.passed.push_back(passed);
            else ::close(passed);
        }
    }
    if (got <= 0) return false;
    client.input.append(chunk, size_t(got));
    return true;
}

bool ControlServer::run(Client& client, const std::string& line, bool& queued) {
    const int fd = client.fd;
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "file") {
        uint32_t uid = 0, pid = 0, spare = 0;
        unsigned queue = 0, op = 0;
        in >> uid >> pid >> queue >> op >> spare;
        const std::string path = restOf(in);
        // The bytes are queued before the reply goes out, so a client that has read the reply
        // knows they are in the stream.
        m_Device.queue(fileRequestMessage(uid, pid, spare, op, queue, path));
        queued = true;
        send(fd, ".\n");
    } else if (command == "sign") {
        unsigned id = 0;
        in >> id;
        const std::string path = restOf(in);
        std::string bytes = header(0, 3 + path.size());
        append<uint16_t>(bytes, uint16_t(id));
        bytes += path;
        bytes += '\0';
        m_Device.queue(bytes);
        queued = true;
        send(fd, ".\n");
    } else if (command == "raw") {
        std::string hex, bytes;
        in >> hex;
        if (!fromHex(hex, bytes)) return send(fd, "error bad hex\n.\n"), true;
        // Only the hex digits are checked, so a test can feed readers a message with a wrong type,
        // version or length.
        m_Device.queue(bytes);
        queued = true;
        send(fd, ".\n");
    } else if (command == "wait") {
        unsigned id = 0, ms = 0;
        in >> id >> ms;
        m_Waits.push_back(Wait{fd, id, std::chrono::steady_clock::now() + std::chrono::milliseconds(ms)});
        // Settled at once, since the answer may already be there; a wait of 0 ms gets that answer
        // or a timeout without delay.
        settleWaits();
    } else if (command == "report") {
        std::string text;
        for (const auto& record : m_Device.records()) text += record + "\n";
        send(fd, text + ".\n");
    } else if (command == "ioctl") {
        forward(client, in);
    } else {
        send(fd, "error unknown command\n.\n");
    }
    return true;
}

void ControlServer::forward(Client& client, std::istringstream& in) {
    std::string number, hex, bytes;
    in >> number >> hex;
    char* end = nullptr;
    // The number must fill the whole word, so trailing characters are refused. The size field of
    // 40044b21 is 4: with 64000000 as HEX it passes the checks below, with "-" it brings no bytes
    // and is refused.
    const unsigned long request = std::strtoul(number.c_str(), &end, 16);
    if (number.empty() || *end != '\0' || request > 0xffffffffUL || (hex != "-" && !fromHex(hex, bytes)))
        return send(client.fd, "error bad request\n.\n");
    // The kernel copies as many bytes as the request's number says from (or
    // back into) the buffer: only requests that carry in exactly the bytes
    // given are made.
    if ((_IOC_DIR(request) & _IOC_READ) != 0 || _IOC_SIZE(request) != bytes.size() ||
        (bytes.empty() && _IOC_DIR(request) != _IOC_NONE))
        return send(client.fd, "error bad request\n.\n");
    if (client.passed.empty()) return send(client.fd, "error no descriptor passed\n.\n");
    // The oldest descriptor goes with this request. A request refused above leaves it in place for
    // the next ioctl command; once popped, drop() and the destructor no longer close it.
    const int device = client.passed.front();
    client.passed.pop_front();
    const unsigned ticket = m_NextTicket++;
    // No reply goes out yet; settleForwarded() sends it when this ticket is done.
    m_Forwarded[ticket] = client.fd;
    m_Forwarder.start(ticket, device, uint32_t(request), bytes, client.pid);
}

void ControlServer::settleForwarded() {
    for (const auto& done : m_Forwarder.takeDone()) {
        const auto waiting = m_Forwarded.find(done.ticket);
        if (waiting == m_Forwarded.end()) continue;  // its caller has gone
        send(waiting->second, "result " + std::to_string(done.result) + " " + std::to_string(done.error) + "\n.\n");
        m_Forwarded.erase(waiting);
    }
}

void ControlServer::settleWaits() {
    const auto now = std::chrono::steady_clock::now();
    for (auto it = m_Waits.begin(); it != m_Waits.end();) {
        Answer answer{};
        // The answer is tried before the clock, so one that came just as time ran out still
        // counts. Taking it removes it: of two waits on one id, the earlier gets the first answer.
        if (m_Device.takeAnswer(it->id, answer)) {
            send(it->fd, "answer " + std::to_string(answer.type) + " " + std::to_string(answer.id) + " " +
                             std::to_string(answer.value) + "\n.\n");
        } else if (now >= it->deadline) {
            send(it->fd, "timeout\n.\n");
        } else {
            ++it;
            continue;
        }
        it = m_Waits.erase(it);
    }
}

void ControlServer::send(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that could end the
        // process. A failure only gives up the rest of the text; dropping the client here would
        // invalidate the lists that callers are looping over.
        const ssize_t put = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (put <= 0) return;
        done += size_t(put);
    }
}

void ControlServer::drop(int fd) {
    for (auto& client : m_Clients)
        if (client.fd == fd)
            for (int passed : client.passed) ::close(passed);
    // The system reuses socket numbers, so an entry left here could send its result to a later
    // client that got the same number.
    for (auto it = m_Forwarded.begin(); it != m_Forwarded.end();)
        it = it->second == fd ? m_Forwarded.erase(it) : std::next(it);
    ::close(fd);
    m_Clients.erase(std::remove_if(m_Clients.begin(), m_Clients.end(), [&](const Client& c) { return c.fd == fd; }),
                    m_Clients.end());
    m_Waits.erase(std::remove_if(m_Waits.begin(), m_Waits.end(), [&](const Wait& w) { return w.fd == fd; }),
                  m_Waits.end());
}

}  // namespace lyrkit
