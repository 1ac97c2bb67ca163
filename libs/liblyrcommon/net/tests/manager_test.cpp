/*
 * Drives the poll loop of Net::Manager and checks which handler calls result, and in which order.
 * An End ties together a socket pair, a TestFd over its a side and a Probe that writes to the
 * fixture's shared log; a test adds the fd, calls run() and empties the log with take(). The fake
 * clock records the polled sets and wait times and lets timeouts pass without sleeping. A
 * use_count() of 1 on an End's fd shows that the manager holds no reference to it. Bytes sent with
 * writeB are not read back, so that side stays readable from pass to pass.
 */
#include "net/manager.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <errno.h>
#include <string.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/error.h"
#include "net_test_support.h"

namespace {

using nettest::SocketPair;
typedef std::vector<std::string> Names;

// A descriptor over a number that the test owns.
class TestFd : public Net::Fd {
public:
    // Timeouts are in seconds; the default of -1 means none.
    TestFd(int fd, const Net::HandlerPtr& handler, int readTimeout = -1, int writeTimeout = -1)
        : m_Fd(fd), m_Handler(handler), m_ReadTimeout(readTimeout), m_WriteTimeout(writeTimeout) {}
    Net::HandlerPtr handler() override { return m_Handler; }
    void setHandler(const Net::HandlerPtr& handler) override { m_Handler = handler; }
    int getReadTimeout() override { return m_ReadTimeout; }
    int getWriteTimeout() override { return m_WriteTimeout; }
    int fd() override { return m_Fd; }

private:
    int m_Fd;
    Net::HandlerPtr m_Handler;
    int m_ReadTimeout, m_WriteTimeout;
};

// Logs every call as "<name> <event>" and runs the test's reactions.
class Probe : public Net::IHandler {
public:
    Probe(Names* log, const std::string& name) : m_Log(log), m_Name(name) {}
    // Gives true busyAnswers times and false from then on; the comparison before the decrement
    // keeps the counter from going below zero.
    bool isBusy(const Net::FdWeak&) override { return busyAnswers > 0 && busyAnswers--; }
    void shutdown(const Net::FdWeak&) override { note("shutdown"); }
    void poll_in(const Net::FdWeak&) override {
        note("in");
        if (onIn) onIn();
    }
    void pollOut(const Net::FdWeak&) override {
        note("out");
        if (onOut) onOut();
    }
    void readTimeout(const Net::FdWeak&) override { note("read timeout"); }
    void writeTimeout(const Net::FdWeak&) override { note("write timeout"); }

    std::function<void()> onIn, onOut;
    int busyAnswers = 0;

private:
    void note(const std::string& what) { m_Log->push_back(m_Name + " " + what); }
    Names* m_Log;
    std::string m_Name;
};

class ManagerTest : public ::testing::Test {
protected:
    // A registered end a of a new socket pair, with its probe.
    struct End {
        std::unique_ptr<SocketPair> pair;
        boost::shared_ptr<Probe> probe;
        boost::shared_ptr<TestFd> fd;
    };

    End end(const std::string& name, int readTimeout = -1, int writeTimeout = -1) {
        End e;
        e.pair.reset(new SocketPair);
        e.probe = boost::make_shared<Probe>(&log, name);
        e.fd = boost::make_shared<TestFd>(e.pair->a(), e.probe, readTimeout, writeTimeout);
        return e;
    }
    Names take() {
        Names out;
        out.swap(log);
        return out;
    }

