/*
 * Drives an asynchronous descriptor over a real socket pair and checks what its protocol object
 * gets to hear. The tests queue writes or start a read on the handler, passes of the manager's
 * loop move the bytes, and the protocol logs each outcome as text to be compared in order.
 * Timeouts are checked against a fake clock that records the waits the loop asks for.
 */
#include "net/async_fd.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <string>
#include <vector>

#include "net/local_socket.h"
#include "net/manager.h"
#include "net_test_support.h"

namespace {

using nettest::SocketPair;

typedef Net::AsyncFd<Net::LocalSocket, 2, 0, false> Descriptor;
typedef boost::weak_ptr<Descriptor> DescriptorWeak;

// Logs the callbacks in the order they come, so a test can compare the whole sequence and notice
// an extra or missing one. Only isBusy() stays out of the log and answers from a flag.
class Protocol : public Net::AsyncFdProto<Descriptor> {
public:
    void onRead(const DescriptorWeak&, const Net::MemBuffPtr& b) override {
        events.push_back("read " + std::string(b->data(), size_t(b->size())));
    }
    void onWritten(const DescriptorWeak& fd, const Net::MemBuffPtr& b) override {
        events.push_back("written " + std::to_string(b->size()));
        // Sampled inside the callback: once a buffer is reported as written, the socket must no
        // longer be in the middle of a write.
        stillWriting.push_back(fd.lock()->socket()->isWriting());
        b->append("\n");  // a log copy: must never reach the peer
    }
    void onWriteError(const DescriptorWeak&) override { events.push_back("write error"); }
    void onReadError(const DescriptorWeak&) override { events.push_back("read error"); }
    void onEof(const DescriptorWeak&) override { events.push_back("eof"); }
    void onReadTimeout(const DescriptorWeak&) override { events.push_back("read timeout"); }
    void onWriteTimeout(const DescriptorWeak&) override { events.push_back("write timeout"); }
    bool isBusy(const DescriptorWeak&) override { return busy; }
    void onShutdown(const DescriptorWeak&) override { events.push_back("shutdown"); }

    std::vector<std::string> events;
    std::vector<bool> stillWriting;
    bool busy = false;
};

typedef Net::AsyncFdHandler<Descriptor, Protocol> Handler;

class AsyncFdTest : public ::testing::Test {
protected:
    void SetUp() override { build(-1); }
    // The descriptor is duplicated, so the socket under test has one of its own beside the pair's.
    // A test may call this again to replace what SetUp() built, for instance with a read timeout.
    void build(int readTimeout) {
        socket = boost::make_shared<Net::LocalSocket>(Net::HandlerPtr(), readTimeout, -1, ::dup(pair.a()), false);
        fd = Net::makeAsyncFd<Descriptor>(socket, protocol, manager, &handler);
    }
    Net::MemBuffPtr buffer(const std::string& s) { return boost::make_shared<Net::MemBuff>(s); }
    // Runs the loop until cond holds or the loop has nothing more to do.
    template <class Cond>
    void runUntil(Cond cond, int passes = 1000) {
        // The limit on passes turns an event that never comes into a failed expectation instead of
        // an endless loop.
        for (int i = 0; i < passes && !cond(); ++i) manager->run(true);
    }

