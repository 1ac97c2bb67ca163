// The middleware daemon as its peers meet it: the real program under a
// private system root, talked to by the kit's control client as chosen
// users.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "daemonfixture.h"
#include "processes.h"

namespace {

using mwtest::canConnect;
using mwtest::clientProgram;
using mwtest::copyReadable;
using mwtest::count;
using mwtest::Daemon;
using mwtest::hasEnded;
using mwtest::ProgramRun;
using mwtest::RunResult;
using mwtest::waitFor;

// The first case leaves everything unset, and only the scanner's message may come, so that check
// goes first. The third lacks both the address and the bases and must name the address. The second
// and fourth lack one setting each.
TEST_F(Daemon, StartUpChecksComeInTheirOrder) {
    struct Case {
        std::string address, scanner, testProgram, bases, error;
    } cases[] = {
        {"", "", "", "", "path to lyrscanner is not set in configuration file"},
        {socketPath(), "/bin/true", "", "/b", "path to avbasetest programm is not set in configuration file"},
        {"", "/bin/true", "/bin/true", "", "MiddlewareAddress is not set in [network] section"},
        {socketPath(), "/bin/true", "/bin/true", "", "BasesPath is not set in [path] section"},
    };
    // The configuration is rewritten for each case, and every run is expected to end by itself, so
    // no daemon is left for the next one.
    for (const Case& c : cases) {
        configure(c.address, c.scanner, c.testProgram, c.bases);
        const RunResult run = mwtest::runProgram({mwtest::middlewareProgram(), "--nodaemon"}, env());
        EXPECT_EQ(run.status, 1) << c.error;
        // The whole error output is compared: start-up stops at the first failed check, and a
        // second message would fail the test.
        EXPECT_EQ(run.err, c.error + "\n");
        EXPECT_FALSE(std::filesystem::exists(socketPath()));
    }
}

// As root the daemon obeys only files root alone can change: a setup,
// configuration or program of another owner or writable by others stops it
// before it runs anything.
TEST_F(Daemon, RootRefusesFilesOthersCanChange) {
    if (::geteuid() != 0) GTEST_SKIP() << "the ownership checks are root's";
    const std::string program = install.file("basetest.sh");
    // The cases change the owner and mode of the program, so they work on a private copy and leave
    // the kit's script as it is.
    std::filesystem::copy_file(baseTest(), program);
    // Each row breaks one rule only: a foreign owner comes with a mode that others cannot write,
    // and a writable mode comes with root as owner. The 0664 row shows that write permission for
    // the group alone is enough for a refusal.
    const struct {
        std::string path;
        uid_t owner;
        mode_t mode;
        const char* reason;
    } cases[] = {
        {install.configPath(), 1000, 0644, " is not owned by root"},
        {install.configPath(), 0, 0666, " is writable by group or others"},
        {install.setupPath(), 1000, 0644, " is not owned by root"},
        {install.setupPath(), 0, 0664, " is writable by group or others"},
        {program, 0, 0777, " is writable by group or others"},
        {program, 1000, 0755, " is not owned by root"},
    };
    for (const auto& c : cases) {
        configure(socketPath(), "/bin/true", program);
        // The clean-up at the end of a round leaves mode 0644, which takes the execute bits from
        // the program when the row was about it. They are set again here, before the row's own
        // change, so that nothing else is wrong with the program.
        ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
        ASSERT_EQ(::chown(c.path.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(::chmod(c.path.c_str(), c.mode), 0);
        const RunResult run = mwtest::runProgram({mwtest::middlewareProgram(), "--nodaemon"}, env());
        // Status 30 sets this refusal apart from the other failed starts in these tests, which end
        // with 1.
        EXPECT_EQ(run.status, 30) << c.path;
        EXPECT_NE(run.err.find(c.path + c.reason), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(socketPath()));
        // A missing marker shows that the base test did not run before the refusal, which matters
        // most in the rows where that program is itself the file others can change.
        EXPECT_FALSE(std::filesystem::exists(file("basetest-done"))) << "ran " << program;
        // Root gets the file back before the next round. Otherwise the next refusal could come
        // from this row's file and not from its own.
        ASSERT_EQ(::chown(c.path.c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod(c.path.c_str(), 0644), 0);
    }
}

// Runs one daemon through its whole life: it starts over a leftover socket, turns a second
// instance away, serves the group's users and removes its socket on the interrupt.
TEST_F(Daemon, OneInstanceAStaleSocketIsReplacedAndSigintEndsIt) {
    // The socket file of a killed daemon.
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address;
    makeUnixAddress(socketPath(), address);
    // Binding creates the socket file and closing the descriptor does not remove it, so the path
    // stays behind with nobody listening, just as after a kill.
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(stale);
    start();

    // The second instance gets the same environment and so the same configuration. The checks
    // after it also show that its failed start did not take away the socket of the first.
    const RunResult second = mwtest::runProgram({mwtest::middlewareProgram(), "--nodaemon"}, env());
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, "another instance is running\n");

    struct stat info;
    ASSERT_EQ(::stat(socketPath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // Connecting to a Unix socket needs write permission on its file, so 0770 admits the owner and
    // the group and shuts out everybody else.
    EXPECT_EQ(info.st_mode & 07777, 0770u);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_gid, machineUsersGroup());  // 0 on a machine without "vxusers"
    EXPECT_EQ(talk(1000, {}), "connected\n");
    // Outside the socket's group a user cannot connect at all.
    const RunResult outsider = mwtest::runProgram(
        {clientProgram(), "--socket", socketPath(), "--uid", "1000", "--gid", "1000", "--groups", "none"},
        {});
    EXPECT_EQ(outsider.out, "connect failed: Permission denied\n");

    const RunResult& end = interrupt();
    EXPECT_EQ(end.status, 0);
    // The output is compared as a whole, so a normal life may log nothing else. The group notice
    // is put in front because it depends on the machine's groups.
    EXPECT_EQ(end.out, groupNotice() + "normal exiting\nexiting\n");
    EXPECT_FALSE(std::filesystem::exists(socketPath()));
}

// A file of another kind at the address is not the daemon's: it refuses
// to start and leaves the file as it was.
TEST_F(Daemon, AFileAtTheAddressIsKeptAndRefused) {
    testsupport::writeFile(socketPath(), "not a socket");
    const RunResult run = mwtest::runProgram({mwtest::middlewareProgram(), "--nodaemon"}, env());
    EXPECT_EQ(run.status, 1);
    // The reason at the end is the system's text for EEXIST: the socket is not put over a file
    // that is already there.
    EXPECT_EQ(run.err, "Failed to put unix socket in place at " + socketPath() + ": File exists\n");
    EXPECT_EQ(testsupport::readFile(socketPath()), "not a socket");
    // The path with ".new" added must be gone as well, so a refused start leaves nothing beside
    // the kept file.
    EXPECT_FALSE(std::filesystem::exists(socketPath() + ".new"));
}

// A user of the socket's group who connects the moment its path appears
// finds it with its final mode and group.
TEST_F(Daemon, TheSocketAppearsWithItsFinalModeAndGroup) {
    const gid_t users = machineUsersGroup();
    if (users == 0 || ::geteuid() != 0) GTEST_SKIP() << "needs root and the users' group";
    // The test looks for a short moment between the appearance of the path and its final rights.
    // One round could miss it, so the start is repeated.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Each start settles anew before it is interrupted.
        ::unlink(file("basetest-done").c_str());
        // The watcher is forked before the daemon starts, so it is already polling when the path
        // appears. It leaves through _exit in every branch, which keeps the child from running on
        // into the rest of the test.
        const pid_t watcher = ::fork();
        if (watcher == 0) {
            const gid_t groups[] = {users};
            // The order matters: once setuid has given up root, the process may no longer change
            // its groups. Code 10 reports that one of the three calls failed.
            if (::setgroups(1, groups) != 0 || ::setgid(1000) != 0 || ::setuid(1000) != 0) ::_exit(10);
            const std::string path = socketPath();
            // The deadline ends the child with code 11 when no socket appears. Without it the loop
            // would spin for ever and the parent would hang in waitpid.
            const time_t end = ::time(nullptr) + 120;
            struct stat info;
            // There is no sleep in the loop, so that the connect follows the appearance of the
            // path as closely as possible.
            while (::lstat(path.c_str(), &info) != 0)
                if (::time(nullptr) > end) ::_exit(11);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address;
            makeUnixAddress(path, address);
            // Code 0 means connected at the first try. EACCES becomes 12, the case of a path seen
            // before its mode and group were right. Any other error becomes 13, for example a
            // refused connection because nobody listens yet.
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) ::_exit(0);
            ::_exit(errno == EACCES ? 12 : 13);
        }
        ASSERT_GT(watcher, 0);
        start();
        int status = -1;
        // The child is collected after the start and before the interrupt, so the daemon is still
        // up while the watcher connects.
        ASSERT_EQ(watcher, ::waitpid(watcher, &status, 0));
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(0, WEXITSTATUS(status)) << "12: refused (Permission denied)";
        const RunResult& end = interrupt();
        EXPECT_EQ(end.status, 0);
        // No group notice is expected here, since the test runs only where the users' group
        // exists.
        EXPECT_EQ(end.out, "normal exiting\nexiting\n");
        EXPECT_FALSE(std::filesystem::exists(socketPath() + ".new"));
    }
}

TEST_F(Daemon, TheSocketBelongsToTheUsersGroup) {
    const std::string group = file("group");
    // This file is bound over /etc/group in a mount namespace of its own, so the machine's file
    // stays untouched. The shell gives way to the daemon through exec, which lets the fixture
    // signal the daemon by the pid it knows.
    testsupport::writeFile(group, "root:x:0:\nvxusers:x:4321:\n");
    // The daemon alone sees a system with the group.
    daemon.reset(new ProgramRun(
        {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
         "mount --bind " + group + " /etc/group && exec " + mwtest::middlewareProgram() + " --nodaemon"},
        env()));
    // Without mount namespaces the daemon never comes up: only then is the test skipped.
    waitFor([&] { return canConnect(socketPath()) || hasEnded(daemon->pid()); }, 60000);
    // When unshare or the mount fails, the process ends and the wait returns early; its error
    // output then becomes the reason for the skip.
    if (!canConnect(socketPath())) GTEST_SKIP() << daemon->wait(100).err;
    // The group is given right after the socket starts listening (until then only root gets in).
    EXPECT_TRUE(waitFor([&] {
        struct stat info;
        return ::stat(socketPath().c_str(), &info) == 0 && info.st_gid == 4321u &&
               (info.st_mode & 07777) == 0770;
    }));
    settled();
    // Both clients have the same uid and primary gid and differ only in their supplementary
    // groups, so the different results can come only from group 4321.
    const std::vector<std::string> base{clientProgram(), "--socket", socketPath(), "--uid",
                                        "1000",          "--gid",    "1000"};
    std::vector<std::string> member = base, other = base;
    member.insert(member.end(), {"--groups", "4321", "request:ping"});
    other.insert(other.end(), {"--groups", "none"});
    EXPECT_EQ(mwtest::runProgram(member, {}).out,
              "connected\nanswer ping error=Unknown method: ping values=0\n");
    EXPECT_EQ(mwtest::runProgram(other, {}).out, "connect failed: Permission denied\n");
    EXPECT_EQ(interrupt().status, 0);
}

// Without "--nodaemon" the started process returns while the daemon goes on in the background. The
// fixture then holds no pid of it, so it is stopped with "--stop" and its end is seen by the
// socket going away.
TEST_F(Daemon, DetachedItServesUntilStopped) {
    const RunResult run = mwtest::runProgram({mwtest::middlewareProgram()}, env());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out + run.err, groupNotice());
    // The launching process may return before the socket accepts connections, hence the wait
    // before the first client.
    ASSERT_TRUE(waitFor([&] { return serving(); }));
    settled();
    EXPECT_EQ(talk(1000, {"request:ping"}), "connected\nanswer ping error=Unknown method: ping values=0\n");
    const RunResult stop = mwtest::runProgram({mwtest::middlewareProgram(), "--stop"}, env());
    EXPECT_EQ(stop.status, 0);
    EXPECT_TRUE(waitFor([&] { return !std::filesystem::exists(socketPath()); }));
}

// The first client keeps its connection while the second one of the same uid is closed. Its later
// request "two" must still be answered, which shows that the newcomer loses and the older
// connection is not replaced.
TEST_F(Daemon, OneControlConnectionPerUser) {
    start();
    auto first =
        client(1000, {"request:one", "touch:" + file("first"), "wait-file:" + file("second"), "request:two"});
    // Without this wait the second client could connect first and become the user's one
    // connection, which would turn the expected results round.
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(file("first")); }));
    // The file is touched only after the close was seen, so the first client sends its second
    // request when the newcomer is already gone.
    EXPECT_EQ(talk(1000, {"closed:5000", "touch:" + file("second")}), "connected\nclosed\n");
    EXPECT_EQ(first->wait(30000).out,
              "connected\nanswer one error=Unknown method: one values=0\n"
              "answer two error=Unknown method: two values=0\n");
}

