/*
 * Checks an event list of timers and hooks by setting a fake clock to chosen seconds and calling
 * run(). Due timers fire with either argument, while run(true) calls the hooks' onFd() and
 * run(false) their onIteration(). Timers and hooks write their names into one shared log, and
 * take() empties it, so each check sees just what happened since the last one, in order. Times in
 * the tests are seconds counted from the start time T.
 */
#include "net/events.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/error.h"
#include "net_test_support.h"

namespace {

// A timer whose answer and side effects the test chooses.
class Timer : public Net::Events::Callback {
public:
    Timer(std::vector<std::string>* log, const std::string& name) : m_Log(log), m_Name(name) {}
    bool call(int id, void* value) override {
        m_Log->push_back(m_Name);
        lastId = id;
        lastValue = value;
        // Runs after the name is logged, so the call shows in the log even when the action throws.
        if (action) action();
        // True arms the timer again for its full interval; false drops it.
        return keep;
    }
    void onRemove(int, void*) override { m_Log->push_back("removed " + m_Name); }

    bool keep = true;
    std::function<void()> action;
    int lastId = -1;
    void* lastValue = nullptr;

private:
    std::vector<std::string>* m_Log;
    std::string m_Name;
};

class Hook : public Net::Events::Callback1 {
public:
    Hook(std::vector<std::string>* log, const std::string& name) : m_Log(log), m_Name(name) {}
    bool onFd(int, void*) override {
        m_Log->push_back("fd " + m_Name);
        // Only onFd() runs the action, so a test that relies on it has to call run(true).
        if (action) action();
        return keep;
    }
    bool onIteration(int, void*) override {
        m_Log->push_back("it " + m_Name);
        return keep;
    }
    bool keep = true;
    std::function<void()> action;

private:
    std::vector<std::string>* m_Log;
    std::string m_Name;
};

class EventsTest : public ::testing::Test {
protected:
    boost::shared_ptr<Timer> timer(const std::string& name) { return boost::make_shared<Timer>(&log, name); }
    boost::shared_ptr<Hook> hook(const std::string& name) { return boost::make_shared<Hook>(&log, name); }
    void at(int secondsFromStart) { clock->t = T + secondsFromStart; }
    std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(log);
        return out;
    }

    nettest::ScopedFakeClock clock;
    // Has to follow clock, from which it is initialised: members are set up in the order of their
    // declaration.
    const int T = clock->t;
    Net::Events events;
    std::vector<std::string> log;
};

typedef std::vector<std::string> Names;

TEST_F(EventsTest, TimersAndHooksShareOneIdCounter) {
    EXPECT_EQ(0, events.AddEvent(timer("a"), 5, nullptr));
    EXPECT_EQ(1, events.AddCallback(hook("h"), nullptr));
    EXPECT_EQ(2, events.AddEvent(timer("b"), 5, nullptr));
}

TEST_F(EventsTest, DueAndRearmArithmetic) {
    auto a = timer("a");
    int value = 0;
    int id = events.AddEvent(a, 5, &value);
    EXPECT_EQ(5, events.timeToNext());
    at(4);
    events.run(false);
    EXPECT_TRUE(take().empty());
    // Two seconds late. The next due time is counted from 7 and not from the missed 5, so nothing
    // happens at 11 and the timer fires again at 12.
    at(7);
    events.run(false);
    EXPECT_EQ(Names{"a"}, take());
    EXPECT_EQ(id, a->lastId);
    EXPECT_EQ(&value, a->lastValue);
    EXPECT_EQ(5, events.timeToNext());  // re-armed from the firing: T + 12
    at(11);
    events.run(true);
    EXPECT_TRUE(take().empty());
    a->keep = false;
    at(12);
    events.run(true);
    EXPECT_EQ(Names{"a"}, take());
    // The timer answered false at 12 and is gone; -1 means that there is no timer to wait for.
    EXPECT_EQ(-1, events.timeToNext());
}

TEST_F(EventsTest, TimeToNext) {
    EXPECT_EQ(-1, events.timeToNext());
    events.AddEvent(timer("a"), 2, nullptr);
    at(5);
    // Refreshed by hand, as no run() comes between the clock change and the question. The timer
    // was due at 2 and it is now 5, yet the answer is 0 and not -3.
    Net::updateTime();
    EXPECT_EQ(0, events.timeToNext());
}

// A new timer due no later than the first one goes in front of it; otherwise it goes behind the
// timers with the same due time. The order of equal timers therefore depends on what is at the
// head of the list.
TEST_F(EventsTest, EqualDueGoesInFrontOfFirstButAfterLaterOnes) {
    events.AddEvent(timer("A"), 5, nullptr);
    events.AddEvent(timer("B"), 5, nullptr);  // same due as the first: in front
    at(5);
    events.run(false);
    EXPECT_EQ((Names{"B", "A"}), take());

    Net::Events other;
    at(0);
    other.AddEvent(timer("early"), 3, nullptr);
    other.AddEvent(timer("A"), 5, nullptr);
    other.AddEvent(timer("C"), 5, nullptr);  // first is due earlier: after every timer due no later
    at(5);
    other.run(false);
    EXPECT_EQ((Names{"early", "A", "C"}), take());
}

