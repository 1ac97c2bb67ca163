/*
 * Drives a dispatcher directly, with Collector objects standing in for connections. A test builds
 * a message, passes it to dispatch() or calls a dispatcher method, then reads the frames written
 * to the connection or, through drain(), the names of the messages queued for a user. Registry
 * adds methods, handlers and the three sentinels to DispatcherTest, and Relay adds clients to
 * Registry, so relayed events pass the same checks as requests. The other tests use DispatcherTest
 * alone and often write tasks, children and update state straight into the dispatcher's members.
 */
#include "dispatcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>

#include "dispatcherfixture.h"
#include "sentinels.h"

namespace {

using mwtest::Collector;
using mwtest::DispatcherTest;

// The handlers are registered by type, so a test holds no handler object to ask; they log here
// instead. The Registry constructor clears it, which keeps one test's entries out of the next.
std::vector<std::string> g_Calls;

// Answers with the caller's uid, so a successful call is recognised by exactly one value.
struct Echo : ipc::Method {
    void call(Response& request, Response& answer) override {
        answer.values.push_back(ipc::Value(static_cast<int>(request.uid)));
    }
};
// Adds a value before throwing the library's own exception: the answer must carry the exception's
// text and lose the partial value.
struct FailsPlainly : ipc::Method {
    void call(Response&, Response& answer) override {
        answer.values.push_back(ipc::Value("partial"));
        throw ipc::Exception("No such ODS");
    }
};
// Throws something other than ipc::Exception: the answer then hides the text "odd" behind a
// general error, and the value added before the throw stays.
struct FailsOddly : ipc::Method {
    void call(Response&, Response& answer) override {
        answer.values.push_back(ipc::Value("kept"));
        throw std::logic_error("odd");
    }
};
// Logs before it throws, so a following "second:" entry proves that one handler's failure does not
// stop the next.
struct FirstHandler : ipc::EventHandler {
    void handle(Response& event) override {
        g_Calls.push_back("first:" + event.name);
        throw std::runtime_error("first fails");
    }
};
struct SecondHandler : ipc::EventHandler {
    void handle(Response& event) override { g_Calls.push_back("second:" + event.name); }
};

// The sentinels here apply to requests and events alike. "evt" has two handlers to show their
// order, and "monitor_scan_done" has one to show whether an event got past MonitorEvents.
class Registry : public DispatcherTest {
protected:
    Registry() {
        g_Calls.clear();
        dispatcher->registerMethod<Echo>("echo");
        dispatcher->registerMethod<Echo>("root-echo");
        dispatcher->registerMethod<FailsPlainly>("plain-failure");
        dispatcher->registerMethod<FailsOddly>("odd-failure");
        dispatcher->registerEvent<FirstHandler>("evt");
        dispatcher->registerEvent<SecondHandler>("evt");
        dispatcher->registerEvent<SecondHandler>("root_evt");
        dispatcher->registerEvent<SecondHandler>("monitor_scan_done");
        dispatcher->addSentinel(new PermissionsChecker());
        dispatcher->addSentinel(new MonitorEvents());
        dispatcher->addSentinel(new UpdaterEvents());
    }
    // Expects exactly one frame for the request just sent, so a missing or doubled answer fails
    // under its method's name. An empty Response is returned when there is none, which avoids
    // indexing an empty vector.
    Response ask(const std::string& name, uid_t uid) {
        Response request = message(Response::KIND_REQUEST, name, uid);
        dispatcher->dispatch(request, connection);
        std::vector<Response> answers = connection.frames();
        EXPECT_EQ(answers.size(), 1u) << name;
        return answers.empty() ? Response() : answers[0];
    }
    Collector connection;
};

TEST_F(Registry, RequestsGetOneAnswerUnderTheirName) {
    // The constructor has already registered "echo", so this second registration must throw;
    // FAIL() catches the case where it quietly succeeds.
    try {
        dispatcher->registerMethod<Echo>("echo");
        FAIL();
    } catch (const ipc::Exception& error) {
        EXPECT_STREQ(error.what(), "Trying to register method twice: echo");
    }
    // "root-xyz" from uid 1000 is reported as unknown rather than forbidden: the method is looked
    // up before the permission check has its say. The last two rows differ in their value count, 0
    // against 1, because only the plain failure empties the answer.
    struct Case {
        const char* name;
        uid_t uid;
        const char* error;
        size_t values;
    } cases[] = {
        {"echo", 1000, "", 1},
        {"root-echo", 0, "", 1},
        {"root-echo", 1000, "you have no permissions to execute such request", 0},
        {"root-xyz", 1000, "Unknown method: root-xyz", 0},
        {"nothing", 0, "Unknown method: nothing", 0},
        {"plain-failure", 0, "No such ODS", 0},
        {"odd-failure", 0, "Unknown error on method: odd-failure", 1},
    };
    for (const Case& c : cases) {
        Response answer = ask(c.name, c.uid);
        EXPECT_EQ(answer.kind, Response::KIND_ANSWER) << c.name;
        EXPECT_EQ(answer.name, c.name);
        EXPECT_EQ(answer.error, c.error) << c.name;
        EXPECT_EQ(answer.values.size(), c.values) << c.name;
    }
}

TEST_F(Registry, EventsRunEveryHandlerAndAreNeverAnswered) {
    Response event = message(Response::KIND_EVENT, "evt", 1000);
    dispatcher->dispatch(event, connection);
    EXPECT_EQ(g_Calls, (std::vector<std::string>{"first:evt", "second:evt"}));
    EXPECT_TRUE(connection.pendingOutput().empty());

    g_Calls.clear();
    // An event that PermissionsChecker refuses vanishes: no handler runs and no error frame goes
    // back, unlike a refused request.
    Response refused = message(Response::KIND_EVENT, "root_evt", 1000);
    dispatcher->dispatch(refused, connection);
    // Carries the name of a registered event but the kind of an answer, so neither "evt" handler
    // may run. Of the three messages sent here, only root's "root_evt" leaves a log entry.
    Response answer = message(Response::KIND_ANSWER, "evt", 0);
    dispatcher->dispatch(answer, connection);
    Response rootEvent = message(Response::KIND_EVENT, "root_evt", 0);
    dispatcher->dispatch(rootEvent, connection);
    EXPECT_EQ(g_Calls, (std::vector<std::string>{"second:root_evt"}));
    EXPECT_TRUE(connection.pendingOutput().empty());
}

// Covers four kinds of receiver: root, two attached users, and 1002, which was registered and then
// detached and so must get nothing.
class Relay : public Registry {
protected:
    Relay() {
        // The dispatcher is handed the address of each map element; std::map never moves its
        // elements on insertion, so earlier addresses stay valid while later clients are added.
        for (uid_t uid : {0u, 1000u, 1001u, 1002u}) dispatcher->registerClient(uid, &clients[uid]);
        dispatcher->detachClient(1002);
    }
    // dispatch() takes a modifiable reference and a sentinel may append values, as UpdaterEvents
    // does on a start, so the caller's message is copied first.
    void send(const Response& m) {
        Response copy(m);
        dispatcher->dispatch(copy, connection);
    }
    std::map<uid_t, Collector> clients;
};

TEST_F(Relay, MonitorEventsFromRootReachTheirClients) {
    for (const char* name : {"monitor_start", "monitor_stop", "monitor_wrk", "monitor_error"}) {
        // These names have no handler in this fixture; they still reach the clients because the
        // relay happens in the sentinel. Start and stop are broadcast, the other two go to root
        // alone.
        send(message(Response::KIND_EVENT, name, 0));
        send(message(Response::KIND_EVENT, name, 1000));  // not the monitor: not relayed
    }
    EXPECT_EQ(drain(0),
              (std::vector<std::string>{"monitor_start", "monitor_stop", "monitor_wrk", "monitor_error"}));
    EXPECT_EQ(drain(1000), (std::vector<std::string>{"monitor_start", "monitor_stop"}));
    EXPECT_EQ(drain(1001), (std::vector<std::string>{"monitor_start", "monitor_stop"}));
    EXPECT_TRUE(drain(1002).empty());
}

TEST_F(Relay, ScanFindingsGoToTheUserAndToRoot) {
    auto scanDone = [](const ipc::Value& first) {
        Response m = message(Response::KIND_EVENT, "monitor_scan_done", 0);
        m.values.push_back(first);
        return m;
    };
    ipc::Struct of1000{{"uid", ipc::Value(1000)}, {"pid", ipc::Value(77)}};
    ipc::Struct ofRoot{{"uid", ipc::Value(0)}};
    send(scanDone(of1000));
    send(scanDone(ofRoot));
    // Relaying does not use the event up: both findings also reached the registered handler.
    EXPECT_EQ(g_Calls.size(), 2u);
    EXPECT_EQ(drain(1000), (std::vector<std::string>{"monitor_scan_done"}));
    // The first is root's copy of the finding for uid 1000, the second its own finding, queued
    // once and not twice.
    EXPECT_EQ(drain(0), (std::vector<std::string>{"monitor_scan_done", "monitor_scan_done"}));

    g_Calls.clear();
    // No struct, no "uid" member, and a "uid" of the wrong type: each makes the sentinel throw
    // before anything is queued, and the handler does not run either.
    send(scanDone(ipc::Value("not a struct")));
    send(scanDone(ipc::Struct{{"pid", ipc::Value(1)}}));
    send(scanDone(ipc::Struct{{"uid", ipc::Value("1000")}}));
    // Well formed but sent by uid 1000: MonitorEvents returns early instead of throwing, so this
    // one does reach the handler.
    Response fromUser = scanDone(of1000);
    fromUser.uid = 1000;
    send(fromUser);
    EXPECT_EQ(g_Calls, (std::vector<std::string>{"second:monitor_scan_done"}));  // the user's own, unrelayed
    EXPECT_TRUE(drain(0).empty());
    EXPECT_TRUE(drain(1000).empty());
}

TEST_F(Relay, UpdateEventsPassOnlyFromTheRunningUpdateProgram) {
    dispatcher->updateState.pid = 4242;
    dispatcher->updateState.onStart = ipc::Value(ipc::Struct{{"who", ipc::Value("scheduler")}});
    // Right name, wrong pid: 999 is not the running 4242, so the event neither sets reporting nor
    // reaches a client.
    send(message(Response::KIND_EVENT, "basefresh_progress", 0, 999));
    EXPECT_FALSE(dispatcher->updateState.reporting);
    // The pid matches this time, but the stop event is excluded by name and leaves the state
    // alone.
    send(message(Response::KIND_EVENT, "basefresh_stop", 0, 4242));
    EXPECT_FALSE(dispatcher->updateState.reporting);
    EXPECT_TRUE(drain(1000).empty());

    send(message(Response::KIND_EVENT, "basefresh_start", 0, 4242));
    EXPECT_TRUE(dispatcher->updateState.reporting);
    send(message(Response::KIND_EVENT, "basefresh_progress", 0, 4242));
    EXPECT_EQ(drain(0), (std::vector<std::string>{"basefresh_start", "basefresh_progress"}));
    std::string output;
    // A second start is read from the raw frame, since drain() returns names only and the appended
    // value has to be seen.
    send(message(Response::KIND_EVENT, "basefresh_start", 0, 4242));
    dispatcher->popMessage(1000, output);
    // popMessage() yields a whole frame; the length header must be cut off before the rest can be
    // parsed as a Response.
    Response relayed(output.substr(ipc::kFrameHeaderLength));
    // The event was sent without values, so the single one found must be the onStart value the
    // sentinel added.
    ASSERT_EQ(relayed.values.size(), 1u);
    EXPECT_EQ(relayed.values[0].member("who").as<std::string>(), "scheduler");
}

TEST_F(DispatcherTest, ClientsAttachOnceAndDetachKeepsTheirTasks) {
    Collector first, second;
    EXPECT_TRUE(dispatcher->registerClient(1000, &first));
    // A uid holds one attached connection at a time; the second is turned away until the first
    // closes.
    EXPECT_FALSE(dispatcher->registerClient(1000, &second));
    auto task = std::make_shared<ODSInfo>();
    task->id = 7;
    task->uid = 1000;
    dispatcher->clients[1000].tasks[7] = task;
    dispatcher->sendToUser(1000, message(Response::KIND_EVENT, "queued", 0));
    // Closing the connection empties the queue but keeps the client's record, because the record
    // also holds the tasks.
    dispatcher->onConnectionClosed(&first, PeerCredentials{1, 1000, 1000});
    EXPECT_TRUE(dispatcher->hasClient(1000));
    EXPECT_TRUE(dispatcher->client(1000)->queue.empty());
    EXPECT_EQ(dispatcher->client(1000)->tasks.size(), 1u);
    // Messages for a detached client are dropped, not saved up for its next connection.
    dispatcher->sendToUser(1000, message(Response::KIND_EVENT, "dropped", 0));
    EXPECT_TRUE(dispatcher->client(1000)->queue.empty());

    // A task waiting for a cure answer asks again on re-attach; others stay quiet.
    task->state = ODSInfo::ASKING;
    // Stays in the default NOT_CONNECTED state, so the re-attach must queue one question, for task
    // 7, and not two.
    auto quiet = std::make_shared<ODSInfo>();
    quiet->id = 8;
    quiet->uid = 1000;
    dispatcher->clients[1000].tasks[8] = quiet;
    EXPECT_TRUE(dispatcher->registerClient(1000, &second));
    EXPECT_EQ(drain(1000), (std::vector<std::string>{"scanner_ask_cure"}));
}

TEST_F(DispatcherTest, QueuesDeliverOneFrameAtATimeAndKeepTheNewest) {
    Collector c0, c1;
    dispatcher->registerClient(0, &c0);
    dispatcher->registerClient(1000, &c1);
    dispatcher->broadcast(message(Response::KIND_EVENT, "a", 0));
    dispatcher->sendToUser(1000, message(Response::KIND_EVENT, "b", 0));
    dispatcher->broadcast(message(Response::KIND_EVENT, "c", 0));
    EXPECT_EQ(drain(1000), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(drain(0), (std::vector<std::string>{"a", "c"}));

    // Sends 10005 messages numbered 0 to 10004 into a queue bounded at 10000: numbers 0 to 4 are
    // pushed out, leaving 5 at the front and 10004 at the back.
    const int extra = 5;
    for (int i = 0; i < static_cast<int>(MyDispatcher::MAX_QUEUED_MESSAGES) + extra; ++i) {
        Response m = message(Response::KIND_EVENT, "n", 0);
        m.values.push_back(ipc::Value(i));
        dispatcher->sendToUser(1000, m);
    }
    const auto& queue = dispatcher->client(1000)->queue;
    EXPECT_EQ(queue.size(), MyDispatcher::MAX_QUEUED_MESSAGES);
    EXPECT_EQ(queue.front().values[0].as<int>(), extra);
    EXPECT_EQ(queue.back().values[0].as<int>(),
              static_cast<int>(MyDispatcher::MAX_QUEUED_MESSAGES) + extra - 1);
}

TEST_F(DispatcherTest, OwnersHearOfTheirTasksWithIdAndProgress) {
    Collector c;
    dispatcher->registerClient(1000, &c);
    ODSInfo task;
    task.id = 3;
    task.uid = 1000;
    Response event = message(Response::KIND_EVENT, "scanner_progress", 0);
    event.values.push_back(ipc::Value("file"));
    // No files are counted yet, so progress is 0.0 instead of a division by zero; the second call
    // reports 50 * 100 / 200 = 25.0.
    dispatcher->notifyOwner(task, event);
    task.total_files = 200;
    task.scanned_files = 50;
    dispatcher->notifyOwner(task, event);
    // The id and progress are appended to a copy, so the caller's event still has its one value
    // and can be sent again.
    EXPECT_EQ(event.values.size(), 1u);
    // A reference to the live queue, so the last check of this test also sees whether the call for
    // uid 1001 added anything.
    const auto& queue = dispatcher->client(1000)->queue;
    ASSERT_EQ(queue.size(), 2u);
    for (const Response& queued : queue) {
        ASSERT_EQ(queued.values.size(), 3u);
        EXPECT_EQ(queued.values[1].as<int>(), 3);
    }
    EXPECT_EQ(queue.front().values[2].as<double>(), 0.0);
    EXPECT_EQ(queue.back().values[2].as<double>(), 25.0);
    task.uid = 1001;  // no client: dropped
    dispatcher->notifyOwner(task, event);
    EXPECT_EQ(queue.size(), 2u);
}

TEST_F(DispatcherTest, MonitorPresenceIsAnnouncedOnFirstAndLast) {
    Collector client, monitorA, monitorB;
    dispatcher->registerClient(1000, &client);
    // Only the change from no monitor to one is announced; the second connection adds to the count
    // silently. The same holds in reverse when they close.
    dispatcher->onMonitorConnect(&monitorA);
    dispatcher->onMonitorConnect(&monitorB);
    EXPECT_EQ(dispatcher->monitorCount(), 2u);
    EXPECT_EQ(drain(1000), (std::vector<std::string>{"monitor_connected"}));
    dispatcher->onConnectionClosed(&monitorA, PeerCredentials{1, 0, 0});
    EXPECT_EQ(dispatcher->monitorCount(), 1u);
    EXPECT_TRUE(drain(1000).empty());
    dispatcher->onConnectionClosed(&monitorB, PeerCredentials{2, 0, 0});
    dispatcher->onConnectionClosed(&monitorB, PeerCredentials{2, 0, 0});  // unknown by now: ignored
    EXPECT_EQ(dispatcher->monitorCount(), 0u);
    EXPECT_EQ(drain(1000), (std::vector<std::string>{"monitor_disconnected"}));
}

// Several beats share the test's log by reference, which records the order of calls across
// objects.
struct Beat : MyDispatcher::OnHeartBeat {
    Beat(std::vector<std::pair<int, time_t>>& log, int id) : log(log), id(id) {}
    void beat(time_t now) override { log.push_back({id, now}); }
    std::vector<std::pair<int, time_t>>& log;
    int id;
};

TEST_F(DispatcherTest, EachRoundBeatsInOrderWithOneTimeReading) {
    std::vector<std::pair<int, time_t>> log;
    dispatcher->addHeartBeat(std::make_shared<Beat>(log, 1));
    dispatcher->addHeartBeat(std::make_shared<Beat>(log, 2));
    // The clock moves one second on every reading, so two beats of a round can log equal times
    // only if the round passes one reading to both. Exact values are not checked, only equality
    // within a round and growth between rounds.
    time_t next = 1000;
    const auto saved = MyDispatcher::clock;
    MyDispatcher::clock = [&] { return next++; };
    dispatcher->onLoop();
    dispatcher->onLoop();
    // The clock is shared by the whole process and the lambda refers to a local variable, so it is
    // put back before the assertions, which may leave the test early.
    MyDispatcher::clock = saved;
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].first, 1);
    EXPECT_EQ(log[1], std::make_pair(2, log[0].second));
    EXPECT_EQ(log[2].first, 1);
    EXPECT_EQ(log[3], std::make_pair(2, log[2].second));
    EXPECT_GT(log[2].second, log[0].second);
}

