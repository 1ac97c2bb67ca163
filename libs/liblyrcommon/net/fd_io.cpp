/*
 * Wraps a system descriptor in calls that keep the error text and errno, and tracks at most one
 * partly sent buffer. AsyncWrite() sends what the descriptor accepts and holds on to the buffer if
 * some is left, and flushWrite() sends more of it each time the descriptor is writable. IOHandler
 * turns the poll loop's events into calls that receive an Fd_IO, and its pollOut() works off a
 * pending buffer before it offers the descriptor for new output.
 */
#include "net/fd_io.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Net {

Fd_IO::Fd_IO()
    : m_SavedErrno(0), m_Blocking(false), m_Fd(-1), m_ReadTimeout(-1), m_WriteTimeout(-1),
      m_Writing(false), m_Written(0) {}

Fd_IO::Fd_IO(const HandlerPtr& handler, int readTimeout, int writeTimeout, int fd, bool blocking)
    : m_SavedErrno(0), m_Blocking(blocking), m_Handler(handler), m_Fd(fd), m_ReadTimeout(readTimeout),
      m_WriteTimeout(writeTimeout), m_Writing(false), m_Written(0) {
    if (fd != -1) setBlocking(blocking);
}

Fd_IO::~Fd_IO() {
    trace("~Fd_IO()");
    // Not virtual dispatch here: only this class's close applies.
    Fd_IO::close();
}

HandlerPtr Fd_IO::handler() { return m_Handler; }
void Fd_IO::setHandler(const HandlerPtr& handler) { m_Handler = handler; }
int Fd_IO::getReadTimeout() { return m_ReadTimeout; }
int Fd_IO::getWriteTimeout() { return m_WriteTimeout; }
int Fd_IO::fd() { return m_Fd; }

void Fd_IO::recordSystemError(const std::string& prefix) {
    // errno is copied first because building the text may change it, then put back so that
    // saveErrno() stores the value of the failed call.
    int e = errno;
    m_ErrorText = prefix + strerror(e);
    errno = e;
    saveErrno();
}

int Fd_IO::read(void* buffer, int size, int* count) {
    clearErrno();
    int n = sysRead(buffer, size);
    *count = n;
    if (n < 0) {
        recordSystemError("read(): ");
        return m_SavedErrno == EAGAIN ? IO_AGAIN : IO_ERROR;
    }
    // A request for zero bytes also returns 0 and would be reported as the end of the data, so
    // size has to be positive.
    if (n == 0) {
        m_ErrorText = "Data EOF";
        return IO_EOF;
    }
    return IO_OK;
}

int Fd_IO::readBuffer(const MemBuffPtr& buffer, int n) {
    buffer->reserve(buffer->size() + n);
    int count = 0;
    int result = read(buffer->storage() + buffer->end(), n, &count);
    // The end moves only by what arrived: 100 bytes received of 4096 asked for add 100, and a
    // failed read adds nothing.
    if (result == IO_OK) buffer->advanceEnd(count);
    return result;
}

int Fd_IO::writeResult(int n, int* count) {
    if (count) *count = n;
    // A short write is IO_OK as well; the caller has to compare count with the length it passed.
    if (n >= 0) return IO_OK;
    recordSystemError("write(): ");
    return m_SavedErrno == EAGAIN ? IO_AGAIN : IO_ERROR;
}

int Fd_IO::write(const void* data, int length, int* count) {
    // New data sent now would land in the middle of the pending buffer.
    if (m_Writing) throw Error("Write operation in progress", 0);
    return writeResult(sysWrite(data, length), count);
}

int Fd_IO::writeBuffer(const MemBuffPtr& buffer, int* count) {
    return write(buffer->data(), buffer->size(), count);
}

// IO_OK with done false means that part of the buffer is still pending. If 300 of 1000 bytes go
// out, m_Written becomes 300 and the caller must wait for a writable event and call flushWrite().
// On any other result the buffer is not kept.
int Fd_IO::AsyncWrite(const MemBuffPtr& buffer, bool* done) {
    *done = false;
    if (m_Writing) throw Error("Write operation in progress", 0);
    int n = sysWrite(buffer->data(), buffer->size());
    trace("%s buff length=%d written=%d", "AsyncWrite", buffer->size(), n);
    if (n < 0) return writeResult(n, nullptr);
    if (n == buffer->size()) {
        *done = true;
        return IO_OK;
    }
    trace("%s buff writte progress", "AsyncWrite");
    m_Written = n;
    m_Writing = true;
    m_Pending = buffer;
    return IO_OK;
}

