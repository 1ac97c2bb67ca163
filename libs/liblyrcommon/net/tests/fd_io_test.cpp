/*
 * Exercises Net::Fd_IO over real socket pairs, then the callbacks that Net::IOHandler makes from
 * poll events. The central path is the background write: startPartialWrite leaves one pending
 * because the other end reads nothing, and flushWrite or pollOut then carries it on, to completion
 * or to failure. RecordingHandler keeps the callbacks, so a test can tell a finished write from
 * mere writability. One test runs both ends through Net::Manager, and the last covers Net::NullFd,
 * which carries a number without closing it.
 */
#include "net/fd_io.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include <string>
#include <vector>

#include "net/manager.h"
#include "net/nullfd.h"
#include "net_test_support.h"

namespace {

using nettest::SocketPair;

// Records the protocol callbacks; a reader collects everything it reads and
// asks for more.
class RecordingHandler : public Net::IOHandler {
public:
    explicit RecordingHandler(const Net::PollerWeak& poller, bool reader = false)
        : Net::IOHandler(poller), m_Reader(reader) {}

    void onWriteDone(const Net::Fd_IOPtr&, bool ok) override { writeDone.push_back(ok); }
    void onReadable(const Net::Fd_IOPtr& fd) override {
        ++readable;
        if (!m_Reader) return;
        char buf[3000];  // a slow reader: little per wake-up
        int count = 0;
        int rc = fd->read(buf, sizeof buf, &count);
        // count is -1 after a read that would block, and size_t(-1) would be an enormous length,
        // so only IO_OK may append.
        if (rc == Net::IO_OK) received.append(buf, size_t(count));
        // A read registration is used up when it fires, so without this add the rest of the stream
        // would never arrive. End of file is the exception: a closed peer stays readable and would
        // wake the handler over and over.
        if (rc != Net::IO_EOF) poller.lock()->add(fd, Net::POLL_READ);
    }
    void onWritable(const Net::Fd_IOPtr&) override { ++writable; }
    void onReadTimeout(const Net::Fd_IOPtr&) override { ++readTimeouts; }
    void onWriteTimeout(const Net::Fd_IOPtr&) override { ++writeTimeouts; }
    bool isIoBusy(const Net::Fd_IOPtr&) override { return busy; }
    void onShutdown(const Net::Fd_IOPtr&) override { ++shutdowns; }