TEST_F(DispatcherTest, OnlyRegisteredTemporaryFilesAreRemovedOnce) {
    const std::string registered = install.file("LYRmid1");
    const std::string stranger = install.file("LYRmid2");
    testsupport::writeFile(registered, "x");
    testsupport::writeFile(stranger, "y");
    dispatcher->registerTempFile(registered);
    dispatcher->registerTempFile(registered);
    dispatcher->removeTempFile(registered);
    EXPECT_FALSE(std::filesystem::exists(registered));
    // The first removal also dropped the path from the register, so a new file under the same name
    // is no longer the dispatcher's to delete, even by removeTempFiles().
    testsupport::writeFile(registered, "again");
    dispatcher->removeTempFile(registered);
    dispatcher->removeTempFile(stranger);
    dispatcher->removeTempFiles();
    EXPECT_TRUE(std::filesystem::exists(registered));
    EXPECT_TRUE(std::filesystem::exists(stranger));
    EXPECT_TRUE(dispatcher->temporaryFiles().empty());
}

// The request left on the task before its scanner connects decides the outcome: run joins, pause
// joins and is told to pause at once, and stop is refused with result 1 and no connection stored.
TEST_F(DispatcherTest, ScannersJoinTheirTaskAsItWasLeft) {
    struct Case {
        int requested;
        int result;
        int state;
        const char* sent;
    } cases[] = {
        {ODSInfo::REQUEST_RUN, 0, ODSInfo::RUNNING, ""},
        {ODSInfo::REQUEST_PAUSE, 0, ODSInfo::PAUSED, "scanner_pause"},
        {ODSInfo::REQUEST_STOP, 1, ODSInfo::STOPPED, ""},
    };
    pid_t pid = 500;
    for (const Case& c : cases) {
        auto task = std::make_shared<ODSInfo>();
        task->requested = c.requested;
        task->pid = ++pid;
        dispatcher->tasksByPid[pid] = task;
        dispatcher->addWatchedChild(ChildProcess{0, pid, ExitCallback()});
        Collector scanner;
        EXPECT_EQ(dispatcher->acceptScanner(pid, &scanner), c.result);
        EXPECT_EQ(task->state, c.state);
        EXPECT_EQ(task->connection, c.result == 0 ? &scanner : nullptr);
        const std::vector<Response> frames = scanner.frames();
        // No frame is treated as an empty name, so a row with "" demands that nothing was sent.
        EXPECT_EQ(frames.empty() ? "" : frames[0].name, c.sent);
        // The roles map is keyed by address and this Collector ends with the loop round; the next
        // may get the same address and must not find the old entry.
        dispatcher->roles.erase(&scanner);
    }
    // Every scanner left the connect watchdog; the one stopped on arrival waits to be reaped.
    EXPECT_EQ(dispatcher->childCount(), 1u);
    Collector stranger;
    EXPECT_EQ(dispatcher->acceptScanner(9999, &stranger), -1);
    EXPECT_FALSE(dispatcher->acceptUpdater(9999, &stranger));
    // An idle update state holds pid 0 too, so comparing pids alone would let this connection in.
    EXPECT_FALSE(dispatcher->acceptUpdater(0, &stranger));  // no update program runs
}

