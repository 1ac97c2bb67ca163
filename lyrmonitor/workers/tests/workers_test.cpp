/*
 * Exercises the engine and actions workers first against a recording poller, which shows exactly
 * what is registered and removed, and then inside a real loop with socket pairs. In the loop tests
 * the fake monitor's hooks drive a worker in the order it needs: handOver() before the poll,
 * collect() after the dispatch. The last tests call the timer and the plain callbacks directly and
 * compare the fake monitor's log. The actions client's records and reap count are globals shared
 * between tests, so a test sets what it relies on.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <boost/make_shared.hpp>

#include "fakemonitor.h"
#include "net/manager.h"
#include "workers/actionsworker.h"
#include "workers/fdworker.h"
#include "workers/loopcallbacks.h"

namespace workerstest {
namespace {

// Records what the workers ask of the loop.
class RecordingPoller : public Net::IPoller {
public:
    void addPersistent(const Net::FdWeak&) override {}
    // Locks without a check, so the worker has to keep the NullFd alive during both add() and
    // remove(). That also catches a list cleared before its removals.
    void add(const Net::FdWeak& fd, int mask) override { added.emplace_back(fd.lock()->fd(), mask); }
    void remove(const Net::FdWeak& fd) override { removed.push_back(fd.lock()->fd()); }

    std::vector<std::pair<int, int>> added;
    std::vector<int> removed;
};

// An engine controller that hands over fixed records and counts collections.
struct FakeEngine {
    // Replays the records synchronously, so all registrations exist once handOver() returns.
    void registerFds(LyrPoll* poll) {
        for (const pollfd& record : records) poll->addFd(record);
    }
    int pendingCount() { return ++collected; }

    std::vector<pollfd> records;
    int collected = 0;
};

// The client's table holds plain function pointers that carry no state, hence the globals.
std::vector<pollfd> g_ActionRecords;
int g_Reaped = 0;

void forEachActionFd(void* context, void (*fn)(void*, const pollfd*)) {
    for (const pollfd& record : g_ActionRecords) fn(context, &record);
}

int reapActions() { return ++g_Reaped; }

class SocketPair {
public:
    SocketPair() {
        // A throwing constructor skips the destructor, so descriptors that were never opened are
        // not closed.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("socketpair");
    }
    ~SocketPair() {
        ::close(ends[0]);
        ::close(ends[1]);
    }
    int ends[2];
};

TEST(FdWorker, EventBitsOfARecordChooseTheInterest) {
    // Covers the normal and the RDNORM/WRNORM forms, alone and paired; a pair must give one
    // registration with both interests, not two.
    const struct {
        short events;
        int mask;
    } cases[] = {
        {POLLIN, Net::POLL_READ},          {POLLRDNORM, Net::POLL_READ},      {POLLOUT, Net::POLL_WRITE},
        {POLLWRNORM, Net::POLL_WRITE},     {POLLIN | POLLOUT, Net::POLL_READ_WRITE},
        {POLLRDNORM | POLLWRNORM, Net::POLL_READ_WRITE},
    };
    for (const auto& c : cases) {
        auto poller = boost::make_shared<RecordingPoller>();
        FakeEngine engine;
        engine.records = {pollfd{7, c.events, 0}};
        // The worker must live in a shared_ptr, since addFd() calls shared_from_this().
        auto worker = boost::make_shared<FdWorker<FakeEngine>>(&engine, poller);
        worker->handOver();
        ASSERT_EQ(poller->added.size(), 1u) << c.events;
        EXPECT_EQ(poller->added[0], std::make_pair(7, c.mask)) << c.events;
    }
    // A record the loop cannot wait for registers nothing.
    auto poller = boost::make_shared<RecordingPoller>();
    FakeEngine engine;
    // POLLPRI maps to mask 0, so addFd() returns before it creates a NullFd.
    engine.records = {pollfd{7, POLLPRI, 0}};
    auto worker = boost::make_shared<FdWorker<FakeEngine>>(&engine, poller);
    worker->handOver();
    EXPECT_TRUE(poller->added.empty());
}

TEST(FdWorker, EveryRegistrationEndsWithItsIterationAndIdleOwnersAreNotCollected) {
    auto poller = boost::make_shared<RecordingPoller>();
    FakeEngine engine;
    engine.records = {pollfd{5, POLLIN, 0}, pollfd{6, POLLOUT, 0}};
    auto worker = boost::make_shared<FdWorker<FakeEngine>>(&engine, poller);
    worker->handOver();
    EXPECT_EQ(worker->registeredCount(), 2u);
    worker->collect();
    // Removal follows the order of registration.
    EXPECT_EQ(poller->removed, (std::vector<int>{5, 6}));
    EXPECT_EQ(worker->registeredCount(), 0u);
    // No event was dispatched, so the ready flag stayed false and collect() skipped
    // pendingCount().
    EXPECT_EQ(engine.collected, 0);  // nothing became ready
}

TEST(FdWorker, TheTrampolineReachesTheActionsWorker) {
    auto poller = boost::make_shared<RecordingPoller>();
    g_ActionRecords = {pollfd{11, POLLIN, 0}, pollfd{12, POLLIN | POLLOUT, 0}};
    // The table is copied into the worker, so a temporary is enough here.
    auto worker = boost::make_shared<FdWorker<actions_client_async>>(
        actions_client_async{forEachActionFd, reapActions}, poller);
    worker->handOver();
    EXPECT_EQ(poller->added,
              (std::vector<std::pair<int, int>>{{11, Net::POLL_READ}, {12, Net::POLL_READ_WRITE}}));

    // The plain trampoline alone, with the worker as its object.
    pollfd record{13, POLLOUT, 0};
    // The cast matters: the trampoline turns the void pointer straight back into an FdCallback,
    // which is a second base of the worker and may sit at another address than the worker itself.
    callTrampoline(static_cast<FdCallback*>(worker.get()), &record);
    EXPECT_EQ(poller->added.back(), std::make_pair(13, int(Net::POLL_WRITE)));
    worker->collect();
    // Descriptor 13 came in outside handOver() but joined the same list, so one collect() ends all
    // three registrations.
    EXPECT_EQ(poller->removed, (std::vector<int>{11, 12, 13}));
}

// Runs one loop pass with the workers driven by the monitor's hooks.
struct LoopFixture {
    LoopFixture() : manager(boost::make_shared<Net::Manager>()) {
        auto events = manager->events().lock();
        // The loop hands this pointer back to the hooks as their void argument, so it must point
        // to a FakeMonitor.
        events->AddCallback(boost::make_shared<PollCallback<FakeMonitor>>(), &monitor);
        // Bounds every wait, should nothing become ready.
        events->AddEvent(boost::make_shared<Event<FakeMonitor>>(), 2, &monitor);
    }
    boost::shared_ptr<Net::Manager> manager;
    FakeMonitor monitor;
};

TEST(FdWorker, AReadableOrWritableDescriptorSetsTheReadyFlagAndTheOwnerCollects) {
    // A fresh fixture for each direction keeps counts and registrations from carrying over.
    for (const short events : {short(POLLIN), short(POLLOUT)}) {
        LoopFixture loop;
        SocketPair pair;
        // A new socket has buffer space and is writable at once; only the read case needs a byte
        // from the peer.
        if (events == POLLIN) {
            ASSERT_EQ(::write(pair.ends[1], "x", 1), 1);
        }
        FakeEngine engine;
        engine.records = {pollfd{pair.ends[0], events, 0}};
        auto worker = boost::make_shared<FdWorker<FakeEngine>>(&engine, loop.manager);
        bool readyAfterDispatch = false;
        loop.monitor.beforePoll = [&] { worker->handOver(); };
        loop.monitor.afterPoll = [&] {
            // Read inside the hook, right after the dispatch. collect() leaves the flag set; the
            // next handOver() clears it.
            readyAfterDispatch = worker->ready();
            worker->collect();
        };
        loop.manager->run(true);
        EXPECT_TRUE(readyAfterDispatch) << events;
        // Exactly one collection, although the flag only says that something became ready and not
        // how much.
        EXPECT_EQ(engine.collected, 1) << events;
        EXPECT_EQ(worker->registeredCount(), 0u);
    }
}

TEST(FdWorker, AnActionsDescriptorThatBecomesReadableReapsTheClient) {
    LoopFixture loop;
    SocketPair pair;
    ASSERT_EQ(::write(pair.ends[1], "x", 1), 1);
    g_ActionRecords = {pollfd{pair.ends[0], POLLIN, 0}};
    // Reset because the count is global and would otherwise include reaps from other tests.
    g_Reaped = 0;
    auto worker = boost::make_shared<FdWorker<actions_client_async>>(
        actions_client_async{forEachActionFd, reapActions}, loop.manager);
    loop.monitor.beforePoll = [&] { worker->handOver(); };
    loop.monitor.afterPoll = [&] { worker->collect(); };
    loop.manager->run(true);
    EXPECT_EQ(g_Reaped, 1);
    // One pass runs each hook once, so the single reap belongs to this pass.
    EXPECT_EQ(loop.monitor.before, 1);
    EXPECT_EQ(loop.monitor.after, 1);
}

TEST(LoopCallbacks, TheTimerAsksTheMonitorWhetherToFireAgain) {
    FakeMonitor monitor;
    Event<FakeMonitor> timer;
    // The fake has logged one firing, and 1 < 2 asks for another; after the second call 2 < 2 is
    // false.
    EXPECT_TRUE(timer.call(4, &monitor));
    EXPECT_FALSE(timer.call(4, &monitor));
    EXPECT_EQ(monitor.timers, (std::vector<int>{4, 4}));
}

TEST(PlainCallbacks, ReachTheProcessMonitorWithItsArguments) {
    FakeMonitor monitor;
    EXPECT_EQ(MonitorCallbacks::current(), &monitor);
    // The trailing 99 is the spare argument, which is dropped and so missing from the log. 0xFFFF
    // shows that the largest queue id survives as 65535.
    onModuleFileRequest(1000, 4242, 0xFFFF, "/home/a", 4, 99);
    onModuleSignRequest(7, "/bin/ls");
    EngineClient::ScanResult infected;
    infected.status = EngineClient::STATUS_INFECTED;
    onEngineScanDone("/x", 0x12345, &infected, false);  // the controller's 32-bit id is the 16-bit scan id
    onEngineScanDone("/y", 3, &infected, true);
    // Status 12 is nonzero in its low 16 bits, so the action counts as failed; the null record is
    // passed on as null.
    onActionsActionDone("/z", nullptr, 12);
    onActionsActionDone("/z", nullptr, 0x10000);  // a 16-bit status of 0
    onActionsSignDone("/s", 1, 0);
    // The result is cut to 16 bits as well: 0x10000 becomes 0, logged as false, while status 12
    // marks the check as failed.
    onActionsSignDone("/s", 0x10000, 12);
    EXPECT_EQ(monitor.calls, (std::vector<std::string>{
                                 "file 1000 4242 65535 /home/a 4",
                                 "sign 7 /bin/ls",
                                 "scan /x 9029 1 0",
                                 "scan /y 3 1 1",
                                 "action /z null 1",
                                 "action /z null 0",
                                 "signdone /s 1 0",
                                 "signdone /s 0 1",
                             }));
}

}  // namespace
}  // namespace workerstest