// One daemon meets root peers in several roles: a first request makes a peer root's client, a
// monitor's event makes it the monitor, and a stop request is taken even when root already has a
// client.
TEST_F(Daemon, RootPeersAreClassifiedByTheirFirstMessage) {
    start();
    // The last step keeps this connection open until the daemon has ended. While it lasts, root's
    // place is taken, which the later root peers depend on.
    auto rootGui =
        client(0, {"request:hello", "touch:" + file("root"), "events:2", "wait-file:" + file("stopped")});
    auto userGui = client(1000, {"request:hello", "touch:" + file("user"), "events:2"});
    // Each file is touched after that client's request, so both clients are classified before the
    // monitor connects. A client that came later would miss the events it waits for.
    ASSERT_TRUE(waitFor(
        [&] { return std::filesystem::exists(file("root")) && std::filesystem::exists(file("user")); }));
    // A monitor's first message gets no answer; its events reach every client.
    EXPECT_EQ(talk(0, {"monitor", "event:monitor_start", "closed:300"}), "connected\nopen\n");
    const std::string events = "event monitor_connected\nevent monitor_start\n";
    EXPECT_EQ(userGui->wait(30000).out,
              "connected\nanswer hello error=Unknown method: hello values=0\n" + events);

    // An unclassified root peer sending an update program's event is closed.
    EXPECT_EQ(talk(0, {"event:basefresh_progress", "closed:5000"}), "connected\nclosed\n");
    // Root has its client: a further root peer may only stop the daemon.
    EXPECT_EQ(talk(0, {"request:hello"}), "connected\nclosed\n");
    // This peer stays unclassified because root's place is taken, so the daemon obeys the request
    // but closes without the answer that root's own client would get.
    auto stopper = client(0, {"request:root-stop-middleware"});
    const RunResult& end = daemon->wait(10000);
    // Written only after the daemon has ended, so that root's client could not leave early and
    // free its place for one of the peers above.
    testsupport::writeFile(file("stopped"), "");
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.out, groupNotice() + "normal exiting\nexiting\n");
    EXPECT_EQ(stopper->wait(10000).out, "connected\nclosed\n");  // no answer
    EXPECT_EQ(rootGui->wait(30000).out,
              "connected\nanswer hello error=Unknown method: hello values=0\n" + events);
}

