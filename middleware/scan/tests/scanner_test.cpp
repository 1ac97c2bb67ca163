// A task's scanner as the middleware starts it: the kit's stand-in runs in
// its place, records who it runs as and what it was given, connects back
// and plays the steps each test lists.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>

#include "childwait.h"
#include "scanfixture.h"
#include "scannerstart.h"

namespace {

using mwtest::ScanTest;

// What getgroups shows in a scanner started for the user: the user's own
// groups as this system records them and the users' group, sorted, never 0.
std::string scannerGroups(uid_t uid, gid_t gid, gid_t users) {
    std::vector<gid_t> groups{gid, users};
    if (const passwd* user = ::getpwuid(uid)) {
        // getgrouplist takes the room available and writes back the number found. It returns -1
        // when 256 is too small, and the user's recorded groups are then left out.
        int count = 256;
        std::vector<gid_t> own(static_cast<size_t>(count));
        if (::getgrouplist(user->pw_name, gid, own.data(), &count) >= 0)
            groups.insert(groups.end(), own.begin(), own.begin() + count);
    }
    groups.erase(std::remove(groups.begin(), groups.end(), gid_t(0)), groups.end());
    // unique drops only neighbouring repeats, so sorting has to come first. Groups 1000, 100 and
    // 1000 end up as "100,1000", in numeric and not in text order.
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    std::string text;
    for (gid_t group : groups) text += (text.empty() ? "" : ",") + std::to_string(group);
    return text;
}

std::vector<std::string> names(const std::vector<Response>& messages) {
    std::vector<std::string> out;
    for (const Response& m : messages) out.push_back(m.name);
    return out;
}

TEST_F(ScanTest, TheScannerRunsAsTheOwnerWithItsFilesAndNothingElse) {
    // A child inherits the nice value, so the expected one is computed from that of the test
    // process.
    const int ownNice = ::getpriority(PRIO_PROCESS, 0);
    std::filesystem::create_directory(install.file("scan"));
    testsupport::writeFile(install.file("scan/a.doc"), "x");
    scannerSteps({"event:scanner_finish"});
    OdsSettings settings;
    // The two entries take the two ways of collectScanPaths: the mask is replaced by the files it
    // matches in its folder, while the recursive folder is passed on as it is.
    settings.include = {{install.file("scan/*.doc"), false}, {install.file("scan"), true}};
    settings.exclude_dirs = {"/tmp", "/var"};
    auto t = startTask(settings);
    ASSERT_TRUE(t);
    const pid_t pid = t->pid;
    EXPECT_EQ(t->state, ODSInfo::NOT_CONNECTED);
    ASSERT_EQ(t->scanTempFiles.size(), 2u);
    // The names are copied because removeTempFiles empties scanTempFiles when the run ends, and
    // they are needed afterwards.
    const std::string config = t->scanTempFiles[0], list = t->scanTempFiles[1];
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    EXPECT_EQ(config.rfind(temporary() + "/LYRmid", 0), 0u);
    EXPECT_EQ(list.rfind(temporary() + "/LYRmidF", 0), 0u);
    EXPECT_EQ(dispatcher->temporaryFiles().count(config), 1u);

    ASSERT_TRUE(pump([&] { return reaped(pid); }));
    auto seen = info(pid);
    EXPECT_EQ(seen["uid"], "1000");
    // The user's own groups, so that it can cure the user's files, and the
    // users' group, through which it reaches the socket.
    EXPECT_EQ(seen["gid"], "1000");
    EXPECT_EQ(seen["groups"], scannerGroups(1000, 1000, mwtest::UsersGroupForTests::GID));
    // Ten steps above the test's own value, capped at 19, the weakest priority Linux has: 0 gives
    // 10 and 12 gives 19.
    EXPECT_EQ(seen["nice"], std::to_string(std::min(ownNice + 10, 19)));
    EXPECT_EQ(seen["blocked"], "0000000000000000");
    // Nothing beyond the three standard descriptors may leak from the middleware into a program
    // run as the user.
    EXPECT_EQ(seen["fds"], "0,1,2");
    EXPECT_EQ(seen["args"], "lyrkit_mwclient -c " + config + " -W " + address() + " -@" + list);
    EXPECT_EQ(seen["config"], "1000:1000 0600");
    EXPECT_EQ(seen["list"], "1000:1000 0600");
    EXPECT_EQ(recorded(pid, "conf"), scannerConfigText(dispatcher->config, settings, 1000));
    EXPECT_EQ(recorded(pid, "list"), install.file("scan/a.doc") + "\n" + install.file("scan") + "\n");

    EXPECT_EQ(t->state, ODSInfo::FINISHED);
    EXPECT_FALSE(std::filesystem::exists(config));
    EXPECT_FALSE(std::filesystem::exists(list));
    EXPECT_TRUE(dispatcher->temporaryFiles().empty());
    const std::vector<Response> messages = mwtest::takeMessages(*dispatcher, OWNER);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].name, "scanner_completed");
    ASSERT_EQ(messages[0].values.size(), 3u);
    // onScannerGone puts the id in first; the second id and the progress figure are added on the
    // way to the owner.
    EXPECT_EQ(messages[0].values[0].as<int>(), t->id);
    EXPECT_EQ(messages[0].values[1].as<int>(), t->id);
    EXPECT_EQ(messages[0].values[2].as<double>(), 0.0);
}

