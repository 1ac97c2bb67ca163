// The actions server as the monitor runs it: a real forked server on a unix
// socket in a private folder, called through the asynchronous client and
// completed through the two callbacks.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "enginehost/actions/server/actions_server.h"
#include "kit_keys.h"
#include "kit_signer.h"
#include "rpc_internal.h"
#include "rpc_test_support.h"
#include "standin.h"
#include "sysroot/systempaths.h"
#include "testsupport/processes.h"
#include "testsupport/tempdir.h"

namespace {

// Settings held in memory. The server gets its copy by the fork, so a test must fill in actions
// before startServer; later changes do not reach the server.
class ActionsSettings : public LyrMonitor::ActionsView {
public:
    LyrMonitor::ActionSetting actionSetting(const std::string& key) const override {
        auto it = actions.find(key);
        // A missing key gives an empty action word, which matchAction takes as nothing to do.
        return it == actions.end() ? LyrMonitor::ActionSetting{} : it->second;
    }
    std::string backupPath() const override { return backup; }

    std::map<std::string, LyrMonitor::ActionSetting> actions;
    std::string backup;
};

// One finished call as the client's callbacks saw it. The fields start at -1 so that a value which
// was never delivered cannot pass for 0.
struct Completion {
    std::string path;
    int32_t status = -1;  // verdict class read back from the request
    std::string viruses;
    int replyStatus = -1;
    int good = -1;
};
// Filled by the callbacks while the client is polled, and emptied by SetUp so that no test counts
// the completions of another.
std::vector<Completion> g_done;

std::string text(const char* value) { return value ? value : ""; }

void onActionDone(const char* path, const ScanResultWire* result, int status) {
    g_done.push_back(Completion{text(path), result->status, text(result->viruses), status, -1});
}

// A signature reply has no verdict, so status stays -1 and the answer goes into good.
void onSignDone(const char* path, int good, int status) {
    g_done.push_back(Completion{text(path), -1, "", status, good});
}

// The context is the vector waitDone passes to forEachFd.
void addFd(void* context, const struct pollfd* entry) {
    static_cast<std::vector<pollfd>*>(context)->push_back(*entry);
}

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

// The server's workers: the server forks an acceptor, which forks one
// worker per connection; a worker runs this program and its parent is in the
// group too (commands it runs are other programs).
std::vector<pid_t> workersOf(pid_t group) {
    std::map<pid_t, pid_t> parents;
    std::string self;
    // The name is read from the kernel rather than from the program's path, because the stat lines
    // below show the same, possibly shortened, form.
    std::getline(std::ifstream("/proc/self/comm"), self);
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
        pid_t pid = atoi(entry->d_name);
        // Entries of /proc that are not processes give 0 from atoi and are skipped.
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The program name stands in parentheses and may itself hold spaces or ')', so the fields
        // are counted from the last one: in "12 (a) b) S 1 12" the state is S, the parent 1 and
        // the group 12.
        size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0, pgrp = 0;
        if (sscanf(line.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) != 3) continue;
        // Leaves out zombies, commands with another program name and the group's leader. Leaving
        // out the leader matters for the parent test below.
        if (pgrp == group && state != 'Z' && pid != group && line.find("(" + self + ")") != std::string::npos)
            parents[pid] = ppid;
    }
    if (proc) closedir(proc);
    std::vector<pid_t> workers;
    // The acceptor's parent is the leader, which is not in the map, so the acceptor is not
    // counted; a worker's parent is the acceptor, which is.
    for (const auto& [pid, parent] : parents)
        if (parents.count(parent)) workers.push_back(pid);
    return workers;
}