TEST_F(Daemon, FramesAreCutWhereverTheyArrive) {
    start();
    // The first frame arrives one byte at a time and the second whole. Both must be answered, so
    // the daemon has to collect partial input until a frame is complete.
    EXPECT_EQ(talk(1000, {"bytewise:slow", "request:after"}),
              "connected\nanswer slow error=Unknown method: slow values=0\n"
              "answer after error=Unknown method: after values=0\n");
    // The first frame closes the connection: the second in the same read is not handled.
    EXPECT_EQ(talk(0, {"frames:event/basefresh_progress,request/ignored", "closed:5000"}),
              "connected\nclosed\n");

    // This client only listens, and its three events show that the frames sent together below were
    // split and handled in the order they were sent.
    auto idle = client(1001, {"request:hello", "touch:" + file("idle"), "events:3"});
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(file("idle")); }));
    talk(0, {"frames:event/monitor_connect,event/monitor_start,event/monitor_stop", "sleep:200"});
    EXPECT_EQ(idle->wait(30000).out,
              "connected\nanswer hello error=Unknown method: hello values=0\n"
              "event monitor_connected\nevent monitor_start\nevent monitor_stop\n");
}

// Builds a frame as the peers send it: the length of the text in decimal, filled up with spaces to
// ten characters, then the text. For "<ipc/>" that is "6", nine spaces and the text; the header
// itself is not counted.
std::string frameOf(const std::string& text) {
    std::string header = std::to_string(text.size());
    header.resize(10, ' ');
    return header + text;
}