    // Declared before manager, so the fake clock is in force when the manager is built and
    // outlives it.
    nettest::ScopedFakeClock clock;
    boost::shared_ptr<Net::Manager> manager = boost::make_shared<Net::Manager>();
    Names log;
};

TEST_F(ManagerTest, AddRefusesMaskZeroAndClosedDescriptors) {
    End a = end("a");
    struct Case {
        int fd, mask;
        const char* text;
    } cases[] = {{a.pair->a(), 0, "Invalid poll type mask"}, {-1, 2, "Invalid fd number"}};
    for (const Case& c : cases) {
        auto fd = boost::make_shared<TestFd>(c.fd, a.probe);
        try {
            manager->add(fd, c.mask);
            FAIL() << c.text;
        } catch (const Net::Error& e) {
            EXPECT_STREQ(c.text, e.what());
            EXPECT_EQ(0, e.errorNumber());
        }
        // The refusal must come before anything is stored, so the local pointer is still the sole
        // owner.
        EXPECT_EQ(1, fd.use_count()) << "nothing registered";
    }
}

TEST_F(ManagerTest, TwoInterestsMakeOneEntry) {
    End a = end("a");
    a.pair->writeB("x");
    manager->add(a.fd, Net::POLL_READ);
    // The second add for the same fd widens the existing entry; both events then arrive in one
    // visit, out before in.
    manager->add(a.fd, Net::POLL_WRITE);
    manager->run(true);
    ASSERT_EQ(1u, clock->calls.size());
    ASSERT_EQ(1u, clock->calls[0].fds.size());
    EXPECT_EQ(0x140, clock->calls[0].fds[0].events);
    EXPECT_EQ((Names{"a out", "a in"}), take());
}

TEST_F(ManagerTest, ReadRegistrationFiresOnceAndIsReleased) {
    End a = end("a");
    a.pair->writeB("x");
    manager->add(a.fd, Net::POLL_READ);
    // One reference is the test's, the other the manager's, which is given back once the event has
    // fired.
    EXPECT_EQ(2, a.fd.use_count());
    manager->run(true);
    EXPECT_EQ(Names{"a in"}, take());
    EXPECT_EQ(1, a.fd.use_count());
    manager->run(true);  // nothing registered: an unbounded wait
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(-1, clock->waits().back());
}

TEST_F(ManagerTest, HandlerThatAddsAgainKeepsBeingServed) {
    End a = end("a");
    a.pair->writeB("x");
    int calls = 0;
    // Calls one and two add again and the third does not, so after three passes nothing stays
    // registered.
    a.probe->onIn = [&] {
        if (++calls < 3) manager->add(a.fd, Net::POLL_READ);
    };
    manager->add(a.fd, Net::POLL_READ);
    for (int i = 0; i < 3; ++i) manager->run(true);
    EXPECT_EQ(3, calls);
    EXPECT_EQ(1, a.fd.use_count());
}

TEST_F(ManagerTest, WriteOnceGivesOnePollOut) {
    End a = end("a");
    manager->add(a.fd, Net::POLL_WRITE_ONCE);
    manager->run(true);
    manager->run(true);
    EXPECT_EQ(Names{"a out"}, take());
    EXPECT_EQ(1, a.fd.use_count());
}

TEST_F(ManagerTest, HangUpReachesReadAndWriteHandlers) {
    End rw = end("rw");
    End r = end("r");
    rw.pair->closeB();
    r.pair->closeB();
    manager->add(rw.fd, Net::POLL_READ_WRITE);
    manager->add(r.fd, Net::POLL_READ);
    // A closed peer wakes both directions of rw though no byte was sent; r asked for reading alone
    // and so gets no out call.
    manager->run(true);
    EXPECT_EQ((Names{"rw out", "rw in", "r in"}), take());
}

TEST_F(ManagerTest, PersistentRegistrationsAreServedEveryPassNewestFirst) {
    End a = end("a");
    End b = end("b");
    a.pair->writeB("x");
    b.pair->writeB("x");
    manager->addPersistent(a.fd);
    manager->addPersistent(b.fd);
    manager->addPersistent(a.fd);  // already there: nothing changes
    int passes = 0;
    // Pass one logs b then a; pass two does the same, and a's second call stops the loop. Had the
    // repeated addPersistent(a.fd) moved a to the front, a would come first.
    a.probe->onIn = [&] {
        if (++passes == 2) manager->stop();
    };
    manager->run(true);  // serving only persistent ones does not end a once-run
    EXPECT_EQ((Names{"b in", "a in", "b in", "a in"}), take());

    Names order;
    std::vector<Net::FdPtr> fds{a.fd, b.fd};
    // This needs a manager of its own, since stop() also holds for later runs. Service follows the
    // vector's order here, and b still gets its call after a has called stop().
    Net::Manager built(fds);
    a.probe->onIn = [&] { built.stop(); };
    built.run(false);
    EXPECT_EQ((Names{"a in", "b in"}), take());
}

TEST_F(ManagerTest, ReadTimeoutFiresOnceWithoutSleeping) {
    End a = end("a", 5);
    manager->add(a.fd, Net::POLL_READ);
    manager->run(true);
    // 5 seconds become a wait of 5000 ms. The timeout also uses up the registration, so the next
    // run has nothing to watch and waits without limit.
    EXPECT_EQ(5000, clock->waits().at(0));
    EXPECT_EQ(Names{"a read timeout"}, take());
    EXPECT_EQ(1, a.fd.use_count());
    manager->run(true);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(-1, clock->waits().back());
}

TEST_F(ManagerTest, WriteTimeoutFiresWhenTheDescriptorStaysFull) {
    End a = end("a", -1, 4);
    a.pair->shrinkSendBufferA();
    std::string chunk(65536, 'x');
    // Fills the shrunk buffer until send() fails; the peer never reads, so no room appears before
    // the 4 seconds are over.
    while (::send(a.pair->a(), chunk.data(), chunk.size(), MSG_DONTWAIT) > 0) {
    }
    manager->add(a.fd, Net::POLL_WRITE);
    manager->run(true);
    EXPECT_EQ(4000, clock->waits().at(0));
    EXPECT_EQ(Names{"a write timeout"}, take());
}

TEST_F(ManagerTest, WaitIsTheSmallestOfTimersAndTimeouts) {
    class Never : public Net::Events::Callback {
        bool call(int, void*) override { return true; }
    };
    // The smaller value wins, in milliseconds: timer 3 with timeout 10 gives 3000. A timeout of 0
    // means none, not an instant return, so timer 7 with timeout 0 gives 7000, and with neither
    // the wait is -1.
    struct Case {
        int timer, readTimeout, expectedMs;
    } cases[] = {{3, 10, 3000}, {10, 3, 3000}, {-1, 0, -1}, {7, 0, 7000}, {-1, -1, -1}};
    for (const Case& c : cases) {
        // Each case needs a new manager, or timers of earlier cases could shorten the wait.
        auto m = boost::make_shared<Net::Manager>();
        clock->calls.clear();
        if (c.timer > 0) m->events().lock()->AddEvent(boost::make_shared<Never>(), c.timer, nullptr);
        End a = end("a", c.readTimeout);
        m->add(a.fd, Net::POLL_READ);
        m->run(true);
        EXPECT_EQ(c.expectedMs, clock->waits().at(0)) << c.timer << "," << c.readTimeout;
        take();
    }
}

TEST_F(ManagerTest, ListenersAreRepolledDuringALongWalk) {
    End listener = end("listener");
    listener.pair->writeB("x");
    manager->addPersistent(listener.fd);
    std::vector<End> ready;
    int served = 0;
    for (int i = 0; i < 250; ++i) {
        ready.push_back(end("r"));
        ready.back().pair->writeB("x");
        ready.back().probe->onIn = [&] { ++served; };
        manager->add(ready.back().fd, Net::POLL_READ);
    }
    std::vector<int> servedAtListener;
    listener.probe->onIn = [&] { servedAtListener.push_back(served); };
    manager->run(true);
    EXPECT_EQ(250, served);
    // The listener is served first, at 0, and again after 99 and 199 others. The walk turns back
    // to the listeners about once per hundred entries, so a long queue of ready descriptors cannot
    // hold them up until its end.
    EXPECT_EQ((std::vector<int>{0, 99, 199}), servedAtListener);
}

TEST_F(ManagerTest, StopFromAHandlerEndsThePassAndLaterRuns) {
    End a = end("a");
    End b = end("b");
    a.pair->writeB("x");
    b.pair->writeB("x");
    a.probe->onIn = [&] { manager->stop(); };
    manager->add(a.fd, Net::POLL_READ);
    manager->add(b.fd, Net::POLL_READ);
    manager->run(false);
    // A stop does not cut the current pass short: b was already found ready and still gets its
    // call.
    EXPECT_EQ((Names{"a in", "b in"}), take());
    size_t polls = clock->calls.size();
    manager->add(a.fd, Net::POLL_READ);
    manager->run(false);
    // The stop is lasting, so a later run returns before it polls, even with a new registration
    // waiting.
    EXPECT_EQ(polls, clock->calls.size());
    EXPECT_TRUE(take().empty());
}

TEST_F(ManagerTest, ShutdownWithoutBusyHandlerReturnsBeforePolling) {
    End a = end("a");
    manager->add(a.fd, Net::POLL_READ);
    // The probe's busyAnswers is 0, so no handler has work left and run(false) ends by itself.
    manager->shutdown();
    manager->run(false);
    EXPECT_EQ(Names{"a shutdown"}, take());
    EXPECT_TRUE(clock->calls.empty());
}

TEST_F(ManagerTest, ShutdownKeepsServingBusyHandlersWithoutListeners) {
    End listener = end("listener");
    listener.pair->writeB("x");
    manager->addPersistent(listener.fd);
    End worker = end("worker");
    worker.pair->writeB("x");
    // Of three true answers, isBusy() below takes one and the loop takes two, one for each pass,
    // before a false ends it. That gives two "worker in" entries.
    worker.probe->busyAnswers = 3;
    worker.probe->onIn = [&] { manager->add(worker.fd, Net::POLL_READ); };
    manager->add(worker.fd, Net::POLL_READ);
    manager->shutdown();
    EXPECT_TRUE(manager->isBusy());
    manager->run(false);
    // The listener is missing here and from the polled sets: shutdown drops persistent
    // registrations without calling their handlers.
    EXPECT_EQ((Names{"worker shutdown", "worker in", "worker in"}), take());
    for (const auto& call : clock->calls) {
        ASSERT_EQ(1u, call.fds.size());
        EXPECT_EQ(worker.pair->a(), call.fds[0].fd);
    }
}

TEST_F(ManagerTest, ThrowingHandlerLeavesTheLoopUsable) {
    End a = end("a");
    End b = end("b");
    a.pair->writeB("x");
    b.pair->writeB("x");
    b.probe->onIn = [] { throw std::runtime_error("handler failed"); };
    manager->add(a.fd, Net::POLL_READ);
    manager->add(b.fd, Net::POLL_READ);
    // a was served before b threw. The exception cuts the walk short, and a's used-up entry must
    // be erased all the same.
    EXPECT_THROW(manager->run(true), std::runtime_error);
    EXPECT_EQ(1, a.fd.use_count()) << "the dropped registration was erased";
    take();

    End c = end("c");
    c.pair->writeB("x");
    manager->add(c.fd, Net::POLL_READ);
    EXPECT_NO_THROW(manager->run(true));
    // b's byte is still unread, but its registration was used up by the call that threw, so c
    // alone is served.
    EXPECT_EQ(Names{"c in"}, take());
    EXPECT_EQ(1, b.fd.use_count());
}

TEST_F(ManagerTest, InterruptedPollRunsHooksAndGoesOn) {
    class Counter : public Net::Events::Callback1 {
    public:
        bool onFd(int, void*) override { return ++before, true; }
        bool onIteration(int, void*) override { return ++after, true; }
        int before = 0, after = 0;
    };
    auto hook = boost::make_shared<Counter>();
    manager->events().lock()->AddCallback(hook, nullptr);
    End a = end("a");
    a.pair->writeB("x");
    manager->add(a.fd, Net::POLL_READ);
    // The script replaces one poll; the next one finds a ready. That makes two passes, and both
    // hooks run once in each, interrupted or not.
    clock->script = [](pollfd*, nfds_t, int) {
        errno = EINTR;
        return -1;
    };
    manager->run(true);  // the interrupted pass does not end a once-run
    EXPECT_EQ(2, hook->before);
    EXPECT_EQ(2, hook->after);
    EXPECT_EQ(Names{"a in"}, take());
}

TEST_F(ManagerTest, PollFailureThrowsItsText) {
    End a = end("a");
    manager->add(a.fd, Net::POLL_READ);
    clock->script = [](pollfd*, nfds_t, int) {
        // errno is set as a failing poll() would set it, since the manager takes both the text and
        // the number from there.
        errno = EINVAL;
        return -1;
    };
    try {
        manager->run(true);
        FAIL() << "no exception";
    } catch (const Net::Error& e) {
        EXPECT_STREQ(strerror(EINVAL), e.what());
        EXPECT_EQ(EINVAL, e.errorNumber());
    }
}

TEST_F(ManagerTest, RemoveThenAddBeforeTheVisitKeepsTheRegistration) {
    End a = end("a");
    End b = end("b");
    a.pair->writeB("x");
    b.pair->writeB("x");
    // a is visited first and changes b's registration before the walk gets to b. The new add has
    // to win over the removal, so b is served in the same run.
    a.probe->onIn = [&] {
        manager->remove(b.fd);
        manager->add(b.fd, Net::POLL_READ);
    };
    manager->add(a.fd, Net::POLL_READ);
    manager->add(b.fd, Net::POLL_READ);
    manager->run(true);
    EXPECT_EQ((Names{"a in", "b in"}), take());
}

TEST_F(ManagerTest, RemovedRegistrationIsNotServed) {
    End a = end("a");
    End b = end("b");
    a.pair->writeB("x");
    b.pair->writeB("x");
    // The poll has already reported b as ready, yet a removal made during the walk must still
    // suppress its call.
    a.probe->onIn = [&] { manager->remove(b.fd); };
    manager->add(a.fd, Net::POLL_READ);
    manager->add(b.fd, Net::POLL_READ);
    manager->run(true);
    EXPECT_EQ(Names{"a in"}, take());
    EXPECT_EQ(1, b.fd.use_count());
}

}  // namespace