    std::vector<bool> writeDone;
    std::string received;
    int readable = 0, writable = 0, readTimeouts = 0, writeTimeouts = 0, shutdowns = 0;
    bool busy = false;

private:
    bool m_Reader;
};

size_t received(const boost::shared_ptr<RecordingHandler>& h) { return h->received.size(); }

// The final false asks for non-blocking mode; with a blocking descriptor, a read from an empty
// socket or an oversized write would hang the test.
Net::Fd_IOPtr makeFd(int fd, const Net::HandlerPtr& handler = Net::HandlerPtr()) {
    return boost::make_shared<Net::Fd_IO>(handler, -1, -1, fd, false);
}

TEST(FdIo, ReadAtPeerCloseIsEof) {
    SocketPair pair;
    auto fd = makeFd(pair.releaseA());
    pair.closeB();
    char buf[16];
    int count = 99;
    EXPECT_EQ(Net::IO_EOF, fd->read(buf, sizeof buf, &count));
    EXPECT_EQ(0, count);
    EXPECT_STREQ("Data EOF", fd->errorText());
    EXPECT_EQ(0, fd->errorCode());
}

TEST(FdIo, ReadWithNothingThereIsAgain) {
    SocketPair pair;
    auto fd = makeFd(pair.releaseA());
    char buf[16];
    int count = 0;
    EXPECT_EQ(Net::IO_AGAIN, fd->read(buf, sizeof buf, &count));
    // A read that would block stores -1 and not 0, which keeps it distinct from end of file.
    EXPECT_EQ(-1, count);
    EXPECT_EQ(EAGAIN, fd->errorCode());
    EXPECT_EQ(std::string("read(): ") + strerror(EAGAIN), fd->errorText());
}

TEST(FdIo, ReadBufferLandsBehindUnreadBytes) {
    SocketPair pair;
    auto fd = makeFd(pair.releaseA());
    auto buffer = boost::make_shared<Net::MemBuff>();
    buffer->append("0123456789");
    pair.writeB("abcdefghijklmnopqrst");
    // 512 is a limit, not an amount to wait for: the 20 bytes present go behind the 10 unread
    // ones, giving 30.
    EXPECT_EQ(Net::IO_OK, fd->readBuffer(buffer, 512));
    EXPECT_EQ(30, buffer->size());
    EXPECT_EQ("0123456789abcdefghijklmnopqrst", std::string(buffer->data(), 30));

    // A failed read leaves the end where it was.
    EXPECT_EQ(Net::IO_AGAIN, fd->readBuffer(buffer, 512));
    EXPECT_EQ(30, buffer->size());
}

TEST(FdIo, ErrorCodeSurvivesSuccessfulWriteButNotRead) {
    SocketPair pair;
    auto fd = makeFd(pair.releaseA());
    char buf[4];
    int count = 0;
    fd->read(buf, sizeof buf, &count);
    ASSERT_EQ(EAGAIN, fd->errorCode());
    EXPECT_EQ(Net::IO_OK, fd->write("ab", 2, &count));
    EXPECT_EQ(2, count);
    EXPECT_EQ(EAGAIN, fd->errorCode());
    pair.writeB("x");
    EXPECT_EQ(Net::IO_OK, fd->read(buf, sizeof buf, &count));
    EXPECT_EQ(0, fd->errorCode());
}

TEST(FdIo, AsyncWriteOfEmptyBufferIsDone) {
    SocketPair pair;
    auto fd = makeFd(pair.releaseA());
    bool done = false;
    EXPECT_EQ(Net::IO_OK, fd->AsyncWrite(boost::make_shared<Net::MemBuff>(), &done));
    EXPECT_TRUE(done);
    EXPECT_FALSE(fd->isWriting());
}

// Starts a background write that the unread peer cannot take at once.
Net::MemBuffPtr startPartialWrite(SocketPair& pair, const Net::Fd_IOPtr& fd, const std::string& bytes) {
    // The buffer has to shrink before the write starts, or the kernel might take more at once and
    // leave nothing pending.
    pair.shrinkSendBufferA();
    auto buffer = boost::make_shared<Net::MemBuff>(bytes);
    // Starts as true so that the false below proves AsyncWrite stored it.
    bool done = true;
    EXPECT_EQ(Net::IO_OK, fd->AsyncWrite(buffer, &done));
    EXPECT_FALSE(done);
    EXPECT_TRUE(fd->isWriting());
    return buffer;
}

TEST(FdIo, SecondWriteWhilePendingThrows) {
    SocketPair pair;
    auto fd = makeFd(pair.a());
    startPartialWrite(pair, fd, nettest::patternBytes(1 << 20));
    int written = fd->pendingWritten();
    bool done = false;
    int count = 0;
    try {
        fd->AsyncWrite(boost::make_shared<Net::MemBuff>(std::string("x")), &done);
        FAIL() << "no exception";
    } catch (const Net::Error& e) {
        EXPECT_STREQ("Write operation in progress", e.what());
        // The refusal does not come from a failed system call, hence no errno value.
        EXPECT_EQ(0, e.errorNumber());
    }
    EXPECT_THROW(fd->write("x", 1, &count), Net::Error);
    EXPECT_TRUE(fd->isWriting());
    EXPECT_EQ(written, fd->pendingWritten());
    pair.releaseA();
}

TEST(FdIo, FlushMeetingWouldBlockKeepsTheWritePendingAndLosesNothing) {
    SocketPair pair;
    const std::string bytes = nettest::patternBytes(300000);
    auto fd = makeFd(pair.releaseA());
    auto buffer = startPartialWrite(pair, fd, bytes);
    int written = fd->pendingWritten();

    // The peer reads nothing: the continued write would block.
    EXPECT_TRUE(fd->flushWrite());
    EXPECT_TRUE(fd->isWriting());
    EXPECT_EQ(written, fd->pendingWritten());

    std::string received;
    // Each round empties the peer first, which makes room for the next flush. The bound turns a
    // stalled write into a failed check instead of an endless loop.
    for (int i = 0; i < 100000 && fd->isWriting(); ++i) {
        received += pair.drainB();
        ASSERT_TRUE(fd->flushWrite());
    }
    EXPECT_FALSE(fd->isWriting());
    // The flush that ends the loop may have sent bytes after the last drain, so one more drain is
    // needed to collect them.
    received += pair.drainB();
    EXPECT_EQ(bytes, received);
}

TEST(FdIo, FlushToClosedPeerFailsAndDropsTheWrite) {
    SocketPair pair;
    auto fd = makeFd(pair.releaseA());
    startPartialWrite(pair, fd, nettest::patternBytes(1 << 20));
    pair.closeB();
    // A closed peer is final, unlike a full buffer: flushWrite returns false and the pending write
    // is given up, so isWriting() does not stay true.
    EXPECT_FALSE(fd->flushWrite());
    EXPECT_FALSE(fd->isWriting());
    EXPECT_EQ(EPIPE, fd->errorCode());
    EXPECT_EQ(std::string("write():") + strerror(EPIPE), fd->errorText());
}

TEST(FdIo, CloseDropsBackgroundWrite) {
    SocketPair pair;
    auto fd = makeFd(pair.releaseA());
    startPartialWrite(pair, fd, nettest::patternBytes(1 << 20));
    EXPECT_EQ(Net::IO_OK, fd->close());
    EXPECT_FALSE(fd->isWriting());
    EXPECT_EQ(-1, fd->fd());
}

TEST(FdIo, ModeChangesWithoutDescriptor) {
    Net::Fd_IO fd;
    // Without a descriptor the blocking mode is simply remembered, while close-on-exec has to
    // reach fcntl() and fails there with EBADF.
    EXPECT_EQ(Net::IO_OK, fd.setBlocking(true));
    EXPECT_TRUE(fd.isBlocking());
    EXPECT_EQ(Net::IO_ERROR, fd.setCloseOnExec(true));
    EXPECT_EQ(EBADF, fd.errorCode());
    EXPECT_EQ(std::string("fcntl():") + strerror(EBADF), fd.errorText());
}

TEST(FdIo, ConstructorAppliesBlockingMode) {
    SocketPair pair;
    auto nonBlocking = makeFd(pair.releaseA());
    EXPECT_TRUE(fcntl(nonBlocking->fd(), F_GETFL) & O_NONBLOCK);
    // The blocking flag belongs to the open socket, so it is shared between pair.b() and its
    // duplicate, whereas FD_CLOEXEC belongs to the new number alone.
    Net::Fd_IO blocking(Net::HandlerPtr(), -1, -1, dup(pair.b()), true);
    EXPECT_FALSE(fcntl(blocking.fd(), F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(Net::IO_OK, blocking.setCloseOnExec(true));
    EXPECT_TRUE(fcntl(blocking.fd(), F_GETFD) & FD_CLOEXEC);
}

TEST(FdIo, PartialWriteIsFinishedByThePollLoopIntact) {
    nettest::ScopedFakeClock clock;  // a poll that would wait for ever returns instead
    auto manager = boost::make_shared<Net::Manager>();
    SocketPair pair;
    pair.shrinkSendBufferA();
    auto writerHandler = boost::make_shared<RecordingHandler>(manager, false);
    auto readerHandler = boost::make_shared<RecordingHandler>(manager, true);
    auto writer = makeFd(pair.releaseA(), writerHandler);
    Net::Fd_IOPtr reader = makeFd(dup(pair.b()), readerHandler);
    // reader works on a duplicate, so the connection stays open when the pair lets go of its own
    // number.
    pair.closeB();

    const std::string bytes = nettest::patternBytes(2 << 20);
    auto buffer = boost::make_shared<Net::MemBuff>(bytes);
    bool done = true;
    ASSERT_EQ(Net::IO_OK, writer->AsyncWrite(buffer, &done));
    ASSERT_FALSE(done);
    // The test adds writer just once; further rounds of the write have to be arranged by the
    // library itself.
    manager->add(writer, Net::POLL_WRITE);
    manager->add(reader, Net::POLL_READ);

    // At up to 3000 bytes per wake-up, 2 << 20 = 2097152 bytes take at least 700 reads, far below
    // the bound of 200000 passes.
    for (int i = 0; i < 200000 && received(readerHandler) < bytes.size(); ++i) manager->run(true);
    ASSERT_EQ(1u, writerHandler->writeDone.size());
    EXPECT_TRUE(writerHandler->writeDone[0]);
    EXPECT_FALSE(writer->isWriting());
    // Writability during a pending write goes into continuing it, so onWritable stays silent and
    // onWriteDone comes once at the end.
    EXPECT_EQ(0, writerHandler->writable);
    EXPECT_TRUE(readerHandler->received == bytes);
}

TEST(IoHandler, PollOutWithoutPendingWriteCallsOnWritable) {
    auto manager = boost::make_shared<Net::Manager>();
    SocketPair pair;
    auto handler = boost::make_shared<RecordingHandler>(manager);
    auto fd = makeFd(pair.releaseA(), handler);
    // No write is pending, so pollOut has nothing to continue and hands the event to onWritable.
    handler->pollOut(fd);
    handler->poll_in(fd);
    handler->readTimeout(fd);
    handler->writeTimeout(fd);
    handler->shutdown(fd);
    handler->busy = true;
    EXPECT_TRUE(handler->isBusy(fd));
    EXPECT_EQ(1, handler->writable);
    EXPECT_EQ(1, handler->readable);
    EXPECT_EQ(1, handler->readTimeouts);
    EXPECT_EQ(1, handler->writeTimeouts);
    EXPECT_EQ(1, handler->shutdowns);
}

TEST(IoHandler, FailedContinuationReportsWriteDoneFalse) {
    auto manager = boost::make_shared<Net::Manager>();
    SocketPair pair;
    auto handler = boost::make_shared<RecordingHandler>(manager);
    auto fd = makeFd(pair.releaseA(), handler);
    startPartialWrite(pair, fd, nettest::patternBytes(1 << 20));
    pair.closeB();
    // The continuation meets the closed peer and ends the write. The handler learns this from ok
    // being false, and the errno value can still be read from fd.
    handler->pollOut(fd);
    ASSERT_EQ(1u, handler->writeDone.size());
    EXPECT_FALSE(handler->writeDone[0]);
    EXPECT_EQ(EPIPE, fd->errorCode());
}

TEST(NullFd, WakesItsHandlerAndLeavesTheDescriptorAlone) {
    SocketPair pair;
    auto handler = boost::make_shared<RecordingHandler>(Net::PollerWeak());
    std::vector<boost::shared_ptr<Net::NullFd>> many;  // more than the pool's first block
    // Plain new matters here: make_shared would build the object in its own storage and bypass any
    // operator new of the class.
    for (int i = 0; i < 100; ++i) many.push_back(boost::shared_ptr<Net::NullFd>(new Net::NullFd(handler, i)));
    EXPECT_EQ(99, many.back()->fd());
    // The numbers 0 to 99 include standard input and output, so a destructor that closed its
    // number would do damage right here.
    many.clear();
    {
        boost::shared_ptr<Net::NullFd> fd(new Net::NullFd(handler, pair.a()));
        EXPECT_EQ(pair.a(), fd->fd());
        EXPECT_EQ(-1, fd->getReadTimeout());
        EXPECT_EQ(-1, fd->getWriteTimeout());
        EXPECT_EQ(handler, fd->handler());
    }
    EXPECT_GE(fcntl(pair.a(), F_GETFD), 0);  // still open
}

}  // namespace