// One well-behaved client stays connected while others send broken frames. Its request after them
// must still be answered, so an error may cost only the connection it came from.
TEST_F(Daemon, BadFramesCloseOnlyTheirConnection) {
    start();
    auto steady = client(
        1000, {"request:before", "touch:" + file("steady"), "wait-file:" + file("done"), "request:after"});
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(file("steady")); }));
    const std::string doctype =
        "<?xml version=\"1.0\"?><!DOCTYPE ipc><ipc name=\"x\" error=\"\" type=\"event\"/>";
    // In order: a header that is no number, a length of zero, a huge length with no body behind
    // it, a broken UTF-8 sequence (0xc3 must be followed by a continuation byte, and 0x1b is none)
    // and a document type declaration. The raw headers fill all ten characters, so the daemon is
    // not left waiting for the rest.
    const std::vector<std::string> bad = {"raw:not-a-length", "raw:0         ", "raw:99999999  ",
                                          "raw:" + frameOf("<ipc name=\"\xc3\x1b\"/>"),
                                          "raw:" + frameOf(doctype)};
    // Every frame comes from a uid of its own, 1001 to 1005. The limit of one connection per user
    // then cannot cause the close, and each log line can be matched to its sender.
    long uid = 1001;
    for (const std::string& frame : bad)
        EXPECT_EQ(talk(uid++, {frame, "closed:5000"}), "connected\nclosed\n") << frame;
    testsupport::writeFile(file("done"), "");
    EXPECT_EQ(steady->wait(30000).out,
              "connected\nanswer before error=Unknown method: before values=0\n"
              "answer after error=Unknown method: after values=0\n");
    const RunResult& end = interrupt();
    EXPECT_EQ(count(end.out, "closing connection of pid "), 5) << end.out;
    for (long u = 1001; u < uid; ++u)
        EXPECT_EQ(count(end.out, " uid " + std::to_string(u) + ": "), 1) << end.out;
    EXPECT_NE(end.out.find("document type declarations are not accepted"), std::string::npos) << end.out;
    // The parser quotes the peer's undecodable byte; the log shows it as "?".
    for (char c : end.out)
        EXPECT_TRUE(c == '\n' || (c >= 0x20 && c <= 0x7e)) << "a peer's byte reached the log";
}

