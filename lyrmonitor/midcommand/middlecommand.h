// The monitor's client of the middleware: carries the monitor's events over
// the middleware's local socket and never reads an answer. Inside the poll
// loop, send() queues frames while no connection exists, connects in the
// background and writes without blocking the loop; sendSync() is the
// entry point's blocking one-shot form for its error path. Every connection
// begins with a "monitor_connect" frame.
#ifndef LYRMONITOR_MIDCOMMAND_MIDDLECOMMAND_H
#define LYRMONITOR_MIDCOMMAND_MIDDLECOMMAND_H

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include "config/monitorconfig.h"
#include "ipc/response.h"
#include "log/lyrlog.h"
#include "net/async_fd.h"
#include "net/connector.h"
#include "net/local_socket.h"
#include "net/membuff.h"
#include "smartptr"

namespace MiddleCommandLimits {
// Queued frames beyond this many bytes are dropped before the next one.
const int QUEUE_BYTES = 5242880;
// Seconds a connection (or a connect) may make no progress before it is
// dropped; tests shorten it.
inline int& writeTimeoutSeconds() {
    static int seconds = 10;
    return seconds;
}
}  // namespace MiddleCommandLimits

class MiddleCommand : public boost::enable_shared_from_this<MiddleCommand> {
public:
    typedef Net::AsyncFd<Net::LocalSocket, 2, 0, false> Connection;
    typedef Net::Connector<Net::LocalSocket, MiddleCommand> Connector;
    class AsyncProto;

    // poller: the monitor's loop; empty for a client used only for sendSync.
    MiddleCommand(const Net::PollerWeak& poller, const SmartPtr<MonitorConfig>& config, const SmartPtr<LyrLog>& log);
    // Closes the connection, if any.
    ~MiddleCommand();
    MiddleCommand(const MiddleCommand&) = delete;
    MiddleCommand& operator=(const MiddleCommand&) = delete;

    // Queues or writes the message; failures are logged.
    void send(const Response& message);
    // Connects, writes "monitor_connect" and the message in one write, and
    // closes; failures are logged. Blocks the caller.
    void sendSync(const Response& message);

    // The connector's outcomes.
    void onConnected(const Net::LocalSocketPtr& socket);
    void onConnectFailed();

    // Drops the connection and what it still held; the next send connects again.
    void dropConnection();

    bool isConnecting() const { return m_Connector && !m_Connection; }
    bool isConnected() const { return bool(m_Connection); }
    // Unread bytes waiting for a connection.
    int queuedBytes() const { return m_Queue ? m_Queue->size() : 0; }

private:
    typedef Net::AsyncFdHandler<Connection, AsyncProto> Handler;

    // The middleware address of the configuration, read at each use.
    std::string address() const;
    // Fills the socket address; false (errno ENAMETOOLONG) when the address
    // does not fit with its terminator.
    static bool makeAddress(const std::string& path, sockaddr_un* out);
    void cannotConnect(const std::string& errorText);
    void queueFrame(const std::string& frame);
    void scheduleConnect();
    static std::string connectFrame();

    Net::PollerWeak m_Poller;
    SmartPtr<MonitorConfig> m_Config;
    SmartPtr<LyrLog> m_Log;
    boost::shared_ptr<Connector> m_Connector;
    Net::LocalSocketPtr m_Connecting;  // the socket of the connect under way
    boost::shared_ptr<Connection> m_Connection;
    boost::shared_ptr<Handler> m_Handler;
    Net::MemBuffPtr m_Queue;
};

// The connection's protocol: reports written buffers to the trace and
// failures to its client; nothing is ever read.
class MiddleCommand::AsyncProto : public Net::AsyncFdProto<MiddleCommand::Connection> {
public:
    AsyncProto(const SmartPtr<MonitorConfig>& config, const SmartPtr<LyrLog>& log, MiddleCommand* owner)
        : m_Config(config), m_Log(log), m_Owner(owner) {}

    void onRead(const DWeak&, const Net::MemBuffPtr&) override {}
    void onWritten(const DWeak& fd, const Net::MemBuffPtr& buffer) override;
    void onWriteError(const DWeak& fd) override;
    void onReadError(const DWeak& fd) override;
    void onEof(const DWeak& fd) override;
    void onReadTimeout(const DWeak& fd) override;
    void onWriteTimeout(const DWeak& fd) override;
    bool isBusy(const DWeak& fd) override;
    void onShutdown(const DWeak&) override {}

    // The client is gone: later events only go to the log.
    void detach() { m_Owner = nullptr; }

private:
    void fail(const std::string& text);

    SmartPtr<MonitorConfig> m_Config;
    SmartPtr<LyrLog> m_Log;
    MiddleCommand* m_Owner;
};

#endif