TEST_F(ScanTest, ConfigurationFilesGoToTmpByDefault) {
    MyDispatcher::temporaryFolder = "/tmp/";
    scannerSteps({"event:scanner_finish"});
    auto t = startTask();
    const std::vector<std::string> files = t->scanTempFiles;
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].rfind("/tmp/LYRmid", 0), 0u);
    EXPECT_EQ(files[1].rfind("/tmp/LYRmidF", 0), 0u);
    // "/tmp/LYRmid" has 11 characters and "/tmp/LYRmidF" has 12, so this compares just the random
    // parts, which must differ.
    EXPECT_NE(files[0].substr(11), files[1].substr(12));
    ASSERT_TRUE(pump([&] { return reaped(t->pid); }));
    for (const std::string& file : files) EXPECT_FALSE(std::filesystem::exists(file)) << file;
}

TEST_F(ScanTest, APlantedListFileRunsNothing) {
    // With a fixed token the name of the list file is known beforehand and can be occupied, so its
    // exclusive creation fails.
    MyDispatcher::temporaryToken = [] { return std::string("planted"); };
    testsupport::writeFile(temporary() + "/LYRmidFplanted", "/etc\n");
    auto t = startTask();
    // The token source is static; random names are restored at once so that later files do not
    // collide.
    MyDispatcher::temporaryToken = [] { return std::to_string(::random()); };
    const pid_t pid = t->pid;
    ASSERT_TRUE(pump([&] { return reaped(pid); }));
    // The test scanner records itself in a file named after its pid, so a missing file means that
    // the program was never run, though a process had been forked.
    EXPECT_FALSE(std::filesystem::exists(record() + "/" + std::to_string(pid) + ".info"));
    EXPECT_EQ(t->state, ODSInfo::STOPPED);
    const std::vector<Response> messages = mwtest::takeMessages(*dispatcher, OWNER);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].name, "scanner_error");
    EXPECT_EQ(messages[0].values[0].as<std::string>(),
              "scanner has been stopped without connection to middleware");
}