// Reads the resident memory of a process, in kB, from the VmRSS line of its status file. The
// offset 6 skips "VmRSS:", and atol passes over the blanks and stops before the unit. The result
// is -1 when the file or the line is missing, as after the process has ended.
long residentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// The client sends requests and never reads an answer. The daemon must stop reading from it once
// the answers pile up, so that the sender is held back and the daemon's memory stays bounded.
TEST_F(Daemon, AClientThatNeverReadsIsNoLongerRead) {
    start();
    const long before = residentKb(daemon->pid());
    const std::string out = talk(1000, {"flood:300000"});
    ASSERT_EQ(out.compare(0, 15, "connected\nsent "), 0) << out;
    // The offset 15 is the length of "connected\nsent ", which the line above has just checked;
    // the number of requests sent follows it.
    const long sent = std::atol(out.c_str() + 15);
    // Had the daemon gone on reading, all 300000 requests would have been sent. A count far below
    // that shows the sender was blocked.
    EXPECT_LT(sent, 100000) << "the daemon kept reading";
    EXPECT_GT(sent, 0);
#ifndef LYR_SANITIZE  // the sanitizer's quarantine keeps freed memory resident
    // Both values are in kB, so the limit is a growth of 64 MiB.
    EXPECT_LT(residentKb(daemon->pid()) - before, 64 * 1024);
#else
    (void)before;
#endif
    // Another user must still be served after the flood, so holding one client back does not hold
    // up the others.
    EXPECT_EQ(talk(1001, {"request:still"}),
              "connected\nanswer still error=Unknown method: still values=0\n");
}

}  // namespace

namespace {

// A uid-1000 client runs a scan task end to end; the kit's control client
// plays the scanner the daemon starts as that user.
TEST_F(Daemon, AUsersScanTaskEndToEnd) {
    const std::string record = install.file("record"), samples = install.file("samples");
    // The scanner runs as uid 1000 and leaves its files in this folder, which root creates. The
    // mode is set separately because the umask limits the one given at creation.
    std::filesystem::create_directory(record);
    ::chmod(record.c_str(), 0777);
    std::filesystem::create_directory(samples);
    const std::string eicar = samples + "/eicar.com";
    testsupport::writeFile(eicar, "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*");
    // The played scanner sends its first four events and then waits for two, the pause and the
    // continue. Only after both does it send its finish, so the task cannot complete before the
    // client's two requests have reached the scanner.
    testsupport::writeFile(record + "/steps",
                           "event:scanner_start|S:dirs=1,files=2,total_size=x:168\n"
                           "event:scanner_scan_file|S:size=x:68,file=" +
                               eicar +
                               ",t=l:1\n"
                               "event:scanner_progress|S:res=4,object=" +
                               eicar +
                               ",t=l:1,virus=EICAR-Test-File\n"
                               "event:scanner_scan_done\n"
                               "events:2\n"
                               "event:scanner_finish\n");
    ::chmod((record + "/steps").c_str(), 0644);
    configure(socketPath(), std::string(LYR_BINARY_DIR) + "/testkit/mwkit/lyrkit_mwclient", baseTest());
    if (!startWithUsersGroup({{"LYR_SCANNER_RECORD", record}})) GTEST_SKIP() << daemon->wait(100).err;
    settled();

    // The client first waits for four events, as many as the scanner sends before it starts to
    // wait. The pause therefore meets a scanner that is running and connected.
    const std::string out =
        mwtest::runProgram(
            {clientProgram(), "--socket", socketPath(), "--uid", "1000", "--gid", "1000", "--groups", "4321",
             "request:ods-add|T:" + samples, "events:4", "request:ods-pause|i:0", "request:ods-continue|i:0",
             "await-task:0:4", "collect:300"},
            {}, 30000)
            .out;
    EXPECT_EQ(out.find("connected\nanswer ods-add error= values=1\n"), 0u) << out;
    // Each line is looked for by itself, so their order is not checked. The percent stands at 0
    // until the first file is done and at 50 after it.
    for (const std::string& line : std::vector<std::string>{
             "event scanner_start {dirs=1,files=2,total_size=168} 0 0.000000\n",
             "event scanner_progress {object=" + eicar + ",res=4,t=1,virus=EICAR-Test-File} 0 0.000000\n",
             "event scanner_scan_done 0 50.000000\n", "answer ods-pause error= values=0\n",
             "answer ods-continue error= values=0\n", "task 0 status 4 warn=" + eicar + "\n",
             "event scanner_completed 0 0 50.000000\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;

    // The scanner ran as the user and saw the pause and the continue.
    std::string info, said;
    // The first part of the names is not known here, so the two files are found by their endings.
    // Should there be several of a kind, the last one read counts.
    for (const auto& entry : std::filesystem::directory_iterator(record)) {
        const std::string name = entry.path().string();
        if (name.size() > 5 && name.substr(name.size() - 5) == ".info") info = mwtest::readText(name);
        if (name.size() > 4 && name.substr(name.size() - 4) == ".out") said = mwtest::readText(name);
    }
    EXPECT_NE(info.find("uid=1000\ngid=1000\ngroups=1000," + std::to_string(USERS_GID) + "\n"),
              std::string::npos)
        << info;
    // The whole output is compared: the scanner got exactly these two events, in this order, and
    // then came to the end of its steps.
    EXPECT_EQ(said, "connected\nevent scanner_pause\nevent scanner_continue\ndone\n");
    EXPECT_EQ(interrupt().status, 0);
}

// Splits a text into its lines without the newlines. Empty lines are kept, but text after the last
// newline is dropped: "a\nbc" gives only "a".
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start = end + 1))
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// The real scanner runs a uid-1000 client's task over the kit's samples with
// the kit's bases, started by the daemon with the configuration it writes.
TEST_F(Daemon, RealScannerRunsAUsersTaskEndToEnd) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start the scanner as another user";
    const std::string samples = install.file("samples"), bases = install.file("bases");
    // Both folders are copied so that they are readable for the scanner, which runs as the user
    // and not as root.
    copyReadable(std::string(LYR_BINARY_DIR) + "/testkit/samples", samples);
    copyReadable(std::string(LYR_BINARY_DIR) + "/testkit/bases", bases);
    configure(socketPath(), std::string(LYR_BINARY_DIR) + "/lyrscanner/app/lyrscanner", baseTest(), bases);
    if (!startWithUsersGroup({})) GTEST_SKIP() << daemon->wait(100).err;
    settled();