TEST_F(EventsTest, ClockJumpingBackFiresAndRearmsFromTheNewTime) {
    events.AddEvent(timer("a"), 5, nullptr);
    // One hour back. Left alone, the timer due at T + 5 would wait another 3,605 seconds, so the
    // jump makes it fire and start again from the new time: -3600 + 5 = -3595.
    at(-3600);
    events.run(false);
    EXPECT_EQ(Names{"a"}, take());
    EXPECT_EQ(5, events.timeToNext());  // due at T - 3595
    at(-3596);
    events.run(false);
    EXPECT_TRUE(take().empty());
    at(-3595);
    events.run(false);
    EXPECT_EQ(Names{"a"}, take());
}

TEST_F(EventsTest, ShutdownRefusesTimersAndDropsLiveOnes) {
    events.AddEvent(timer("a"), 5, nullptr);
    int removedId = events.AddEvent(timer("b"), 9, nullptr);
    events.AddEvent(timer("c"), 7, nullptr);
    // Removed before the shutdown, so the log below has no entry for it.
    events.remove(removedId);
    events.shutdown();
    try {
        events.AddEvent(timer("late"), 1, nullptr);
        FAIL() << "no exception";
    } catch (const Net::Error& e) {
        EXPECT_STREQ("AddEvent after shutdown call", e.what());
        EXPECT_EQ(0, e.errorNumber());
    }
    EXPECT_EQ(4, events.AddCallback(hook("h"), nullptr));  // the refused timer used id 3
    // The live timers are dropped in this run and not in shutdown() itself, since the hook's entry
    // comes before theirs in the log. They are told in the order of their due times, 5 and then 7.
    events.run(true);
    EXPECT_EQ((Names{"fd h", "removed a", "removed c"}), take());
    EXPECT_EQ(-1, events.timeToNext());
    // Hooks outlive the shutdown: this one is still called.
    events.run(false);
    EXPECT_EQ(Names{"it h"}, take());
}

TEST_F(EventsTest, CallbacksMayRemoveAndAddTimers) {
    auto first = timer("first");
    events.AddEvent(first, 1, nullptr);
    int laterId = events.AddEvent(timer("later"), 2, nullptr);
    int addedId = -1;
    // Changes the list while run() is working through it: one due timer disappears and a new one
    // is added.
    first->action = [&] {
        events.remove(laterId);
        addedId = events.AddEvent(timer("added"), 1, nullptr);
    };
    // Both timers are due now. The first is armed again for 2 + 1 = 3 and the added one is due at
    // 3 as well, so the next wait is 1 second.
    at(2);
    events.run(false);
    EXPECT_EQ(Names{"first"}, take());  // "later" was due too, but removed
    // Cleared, or the next firing would add yet another timer.
    first->action = nullptr;
    EXPECT_EQ(1, events.timeToNext());
    at(3);
    events.run(false);
    EXPECT_EQ((Names{"first", "added"}), take());  // the added timer is live
    EXPECT_EQ(2, addedId);
}

TEST_F(EventsTest, HooksRunEveryCallUntilTheyAnswerFalse) {
    auto a = hook("a");
    events.AddCallback(a, nullptr);
    a->action = [&] { events.AddCallback(hook("b"), nullptr); };
    events.run(true);
    EXPECT_EQ(Names{"fd a"}, take());  // the new hook waits for the next run
    a->action = nullptr;
    // The answer counts only once it is given, so this hook is called one last time below and is
    // gone in the run after that.
    a->keep = false;
    events.run(false);
    EXPECT_EQ((Names{"it a", "it b"}), take());
    events.run(true);
    EXPECT_EQ(Names{"fd b"}, take());
}

TEST_F(EventsTest, RemovedHookIsNotCalled) {
    int id = events.AddCallback(hook("a"), nullptr);
    // Takes the ids of hooks as well as those of timers, which is why the two share a counter.
    events.remove(id);
    events.run(true);
    EXPECT_TRUE(take().empty());
}

TEST_F(EventsTest, ThrowingTimerLeavesTheListConsistent) {
    auto bad = timer("bad");
    bad->action = [] { throw std::runtime_error("boom"); };
    events.AddEvent(bad, 2, nullptr);
    events.AddEvent(timer("good"), 3, nullptr);
    at(2);
    // The exception passes through run() to its caller.
    EXPECT_THROW(events.run(false), std::runtime_error);
    EXPECT_EQ(Names{"bad"}, take());
    // The run is over: a new timer goes live at once, and the failed one is
    // re-armed instead of staying due for ever.
    EXPECT_EQ(1, events.timeToNext());
    // Due at 2 + 1 = 3, the same as the timer now first in the list, so it goes in front of that
    // one.
    events.AddEvent(timer("new"), 1, nullptr);
    bad->action = nullptr;
    at(3);
    events.run(false);
    EXPECT_EQ((Names{"new", "good"}), take());
    // The failed timer was armed again from the run in which it threw: 2 + 2 = 4.
    at(4);
    events.run(false);
    EXPECT_EQ((Names{"new", "bad"}), take());
}

}  // namespace
