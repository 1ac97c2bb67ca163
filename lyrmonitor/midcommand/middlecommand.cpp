/*
 * Turns messages into frames and carries them to the middleware's local socket. send() writes
 * through m_Handler when a connection exists; otherwise it adds the frame to m_Queue and starts a
 * connect unless one is under way. onConnected() sends the connect frame and then the queue, while
 * onConnectFailed() leaves the queue for the next send() to retry. Failures of a live connection
 * arrive in AsyncProto, whose fail() has the client drop it. sendSync() stays apart from this
 * state and uses a socket of its own.
 */
#include "midcommand/middlecommand.h"

#include <errno.h>
#include <string.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

namespace {

const char* const kConnectEvent = "monitor_connect";

std::string tooLongText() { return std::string("connect(): ") + strerror(ENAMETOOLONG); }

std::string socketText(const boost::weak_ptr<MiddleCommand::Connection>& fd, const char* fallback) {
    // The lock keeps the connection alive while its error text is copied; a connection already
    // gone, or one without a text, yields the fallback.
    boost::shared_ptr<MiddleCommand::Connection> locked = fd.lock();
    if (locked && locked->socket() && *locked->socket()->errorText() != '\0') return locked->socket()->errorText();
    return fallback;
}

}  // namespace

MiddleCommand::MiddleCommand(const Net::PollerWeak& poller, const SmartPtr<MonitorConfig>& config,
                             const SmartPtr<LyrLog>& log)
    : m_Poller(poller), m_Config(config), m_Log(log) {}

// The protocol holds a plain pointer to this client, so it must be detached before the client goes
// away.
MiddleCommand::~MiddleCommand() { dropConnection(); }

std::string MiddleCommand::address() const { return m_Config->middlewareaddress; }

std::string MiddleCommand::connectFrame() {
    std::string frame;
    Response(Response::KIND_EVENT, kConnectEvent).toFrame(frame);
    return frame;
}