// Gives each test its own folder, socket, backup folder and log. A test sets its actions, calls
// startServer, sends requests with act or checkSign and then looks at the files and the log.
class ActionsServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        rpctest::becomeSubreaper();
        RPC_InitTransports();
        g_done.clear();
        m_Socket = m_Dir.file("actions.sock");
        m_Backup = m_Dir.file("backup");
        m_LogPath = m_Dir.file("report.log");
        mkdir(m_Backup.c_str(), 0700);
        m_Settings.backup = m_Backup;
    }
    void TearDown() override {
        // Null when startServer was not reached or the test has released the client itself.
        if (m_Client) m_Client->ops->release();
        if (m_Server) {
            // Harmless after a test that has already shut the server down, as the second call does
            // nothing. It must come before the delete, because the destructor does not stop the
            // server.
            m_Server->shutdownHook();
            EXPECT_TRUE(rpctest::waitGroupGone(m_Group));
            delete m_Server;
        }
    }

    void startServer(const std::string& logTarget = std::string()) {
        m_Log.open("lyrmonitor", (logTarget.empty() ? m_LogPath : logTarget).c_str(), 0);
        m_Log.setLevel(10);
        // The monitor has its report open when it forks the server.
        m_Log.write(true, 3, "starting the actions server");
        m_Server = new Actions_Server();
        ASSERT_TRUE(m_Server->start(m_Settings, m_Log, m_Socket));
        // Taken from the library's list while the server's instance is still marked as running;
        // TearDown needs the number after the shutdown.
        m_Group = serverGroup();
        ASSERT_GT(m_Group, 1);
        ASSERT_EQ(Actions_CreateClient(ActionsCallbacks{onActionDone, onSignDone}, &m_Client), RPC_OK);
        // The client needs an instance of its own, bound to the same socket path as the server's.
        RpcInstance* instance = nullptr;
        ASSERT_EQ(RPC_NewInstance(&instance), RPC_OK);
        ASSERT_EQ(RPC_BindInstance(instance, RPC_TRANSPORT_UNIX, 0, m_Socket.c_str()), RPC_OK);
        ASSERT_EQ(m_Client->ops->attach(instance), RPC_OK);
    }
    // The server is the leader of the group that owns the socket's listener.
    pid_t serverGroup() const {
        for (RpcInstance* i = RPC_FirstInstance(); i != nullptr; i = i->nextInList)
            if (i->running && i->serverGroup > 1) return i->serverGroup;
        return 0;
    }

    // Polls the client until count completions arrived (bounded).
    void waitDone(size_t count) {
        // With nothing arriving, 1000 turns of 20 ms make the wait end after about 20 seconds
        // instead of hanging the test.
        for (int turn = 0; turn < 1000 && g_done.size() < count; ++turn) {
            m_Client->ops->poll();
            // Saves one more wait of up to 20 ms when the poll just brought the last completion.
            if (g_done.size() >= count) break;
            // Collected anew on every turn, as the client's descriptors may have changed during
            // the poll.
            std::vector<pollfd> fds;
            m_Client->ops->forEachFd(&fds, addFd);
            ::poll(fds.data(), fds.size(), 20);
        }
        ASSERT_GE(g_done.size(), count);
    }
    Completion act(const std::string& path, int32_t status, const char* viruses = "Lyr.Test.EICAR") {
        // The names always go into the viruses field, whatever the status. The server reads that
        // field only for classes 1 and 3, so with status 5 or 6 the name arrives empty.
        ScanResultWire result{0, status, nullptr, const_cast<char*>(viruses), nullptr, nullptr};
        int32_t call = 0;
        EXPECT_EQ(m_Client->makeAction(path.c_str(), &result, &call), RPC_OK);
        // Taken after the call was sent, so the wait is for one completion beyond those already
        // there.
        size_t before = g_done.size();
        waitDone(before + 1);
        return g_done.back();
    }
    Completion checkSign(const std::string& path) {
        int32_t call = 0;
        EXPECT_EQ(m_Client->checkSign(path.c_str(), &call), RPC_OK);
        waitDone(g_done.size() + 1);
        return g_done.back();
    }
    std::string victim(const std::string& name = "victim.com") {
        std::string path = m_Dir.file(name);
        testsupport::writeFile(path, "X5O!P%@AP body of a detected file\n");
        return path;
    }
    std::string logText() const { return testsupport::readFile(m_LogPath); }
    static bool exists(const std::string& path) {
        struct stat info;
        // lstat does not follow links, so a dangling link counts as existing.
        return lstat(path.c_str(), &info) == 0;
    }

    // Declared first and therefore destroyed last, after the log that writes into this folder.
    testsupport::TempDir m_Dir;
    std::string m_Socket, m_Backup, m_LogPath;
    ActionsSettings m_Settings;
    LyrLog m_Log;
    // Owned by the fixture and deleted in TearDown once the group has gone.
    Actions_Server* m_Server = nullptr;
    pid_t m_Group = 0;
    const ActionsClientHandle* m_Client = nullptr;
};

