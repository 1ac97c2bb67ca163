/*
 * Tests how children are started, watched and reaped, how monitor script runs are queued, and how
 * the users' group is looked up. Real programs are spawned with a callback that stores each exit
 * by pid, and the dispatcher is then driven until the expected exits have arrived. What a child
 * saw of its surroundings comes back through files in the test's install folder. The time limit is
 * tested with a substituted clock, and the group lookup in a forked child with its own view of
 * /etc/group.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "childwait.h"
#include "dispatcherfixture.h"
#include "filesaver.h"
#include "processes.h"
#include "programsettings.h"

namespace {

using mwtest::Collector;
using mwtest::DispatcherTest;
using mwtest::watchUntil;

class Children : public DispatcherTest {
protected:
    std::map<pid_t, int> exits;
    // The callback holds a pointer to the fixture, so it must not run after the test object is
    // gone.
    ExitCallback record() {
        return [this](pid_t pid, int status) { exits[pid] = status; };
    }
};

TEST_F(Children, ExitStatusesReachTheCallback) {
    const pid_t three = spawnProgram("/bin/sh", mwtest::argsOf({"sh", "-c", "exit 3"}), record());
    const pid_t killed = spawnProgram("/bin/sh", mwtest::argsOf({"sh", "-c", "kill -9 $$"}), record());
    // The fork succeeds even though the program does not exist, so the failure shows up only as
    // exit status 127 from the child.
    const pid_t missing = spawnProgram(install.file("no-such-program"), mwtest::argsOf({"x"}), record());
    ASSERT_TRUE(watchUntil(*dispatcher, [&] { return exits.size() == 3; }));
    // The callback receives a decoded value, the exit code or the number of the killing signal;
    // the raw wait status for exit 3 would be 768.
    EXPECT_EQ(exits[three], 3);
    EXPECT_EQ(exits[killed], SIGKILL);
    EXPECT_EQ(exits[missing], 127);
    EXPECT_EQ(dispatcher->childCount(), 0u);
}

TEST_F(Children, ChildrenStartWithNoMaskAndNoMiddlewareDescriptor) {
    // What the daemon holds: a listener, a connection, a file being written,
    // and one descriptor opened without close-on-exec.
    Manager manager;
    struct Listener : Socket {
        int events() override { return POLLIN; }
    };
    auto* listener = new Listener();
    // Port 0 lets the kernel choose a free port, so the test cannot collide with a running
    // service.
    listener->CreateListen(htonl(INADDR_LOOPBACK), 0);
    manager.addListener(listener);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    struct Held : Socket {
        explicit Held(int fd) : Socket(fd) {}
        int events() override { return 0; }
    };
    manager.addSocket(new Held(pair[0]));
    ::close(pair[1]);
    auto* writer = new StringToFileSaver(install.file("state"), install.file("state.tmp1"), "text");
    manager.addSocket(writer);
    // dup does not carry over the close-on-exec flag, so this descriptor would stay open in the
    // program unless the child closes it explicitly.
    const int plain = ::dup(pair[0]);
    sigset_t blocked, old;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGPIPE);
    sigaddset(&blocked, SIGCHLD);
    // The signals are blocked in the parent before spawning because a forked child inherits the
    // mask; the old mask is restored once both children are started.
    ASSERT_EQ(::sigprocmask(SIG_BLOCK, &blocked, &old), 0);

    // The mask is read by the started program itself (a waiting shell blocks signals of its own).
    const std::string mask = install.file("mask.txt");
    const std::string readMask = "exec grep SigBlk /proc/self/status > " + mask;
    spawnProgram("/bin/sh", mwtest::argsOf({"sh", "-c", readMask.c_str()}), record());
    const std::string out = install.file("fds.txt");
    // The script prints a line for each number among its arguments that is open in the shell, so
    // an empty file means that none was passed on.
    const std::string listFds = "for f in \"$@\"; do [ -e /proc/$$/fd/$f ] && echo open $f; done > " + out;
    // The last "sh" becomes $0; the descriptor numbers pushed after it are what "$@" expands to.
    ArgVector args = mwtest::argsOf({"sh", "-c", listFds.c_str(), "sh"});
    for (int fd : {listener->fd(), pair[0], writer->fd(), plain}) args.pushString(std::to_string(fd));
    spawnProgram("/bin/sh", args, record());
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    ASSERT_TRUE(watchUntil(*dispatcher, [&] { return exits.size() == 2; }));
    ::close(plain);
    EXPECT_EQ(testsupport::readFile(mask), "SigBlk:\t0000000000000000\n");
    EXPECT_EQ(testsupport::readFile(out), "");
}

TEST_F(Children, OverdueChildrenAreKilledAndStrangersLeftAlone) {
    time_t now = 1000000;
    const auto saved = MyDispatcher::clock;
    // The clock reads the local variable by reference, so adding to it moves the dispatcher's time
    // without waiting.
    MyDispatcher::clock = [&] { return now; };
    const pid_t sleeper = spawnProgram("/bin/sleep", mwtest::argsOf({"sleep", "30"}), record());

    // A process that is no child of ours: the grandchild of a short-lived child.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    // The middle process exits at once and is reaped here, which leaves the grandchild running but
    // not a child of this process. Its pid comes back through the pipe.
    const pid_t middle = ::fork();
    if (middle == 0) {
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        (void)!::write(report[1], &grandchild, sizeof(grandchild));
        ::_exit(0);
    }
    pid_t stranger = 0;
    ASSERT_EQ(::read(report[0], &stranger, sizeof(stranger)), static_cast<ssize_t>(sizeof(stranger)));
    ::close(report[0]);
    ::close(report[1]);
    ::waitpid(middle, nullptr, 0);
    // Dated 1000 seconds back, this entry will be well past the limit when the sleeper has only
    // just reached it, so age alone would condemn it.
    dispatcher->addChild(ChildProcess{now - 1000, stranger, record()});

    now += MyDispatcher::CHILD_TIME_LIMIT;  // exactly the limit: not yet
    dispatcher->watchChildren();
    // Signal 0 delivers nothing and only checks that the process exists.
    EXPECT_EQ(::kill(sleeper, 0), 0);
    EXPECT_EQ(dispatcher->childCount(), 1u);  // the stranger's entry is gone
    EXPECT_EQ(::kill(stranger, 0), 0) << "a process that is not ours was signalled";

    // One second past the limit is the first moment at which the sleeper is overdue.
    now += 1;
    ASSERT_TRUE(watchUntil(*dispatcher, [&] { return exits.count(sleeper) != 0; }));
    MyDispatcher::clock = saved;
    EXPECT_EQ(exits[sleeper], SIGKILL);
    EXPECT_EQ(exits.count(stranger), 0u);
    ::kill(stranger, SIGKILL);
}

class Script : public Children {
protected:
    // The records member is initialised before this body runs, although it is declared below. The
    // script finds the path through the environment it inherits.
    Script() {
        ::setenv("LYR_RECORD_FILE", records.c_str(), 1);
        MiddlewareSettings::MonitorInitdScript = mwtest::recordScript();
    }
    ~Script() override { ::unsetenv("LYR_RECORD_FILE"); }
    // Waits until no run is left, then removes the file so that the next call sees only newer
    // runs. If no script ran, the result is an empty text.
    std::string recorded() {
        EXPECT_TRUE(watchUntil(*dispatcher, [&] { return dispatcher->childCount() == 0; }));
        const std::string text = testsupport::readFile(records);
        std::remove(records.c_str());
        return text;
    }
    std::string records = install.file("records");
};

TEST_F(Script, OneRunAtATimeWithOnePendingAction) {
    const int STOP = MyDispatcher::SCRIPT_STOP, START = MyDispatcher::SCRIPT_START,
              RESTART = MyDispatcher::SCRIPT_RESTART;
    // An action that arrives during a run is kept as the single pending one. In the second case
    // the start replaces the waiting stop; in the third the restart cancels it and adds no run of
    // its own.
    struct Case {
        int running;
        std::vector<int> meanwhile;
        const char* runs;
    } cases[] = {
        {START, {STOP}, "start\nstop\n"},
        {RESTART, {STOP, START}, "restart\nstart\n"},
        {START, {STOP, RESTART}, "start\n"},
        {STOP, {STOP}, "stop\n"},
    };
    for (const Case& c : cases) {
        dispatcher->runMonitorScript(c.running);
        for (int action : c.meanwhile) dispatcher->runMonitorScript(action);
        EXPECT_EQ(recorded(), c.runs) << c.runs;
    }
    // The second stop above stays pending: a restart cancels it, a start runs.
    dispatcher->runMonitorScript(RESTART);
    EXPECT_EQ(recorded(), "");
    dispatcher->runMonitorScript(STOP);
    // This second stop waits behind the first and is not run after it; the start that follows does
    // run.
    dispatcher->runMonitorScript(STOP);
    EXPECT_EQ(recorded(), "stop\n");
    dispatcher->runMonitorScript(START);
    EXPECT_EQ(recorded(), "start\n");
}

// Runs sh as root in a private mount namespace where /etc/group is the given text.
int groupIdWithGroupFile(const std::string& groupFile) {
    // Exit codes carry the result: 0 when group 4321 was found, 1 for the default 77, 2 for
    // anything else, and 200 to 202 for the set-up step that failed.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0) ::_exit(200);
        // Mounts are made private first, so that the bind mount over /etc/group does not spread to
        // the rest of the system.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(201);
        if (::mount(groupFile.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0) ::_exit(202);
        findUsersGroup = systemUsersGroup;  // the fixture's own stands in otherwise
        ::_exit(static_cast<int>(usersGroupId(77)) == 4321 ? 0 : (usersGroupId(77) == 77 ? 1 : 2));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Children, UsersGroupIsFoundWhateverItsSize) {
    std::string members;
    // The 200 names with their commas take 1889 bytes, more than the lookup's first buffer of
    // 1024, so the record is found only if the buffer grows.
    for (int i = 0; i < 200; ++i) members += (i ? "," : "") + std::string("member") + std::to_string(i);
    const std::string bigGroup = install.file("group.big");
    const std::string noGroup = install.file("group.none");
    testsupport::writeFile(bigGroup, "root:x:0:\nvxusers:x:4321:" + members + "\n");
    testsupport::writeFile(noGroup, "root:x:0:\nusers:x:100:\n");
    const int big = groupIdWithGroupFile(bigGroup);
    // Codes from 200 up mean that the namespace or a mount was refused, usually for lack of root
    // rights, and say nothing about the lookup.
    if (big >= 200) GTEST_SKIP() << "no private mount namespace here (step " << big << ")";
    EXPECT_EQ(big, 0) << "vxusers with 200 members not found";
    EXPECT_EQ(groupIdWithGroupFile(noGroup), 1) << "the default was not returned";
}

}  // namespace
