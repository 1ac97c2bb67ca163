// The statistics' cost with 10,000 scan tasks in the schedule: handling
// 10,000 "monitor_scan_done" from a monitor connection with and without the
// statistics handlers (the baseline: the relay alone), the file writes of
// passes that count (at most one per pass), one save against a plain
// write-fsync-rename of the same bytes, and one "get-statistics" against
// the same answer with an empty schedule.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "configfixture.h"
#include "ipc/framing.h"
#include "middlewaremethods.h"
#include "mydispatcher.h"
#include "programsettings.h"
#include "statistics.h"
#include "statsfile.h"
#include "testsupport/ratio_line.h"
#include "writesocket.h"

namespace {

const int EVENTS = 10000;
const int TASKS = 10000;
const int PASSES = 100;
// A number that is only compared with the pid in the events; no such process needs to exist.
const pid_t MONITOR = 4242;

// A connection that asks for no poll events, enough to register a monitor without a real socket.
class Silent : public WriteSocket {
public:
    int events() override { return 0; }
};

double seconds(const std::function<void()>& body) {
    const auto start = std::chrono::steady_clock::now();
    // The steady clock cannot jump when the system time is set, which would otherwise spoil a run.
    body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Median seconds of `runs` calls.
double median(int runs, const std::function<void()>& body) {
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) times.push_back(seconds(body));
    std::sort(times.begin(), times.end());
    // With an odd number of runs this is the true middle: 51 runs give index 25, with 25 times on
    // either side.
    return times[times.size() / 2];
}

// Varies the work from event to event: "res" runs through 0 to 6, so each branch of the monitor's
// switch is taken, and every third event carries one virus name. Event 9, for instance, has res 2
// and one virus.
ipc::Value verdict(int i) {
    ipc::Value value = ipc::Struct();
    value.insert("uid", ipc::Value(1000));
    value.insert("res", ipc::Value(i % 7));
    ipc::Array viruses;
    if (i % 3 == 0) viruses.push_back(ipc::Value("Virus.A"));
    value.insert("virus_lst", ipc::Value(viruses));
    value.insert("file", ipc::Value("/home/user/file" + std::to_string(i)));
    return value;
}

// Built once, ahead of the timing, so that making the values is not part of the measured cost.
std::vector<Response> events() {
    std::vector<Response> made;
    for (int i = 0; i < EVENTS; ++i) {
        Response event(Response::KIND_EVENT, "monitor_scan_done");
        event.values.push_back(verdict(i));
        // Must equal the pid given to onMonitorConnect, or the statistics handler drops the event
        // and the run measures nothing but the rejection.
        event.pid = MONITOR;
        event.uid = 0;
        event.gid = 0;
        made.push_back(event);
    }
    return made;
}

// Gives a task the nested "taskinfo" struct whose int "type" isUpdateTask looks at: 0 stands for a
// scan here and 1 for an update.
Scheduler::Task task(time_t when, int type) {
    Scheduler::Task made;
    made.when = when;
    made.every = 3600;
    ipc::Value description = ipc::Struct();
    description.insert("type", ipc::Value(type));
    made.info = ipc::Struct();
    // Spreads the tasks over the uids 1000 to 1099.
    made.info.insert("uid", ipc::Value(1000 + static_cast<int>(when % 100)));
    made.info.insert("gid", ipc::Value(100));
    made.info.insert("taskinfo", description);
    return made;
}

// The events through a dispatcher with the message table; with statistics
// when asked. Gives events per second.
double eventRate(bool withStatistics, const std::vector<Response>& all) {
    // Declared before the store, so it is destroyed after it; the store keeps a reference to its
    // dispatcher.
    std::unique_ptr<MyDispatcher> dispatcher(new MyDispatcher());
    MyDispatcher::setInstanceForTests(dispatcher.get());
    std::unique_ptr<Statistics> statistics;
    if (withStatistics) {
        // Made before the message table is registered, because the statistics handlers have to
        // come first among the handlers of an event.
        statistics.reset(new Statistics(*dispatcher));
        Statistics::setInstanceForTests(statistics.get());
    }
    registerMessageTable(*dispatcher);
    Silent monitor;
    dispatcher->onMonitorConnect(&monitor, MONITOR);
    // Each of the five runs handles the whole list, so the rate is 10,000 divided by the median
    // time of one pass over it.
    const double rate = EVENTS / median(5, [&] {
                            for (const Response& event : all) {
                                // A handler takes its event by non-const reference, so each run
                                // works on copies and the list stays the same. Both rates include
                                // this cost.
                                Response copy(event);
                                dispatcher->handleEvent(copy);
                            }
                        });
    Statistics::setInstanceForTests(nullptr);
    statistics.reset();
    MyDispatcher::setInstanceForTests(nullptr);
    return rate;
}

// The least a durable replacement costs: write a temporary file, flush it, then rename it over the
// target. It goes through none of the store's code, which makes it the yardstick for one save.
void plainWrite(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".plain";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        ::fsync(fd) != 0)
        std::perror("plain write");
    ::close(fd);
    ::rename(temporary.c_str(), path.c_str());
}