// A removal has to leave a copy in the backup folder, a log line, and a reply that returns the
// request's own path and result.
TEST_F(ActionsServerTest, RemoveTakesTheBackupCopyFirstAndLogs) {
    m_Settings.actions["oninfected"] = {"Remove", ""};
    startServer();
    std::string path = victim();
    Completion done = act(path, 1);
    // Status 0 says that the call was completed, not that the action succeeded; refused and failed
    // actions below answer 0 as well.
    EXPECT_EQ(done.replyStatus, 0);
    EXPECT_EQ(done.path, path);
    EXPECT_EQ(done.status, 1);
    EXPECT_EQ(done.viruses, "Lyr.Test.EICAR");
    EXPECT_FALSE(exists(path));
    // The copy lies below the backup folder at the file's whole path, not just its name.
    EXPECT_EQ(testsupport::readFile(m_Backup + "/" + path), "X5O!P%@AP body of a detected file\n");
    EXPECT_TRUE(contains(logText(), "file " + path + " was removed")) << logText();
}

TEST_F(ActionsServerTest, ClassesWithoutActionAndFilesInTheBackupAreLeftAlone) {
    // Every key is set to Remove, so a file that survives owes it to its class or its place and
    // not to a missing setting.
    for (const char* key : {"oninfected", "oncured", "onwarning", "onsuspicion", "onprotected", "oncorrupted",
                            "onerror"})
        m_Settings.actions[key] = {"Remove", ""};
    startServer();
    std::string path = victim();
    // None of these has a case in select, so no key is looked up.
    for (int32_t status : {0, 4, 9, 11, -1}) {
        Completion done = act(path, status);
        EXPECT_EQ(done.replyStatus, 0) << status;
        EXPECT_TRUE(exists(path)) << status;
    }
    // Class 1 would remove this file anywhere else; only the comparison with the backup path keeps
    // it.
    std::string inside = m_Backup + "/kept.com";
    testsupport::writeFile(inside, "data");
    EXPECT_EQ(act(inside, 1).replyStatus, 0);
    EXPECT_TRUE(exists(inside));
    // Every other class picks its own key.
    for (int32_t status : {2, 3, 5, 6, 7, 8, 10}) {
        // Each round needs a fresh file, since the one before has been removed.
        std::string other = victim("v" + std::to_string(status));
        EXPECT_EQ(act(other, status).replyStatus, 0);
        EXPECT_FALSE(exists(other)) << status;
    }
}

