// The schedule file: its text, a reload, and what damage or a foreign
// owner leaves loaded.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ipc/response.h"
#include "schedulefile.h"
#include "schedsupport.h"

using namespace schedtest;

namespace {

// Saves schedulers as schedule file text and loads that text back, checking what survives. The
// tests build tasks from message values, add them to a Scheduler and take the bytes of
// scheduleFileText, which are either parsed directly or written to a temporary folder for
// loadSchedulerFile. The text that loadSchedulerFile returns is empty when there is nothing to
// report, and otherwise tells what was dropped or refused. Zone and clock are held fixed by the
// fixture, since the first run of a calendar task depends on both.
const uint32_t MAX_FRAME = 16u * 1024 * 1024;

class ScheduleFile : public ::testing::Test {
protected:
    ScheduleFile() {
        // mkdtemp writes the generated name into this array, so it must be a writable local and
        // not a string literal; folder takes its own copy before the array goes away.
        char pattern[] = "/tmp/lyrschedfileXXXXXX";
        folder = ::mkdtemp(pattern);
        path = folder + "/" + SCHEDULE_FILE_NAME;
    }
    ~ScheduleFile() override { std::system(("rm -rf '" + folder + "'").c_str()); }

    void write(const std::string& file, const std::string& text, mode_t mode = 0600) {
        // The temporary stream closes at the end of this statement, so the bytes are on file
        // before the mode changes. The later chmod sets the exact mode, which the umask could
        // otherwise narrow: 0666 has to arrive as 0666.
        std::ofstream(file, std::ios::binary) << text;
        ::chmod(file.c_str(), mode);
    }
    static std::string read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Goes through fromValue, so a refused spec or type throws out of here. The group is fixed at
    // 100, which the text test expects back.
    static Scheduler::Task make(const ipc::Value& spec, int type, int uid) {
        Scheduler::Task task;
        Scheduler::Task::fromValue({spec, description(type)}, uid, 100, task);
        return task;
    }
    // Lists ids in the order of the pool's slots, so a comparison of two lists checks the order of
    // runs as well as which tasks are present.
    static std::vector<int> ids(const Scheduler& scheduler) {
        std::vector<int> found;
        for (const auto& slot : scheduler.pool)
            for (const auto& task : slot.second) found.push_back(task.id);
        return found;
    }
    // A scheduler holding a calendar scan, a periodic update and a stop task.
    void fill(Scheduler& scheduler) {
        scheduler.add(make(calendar(0, 3, -1, -1, -1), 0, 1000));
        scheduler.add(make(periodic(NOW - 600, 3600), 1, 0));
        // Made as a type 0 scan first because fromValue refuses type 2; the description is swapped
        // afterwards, before the task is added.
        Scheduler::Task stop = make(periodic(NOW + 60, -1), 0, 1000);
        stop.info.as<ipc::Struct>()["taskinfo"] = description(2);
        scheduler.add(stop);
    }