// Drops the rights to change identity from this process.
bool dropIdentityRights() {
    // Pid 0 addresses the calling thread. Version 3 splits each set into two 32-bit words, hence
    // the array of two; both bits cleared below are lower than 32 and so sit in the first word.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    for (int bit : {CAP_SETUID, CAP_SETGID}) {
        // Clearing the bit in the permitted set as well keeps the process from raising it again.
        data[0].effective &= ~(1u << bit);
        data[0].permitted &= ~(1u << bit);
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

TEST_F(ScanTest, AFailingIdentitySwitchRunsNothing) {
    scannerSteps({"event:scanner_finish"});
    // Rights given up cannot be taken back, so this happens in a forked copy and the test process
    // keeps its own. The copy reports through its exit code: 3 rights not dropped, 4 never reaped,
    // 5 scanner ran, 6 wrong messages. _exit leaves without running the fixture's cleanup a second
    // time.
    const pid_t child = ::fork();
    if (child == 0) {
        if (!dropIdentityRights()) ::_exit(3);
        auto t = startTask();
        const pid_t pid = t->pid;
        if (!mwtest::watchUntil(*dispatcher, [&] { return reaped(pid); })) ::_exit(4);
        if (std::filesystem::exists(record() + "/" + std::to_string(pid) + ".info")) ::_exit(5);
        const std::vector<Response> messages = mwtest::takeMessages(*dispatcher, OWNER);
        ::_exit(messages.size() == 1 && messages[0].name == "scanner_error" ? 0 : 6);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ScanTest, StopBeforeTheScannerConnects) {
    // The "pre" step holds the scanner back before it connects, so the stop is certain to arrive
    // while the task is NOT_CONNECTED.
    scannerSteps({"pre wait-file:" + signal("go"), "closed:5000"});
    auto t = startTask();
    const pid_t pid = t->pid;
    dispatcher->stopScan(*t);
    EXPECT_EQ(t->state, ODSInfo::NOT_CONNECTED);
    EXPECT_EQ(t->requested, ODSInfo::REQUEST_STOP);
    raise("go");
    ASSERT_TRUE(pump([&] { return reaped(pid); }));
    EXPECT_EQ(t->state, ODSInfo::STOPPED);
    EXPECT_TRUE(dispatcher->temporaryFiles().empty());
    // The noted stop takes effect on connecting: the connection is closed and no scanner_stop
    // event is sent first.
    EXPECT_EQ(recorded(pid, "out"), "connected\nclosed\ndone\n");
    EXPECT_TRUE(mwtest::takeMessages(*dispatcher, OWNER).empty());
}

TEST_F(ScanTest, PauseBeforeTheScannerConnects) {
    scannerSteps({"pre wait-file:" + signal("go"), "events:1", "wait-file:" + signal("end")});
    auto t = startTask();
    dispatcher->pauseScan(*t);
    raise("go");
    // The pause noted before the connection reaches the scanner as its first event, with no
    // further call from the test.
    ASSERT_TRUE(pump([&] { return scannerSaid(t->pid, "event scanner_pause\n"); }));
    EXPECT_EQ(t->state, ODSInfo::PAUSED);
    raise("end");
}

TEST_F(ScanTest, StoppingAPausedScannerContinuesItFirst) {
    // Three events are awaited because stopping a paused scanner sends scanner_continue between
    // the pause and the stop.
    scannerSteps({"events:3", "closed:300"});
    auto t = startTask();
    const pid_t pid = t->pid;
    ASSERT_TRUE(pump([&] { return connected(*t); }));
    EXPECT_EQ(t->state, ODSInfo::RUNNING);
    dispatcher->pauseScan(*t);
    EXPECT_EQ(t->state, ODSInfo::PAUSED);
    dispatcher->stopScan(*t);
    EXPECT_EQ(t->state, ODSInfo::STOPPED);
    // dropScanner clears the task's pointer only. The "open" recorded below shows that the
    // connection itself was not closed by the stop.
    EXPECT_FALSE(connected(*t));
    EXPECT_TRUE(dispatcher->temporaryFiles().empty());
    ASSERT_TRUE(pump([&] { return reaped(pid); }));
    EXPECT_EQ(recorded(pid, "out"),
              "connected\nevent scanner_pause\nevent scanner_continue\nevent scanner_stop\nopen\ndone\n");
    // A stopped task's scanner ending tells its owner nothing.
    EXPECT_TRUE(mwtest::takeMessages(*dispatcher, OWNER).empty());
}

TEST_F(ScanTest, StoppingWhileAskingAnswersTheQuestion) {
    scannerSteps({"event:scanner_progress|S:res=4,object=/x,t=l:7,virus=EICAR", "event:scanner_ask_cure",
                  "events:2", "closed:300"});
    OdsSettings settings;
    settings.ask_gui = true;
    auto t = startTask(settings);
    const pid_t pid = t->pid;
    ASSERT_TRUE(pump([&] { return t->state == ODSInfo::ASKING; }));
    std::vector<Response> messages = mwtest::takeMessages(*dispatcher, OWNER);
    ASSERT_EQ(names(messages), (std::vector<std::string>{"scanner_progress", "scanner_ask_cure"}));
    ASSERT_EQ(messages[1].values.size(), 3u);
    // The question carries the warning taken from the progress event: the object's name and, as a
    // list, the virus found in it.
    EXPECT_EQ(messages[1].values[0].member("name").as<std::string>(), "/x");
    EXPECT_EQ(messages[1].values[0].member("virus").at(0).as<std::string>(), "EICAR");

    // The owner's client comes back: it is asked again.
    dispatcher->detachClient(OWNER);
    dispatcher->registerClient(OWNER, &owner);
    EXPECT_EQ(names(mwtest::takeMessages(*dispatcher, OWNER)), std::vector<std::string>{"scanner_ask_cure"});

    dispatcher->stopScan(*t);
    EXPECT_EQ(t->state, ODSInfo::STOPPED);
    ASSERT_TRUE(pump([&] { return reaped(pid); }));
    // The scanner gets its answer, neither cure nor remove, before the stop, so it is not left
    // waiting on the question.
    EXPECT_EQ(recorded(pid, "out"),
              "connected\nevent scanner_ask_cure false false\nevent scanner_stop\nopen\ndone\n");
}

TEST_F(ScanTest, AScannerThatNeverConnectsIsKilledAfterTheLimit) {
    scannerSteps({"noconnect:30000"});
    time_t now = ::time(nullptr);
    // Time moves only when the test changes now, so the limit can be reached without waiting for
    // it.
    MyDispatcher::clock = [&] { return now; };
    auto t = startTask();
    const pid_t pid = t->pid;
    // Waits until the program really runs; otherwise the checks on a living process could meet one
    // still being started.
    ASSERT_TRUE(
        pump([&] { return std::filesystem::exists(record() + "/" + std::to_string(pid) + ".info"); }));
    now += MyDispatcher::CHILD_TIME_LIMIT;
    // The condition is never true, so this only gives the dispatcher time to act. At exactly
    // CHILD_TIME_LIMIT the scanner must still live; one second more ends it.
    pump([] { return false; }, 300);
    // Signal 0 is not delivered; the call only tells whether the process exists.
    EXPECT_EQ(::kill(pid, 0), 0) << "killed before the limit";
    now += 1;
    ASSERT_TRUE(pump([&] { return reaped(pid); }));
    EXPECT_EQ(t->state, ODSInfo::STOPPED);
    EXPECT_TRUE(dispatcher->temporaryFiles().empty());
    const std::vector<Response> messages = mwtest::takeMessages(*dispatcher, OWNER);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].name, "scanner_error");
    // One value fewer than for a scanner that died while connected: onScannerReaped adds only the
    // text, whereas onScannerGone adds the task id as well.
    ASSERT_EQ(messages[0].values.size(), 3u);
    EXPECT_EQ(messages[0].values[0].as<std::string>(),
              "scanner has been stopped without connection to middleware");
}