    // The kit's slow sample keeps the scan running for about a second, long
    // enough for the pause to reach it; held paused longer than that, the
    // scan must still have work left when it is continued.
    const std::string out =
        mwtest::runProgram({clientProgram(), "--socket", socketPath(), "--uid", "1000", "--gid", "1000",
                            "--groups", std::to_string(USERS_GID), "request:ods-add|T:" + samples, "events:1",
                            "request:ods-pause|i:0", "await-task:0:2", "collect:1500", "await-task:0:2",
                            "request:ods-continue|i:0", "await-task:0:4", "collect:500"},
                           {}, 120000)
            .out;
    ASSERT_EQ(out.find("connected\nanswer ods-add error= values=1\nevent scanner_start {"), 0u) << out;

    const std::string eicar = samples + "/eicar.com";
    bool eicarFound = false, completed = false, paused = false, continued = false;
    int pausedChecks = 0, doneAfterContinue = 0;
    double lastPercent = 0;
    for (const std::string& line : linesOf(out)) {
        if (line == "answer ods-pause error= values=0") paused = true;
        // Each of the two waits for status 2 prints such a line: one right after the pause and one
        // after 1500 ms of collecting. Two lines mean that the task was still paused at the end of
        // that time.
        if (line.compare(0, 16, "task 0 status 2 ") == 0) ++pausedChecks;
        if (line == "answer ods-continue error= values=0") continued = true;
        if (line.compare(0, 14, "event scanner_") != 0) continue;
        // Every event of the task carries its id and the percent done.
        const size_t percentAt = line.rfind(' '), idAt = line.rfind(' ', percentAt - 1);
        // The id and the percent are the last two fields of the line, so they are cut from its
        // end: "event scanner_scan_done 0 50.000000" gives the id "0" and the percent 50.
        // Searching from the front would fail on events that carry a struct.
        const double percent = std::atof(line.c_str() + percentAt + 1);
        EXPECT_EQ(line.substr(idAt + 1, percentAt - idAt - 1), "0") << line;
        // The percent may stand still but never fall, not even across the pause and the continue.
        EXPECT_GE(percent, lastPercent) << line;
        EXPECT_LE(percent, 100.0) << line;
        lastPercent = percent;
        if (line.compare(0, 22, "event scanner_progress") == 0 &&
            line.find("object=" + eicar + ",") != std::string::npos &&
            line.find("virus=Lyr.Test.EICAR") != std::string::npos)
            eicarFound = true;
        // Only files finished after the answer to the continue are counted. At least one proves
        // that the scan really went on and had not merely ended while it was paused.
        if (continued && line.compare(0, 23, "event scanner_scan_done") == 0) ++doneAfterContinue;
        if (line.compare(0, 25, "event scanner_completed 0") == 0) completed = true;
    }
    EXPECT_TRUE(paused && continued) << out;
    EXPECT_EQ(pausedChecks, 2) << out;
    EXPECT_GT(doneAfterContinue, 0) << out;
    EXPECT_TRUE(eicarFound) << out;
    EXPECT_TRUE(completed) << out;

    size_t finished = out.find("task 0 status 4 warn=");
    ASSERT_NE(finished, std::string::npos) << out;
    // The offset 21 is the length of "task 0 status 4 warn=". Commas are put at both ends of the
    // list so that the path can be sought between two commas, which matches a whole entry wherever
    // it stands and not a part of a longer name.
    const std::string warned =
        "," + out.substr(finished + 21, out.find('\n', finished) - finished - 21) + ",";
    EXPECT_NE(warned.find("," + eicar + ","), std::string::npos) << warned;
    EXPECT_EQ(interrupt().status, 0);
}

}  // namespace

