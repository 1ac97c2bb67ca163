/*
 * Turns accepted descriptors into classified connections and their bytes into dispatched messages.
 * A read passes through readOnce and takeFrames to onMessage, which settles the role of a root
 * peer before handing over to the dispatcher; output waits in pending until the socket takes it.
 * Connections share one total of buffered bytes, which account() must refresh after the input
 * changes. Ending a connection means setting closing, which events() then reports to the loop as
 * -1.
 */
#include "connections.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <memory>
#include <set>
#include <stdexcept>

#include "manager.h"
#include "programsettings.h"
#include "textutils.h"

namespace {

// Does not own its entries: the constructor adds the connection and the destructor removes it, so
// enforceBufferBound never meets a dead pointer.
std::set<BlocksSocket*> g_connections;
// The sum of m_Counted over the live connections; change the two together, or the unsigned
// subtraction in account() can wrap.
size_t g_buffered = 0;
time_t (*g_clock)() = nullptr;

time_t now() { return g_clock != nullptr ? g_clock() : ::time(nullptr); }

int g_spare = -1;
bool g_spareUsed = false;

}  // namespace

// Closing the spare frees one descriptor for accept4, and closing the accepted peer frees it again
// for the reopened spare. If reopening fails, g_spare is -1 and the next call tries again.
void refuseWithSpare(int listener) {
    if (g_spare < 0) g_spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (!g_spareUsed) {
        g_spareUsed = true;
        std::cout << "out of descriptors: connections are refused until some close" << std::endl;
    }
    if (g_spare < 0) return;
    ::close(g_spare);
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) ::close(fd);
    g_spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void reserveSpareDescriptor() {
    if (g_spare < 0) g_spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

BlocksSocket::BlocksSocket(int fd, const PeerCredentials& peer) : WriteSocket(fd), peer(peer) {
    g_connections.insert(this);
    reserveSpareDescriptor();
}

// Gives back this connection's share, which would otherwise count against the others for good.
BlocksSocket::~BlocksSocket() {
    g_buffered -= m_Counted;
    g_connections.erase(this);
}

size_t BlocksSocket::bufferedBytes() { return g_buffered; }

void BlocksSocket::setClockForTests(time_t (*clock)()) { g_clock = clock; }

void BlocksSocket::account() {
    if (m_InputStart == m_Input.size()) {
        m_Input.clear();
        m_InputStart = 0;
    }
    const size_t held = closing ? 0 : m_Input.size() - m_InputStart;
    // Replaces the old share with the new one: a total of 500 with a share going from 200 to 50
    // becomes 350.
    g_buffered = g_buffered - m_Counted + held;
    m_Counted = held;
    // A header already taken leaves m_Expected set, so a frame can be in progress with no bytes
    // held. The start time is renewed only when a frame was completed since the last call or none
    // was in progress; bytes trickling in do not extend the timeout.
    if (held == 0 && m_Expected == 0) m_FrameBegan = 0;
    else if (m_FrameBegan == 0 || m_FramesTaken) m_FrameBegan = now();
    m_FramesTaken = false;
}

// Each pass marks the largest holder as closing, so account() counts it as 0 and the total falls
// by its share until the bound is met.
void BlocksSocket::enforceBufferBound() {
    while (g_buffered > MiddlewareSettings::MaxBufferedBytes) {
        BlocksSocket* largest = nullptr;
        for (BlocksSocket* connection : g_connections)
            if (largest == nullptr || connection->m_Counted > largest->m_Counted) largest = connection;
        if (largest == nullptr || largest->m_Counted == 0) return;
        largest->refuse("unfinished frames of all connections above " +
                        std::to_string(MiddlewareSettings::MaxBufferedBytes) + " bytes");
        largest->m_Input.clear();
        largest->m_InputStart = 0;
        largest->account();
    }
}

int BlocksSocket::events() {
    if (closing) return -1;
    if (m_FrameBegan != 0 && now() - m_FrameBegan >= static_cast<time_t>(MiddlewareSettings::FrameTimeout)) {
        refuse("frame not complete within " + std::to_string(MiddlewareSettings::FrameTimeout) + " seconds");
        // With closing set this releases the connection's share at once, without waiting for the
        // destructor.
        account();
        return -1;
    }
    // Queued messages are fetched only once earlier output has drained, so a slow client's backlog
    // stays with the dispatcher.
    if (role == CLIENT && pending.empty()) MyDispatcher::instance().popMessage(peer.uid, pending);
    if (pending.empty()) return POLLIN;
    // A peer that does not read its answers is not read either.
    if (pending.size() > MAX_PENDING_OUTPUT) return POLLOUT;
    return POLLIN | POLLOUT;
}

void BlocksSocket::onRead() {
    readOnce();
}

void BlocksSocket::readToTheEnd() {
    while (readOnce()) {
    }
    closing = true;
}

// Returns false for a read that would block as well as for the end of the stream, but only the end
// or a real error sets closing.
bool BlocksSocket::readOnce() {
    if (closing) return false;
    const ssize_t n = ::read(descriptor, m_ReadBuffer, sizeof(m_ReadBuffer));
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
    if (n <= 0) {
        closing = true;
        return false;
    }
    const size_t got = static_cast<size_t>(n);
    if (m_InputStart == m_Input.size()) {
        // Nothing held: the frames are read where they arrived, and only an
        // unfinished rest is kept.
        m_Input.clear();
        m_InputStart = 0;
        const size_t used = takeFrames(m_ReadBuffer, got);
        if (!closing) m_Input.append(m_ReadBuffer + used, got - used);
    } else {
        // Drops the bytes already handled before appending, so the buffer holds just the
        // unfinished frame and the new data.
        if (m_InputStart > 0) {
            m_Input.erase(0, m_InputStart);
            m_InputStart = 0;
        }
        m_Input.append(m_ReadBuffer, got);
        m_InputStart = takeFrames(m_Input.data(), m_Input.size());
    }
    // The total must be current before the bound is checked. The check may refuse this very
    // connection, hence the result taken from closing afterwards.
    account();
    enforceBufferBound();
    return !closing;
}

void BlocksSocket::afterRead() {
    // The answers go out now rather than after the next wait; what the peer
    // does not take stays pending for the loop.
    if (!closing && !pending.empty()) onWrite();
}

// m_Expected carries the state between calls: 0 means a header comes next, otherwise it is the
// body length awaited. If a header announces 5 bytes and 3 have arrived, the header counts as used
// and the 3 stay with the caller until the other 2 come. Handling a message may set closing, which
// leaves later frames unhandled.
size_t BlocksSocket::takeFrames(const char* data, size_t size) {
    size_t start = 0;
    while (!closing) {
        const size_t buffered = size - start;
        if (m_Expected == 0) {
            if (buffered < ipc::kFrameHeaderLength) break;
            switch (ipc::readFrameHeader(data + start, MAX_FRAME, m_Expected)) {
                case ipc::HEADER_NOT_A_NUMBER:
                    refuse("frame header is not a length");
                    return start;
                case ipc::HEADER_BAD_SIZE:
                    refuse("frame length is 0 or above " + std::to_string(MAX_FRAME) + " bytes");
                    return start;
                case ipc::HEADER_OK:
                    break;
            }
            start += ipc::kFrameHeaderLength;
            continue;
        }
        if (buffered < m_Expected) break;
        // The text is read in place: nothing touches these bytes until the
        // message is handled.
        const char* text = data + start;
        const size_t length = m_Expected;
        // Position and state move past the frame before it is handled, so the parser's failure
        // path returns a correct count.
        start += m_Expected;
        m_Expected = 0;
        m_FramesTaken = true;
        Response message;
        try {
            message.fromXml(text, length);
        } catch (const std::exception& error) {
            refuse(error.what());
            return start;
        }
        onMessage(message);
    }
    return start;
}

void BlocksSocket::refuse(const std::string& reason) {
    closing = true;
    // The parser's text may quote the peer's bytes: only printable ASCII reaches the log.
    std::string shown = reason;
    // Where char is signed, bytes above 0x7f are negative and the first comparison catches them;
    // where it is unsigned, the second does.
    for (char& c : shown)
        if (c < 0x20 || c > 0x7e) c = '?';
    std::cout << "closing connection of pid " << peer.pid << " uid " << peer.uid << ": " << shown
              << std::endl;
}

void BlocksSocket::onMessage(Response& message) {
    if (closing) return;
    // The kernel's credentials replace whatever the parsed message holds in these fields.
    message.pid = peer.pid;
    message.uid = peer.uid;
    message.gid = peer.gid;
    MyDispatcher& dispatcher = MyDispatcher::instance();
    if (role == UNCLASSIFIED_ROOT) {
        if (message.name == "monitor_connect") {
            dispatcher.onMonitorConnect(this, peer.pid);
            role = MONITOR;
            return;
        }
        // Must precede the prefix test below, which would match this name too and close without
        // reloading.
        if (message.name == "basefresh_stop") {
            dispatcher.loadBasesInfo();
            closing = true;
            try {
                dispatcher.startSignaturesReader();
            } catch (const std::runtime_error&) {
                // The counts stay as they were; the connection ends all the same.
            }
            return;
        }
        if (startsWith(message.name, "basefresh_")) {
            closing = true;
            return;
        }
        // On success control falls through to the dispatch at the end, so the message that settled
        // the role is also handled.
        if (dispatcher.registerClient(peer.uid, this)) {
            role = CLIENT;
        } else {
            // Reached when registration is refused, so root can stop the daemon even then. closing
            // is not set: sendStopRequest takes the hang-up as the sign that the daemon has
            // closed.
            if (message.name == "root-stop-middleware" && peer.uid == 0) {
                Manager::instance().stop();
            } else {
                closing = true;
            }
            return;
        }
    }
    if ((role == SCANNER || role == UPDATER) && message.isRequest()) {
        // These peers only send events; the update program connects as root
        // before it drops its rights.
        Response answer(Response::KIND_ANSWER, message.name, "requests are not accepted on this connection");
        std::string frame;
        answer.toFrame(frame);
        send(frame);
        return;
    }
    dispatcher.dispatch(message, *this);
}

// Runs while the base part is still intact, so the dispatcher gets a usable pointer and peer. An
// exception leaving a destructor would terminate the program.
DispatcheredSocket::~DispatcheredSocket() {
    try {
        MyDispatcher::instance().onConnectionClosed(this, peer);
    } catch (...) {
    }
}

void BlockSocketCreator::create(int fd) {
    PeerCredentials peer;
    try {
        ucred credentials{};
        socklen_t length = sizeof(credentials);
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
            length != sizeof(credentials))
            throw std::runtime_error("can't retrieve info about connected peer");
        setNonBlockMode(fd, true);
        peer.pid = credentials.pid;
        peer.uid = credentials.uid;
        peer.gid = credentials.gid;
    } catch (...) {
        ::close(fd);
        return;
    }
    // From here the connection owns the descriptor: dropping it closes it.
    std::unique_ptr<DispatcheredSocket> connection(new DispatcheredSocket(fd, peer));
    try {
        MyDispatcher& dispatcher = MyDispatcher::instance();
        // The order matters: scanner and updater are recognised by pid before the uid is looked
        // at, or those running as root would become UNCLASSIFIED_ROOT. 0 means a scanner, -1 means
        // not one, and other values drop the connection.
        const int scanner = dispatcher.acceptScanner(peer.pid, connection.get());
        if (scanner == 0) {
            connection->role = BlocksSocket::SCANNER;
        } else if (scanner != -1) {
            return;  // the task was stopped before its scanner connected
        } else if (dispatcher.acceptUpdater(peer.pid, connection.get())) {
            connection->role = BlocksSocket::UPDATER;
        } else if (peer.uid == 0) {
            connection->role = BlocksSocket::UNCLASSIFIED_ROOT;
        } else if (dispatcher.registerClient(peer.uid, connection.get())) {
            connection->role = BlocksSocket::CLIENT;
        } else {
            return;  // the user's one control connection is open already
        }
        // Ownership is released only after addSocket returns; if it throws, the unique_ptr still
        // destroys the connection and closes the descriptor.
        Manager::instance().addSocket(connection.get());
        connection.release();
    } catch (...) {
    }
}