    nettest::ScopedFakeClock clock;
    SocketPair pair;
    boost::shared_ptr<Net::Manager> manager = boost::make_shared<Net::Manager>();
    boost::shared_ptr<Protocol> protocol = boost::make_shared<Protocol>();
    Net::LocalSocketPtr socket;
    boost::shared_ptr<Descriptor> fd;
    boost::shared_ptr<Handler> handler;
};

TEST_F(AsyncFdTest, QueuedBuffersGoOutInOrder) {
    handler->queueWrite(buffer("one"));
    handler->queueWrite(buffer("two!"));
    handler->queueWrite(buffer("three"));
    EXPECT_TRUE(handler->isBusy(fd));
    runUntil([&] { return protocol->events.size() == 3; });
    EXPECT_EQ((std::vector<std::string>{"written 3", "written 4", "written 5"}), protocol->events);
    // By now onWritten() has appended a newline to each buffer. Exactly 3 + 4 + 5 = 12 bytes at
    // the peer show that none of them went out.
    EXPECT_EQ("onetwo!three", pair.drainB());
    // The one reference left is the fixture's own.
    EXPECT_EQ(1, fd.use_count()) << "nothing left registered";
}

TEST_F(AsyncFdTest, LargeBufferToSlowReaderGoesOutInPieces) {
    // 16 MiB is meant to exceed what the socket takes at once, so the write has to stop part way
    // and resume.
    const std::string big = nettest::patternBytes(16u << 20);
    handler->queueWrite(buffer(big));
    handler->queueWrite(buffer("tail"));
    std::string received;
    bool sawPartial = false;
    for (int i = 0; i < 100000 && protocol->events.size() < 2; ++i) {
        manager->run(true);
        sawPartial = sawPartial || socket->isWriting();
        // Drained only after each pass, so the writer runs into a full socket first and then finds
        // room again.
        received += pair.drainB();
    }
    received += pair.drainB();
    EXPECT_TRUE(sawPartial);
    EXPECT_EQ((std::vector<std::string>{"written " + std::to_string(big.size()), "written 4"}), protocol->events);
    EXPECT_EQ((std::vector<bool>{false, false}), protocol->stillWriting);
    // A plain truth check, so that a mismatch does not print two strings of 16 MiB.
    EXPECT_TRUE(received == big + "tail");
}

TEST_F(AsyncFdTest, BusyWhileAnythingIsQueuedElseTheProtocolDecides) {
    EXPECT_FALSE(handler->isBusy(fd));
    protocol->busy = true;
    EXPECT_TRUE(handler->isBusy(fd));
    protocol->busy = false;
    // The flag is false again here, so the true answer below comes from the queue alone.
    handler->queueWrite(buffer("x"));
    EXPECT_TRUE(handler->isBusy(fd));
    runUntil([&] { return !protocol->events.empty(); });
    EXPECT_FALSE(handler->isBusy(fd));
}

TEST_F(AsyncFdTest, ClosedPeerFailsTheNextBufferAndKeepsTheRest) {
    // Closed before anything is queued, so the very first write fails with EPIPE.
    pair.closeB();
    handler->queueWrite(buffer("lost"));
    handler->queueWrite(buffer("kept"));
    runUntil([&] { return !protocol->events.empty(); });
    EXPECT_EQ(std::vector<std::string>{"write error"}, protocol->events);
    // The failed buffer has left the queue and the one behind it has not: two were queued, one
    // remains.
    EXPECT_EQ(1u, handler->queued());
    EXPECT_EQ(EPIPE, socket->errorCode());
}

TEST_F(AsyncFdTest, ReadsReachTheProtocol) {
    // A readable event without a pending read does nothing.
    pair.writeB("data");
    handler->poll_in(fd);
    EXPECT_TRUE(protocol->events.empty());

    // The 100 is an upper limit: the read ends with the 4 bytes that are there.
    handler->read(100, boost::make_shared<Net::MemBuff>());
    runUntil([&] { return !protocol->events.empty(); });
    EXPECT_EQ(std::vector<std::string>{"read data"}, protocol->events);

    // Nothing there to read: a read error, and no read is pending afterwards.
    protocol->events.clear();
    handler->read(100, boost::make_shared<Net::MemBuff>());
    // Called directly, because the poll loop would not report an empty socket as readable.
    handler->poll_in(fd);
    EXPECT_EQ(std::vector<std::string>{"read error"}, protocol->events);

    protocol->events.clear();
    pair.closeB();
    handler->read(100, boost::make_shared<Net::MemBuff>());
    // A closed peer with nothing left unread is an end of file, which the protocol hears apart
    // from a read error.
    runUntil([&] { return !protocol->events.empty(); });
    EXPECT_EQ(std::vector<std::string>{"eof"}, protocol->events);
}

TEST_F(AsyncFdTest, ReadTimeoutAndShutdownReachTheProtocol) {
    build(2);
    handler->read(100, boost::make_shared<Net::MemBuff>());
    manager->run(true);
    // The 2-second read timeout becomes the poll wait of 2000 ms.
    EXPECT_EQ(2000, clock->waits().at(0));
    EXPECT_EQ(std::vector<std::string>{"read timeout"}, protocol->events);

    protocol->events.clear();
    handler->read(100, boost::make_shared<Net::MemBuff>());
    manager->shutdown();
    // A read was pending, yet shutdown is the only callback: neither a read error nor a timeout
    // comes with it.
    EXPECT_EQ(std::vector<std::string>{"shutdown"}, protocol->events);
}

}  // namespace