    // A whole minute (29166667 * 60). In the test zone it is an afternoon, so a 03:00 calendar
    // task first runs the next morning, after tasks set a few minutes from NOW.
    static constexpr time_t NOW = 1750000020;
    ZoneGuard zone{CET};
    ClockGuard clock{NOW};
    std::string folder;
    std::string path;
};

TEST_F(ScheduleFile, TextIsOneEventFrameOfTheTasksByTime) {
    Scheduler scheduler;
    fill(scheduler);
    const std::string text = scheduleFileText(scheduler);
    ASSERT_GT(text.size(), 10u);
    const std::string xml = text.substr(10);
    // The frame header is the XML length in decimal, left-aligned and padded with spaces to ten
    // characters: 1234 bytes give "1234" and six spaces.
    std::string header = std::to_string(xml.size());
    header.resize(10, ' ');
    EXPECT_EQ(header, text.substr(0, 10));
    const Response message(xml);
    EXPECT_EQ(Response::KIND_EVENT, message.kind);
    EXPECT_EQ("", message.name);
    EXPECT_EQ("", message.error);
    ASSERT_EQ(2u, message.values.size()) << "the stop task is not written";

    const ipc::Value& update = message.values[0];  // the earlier run
    EXPECT_EQ(3600, update.member("every").as<int>());
    EXPECT_EQ(static_cast<long>(NOW - 600), update.member("start").as<long>());
    // Ids follow the order of adding, not of time: the scan was added first and has 1, the update
    // second and has 2.
    EXPECT_EQ(2, update.member("id").as<int>());
    EXPECT_EQ(0, update.member("uid").as<int>());
    EXPECT_EQ(100, update.member("gid").as<int>());
    EXPECT_EQ(1, update.member("taskinfo").member("type").as<int>());
    EXPECT_EQ(0u, update.as<ipc::Struct>().count("odsid"));

    const ipc::Value& scan = message.values[1];
    const ipc::Value& every = scan.member("every");
    // In the file the calendar keeps its numbers, with -1 for any, so that a reload can rebuild
    // the rule. The answer form for clients has booleans instead.
    const std::vector<int> fields = {every.member("min").as<int>(), every.member("hour").as<int>(),
                                     every.member("wday").as<int>(), every.member("mday").as<int>(),
                                     every.member("month").as<int>()};
    EXPECT_EQ((std::vector<int>{0, 3, -1, -1, -1}), fields);
    EXPECT_EQ(-1, scan.member("odsid").as<int>());
    EXPECT_EQ(1000, scan.member("uid").as<int>());
    // The seven are every, start, id, taskinfo, uid, gid and odsid; an update has no odsid.
    EXPECT_EQ(7u, scan.as<ipc::Struct>().size());
}

TEST_F(ScheduleFile, AReloadRestoresTasksIdsAndTimesButNotTheOdsid) {
    Scheduler saved;
    saved.add(make(periodic(NOW + 7200, 60), 0, 1000));
    saved.add(make(calendar(0, 3, -1, -1, -1), 0, 1001));
    saved.add(make(periodic(NOW + 60, 600), 1, 0));
    saved.remove(1);
    Scheduler::Task withRun;
    ASSERT_TRUE(saved.get(2, withRun));
    // Gives task 2 a run number that must not survive the reload. Adding it back keeps its id and
    // leaves a single task 2, as the list {3, 2} below shows.
    withRun.info.insert("odsid", 7);
    saved.add(withRun);
    write(path, scheduleFileText(saved));

    Scheduler loaded;
    EXPECT_EQ("", loadSchedulerFile(path, loaded, MAX_FRAME));
    EXPECT_EQ(ids(saved), ids(loaded));
    EXPECT_EQ((std::vector<int>{3, 2}), ids(loaded)) << "by time, whatever the order of adding";
    Scheduler::Task task;
    ASSERT_TRUE(loaded.get(2, task));
    EXPECT_EQ(withRun.when, task.when);
    EXPECT_EQ(-1, task.info.member("odsid").as<int>());
    ASSERT_EQ(0u, task.every.index());
    // The flags mean "any": hour is fixed at 3, so false, while the weekday is free, so true.
    EXPECT_FALSE(std::get<0>(task.every).hour);
    EXPECT_TRUE(std::get<0>(task.every).wday);
    ASSERT_TRUE(loaded.get(3, task));
    EXPECT_EQ(600, std::get<1>(task.every));
    // One past the largest loaded id, 3. The gap left by the removed task 1 is not filled.
    EXPECT_EQ(4, loaded.freeId());
}

TEST_F(ScheduleFile, BadTaskValuesAreSkippedAndIdsContinueAfterTheLargest) {
    Response message(Response::KIND_EVENT, "");
    // Builds a complete task value by hand in the file's form, so that single members can then be
    // spoiled. The start grows with the id, which puts task 2 before task 7.
    auto value = [](int id, const ipc::Value& every) {
        ipc::Value task{ipc::Struct()};
        task.insert("every", every);
        task.insert("start", static_cast<long>(NOW + 60 * id));
        task.insert("id", id);
        task.insert("taskinfo", description(0));
        task.insert("uid", 1000);
        task.insert("gid", 100);
        return task;
    };
    message.values.push_back(value(2, ipc::Value(60)));
    // The reason reported for this one is a failed cast to int, not the hour being out of range.
    ipc::Value hour25 = calendar(0, 25, -1, -1, -1);
    message.values.push_back(value(5, hour25));
    ipc::Value noUid = value(6, ipc::Value(60));
    noUid.as<ipc::Struct>().erase("uid");
    message.values.push_back(noUid);
    message.values.push_back(value(7, calendar(0, 3, -1, -1, -1)));
    message.values.push_back(value(0, ipc::Value(60)));
    message.values.push_back(value(-3, ipc::Value(60)));
    std::string text;
    message.toFrame(text);
    write(path, text);

    Scheduler loaded;
    // Each value skipped is told, with the reason.
    EXPECT_EQ("schedule file " + path + ": task 5 dropped: Bad typecast into " +
                  ipc::ValueTraits<int>::name() + "\n" +
                  "schedule file " + path + ": task 6 dropped: Failed to find key 'uid' in Struct\n" +
                  "schedule file " + path + ": task 0 dropped: its id is not positive\n" +
                  "schedule file " + path + ": task -3 dropped: its id is not positive",
              loadSchedulerFile(path, loaded, MAX_FRAME));
    EXPECT_EQ((std::vector<int>{2, 7}), ids(loaded));
    EXPECT_EQ(8, loaded.freeId());
}

TEST_F(ScheduleFile, AScheduleLongerThanAFrameIsWrittenInFramesThatAllLoad) {
    // Sixty tasks with 1500 characters each are at least 90000 bytes, more than five times this
    // limit of 16384, so the text must be split.
    const uint32_t frame = 16 * 1024;
    Scheduler scheduler;
    for (int i = 0; i < 60; ++i) {
        // Calls fromValue directly because the fixture's make has no way to pass the long ext
        // value. Starts a minute apart give the tasks a definite order.
        Scheduler::Task task;
        Scheduler::Task::fromValue({periodic(NOW + 60 * i, 3600), description(0, "k", ipc::Value(std::string(1500, 'a' + i % 26)))},
                                   1000 + i % 3, 100, task);
        scheduler.add(task);
    }
    const std::string text = scheduleFileText(scheduler, frame);
    // Every frame within the limit, one after the other.
    int frames = 0;
    for (size_t at = 0; at < text.size(); ++frames) {
        uint32_t length = 0;
        ASSERT_EQ(ipc::HEADER_OK, ipc::readFrameHeader(text.data() + at, frame, length)) << "frame " << frames;
        at += ipc::kFrameHeaderLength + length;
        // The loop ends when the position reaches the size, so a length that runs past the end has
        // to be caught here.
        ASSERT_LE(at, text.size());
    }
    EXPECT_GT(frames, 4);
    write(path, text);
    Scheduler loaded;
    EXPECT_EQ("", loadSchedulerFile(path, loaded, frame));
    EXPECT_EQ(ids(scheduler), ids(loaded));
    // A schedule within one frame is the one frame it always was.
    Scheduler small;
    fill(small);
    const std::string one = scheduleFileText(small, frame);
    Response message(Response::KIND_EVENT, "");
    // Builds the expected bytes from the message parts and compares them whole, so a split that
    // changes a short schedule would show.
    appendSchedTasks(small, message);
    std::string expected;
    message.toFrame(expected);
    EXPECT_EQ(expected, one);
}

TEST_F(ScheduleFile, DamageKeepsTheTasksBeforeItAndTheBytesBesideIt) {
    Scheduler one;
    one.add(make(periodic(NOW + 60, 60), 0, 1000));
    const std::string whole = scheduleFileText(one);
    std::string second = scheduleFileText(one);
    // Replaces five bytes by five, past the ten-byte header, so the header's length stays right
    // and only the XML is broken.
    second.replace(12, 5, "<<<<<");  // XML that does not parse
    // The limit is 16777216, so a header of 99999999 is refused although it is a well-formed
    // number. In the last two cases the first frame is intact and its task 1 stays loaded.
    const struct {
        const char* name;
        std::string bytes;
        std::vector<int> loaded;
    } cases[] = {
        {"cut short", whole.substr(0, whole.size() - 7), {}},
        {"header abc", "abc       " + whole.substr(10), {}},
        {"broken XML", second, {}},
        {"a damaged second frame", whole + second, {1}},
        {"a frame past the limit", whole + "99999999  ", {1}},
    };
    // The copy from the case before is removed first, so that it cannot stand in for one this case
    // failed to make.
    for (const auto& c : cases) {
        ::unlink((path + ".damaged").c_str());
        write(path, c.bytes);
        Scheduler loaded;
        const std::string line = loadSchedulerFile(path, loaded, MAX_FRAME);
        EXPECT_EQ(c.loaded, ids(loaded)) << c.name;
        EXPECT_NE(std::string::npos, line.find(path)) << c.name << ": " << line;
        EXPECT_NE(std::string::npos, line.find("damaged")) << c.name << ": " << line;
        // The copy holds the whole file, intact first frame included, not just the damaged part.
        EXPECT_EQ(c.bytes, read(path + ".damaged")) << c.name;
        EXPECT_EQ(c.bytes, read(path)) << c.name << ": the file stays until a save replaces it";
    }
}

TEST_F(ScheduleFile, AFileOthersCouldWriteOrOwnIsNotLoaded) {
    Scheduler one;
    one.add(make(periodic(NOW + 60, 60), 0, 1000));
    // In 0620 the group alone has an extra write bit, and that is enough for a refusal. The third
    // case has a strict mode, so its owner is the reason.
    const struct {
        const char* name;
        mode_t mode;
        uid_t owner;
    } cases[] = {{"mode 0666", 0666, 0}, {"mode 0620", 0620, 0}, {"owned by uid 1000", 0600, 1000}};
    for (const auto& c : cases) {
        write(path, scheduleFileText(one), c.mode);
        if (c.owner != ::geteuid()) {
            if (::geteuid() != 0) continue;  // only root can give a file away
            ASSERT_EQ(0, ::chown(path.c_str(), c.owner, 0));
        }
        Scheduler loaded;
        const std::string line = loadSchedulerFile(path, loaded, MAX_FRAME);
        EXPECT_TRUE(ids(loaded).empty()) << c.name;
        EXPECT_NE(std::string::npos, line.find("not loaded")) << c.name << ": " << line;
        ::unlink(path.c_str());
    }
    Scheduler none;
    EXPECT_EQ("", loadSchedulerFile(path, none, MAX_FRAME)) << "a missing file says nothing";
}

}  // namespace