// Every baseline runs in this program.
void ratioLine(const char* what, double ratio) {
    testsupport::printRatioLine("bench_statistics", what, ratio, "i386");
}

}  // namespace

int main() {
    mwtest::Installation install;
    install.writeConfig("[network]\nMiddlewareAddress=" + install.file("mw.sock") + "\n");
    MiddlewareSettings::DirToStoreFiles = install.file("state");
    // The folder has to exist before a store is made, since the store loads from it and later
    // writes into it.
    std::filesystem::create_directories(MiddlewareSettings::DirToStoreFiles);
    const std::vector<Response> all = events();

    // Both rates are measured with stores and dispatchers of their own, finished before the
    // long-lived pair below is made.
    const double relayOnly = eventRate(false, all);
    const double counted = eventRate(true, all);
    std::printf("monitor_scan_done events/s: relay alone %.0f, with statistics %.0f (ratio %.2f)\n",
                relayOnly, counted, counted / relayOnly);

    MyDispatcher dispatcher;
    MyDispatcher::setInstanceForTests(&dispatcher);
    Statistics statistics(dispatcher);
    Statistics::setInstanceForTests(&statistics);
    registerMessageTable(dispatcher);
    Silent monitor;
    dispatcher.onMonitorConnect(&monitor, MONITOR);

    // Empty schedule first: the baseline of "get-statistics".
    Response request(Response::KIND_REQUEST, "get-statistics");
    request.uid = 1000;
    std::string output;
    const double emptyAnswer = median(51, [&] { dispatcher.handleRequest(request, output); });
    // The scan tasks get rising times from 1800000000 on, and the single update task comes after
    // them all, so the search for the next update meets 10,000 scan tasks first. That is the
    // costliest schedule of this size.
    for (int i = 0; i < TASKS; ++i) dispatcher.scheduler.add(task(1800000000 + i, 0));
    dispatcher.scheduler.add(task(1800000000 + TASKS, 1));  // the walk passes every scan task
    const double walkedAnswer = median(51, [&] { dispatcher.handleRequest(request, output); });
    std::printf("get-statistics with %d scan tasks: %.1f us, empty schedule %.1f us (ratio %.2f)\n", TASKS,
                walkedAnswer * 1e6, emptyAnswer * 1e6, walkedAnswer / emptyAnswer);

    // Passes that count: each handles its share of events, then beats; the
    // loop's write of the file is completed at once.
    int writes = 0;
    const double passes = seconds([&] {
        for (int pass = 0; pass < PASSES; ++pass) {
            // Each pass takes its own slice of 100 events: pass 3 handles events 300 to 399.
            for (int i = pass * (EVENTS / PASSES); i < (pass + 1) * (EVENTS / PASSES); ++i) {
                Response copy(all[i]);
                dispatcher.handleEvent(copy);
            }
            // Counted before save(), while the flag still shows whether this pass left something
            // to write.
            if (statistics.isChanged()) ++writes;
            statistics.save();
            statistics.save();  // a second beat in the same pass: nothing more
            // Completes the write here, as no poll loop is running to do it; otherwise the next
            // pass would find it still under way.
            statistics.finishWrites();
        }
    });
    std::printf("%d passes, %d events: %d writes (%.0f writes/s, %.0f events/s)\n", PASSES, EVENTS, writes,
                writes / passes, EVENTS / passes);

    const std::string text = statisticsFileText(statistics.toValue());
    const double plain = median(21, [&] { plainWrite(install.file("plain.lyr"), text); });
    const double save = median(21, [&] {
        // save() starts nothing unless something changed, so each run sets a field first; without
        // this, later runs would time an idle call.
        statistics.set("mon_errors", ipc::Value(1LL));
        statistics.save();
        statistics.finishWrites();
    });
    std::printf("one save: %.1f us, plain write-fsync-rename of the same %zu bytes %.1f us (ratio %.2f)\n",
                save * 1e6, text.size(), plain * 1e6, save / plain);

    // The two values are rates, so the division is turned round to give a ratio of times: 50,000
    // events/s alone against 40,000 with statistics prints 1.25.
    ratioLine("monitor_scan_done handling with statistics / the relay alone", relayOnly / counted);
    ratioLine("get-statistics with 10,000 scan tasks / with an empty schedule", walkedAnswer / emptyAnswer);
    ratioLine("one statistics save / plain write-fsync-rename of the same bytes", save / plain);

    // Both locals are about to be destroyed, so the process-wide pointers are cleared first.
    Statistics::setInstanceForTests(nullptr);
    MyDispatcher::setInstanceForTests(nullptr);
    return 0;
}