TEST_F(ActionsServerTest, MoveSkipsPathsHoldingItsFolderText) {
    std::string quarantine = m_Dir.file("quarantine");
    mkdir(quarantine.c_str(), 0700);
    // The odd spelling also checks that action words are compared without regard to case.
    m_Settings.actions["oninfected"] = {"mOvE", quarantine};
    startServer();
    // The path of a file in quarantine-old begins with the text of the quarantine folder. The
    // search is for text and not for whole path parts, so the file is left where it is.
    std::string nearby = m_Dir.file("quarantine-old");
    mkdir(nearby.c_str(), 0700);
    std::string lookalike = nearby + "/file.com";
    testsupport::writeFile(lookalike, "data");
    EXPECT_EQ(act(lookalike, 1).replyStatus, 0);
    EXPECT_TRUE(exists(lookalike));

    std::string path = victim();
    // Class 3 goes by the same oninfected key as class 1.
    EXPECT_EQ(act(path, 3).replyStatus, 0);
    EXPECT_FALSE(exists(path));
    // A plain Move keeps only the file's name; the folders it came from are not rebuilt.
    EXPECT_TRUE(exists(quarantine + "/victim.com"));
    EXPECT_TRUE(contains(logText(), "was moved to " + quarantine + "/victim.com")) << logText();
}

// A folder of the detected file's path swapped for a link to a folder that
// holds a file of the same name: no action may land on that other file.
TEST_F(ActionsServerTest, FolderSwappedForALinkIsRefusedForEveryAction) {
    std::string marker = m_Dir.file("ran");
    std::string quarantine = m_Dir.file("quarantine");
    mkdir(quarantine.c_str(), 0700);
    // Each action word gets a verdict class of its own, so one running server can be taken through
    // all four.
    struct Case {
        const char* key;
        int32_t status;
        const char* word;
        std::string argument;
    } cases[] = {{"oninfected", 1, "Remove", ""},
                 {"onwarning", 5, "Move", quarantine},
                 {"onsuspicion", 6, "MovePath", quarantine},
                 {"oncorrupted", 8, "Exec", "echo %FILENAME% > " + marker}};
    std::string owner = m_Dir.file("user");
    std::string guarded = m_Dir.file("rootonly");
    mkdir(owner.c_str(), 0755);
    mkdir(guarded.c_str(), 0700);
    for (const Case& c : cases) m_Settings.actions[c.key] = {c.word, c.argument};
    startServer();
    for (size_t i = 0; i < 4; ++i) {
        const Case& c = cases[i];
        std::string folder = owner + "/dir" + std::to_string(i);
        mkdir(folder.c_str(), 0755);
        std::string path = folder + "/x.com";
        testsupport::writeFile(path, "the user's detected file");
        std::string precious = guarded + "/x.com";
        // Written anew in each round, so a change made by one action cannot hide behind an earlier
        // one.
        testsupport::writeFile(precious, "root's own file");
        // The swap, as the user would make it while the verdict is made.
        ASSERT_EQ(rename(folder.c_str(), (folder + ".away").c_str()), 0);
        ASSERT_EQ(symlink(guarded.c_str(), folder.c_str()), 0);

        EXPECT_EQ(act(path, c.status).replyStatus, 0) << c.word;
        // Checked for every word, though each could do its harm differently: by deleting, moving,
        // copying or running a command. The checks after it look at the places where those would
        // leave a trace.
        EXPECT_EQ(testsupport::readFile(precious), "root's own file") << c.word;
        EXPECT_FALSE(exists(quarantine + "/x.com")) << c.word;
        // Where MovePath would put the file if the link had been followed and the full path kept.
        EXPECT_FALSE(exists(quarantine + precious)) << c.word;
        EXPECT_FALSE(exists(m_Backup + "/" + path)) << c.word;
        EXPECT_FALSE(exists(marker)) << c.word;
        // The refusal comes from opening the file, before any setting is read, so the log line is
        // the same for all four words.
        EXPECT_TRUE(contains(logText(), "Cannot perform action on file=" + path + " : ")) << c.word << logText();
        // Removes only the link; success also shows that the link was left in place by the action.
        EXPECT_EQ(unlink(folder.c_str()), 0);
    }
}

