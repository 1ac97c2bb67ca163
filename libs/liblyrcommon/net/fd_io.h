// Buffered descriptor: reads into and writes from MemBuff, continues a write
// in the background, and keeps the text and errno of its last failure.
#ifndef LYR_NET_FD_IO_H
#define LYR_NET_FD_IO_H

#include <string>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include "net/error.h"
#include "net/fd.h"
#include "net/membuff.h"

namespace Net {

class Fd_IO : public Fd, public boost::enable_shared_from_this<Fd_IO> {
public:
    Fd_IO();
    // When fd is not -1 the blocking mode is applied at once; a failure
    // there is only recorded.
    Fd_IO(const HandlerPtr& handler, int readTimeout, int writeTimeout, int fd, bool blocking);
    ~Fd_IO() override;

    Fd_IO(const Fd_IO&) = delete;
    Fd_IO& operator=(const Fd_IO&) = delete;

    HandlerPtr handler() override;
    void setHandler(const HandlerPtr& handler) override;
    int getReadTimeout() override;
    int getWriteTimeout() override;
    int fd() override;

    // At most one system call; count is set to its result.
    virtual int read(void* buffer, int size, int* count);
    // Reads at most n bytes straight behind the buffer's end.
    virtual int readBuffer(const MemBuffPtr& buffer, int n);
    // Writes the buffer's unread bytes; the buffer is not consumed.
    virtual int writeBuffer(const MemBuffPtr& buffer, int* count);
    virtual int write(const void* data, int length, int* count);
    // Writes what goes out now and keeps the rest pending for flushWrite.
    virtual int AsyncWrite(const MemBuffPtr& buffer, bool* done);
    virtual int setBlocking(bool blocking);
    virtual int setCloseOnExec(bool on);
    virtual int close();
    virtual const char* errorText();
    virtual int errorCode();
    virtual bool isWriting();

    // Continues a background write: false when it failed (and was dropped).
    bool flushWrite();
    void dropPendingWrite();

    bool isBlocking() const { return m_Blocking; }
    // Bytes of the pending buffer already written.
    int pendingWritten() const { return m_Written; }

    // The only places that move bytes; subclasses replace them.
    virtual int sysRead(void* buffer, int size);
    virtual int sysWrite(const void* data, int length);
    virtual void saveErrno();
    virtual void clearErrno();

protected:
    // Helpers of the socket classes (socket_ops.cpp).
    // socket(domain, type, 0) as this object's descriptor.
    int createSocket(int domain, int type);
    // Sets up a listening socket on the address; addressText names it in errors.
    int listenOn(int domain, const void* address, unsigned length, int backlog, const std::string& addressText);
    // Accepts one connection into target; addressLength sizes the peer address area.
    int acceptInto(Fd_IO& target, unsigned addressLength);
    // Blocking connect; a null address is passed as none.
    int connectTo(int domain, const void* address, unsigned length);
    // Waits on the one descriptor: 2 readable, 4 writable, 6 both.
    int waitFor(short mask, int timeoutMs);

    // Error text = prefix followed by the system's text for errno, which is
    // also saved as the error number.
    void recordSystemError(const std::string& prefix);
    void setDescriptor(int fd) { m_Fd = fd; }
    int writeResult(int n, int* count);

private:
    std::string m_ErrorText;
    int m_SavedErrno;
    bool m_Blocking;
    HandlerPtr m_Handler;
    int m_Fd;
    int m_ReadTimeout;
    int m_WriteTimeout;
    bool m_Writing;
    int m_Written;
    MemBuffPtr m_Pending;
};

typedef boost::shared_ptr<Fd_IO> Fd_IOPtr;

// Drives an Fd_IO: continues background writes when the descriptor is
// writable and passes every other event to the protocol callbacks.
class IOHandler : public IHandler {
public:
    explicit IOHandler(const PollerWeak& poller) : poller(poller) {}

    bool isBusy(const FdWeak& fd) override;
    void shutdown(const FdWeak& fd) override;
    void poll_in(const FdWeak& fd) override;
    void pollOut(const FdWeak& fd) override;
    void readTimeout(const FdWeak& fd) override;
    void writeTimeout(const FdWeak& fd) override;

    virtual void onWriteDone(const Fd_IOPtr& fd, bool ok) = 0;
    virtual void onReadable(const Fd_IOPtr& fd) = 0;
    virtual void onWritable(const Fd_IOPtr& fd) = 0;
    virtual void onReadTimeout(const Fd_IOPtr& fd) = 0;
    virtual void onWriteTimeout(const Fd_IOPtr& fd) = 0;
    virtual bool isIoBusy(const Fd_IOPtr& fd) = 0;
    virtual void onShutdown(const Fd_IOPtr& fd) = 0;

    PollerWeak poller;

private:
    static Fd_IOPtr descriptor(const FdWeak& fd);
};

}  // namespace Net

#endif