TEST_F(ScanTest, AScannerDyingWithoutFinishingIsReportedOnce) {
    scannerSteps({"event:scanner_start|S:dirs=1,files=4,total_size=x:10",
                  "event:scanner_scan_file|S:size=x:10,file=/f,t=l:1", "event:scanner_scan_done"});
    auto t = startTask();
    const pid_t pid = t->pid;
    ASSERT_TRUE(pump([&] { return reaped(pid); }));
    const std::vector<Response> messages = mwtest::takeMessages(*dispatcher, OWNER);
    ASSERT_EQ(names(messages), (std::vector<std::string>{"scanner_start", "scanner_scan_file",
                                                         "scanner_scan_done", "scanner_error"}));
    const Response& error = messages[3];
    ASSERT_EQ(error.values.size(), 4u);
    EXPECT_EQ(error.values[0].as<std::string>(), "Process suddenly died");
    EXPECT_EQ(error.values[1].as<int>(), t->id);
    // Progress goes by files and not by bytes: 1 of 4 files gives 25, while 10 of 10 bytes would
    // have given 100.
    EXPECT_EQ(error.values[3].as<double>(), 25.0);
    EXPECT_EQ(messages[2].values.back().as<double>(), 25.0);
    EXPECT_EQ(t->state, ODSInfo::STOPPED);
    EXPECT_EQ(t->scanned_size, 10);
}

TEST_F(ScanTest, AScannerMayNotSendRequestsAndAFinishedTaskRunsAgain) {
    scannerSteps({"request:root-stop-middleware", "event:scanner_finish"});
    auto t = startTask();
    pid_t pid = t->pid;
    ASSERT_TRUE(pump([&] { return reaped(pid); }));
    // The request is answered with an error but the connection stays up, so the scanner can still
    // report its finish.
    EXPECT_EQ(
        recorded(pid, "out"),
        "connected\nanswer root-stop-middleware error=requests are not accepted on this connection values=0\n"
        "done\n");
    EXPECT_EQ(t->state, ODSInfo::FINISHED);
    // Empties the owner's queue so that the last check sees only the messages of the second run.
    mwtest::takeMessages(*dispatcher, OWNER);

    // Continuing a FINISHED task starts a new scanner for the same task object, which then carries
    // the new pid.
    dispatcher->continueScan(*t);
    EXPECT_NE(t->pid, pid);
    pid = t->pid;
    ASSERT_TRUE(pump([&] { return reaped(pid); }));
    EXPECT_EQ(names(mwtest::takeMessages(*dispatcher, OWNER)), std::vector<std::string>{"scanner_completed"});
}

}  // namespace