bool MiddleCommand::makeAddress(const std::string& path, sockaddr_un* out) {
    // A path that fills the field leaves no room for its terminator: the
    // socket would be looked up under a different name by other programs.
    if (path.size() >= sizeof out->sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    return Net::makeLocalAddress(path.c_str(), out);
}

void MiddleCommand::cannotConnect(const std::string& errorText) {
    m_Log->write(true, 1, "Cannot connect to: %s :%s", address().c_str(), errorText.c_str());
}

void MiddleCommand::send(const Response& message) {
    std::string frame;
    message.toFrame(frame);
    LyrLog& log = *m_Log;
    // Checked before the queue, so messages do not pile up when there is no address to send them
    // to.
    if (address().empty()) {
        log.write(true, 11, "PROCESS pid = %d no middleware configured, cannot connect", int(getpid()));
        return;
    }
    // onConnected() sets m_Connection and m_Handler together, so the handler is there whenever the
    // connection is.
    if (m_Connection) {
        log.write(true, 11, "PROCESS pid = %d Send the following command: %s", int(getpid()), frame.c_str());
        m_Handler->queueWrite(Net::MemBuffPtr(new Net::MemBuff(frame)));
        return;
    }
    // The frame must be queued before connecting, since the connect may finish inside
    // scheduleConnect() and onConnected() then sends what the queue holds.
    queueFrame(frame);
    if (m_Connector) return;
    scheduleConnect();
}

void MiddleCommand::queueFrame(const std::string& frame) {
    if (!m_Queue) {
        m_Queue.reset(new Net::MemBuff(frame));
        return;
    }
    // The size is tested before the append, so the queue may pass the limit by one frame. At
    // exactly 5242880 bytes the next frame is still added; at 5242881 the queue is emptied first.
    // The first frame, stored above, is not tested.
    if (m_Queue->size() > MiddleCommandLimits::QUEUE_BYTES) {
        m_Log->write(true, 9, "PROCESS pid = %d Truncate the middleware command buffer", int(getpid()));
        m_Queue->clear();
    }
    m_Log->write(true, 11, "PROCESS pid = %d Add command into the queue: %s", int(getpid()), frame.c_str());
    m_Queue->append(frame);
}

void MiddleCommand::scheduleConnect() {
    const std::string path = address();
    m_Log->write(true, 10, "PROCESS pid = %d Schedule connect to %s", int(getpid()), path.c_str());
    sockaddr_un socketAddress;
    // No connector exists yet at this point, so after this failure the frame stays queued and the
    // next send() tries again.
    if (!makeAddress(path, &socketAddress)) {
        cannotConnect(tooLongText());
        return;
    }
    // Kept as a member so that onConnectFailed() can read the error text from it.
    m_Connecting.reset(
        new Net::LocalSocket(Net::HandlerPtr(), -1, MiddleCommandLimits::writeTimeoutSeconds(), -1, false));
    m_Connector.reset(new Connector(m_Poller));
    // The connector may report at once, and a failure releases it.
    boost::shared_ptr<Connector> connector = m_Connector;
    // shared_from_this() needs a client owned by a shared_ptr, so a client on the stack can use
    // sendSync() but cannot connect through send().
    connector->connect(m_Connecting, reinterpret_cast<const sockaddr*>(&socketAddress), sizeof socketAddress,
                       shared_from_this());
}

void MiddleCommand::onConnectFailed() {
    const std::string text = m_Connecting ? m_Connecting->errorText() : "";
    // A failure without an error text from the socket is logged as a time-out. The queue is not
    // touched, so its frames wait for the next attempt.
    cannotConnect(text.empty() ? std::string(strerror(ETIMEDOUT)) : text);
    m_Connector.reset();
    m_Connecting.reset();
}

void MiddleCommand::onConnected(const Net::LocalSocketPtr& connected) {
    m_Log->write(true, 9, "PROCESS pid = %d Connection to %s done", int(getpid()), address().c_str());
    // The argument may refer to the member being reset.
    const Net::LocalSocketPtr socket = connected;
    m_Connecting.reset();
    boost::shared_ptr<AsyncProto> protocol(new AsyncProto(m_Config, m_Log, this));
    m_Connection = Net::makeAsyncFd<Connection, AsyncProto>(socket, protocol, m_Poller, &m_Handler);
    // Goes in ahead of the queue, because the connect frame must be the first on the wire.
    m_Handler->queueWrite(Net::MemBuffPtr(new Net::MemBuff(connectFrame())));
    if (m_Queue) {
        // The queued frames go out as one buffer; the reset makes later frames start a new one.
        m_Handler->queueWrite(m_Queue);
        m_Queue.reset();
    }
}

void MiddleCommand::dropConnection() {
    if (m_Connection) {
        // Detached first, so that events from the removal or the close cannot call back into this
        // client.
        m_Handler->protocol()->detach();
        if (boost::shared_ptr<Net::IPoller> poller = m_Poller.lock()) poller->remove(m_Connection);
        m_Connection->socket()->close();
    }
    m_Connection.reset();
    m_Handler.reset();
    // onConnected() leaves the connector set, and send() starts no connect while it is. Without
    // this reset a dropped client would queue frames and not connect again.
    m_Connector.reset();
}

void MiddleCommand::sendSync(const Response& message) {
    std::string frame;
    message.toFrame(frame);
    const std::string path = address();
    LyrLog& log = *m_Log;
    if (path.empty()) {
        log.write(true, 11, "PROCESS pid = %d no middleware configured, cannot connect", int(getpid()));
        return;
    }
    const std::string buffer = connectFrame() + frame;
    Net::LocalSocket socket;
    log.write(true, 11, "PROCESS pid = %d Connect to %s", int(getpid()), path.c_str());
    // Filled only to check the length; the connect below takes the path itself.
    sockaddr_un unused;
    if (!makeAddress(path, &unused)) {
        cannotConnect(tooLongText());
        return;
    }
    if (socket.connect(path.c_str()) != Net::IO_OK) {
        cannotConnect(socket.errorText());
        return;
    }
    log.write(true, 11, "PROCESS pid = %d Send the following command: %s", int(getpid()), buffer.c_str());
    int count = 0;
    if (socket.write(buffer.data(), int(buffer.size()), &count) != Net::IO_OK)
        log.write(true, 1, "Cannot write to: %s :%s", path.c_str(), socket.errorText());
    socket.close();
}

void MiddleCommand::AsyncProto::onWritten(const DWeak&, const Net::MemBuffPtr& buffer) {
    LyrLog& log = *m_Log;
    // Skips building the copy when the trace would not be written.
    if (log.getLevel() < 11) return;
    // The trace line ends with a newline that never went on the wire.
    std::string bytes(buffer->data() != nullptr ? buffer->data() : "", size_t(buffer->size()));
    bytes += '\n';
    const std::string prefix =
        "PROCESS pid = " + std::to_string(getpid()) + " Command has been sent to middleware : ";
    log.writeRaw(11, prefix.c_str(), bytes.data(), int(bytes.size()));
}

void MiddleCommand::AsyncProto::fail(const std::string& text) {
    m_Log->write(true, 1, "Middleware error : %s", text.c_str());
    // The owner is null once the client has detached, and then the failure is only logged. The
    // call releases the client's hold on this connection, so nothing here may follow it.
    if (m_Owner != nullptr) m_Owner->dropConnection();
}

void MiddleCommand::AsyncProto::onWriteError(const DWeak& fd) { fail(socketText(fd, "write failed")); }

void MiddleCommand::AsyncProto::onEof(const DWeak& fd) { fail(socketText(fd, "Data EOF")); }

void MiddleCommand::AsyncProto::onWriteTimeout(const DWeak&) {
    fail(std::string("write(): ") + strerror(ETIMEDOUT));
}

// Read errors and read time-outs are logged without dropping the connection, since the client only
// writes.
void MiddleCommand::AsyncProto::onReadError(const DWeak& fd) {
    m_Log->write(true, 9, "PROCESS pid = %d Middleware read error: %s", int(getpid()),
                 socketText(fd, "").c_str());
}

void MiddleCommand::AsyncProto::onReadTimeout(const DWeak&) {
    m_Log->write(true, 9, "PROCESS pid = %d Middleware read timeout", int(getpid()));
}

bool MiddleCommand::AsyncProto::isBusy(const DWeak&) {
    // Counts frames still waiting in m_Queue for a connection, not buffers already handed to the
    // handler.
    const int busy = m_Owner != nullptr && m_Owner->queuedBytes() > 0 ? 1 : 0;
    m_Log->write(true, 10, "PROCESS pid = %d MiddleCommand busy=%d", int(getpid()), busy);
    return busy != 0;
}