namespace {

// A user's task with cure over the user's own folder: the real scanner, run
// with the user's own groups, cures the file in place and keeps its owner
// and group (the cured copy takes them over before it replaces the file).
TEST_F(Daemon, AUsersTaskCuresTheUsersOwnFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start the scanner as another user";
    const std::string folder = install.file("home"), bases = install.file("bases");
    const std::string kit = std::string(LYR_BINARY_DIR) + "/testkit/samples/";
    copyReadable(std::string(LYR_BINARY_DIR) + "/testkit/bases", bases);
    std::filesystem::create_directory(folder);
    for (const char* name : {"a.exe", "b.exe"}) {
        std::filesystem::copy_file(kit + "curable.exe", folder + "/" + name);
        ASSERT_EQ(::chown((folder + "/" + name).c_str(), 1000, 1000), 0);
    }
    // The folder has to belong to the user too: replacing a file by its cured copy changes the
    // folder, which a scanner without root's rights could not do in a folder of root's.
    ASSERT_EQ(::chown(folder.c_str(), 1000, 1000), 0);
    configure(socketPath(), std::string(LYR_BINARY_DIR) + "/lyrscanner/app/lyrscanner", baseTest(), bases);
    if (!startWithUsersGroup({})) GTEST_SKIP() << daemon->wait(100).err;
    settled();

    const std::string out =
        mwtest::runProgram({clientProgram(), "--socket", socketPath(), "--uid", "1000", "--gid", "1000",
                            "--groups", std::to_string(USERS_GID), "request:ods-add|C:" + folder, "await-task:0:4"},
                           {}, 120000)
            .out;
    ASSERT_EQ(out.find("connected\nanswer ods-add error= values=1\n"), 0u) << out;
    EXPECT_NE(out.find("task 0 status 4"), std::string::npos) << out;
    // The expected result is the kit's clean counterpart of the sample, so the cure must restore
    // the file byte for byte.
    const std::string cured = testsupport::readFile(kit + "curable-clean.exe");
    for (const char* name : {"a.exe", "b.exe"}) {
        const std::string path = folder + "/" + name;
        // The comparison is made inside EXPECT_TRUE so that a failure prints the name and the
        // client's output, not two binary files.
        EXPECT_TRUE(testsupport::readFile(path) == cured) << name << " was not cured\n" << out;
        struct stat info;
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 1000u) << name;
        EXPECT_EQ(info.st_gid, 1000u) << name;
    }
    EXPECT_EQ(interrupt().status, 0);
}

// On a system without the users' group a user's scanner could never reach
// the socket: "ods-add" is refused at once, and the log says why, once.
TEST_F(Daemon, WithoutTheUsersGroupAUsersTaskIsRefusedAtOnce) {
    const std::string record = install.file("record");
    std::filesystem::create_directory(record);
    ::chmod(record.c_str(), 0777);
    configure(socketPath(), std::string(LYR_BINARY_DIR) + "/testkit/mwkit/lyrkit_mwclient", baseTest());
    // The group file has a "users" group but no "vxusers", so the daemon finds no group to give
    // its socket to.
    if (!startWithGroups("root:x:0:\nusers:x:100:\n", {{"LYR_SCANNER_RECORD", record}}))
        GTEST_SKIP() << daemon->wait(100).err;
    ASSERT_TRUE(waitFor([&] { return serving(); }));
    settled();
    struct stat info;
    ASSERT_EQ(::stat(socketPath().c_str(), &info), 0);
    // The socket stays with group 0, which is why the client below is given that group: without it
    // the client could not connect to be refused.
    EXPECT_EQ(info.st_gid, 0u);

    const auto started = std::chrono::steady_clock::now();
    const std::string out =
        mwtest::runProgram({clientProgram(), "--socket", socketPath(), "--uid", "1000", "--gid", "1000",
                            "--groups", "0", "request:ods-add|T:" + install.file("signals"),
                            "request:ods-add|T:" + install.file("signals"), "request:ods-list"},
                           {}, 30000)
            .out;
    const std::string refused = std::string("answer ods-add error=") + USERS_GROUP_MISSING + " values=0\n";
    // Both requests get the same refusal, and the list that follows is empty, so a refused task
    // leaves no entry behind.
    EXPECT_EQ(out, "connected\n" + refused + refused + "answer ods-list error= values=0\n") << out;
    // The limit tells a refusal at once from one that comes only after waiting for a scanner to
    // connect.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_TRUE(std::filesystem::is_empty(record)) << "a scanner was started";

    const RunResult& end = interrupt();
    EXPECT_EQ(end.status, 0);
    // Two tasks were refused but the reason may be logged only once, so repeated requests do not
    // fill the log.
    EXPECT_EQ(count(end.out, "\"vxusers\" does not exist"), 1) << end.out;
}