// True means only that nothing failed; isWriting() then tells whether bytes are left. False also
// comes back when no write was pending.
bool Fd_IO::flushWrite() {
    if (!m_Writing) return false;
    int total = m_Pending->size();
    // With 300 of 1000 bytes already sent, this offers the 700 that start at offset 300.
    int n = sysWrite(m_Pending->data() + m_Written, total - m_Written);
    if (n < 0) {
        // Would block: the write stays pending with nothing lost; the caller
        // waits for the next writable event.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        dropPendingWrite();
        recordSystemError("write():");
        return false;
    }
    if (m_Written + n >= total)
        dropPendingWrite();
    else
        m_Written += n;
    return true;
}

void Fd_IO::dropPendingWrite() {
    m_Writing = false;
    m_Written = 0;
    m_Pending.reset();
}

int Fd_IO::setBlocking(bool blocking) {
    clearErrno();
    if (m_Fd < 0) {
        m_Blocking = blocking;
        return IO_OK;
    }
    int flags = fcntl(m_Fd, F_GETFL);
    if (flags >= 0) {
        // Changes this one bit of the flags just read, so the descriptor's other status flags
        // survive.
        flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
        if (fcntl(m_Fd, F_SETFL, flags) == 0) {
            m_Blocking = blocking;
            return IO_OK;
        }
    }
    recordSystemError("fcntl(): ");
    return IO_ERROR;
}

int Fd_IO::setCloseOnExec(bool on) {
    clearErrno();
    // There is no shortcut for a closed descriptor as in setBlocking(): fcntl() on -1 fails, and
    // the result is IO_ERROR.
    int flags = fcntl(m_Fd, F_GETFD);
    if (flags >= 0) {
        flags = on ? (flags | FD_CLOEXEC) : (flags & ~FD_CLOEXEC);
        if (fcntl(m_Fd, F_SETFD, flags) == 0) return IO_OK;
    }
    recordSystemError("fcntl():");
    return IO_ERROR;
}

int Fd_IO::close() {
    // Bytes not yet sent are discarded, not flushed.
    dropPendingWrite();
    if (m_Fd >= 0) {
        ::close(m_Fd);
        // A repeated close must not reach the system, which may have given the same number to
        // another descriptor by then.
        m_Fd = -1;
    }
    return IO_OK;
}

const char* Fd_IO::errorText() { return m_ErrorText.c_str(); }
int Fd_IO::errorCode() { return m_SavedErrno; }
bool Fd_IO::isWriting() { return m_Writing; }

int Fd_IO::sysRead(void* buffer, int size) { return int(::read(m_Fd, buffer, size_t(size))); }

int Fd_IO::sysWrite(const void* data, int length) {
    // A socket whose peer has gone must fail the write with EPIPE instead of
    // killing the process with SIGPIPE; other descriptors take write(2).
    int n = int(::send(m_Fd, data, size_t(length), MSG_NOSIGNAL));
    // On a pipe or a file send() fails before it transfers anything, so the data goes out once.
    if (n < 0 && errno == ENOTSOCK) n = int(::write(m_Fd, data, size_t(length)));
    return n;
}

void Fd_IO::saveErrno() { m_SavedErrno = errno; }
void Fd_IO::clearErrno() { m_SavedErrno = 0; }

// The shared pointer returned keeps the descriptor alive while the handler method runs, even if
// that method drops the last other owner.
Fd_IOPtr IOHandler::descriptor(const FdWeak& fd) {
    FdPtr d(fd);  // throws boost::bad_weak_ptr when the descriptor is gone
    Fd_IO* io = dynamic_cast<Fd_IO*>(d.get());
    if (io == nullptr) throw Error("IOHandler: descriptor is not an Fd_IO", 0);
    return io->shared_from_this();
}

bool IOHandler::isBusy(const FdWeak& fd) { return isIoBusy(descriptor(fd)); }
void IOHandler::shutdown(const FdWeak& fd) { onShutdown(descriptor(fd)); }
void IOHandler::poll_in(const FdWeak& fd) { onReadable(descriptor(fd)); }
void IOHandler::readTimeout(const FdWeak& fd) { onReadTimeout(descriptor(fd)); }
void IOHandler::writeTimeout(const FdWeak& fd) { onWriteTimeout(descriptor(fd)); }

void IOHandler::pollOut(const FdWeak& fd) {
    Fd_IOPtr d = descriptor(fd);
    if (!d->isWriting()) {
        onWritable(d);
        return;
    }
    if (!d->flushWrite()) {
        onWriteDone(d, false);
        return;
    }
    // flushWrite() also succeeds when it sent only a part or would have blocked, so the loop is
    // asked for another writable event and onWriteDone() waits until the buffer is out.
    if (d->isWriting()) {
        boost::shared_ptr<IPoller> p(poller);
        p->add(fd, POLL_WRITE);
        return;
    }
    onWriteDone(d, true);
}

}  // namespace Net
