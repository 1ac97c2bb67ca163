// The schedule's cost per poll-loop pass and of its file, with 10,000
// tasks of 100 users: the heartbeat on a plain pass, on a whole minute with
// nothing due and with 100 tasks due, building and framing the file, and
// loading it, each against a baseline measured in the same run (the same
// heartbeat with 10 tasks; a plain read() of the file).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "configfixture.h"
#include "mydispatcher.h"
#include "programsettings.h"
#include "schedulefile.h"
#include "schedsupport.h"
#include "testsupport/ratio_line.h"

using namespace schedtest;

namespace {

const time_t BASE = 1750000020;  // a whole minute
const int USERS = 100;

// Median microseconds of `runs` calls.
double median(int runs, const std::function<void(int)>& body) {
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        body(run);
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

Scheduler::Task task(time_t when, int period, int uid) {
    Scheduler::Task made;
    Scheduler::Task::fromValue({periodic(static_cast<long>(when), period), description(0, "k", ipc::Value("v"))},
                               uid, 100, made);
    return made;
}

// `count` tasks far ahead, `due` of them running every minute from BASE.
void fill(MyDispatcher& dispatcher, int count, int due) {
    for (int i = 0; i < count; ++i)
        dispatcher.scheduler.add(i < due ? task(BASE, 60, 1000 + i % USERS)
                                         : task(BASE + 86400 * 30 + i, 3600, 1000 + i % USERS));
}

struct Heartbeats {
    double plain;
    double idleMinute;
};

Heartbeats heartbeats(int count) {
    mwtest::Installation install;
    install.writeConfig("[network]\nMiddlewareAddress=" + install.file("mw.sock") + "\n");
    MiddlewareSettings::DirToStoreFiles = install.file("");
    ClockGuard clock(BASE);
    MyDispatcher dispatcher;
    const auto filling = std::chrono::steady_clock::now();
    fill(dispatcher, count, 0);
    std::fprintf(stderr, "filled %d in %.1f s\n", count,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - filling).count());
    Heartbeats result;
    // The walk reads the clock itself: it stands where the pass does.
    result.plain = median(2001, [&](int run) {
        clock.set(BASE + 60 * run + 17);
        dispatcher.beatSchedule(BASE + 60 * run + 17);
    });
    result.idleMinute = median(2001, [&](int run) {
        clock.set(BASE + 60 * run);
        dispatcher.beatSchedule(BASE + 60 * run);
    });
    return result;
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    ZoneGuard zone(UTC);
    std::printf("bench_scheduler: 10,000 tasks of %d users (median microseconds; ratio to baseline)\n", USERS);
    const Heartbeats small = heartbeats(10);
    const Heartbeats large = heartbeats(10000);
    std::printf("  heartbeat, plain pass:   %9.2f us  (10 tasks: %8.2f us, ratio %.2f)\n", large.plain, small.plain,
                large.plain / small.plain);
    std::printf("  heartbeat, idle minute:  %9.2f us  (10 tasks: %8.2f us, ratio %.2f)\n", large.idleMinute,
                small.idleMinute, large.idleMinute / small.idleMinute);

    mwtest::Installation install;
    install.writeConfig("[network]\nMiddlewareAddress=" + install.file("mw.sock") + "\n");
    MiddlewareSettings::DirToStoreFiles = install.file("");
    ClockGuard clock(BASE);
    MyDispatcher dispatcher;
    fill(dispatcher, 10000, 100);
    // Each minute the 100 run, are re-armed a minute on and the file text is built.
    // A short run (LYR_BENCH_QUICK) takes one round of the slow steps.
    const double dueMinute = median(testsupport::benchScale(5, 1), [&](int run) {
        clock.set(BASE + 60 * run);
        dispatcher.beatSchedule(BASE + 60 * run);
    });
    dispatcher.finishStateWrites();
    std::printf("  heartbeat, 100 due:      %9.2f us  (idle minute ratio %.1f)\n", dueMinute,
                dueMinute / large.idleMinute);

    const std::string path = install.file("bench.lyr");
    std::string text;
    const double save =
        median(testsupport::benchScale(5, 1), [&](int) { text = scheduleFileText(dispatcher.scheduler); });
    testsupport::writeFile(path, text);
    ::chmod(path.c_str(), 0600);
    const double read = median(51, [&](int) {
        std::string bytes;
        char block[1024];
        const int fd = ::open(path.c_str(), O_RDONLY);
        ssize_t n;
        while ((n = ::read(fd, block, sizeof(block))) > 0) bytes.append(block, static_cast<size_t>(n));
        ::close(fd);
    });
    size_t loadedTasks = 0;
    const double load = median(testsupport::benchScale(3, 1), [&](int) {
        Scheduler loaded;
        loadSchedulerFile(path, loaded, 1u << 24);
        loadedTasks = loaded.size();
    });
    std::printf("  file: %zu bytes, %zu tasks loaded\n", text.size(), loadedTasks);
    std::printf("  plain read() of the file: %9.2f us (baseline)\n", read);
    std::printf("  save (build, frame):      %9.2f us  (ratio to read %.1f)\n", save, save / read);
    std::printf("  load:                     %9.2f us  (ratio to read %.1f)\n", load, load / read);

    // Every baseline runs in this program.
    const auto ratio = [](const char* what, double value) {
        testsupport::printRatioLine("bench_scheduler", what, value, "i386");
    };
    ratio("heartbeat, plain pass, 10,000 tasks / 10 tasks", large.plain / small.plain);
    ratio("heartbeat, idle minute, 10,000 tasks / 10 tasks", large.idleMinute / small.idleMinute);
    ratio("heartbeat with 100 due / idle minute, 10,000 tasks", dueMinute / large.idleMinute);
    ratio("schedule file of 10,000 tasks, save / read()", save / read);
    ratio("schedule file of 10,000 tasks, load / read()", load / read);
    return 0;
}