// The greeting makes this peer root's client, so its stop request is answered before the
// connection closes. A root peer that is not the client gets the close alone.
TEST_F(Daemon, RootsClientStopsTheDaemonAndIsAnswered) {
    start();
    EXPECT_EQ(talk(0, {"request:hello", "request:root-stop-middleware", "closed:5000"}),
              "connected\nanswer hello error=Unknown method: hello values=0\n"
              "answer root-stop-middleware error= values=0\nclosed\n");
    const RunResult& end = daemon->wait(10000);
    EXPECT_EQ(end.status, 0);
}

}  // namespace

namespace {

// The value of a member in a struct as the control client prints it.
long memberOf(const std::string& text, const std::string& name) {
    // The name is sought with a comma in front, so the first member of a struct is not found: in
    // "{a=1,b=2}" "b" gives 2 and "a" gives -1, as a missing member does. The 2 added to the
    // offset skips the comma and the equals sign.
    const size_t at = text.find("," + name + "=");
    return at == std::string::npos ? -1 : std::atol(text.c_str() + at + name.size() + 2);
}

// An update program run by hand connects as root and sends its
// "basefresh_stop": the daemon rereads the bases state and recounts the
// signatures, although it never started that program.
TEST_F(Daemon, AHandRunUpdateProgramsStopRereadsTheBasesState) {
    const std::string bases = install.file("bases"), counts = file("counts");
    copyReadable(std::string(LYR_BINARY_DIR) + "/testkit/bases", bases);
    // The base test is pointed at this file for its output. Writing other numbers into it later
    // changes what a recount finds, without touching the program.
    testsupport::writeFile(counts, "Standard records: 1.\nExtended records: 2.\nRedundant records: 3.\n");
    moreEnv["LYR_BASETEST_OUTPUT"] = counts;
    configure(socketPath(), "/bin/true", baseTest(), bases);
    start();
    // Root's client asks before and after the update. Its second question waits for the
    // "signatures_updated" event, so it cannot be answered with counts from before the recount.
    auto root = client(0, {"ask:updater-get", "touch:" + file("asked"), "wait-file:" + file("stopped"),
                           "until:signatures_updated", "ask:updater-get"});
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(file("asked")); }));

    // The program has put a new base file in place and the bases count anew.
    const time_t updated = ::time(nullptr) + 1000;
    testsupport::writeFile(bases + "/fresh.oxm", "new");
    const timespec times[2] = {{updated, 0}, {updated, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (bases + "/fresh.oxm").c_str(), times, 0), 0);
    testsupport::writeFile(counts, "Standard records: 4.\nExtended records: 5.\nRedundant records: 6.\n");
    // The kit's update program, run by root from a shell: its stop event is
    // the first message of its connection.
    const std::string record = install.file("updater");
    std::filesystem::create_directory(record);
    testsupport::writeFile(record + "/steps", "event:basefresh_stop\nclosed:5000\n");
    ProgramRun updater({clientProgram(), "-c", install.configPath()}, {{"LYR_UPDATER_RECORD", record}});
    EXPECT_EQ(updater.wait(30000).status, 0);
    // The program writes its output to a file named by its pid. The text shows that the daemon
    // closed the connection after the stop event and sent nothing back.
    EXPECT_EQ(mwtest::readText(record + "/" + std::to_string(updater.pid()) + ".out"), "connected\nclosed\ndone\n");
    testsupport::writeFile(file("stopped"), "");

    const std::string out = root->wait(30000).out;
    const std::vector<std::string> lines = linesOf(out);
    // The four lines are "connected", the first answer, the event and the second answer; the
    // checks below rely on these places.
    ASSERT_EQ(lines.size(), 4u) << out;
    EXPECT_EQ(lines[1].rfind("answer updater-get error= {", 0), 0u) << out;
    EXPECT_LT(memberOf(lines[1], "lastupdate"), static_cast<long>(updated)) << out;
    EXPECT_EQ(memberOf(lines[1], "signatures_standard"), 1) << out;
    EXPECT_EQ(lines[2].rfind("event signatures_updated ", 0), 0u) << out;
    // The date must be exactly the time set on the new file, which shows that the folder was read
    // again and the value does not come from the clock.
    EXPECT_EQ(memberOf(lines[3], "lastupdate"), static_cast<long>(updated)) << out;
    EXPECT_EQ(memberOf(lines[3], "signatures_standard"), 4) << out;
    EXPECT_EQ(memberOf(lines[3], "signatures_extended"), 5) << out;
    EXPECT_EQ(memberOf(lines[3], "signatures_redundant"), 6) << out;
    EXPECT_EQ(interrupt().status, 0);
}

}  // namespace