TEST_F(DispatcherTest, TheBasesStateComesFromMasterXmlAndTheNewestFile) {
    const std::string bases = install.file("bases");
    std::filesystem::create_directory(bases);
    testsupport::writeFile(bases + "/master.xml",
                           "<?xml version=\"1.0\"?>\n<UpdateFiles UpdateDate=\"05012027 0800\">\n"
                           "<FileDescription Filename=\"a.oxm\"/>\n<FileDescription Filename=\"b.oxm\"/>\n"
                           "<FileDescription Filename=\"c.oxm\"/>\n</UpdateFiles>\n");
    testsupport::writeFile(bases + "/a.oxm", "a");
    // The array holds access time, then modification time. The folder itself was changed just now,
    // so expecting 1700000000 also shows that its own time is not counted.
    const timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (bases + "/a.oxm").c_str(), times, 0), 0);
    // Makes master.xml older than a.oxm, so the newest time has to come from a base file.
    const timespec older[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (bases + "/master.xml").c_str(), older, 0), 0);
    dispatcher->config.BasesPath = bases;
    dispatcher->loadBasesInfo();
    EXPECT_NE(dispatcher->updateState.basesTime, 0);
    EXPECT_EQ(dispatcher->updateState.lastUpdate, 1700000000);
    // A missing folder must reset both times to 0 and not leave those of the previous load.
    dispatcher->config.BasesPath = install.file("nothing-here");
    dispatcher->loadBasesInfo();
    EXPECT_EQ(dispatcher->updateState.basesTime, 0);
    EXPECT_EQ(dispatcher->updateState.lastUpdate, 0);

    // A base file that is a link counts with its target's time, whatever
    // the link's own.
    const struct {
        // a.oxm stays at 1700000000 throughout. In the first row the target's 1800000000 beats it;
        // in the second the target's 1650000000 loses to it, and a result of 1900000000 would mean
        // the link's own time was used.
        time_t link, target, expected;
    } links[] = {{1500000000, 1800000000, 1800000000}, {1900000000, 1650000000, 1700000000}};
    dispatcher->config.BasesPath = bases;
    for (const auto& c : links) {
        const std::string target = install.file("elsewhere.oxm");
        testsupport::writeFile(target, "b");
        // Set after the write, because writing the target gives it the current time.
        const timespec targetTime[2] = {{c.target, 0}, {c.target, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), targetTime, 0), 0);
        ::unlink((bases + "/b.oxm").c_str());
        // symlink() fails on an existing name, hence the unlink before it; in the first round
        // there is nothing to remove and its result is ignored.
        ASSERT_EQ(::symlink(target.c_str(), (bases + "/b.oxm").c_str()), 0);
        const timespec linkTime[2] = {{c.link, 0}, {c.link, 0}};
        // Without AT_SYMLINK_NOFOLLOW the call would follow the link and overwrite the time just
        // given to the target.
        ASSERT_EQ(::utimensat(AT_FDCWD, (bases + "/b.oxm").c_str(), linkTime, AT_SYMLINK_NOFOLLOW), 0);
        dispatcher->loadBasesInfo();
        EXPECT_EQ(dispatcher->updateState.lastUpdate, c.expected) << c.link;
    }
}

}  // namespace