TEST_F(ActionsServerTest, ActionWordsAndCommandErrorsAreLogged) {
    std::string marker = m_Dir.file("ran");
    m_Settings.actions["oninfected"] = {"Delete", ""};
    m_Settings.actions["onwarning"] = {"eXeC", "echo %VIRUSNAME% > " + marker};
    // %LIST% belongs to the container variant. The server uses the object variant, so the command
    // is refused and never started.
    m_Settings.actions["onsuspicion"] = {"EXEC", "cat %LIST%"};
    startServer();
    std::string path = victim();
    EXPECT_EQ(act(path, 1).replyStatus, 0);
    EXPECT_TRUE(exists(path));
    EXPECT_TRUE(contains(logText(), "Error: invalid action Delete")) << logText();

    // Built by hand because class 5 takes its names from the warnings field, which act leaves
    // null.
    ScanResultWire warning{0, 5, const_cast<char*>("W.One W.Two"), nullptr, nullptr, nullptr};
    int32_t call = 0;
    ASSERT_EQ(m_Client->makeAction(path.c_str(), &warning, &call), RPC_OK);
    waitDone(g_done.size() + 1);
    EXPECT_EQ(g_done.back().replyStatus, 0);
    // The two names reach echo as one quoted word, so the space between them is kept.
    EXPECT_EQ(testsupport::readFile(marker), "W.One W.Two\n");
    // The log shows the command after expansion, with the quotes put around the inserted value.
    EXPECT_TRUE(contains(logText(), "the folowing code 'echo 'W.One W.Two' > " + marker + "' was executed"))
        << logText();

    EXPECT_EQ(act(path, 6).replyStatus, 0);
    // 4 is the SYNTAX kind of LyrActions::Error, and its detail is the macro that was refused.
    EXPECT_TRUE(contains(logText(), "Making action error: 4 :%LIST%")) << logText();
    EXPECT_TRUE(exists(path));
}

TEST_F(ActionsServerTest, VanishedFileAndRemovedLogFile) {
    m_Settings.actions["oninfected"] = {"Remove", ""};
    startServer();
    std::string gone = m_Dir.file("gone.com");
    EXPECT_EQ(act(gone, 1).replyStatus, 0);
    // The system's reason for the failed open is part of the line.
    EXPECT_TRUE(contains(logText(), "Cannot perform action on file=" + gone + " : No such file or directory"))
        << logText();
    // The server has already written to this file. The next request sets the reopen flag again, so
    // the line must land in a newly made file instead of the unlinked one.
    ASSERT_EQ(unlink(m_LogPath.c_str()), 0);
    // This file never existed; the failed open is enough to make the server write a line.
    EXPECT_EQ(act(m_Dir.file("gone2.com"), 1).replyStatus, 0);
    EXPECT_TRUE(contains(logText(), "gone2.com")) << "the log file is made again";
}

// The workers close descriptors they do not own: a log that reaches syslog
// must not take the connection's number with it.
TEST_F(ActionsServerTest, RepliesArriveIntactWithTheSystemLog) {
    // The replacement calls are captureless lambdas, which can use only static variables. The
    // server process fills its own copy of the vector, so the test does not look at it.
    static std::vector<std::string>* lines = new std::vector<std::string>;
    // The calls are shared by the whole program and are put back at the end for the tests that
    // follow.
    LyrLogSyslogCalls saved = lyrLogSyslogCalls();
    lyrLogSyslogCalls() = LyrLogSyslogCalls{[](const char*, int, int) {},
                                            [](int, const char* message) { lines->push_back(message); },
                                            [] {}};
    // The files do not exist, so each request logs a line before its reply is sent, which brings
    // the log and the connection into use together.
    m_Settings.actions["oninfected"] = {"Delete", ""};
    startServer("syslog");
    for (int i = 0; i < 5; ++i) {
        Completion done = act(m_Dir.file("f" + std::to_string(i)), 1);
        EXPECT_EQ(done.replyStatus, 0);
        // A reply with the right status could still carry damaged data, so the path is compared
        // too.
        EXPECT_EQ(done.path, m_Dir.file("f" + std::to_string(i)));
    }
    lyrLogSyslogCalls() = saved;
}

TEST_F(ActionsServerTest, CheckSignAnswersTheSignatureState) {
    startServer();
    std::string signedFile = m_Dir.file("signed.dat");
    testsupport::writeFile(signedFile, std::string(2000, 'd'));
    // Signed before the request, as the server reads the file from disk when asked.
    lyrkit::signFile(signedFile, {&lyrkit::kitKey(lyrkit::KitKey::Builtin)});
    std::string plain = victim("plain.dat");
    Completion good = checkSign(signedFile);
    EXPECT_EQ(good.good, 1);
    EXPECT_EQ(good.replyStatus, 0);
    EXPECT_EQ(good.path, signedFile);
    // An unsigned file and a missing one get the same answer: anything but a zero result of the
    // check counts as not good, and the call itself still succeeds.
    for (const std::string& path : {plain, m_Dir.file("missing")}) {
        Completion bad = checkSign(path);
        EXPECT_EQ(bad.good, 0) << path;
        EXPECT_EQ(bad.replyStatus, 0) << path;
    }
}

// A worker that dies in the middle of a call must still lead to a completion at the client, for
// actions and for signature checks.
TEST_F(ActionsServerTest, KilledWorkerCompletesWithTwelve) {
    // A fifo without a writer keeps a reader waiting, which holds the worker in the middle of its
    // request long enough to be killed.
    std::string fifo = m_Dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    m_Settings.actions["oninfected"] = {"Exec", "cat " + fifo};
    startServer();
    struct Case {
        bool sign;
    } cases[] = {{false}, {true}};
    for (const Case& c : cases) {
        int32_t call = 0;
        // Taken before the call, so the wait below is for the completion of this round.
        size_t before = g_done.size();
        if (c.sign) {
            ASSERT_EQ(m_Client->checkSign(fifo.c_str(), &call), RPC_OK);
        } else {
            ScanResultWire result{0, 1, nullptr, const_cast<char*>("V"), nullptr, nullptr};
            ASSERT_EQ(m_Client->makeAction(fifo.c_str(), &result, &call), RPC_OK);
        }
        // A worker's command is briefly a second copy of this program
        // between its fork and its exec: wait for the one worker.
        std::vector<pid_t> workers;
        // Up to 2000 turns of 10 ms, about 20 seconds, for the number of workers to settle at one.
        for (int i = 0; i < 2000 && workers.size() != 1; ++i) {
            workers = workersOf(m_Group);
            if (workers.size() != 1) usleep(10000);
        }
        ASSERT_EQ(workers.size(), 1u);
        // Only the worker is killed. The acceptor and the server go on, which the second round
        // relies on.
        kill(workers[0], SIGKILL);
        waitDone(before + 1);
        // 12 is what the client reports here instead of a reply from the worker.
        EXPECT_EQ(g_done.back().replyStatus, 12) << c.sign;
        EXPECT_EQ(g_done.back().path, fifo);
        if (c.sign) {
            // The callback still passes a definite "not good"; the -1 of an undelivered answer
            // would fail here.
            EXPECT_EQ(g_done.back().good, 0);
        }
        // The killed worker's blocked command is still waiting on the fifo.
        int unblock = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        // Opening and closing the writing end gives a waiting cat its end of file. With O_NONBLOCK
        // the open fails at once when no reader is left, and then there is nothing to close.
        if (unblock >= 0) close(unblock);
        // The next round expects exactly one worker, so those of this round have to be gone first.
        for (int i = 0; i < 2000 && !workersOf(m_Group).empty(); ++i) usleep(10000);
    }
}

TEST_F(ActionsServerTest, ShutdownTwiceStopsAndUnlinksOnce) {
    startServer();
    m_Client->ops->release();
    // Tells TearDown that the client has been released already.
    m_Client = nullptr;
    m_Server->shutdownHook();
    EXPECT_TRUE(rpctest::waitGroupGone(m_Group));
    EXPECT_FALSE(exists(m_Socket));
    // A different file under the old socket name shows whether the second call would still unlink
    // the path.
    testsupport::writeFile(m_Socket, "someone else's");
    // The first call cleared the stop handle, so this one returns before it reaches the unlink.
    m_Server->shutdownHook();
    EXPECT_TRUE(exists(m_Socket));
    // Nothing was started again: no live process in the group (an orphaned
    // zombie the machine's init has not reaped yet has ended too).
    EXPECT_FALSE(rpctest::groupHasLiveProcess(m_Group));
}

TEST_F(ActionsServerTest, ClientOfAnotherUserGetsNoAction) {
    // Only root may switch to another user id, and the child below has to do so.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    m_Settings.actions["oninfected"] = {"Remove", ""};
    startServer();
    std::string path = victim();
    // The folder and the socket are opened to everybody, so that file permissions are not what
    // stops the client.
    chmod(m_Dir.path().c_str(), 0755);
    chmod(m_Socket.c_str(), 0666);
    testsupport::Children children;
    pid_t child = children.start([&] {
        // The group is changed first, because after setuid the process no longer has the right to
        // do it. Codes from 2 up mark a failed setup and so fail the test.
        if (setgid(65534) != 0 || setuid(65534) != 0) return 2;
        RpcInstance* instance = nullptr;
        if (RPC_NewInstance(&instance) != RPC_OK) return 3;
        if (RPC_BindInstance(instance, RPC_TRANSPORT_UNIX, 0, m_Socket.c_str()) != RPC_OK) return 3;
        // The child has inherited the parent's client and lets go of it before it makes its own.
        m_Client->ops->release();
        const ActionsClientHandle* client = nullptr;
        if (Actions_CreateClient(ActionsCallbacks{onActionDone, onSignDone}, &client) != RPC_OK) return 4;
        client->ops->attach(instance);
        ScanResultWire result{0, 1, nullptr, const_cast<char*>("V"), nullptr, nullptr};
        int32_t call = 0;
        // A call refused right away is as good as one that fails later, so it counts as success.
        if (client->makeAction(path.c_str(), &result, &call) != RPC_OK) return 0;
        g_done.clear();
        // 100 turns of 10 ms give the server about a second to answer.
        for (int i = 0; i < 100 && g_done.empty(); ++i) {
            client->ops->poll();
            usleep(10000);
        }
        // Only a completion with status 0 gives exit code 1; silence or an error status is the
        // expected outcome.
        return g_done.empty() || g_done.back().replyStatus != 0 ? 0 : 1;
    });
    EXPECT_EQ(children.wait(child), 0);
    // The file itself is the final proof, whatever the client was told.
    EXPECT_TRUE(exists(path));
}

TEST_F(ActionsServerTest, ServerRegistersWithTheMonitorDevice) {
    std::string reason = lyrkit::DeviceStandIn::unavailableReason();
    if (!reason.empty()) GTEST_SKIP() << reason;
    LYRKIT_SKIP_WITHOUT_DEVICE_REQUESTS();
    testsupport::TempDir root;
    lyrkit::DeviceStandIn device(root.path().string());
    // Set before the server is forked, with the reset after it, so that the new process looks for
    // the device below the temporary root.
    testsupport::ScopedEnv env("LYR_SYSTEM_ROOT", root.path().c_str());
    LyrSystem::resetSystemRootForTests();
    startServer();
    LyrSystem::resetSystemRootForTests();
    bool seen = false;
    // 4b11 is the request _IO('K', 0x11), with 'K' being 0x4b. The pid must be the group's number,
    // which shows that the server process registers itself and not only a worker.
    for (const std::string& line : device.records("ioctl"))
        if (contains(line, "cmd=4b11") && contains(line, "pid=" + std::to_string(m_Group))) seen = true;
    EXPECT_TRUE(seen);
    m_Server->shutdownHook();
    device.stop();
}

}  // namespace
