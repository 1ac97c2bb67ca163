/*
 * Tests the sockets that save files and those that collect a child's output, mostly by running
 * them in a local manager until it is empty. The saver tests check that a target is replaced whole
 * or left alone, that its attributes survive and that no temporary file remains. The configuration
 * writer is checked together with the monitor script it triggers, through a record the script
 * leaves. The reader tests look at how much was collected when the reader was destroyed, and at
 * what then became of the child.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "childwait.h"
#include "dispatcherfixture.h"
#include "filesaver.h"
#include "outputreader.h"
#include "programsettings.h"

namespace {

using mwtest::DispatcherTest;

// Runs the manager until it is empty (bounded by rounds).
void runUntilEmpty(Manager& manager, int maxRounds = 20) {
    struct Stop : Manager::Callback {
        Stop(Manager& m, int rounds) : m(m), left(rounds) {}
        void onLoop() override {
            // With 20 rounds the twentieth call stops the loop even if sockets remain, so a stuck
            // socket fails a test instead of hanging it.
            if (--left <= 0 || m.size() == 0) m.stop();
        }
        Manager& m;
        int left;
    } stop(manager, maxRounds);
    manager.setCallback(&stop);
    manager.run();
    // The callback object lives on this stack frame, so the manager must let go of it before the
    // function returns.
    manager.setCallback(nullptr);
}

std::vector<std::string> leftovers(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().filename().string().find(".tmp") != std::string::npos)
            names.push_back(entry.path().filename().string());
    return names;
}

class Writers : public DispatcherTest {
protected:
    void save(const std::string& target, const std::string& text) {
        Manager manager;
        manager.addSocket(new StringToFileSaver(target, temporaryNameFor(target), text));
        runUntilEmpty(manager);
    }
};

TEST_F(Writers, ReplacedFilesKeepOwnerGroupAndMode) {
    const std::string target = install.file("state.lyr");
    testsupport::writeFile(target, "old");
    // Only root may give a file to another owner. For other users the file keeps their own ids,
    // and the comparisons below still hold.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(target.c_str(), 1234, 2345), 0);
    }
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    struct stat before;
    ASSERT_EQ(::stat(target.c_str(), &before), 0);
    save(target, "new text");
    struct stat after;
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_EQ(testsupport::readFile(target), "new text");
    // A different inode shows that a new file took the target's place and that the old one was not
    // rewritten.
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode & 07777, 0644u);

    const std::string fresh = install.file("fresh.lyr");
    save(fresh, "");
    ASSERT_EQ(::stat(fresh.c_str(), &after), 0);
    // A target that did not exist has no mode to keep and is created readable and writable by its
    // owner only; an empty text still produces the file.
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    EXPECT_EQ(after.st_size, 0);
    EXPECT_TRUE(leftovers(install.file("")).empty());
}

TEST_F(Writers, AFailedWriteLeavesTheTargetAndNoTemporaryFile) {
    const std::string target = install.file("state.lyr");
    testsupport::writeFile(target, "old");
    // The size limit and the ignored signal would affect everything that runs later, so they are
    // set in a child process.
    const pid_t child = ::fork();
    if (child == 0) {
        // Writes past 100 bytes fail in this process.
        ::signal(SIGXFSZ, SIG_IGN);
        // A write that would pass the limit normally kills the process with SIGXFSZ; with the
        // signal ignored it fails with an error that the saver has to handle.
        rlimit limit{100, 100};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        Manager manager;
        // 5000 bytes against a limit of 100 means the text cannot be stored completely, whatever
        // the size of the single writes.
        manager.addSocket(new StringToFileSaver(target, temporaryNameFor(target), std::string(5000, 'x')));
        runUntilEmpty(manager);
        ::_exit(manager.size() == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A raw status of 0 means exit code 0 and no signal: the manager was empty and the child did
    // not crash.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(testsupport::readFile(target), "old");
    EXPECT_TRUE(leftovers(install.file("")).empty());
}

TEST_F(Writers, TemporaryNamesAreFreshAndTheLaterSaveWins) {
    const std::string target = install.file("state.lyr");
    const std::string victim = install.file("victim");
    testsupport::writeFile(victim, "untouched");
    // A link already sits at the proposed temporary name. Writing through it would change the
    // victim, so the saver has to pick another name.
    const std::string planted = target + ".tmp42";
    ASSERT_EQ(::symlink(victim.c_str(), planted.c_str()), 0);
    auto* first = new StringToFileSaver(target, planted, "first");
    auto* second = new StringToFileSaver(target, temporaryNameFor(target), "second");
    EXPECT_NE(first->temporaryPath(), planted);
    // Both texts are written before either saver is deleted, because the deletion is what
    // completes a save; this lets the two finish in reverse order.
    first->onWrite();
    second->onWrite();
    delete second;  // the later save finishes first ...
    delete first;   // ... and the earlier one must not put its text back
    EXPECT_EQ(testsupport::readFile(target), "second");
    EXPECT_EQ(testsupport::readFile(victim), "untouched");
    ::unlink(planted.c_str());
    // The planted link has ".tmp" in its name and would be counted, so it is removed before this
    // check.
    EXPECT_TRUE(leftovers(install.file("")).empty());

    // A save into a missing folder changes nothing and reports nothing.
    saveStringToFile(install.file("missing/state.lyr"), "text");
    EXPECT_EQ(Manager::instance().size(), 0u);
    EXPECT_FALSE(std::filesystem::exists(install.file("missing")));
}

TEST_F(Writers, TheConfigurationWriterThenRestartsOrStopsTheMonitor) {
    const std::string records = install.file("records");
    ::setenv("LYR_RECORD_FILE", records.c_str(), 1);
    ::setenv("LYR_RECORD_SHOW", install.configPath().c_str(), 1);
    MiddlewareSettings::MonitorInitdScript = mwtest::recordScript();
    {
        Manager manager;
        manager.addSocket(new GlobalCfgWriter("[new]\n", true));
        runUntilEmpty(manager);
    }
    ASSERT_TRUE(mwtest::watchUntil(*dispatcher, [&] { return dispatcher->childCount() == 0; }));
    // The script appends the configuration it sees when it runs. Finding the new text there proves
    // that the file was in place before the restart.
    EXPECT_EQ(testsupport::readFile(records), "restart | [new]\n");

    // Its file cannot be written: the monitor is still told.
    dispatcher->config.path = install.file("missing/lyr.conf");
    // With false the monitor is stopped, with true it is restarted.
    auto* failing = new GlobalCfgWriter("[newer]\n", false);
    EXPECT_EQ(failing->fd(), -1);
    // addSocket refuses a socket without a descriptor by throwing, and the caller still owns it,
    // hence the delete below.
    EXPECT_THROW(Manager::instance().addSocket(failing), std::runtime_error);
    delete failing;
    ASSERT_TRUE(mwtest::watchUntil(*dispatcher, [&] { return dispatcher->childCount() == 0; }));
    // The stop line still shows "[new]" because "[newer]" never reached the file.
    EXPECT_EQ(testsupport::readFile(records), "restart | [new]\nstop | [new]\n");
    ::unsetenv("LYR_RECORD_FILE");
    ::unsetenv("LYR_RECORD_SHOW");
}

// Notes how full its buffer was when it went.
class WatchedReader : public OutputReader {
public:
    WatchedReader(const std::string& path, const ArgVector& args, char* buffer, int capacity,
                  int& filledAtEnd)
        : OutputReader(path, args, buffer, capacity, false), m_FilledAtEnd(filledAtEnd) {}
    // Runs before the base destructor, while the reader's positions are still valid. The count
    // goes into a variable of the test, because the manager deletes the reader.
    ~WatchedReader() override { m_FilledAtEnd = filled(); }

private:
    int& m_FilledAtEnd;
};

TEST_F(Writers, OutputReadersStopAtTheirCapacity) {
    char buffer[1000];
    int filledAtEnd = -1;
    const std::string marker = install.file("marker");
    // 200000 bytes are more than the 1000 of the buffer and a usual pipe together can hold, so
    // head is still writing when the reader goes. The shell then notes how head ended.
    const std::string script = "head -c 200000 /dev/zero; echo $? > " + marker;
    Manager manager;
    manager.addSocket(new WatchedReader("/bin/sh", mwtest::argsOf({"sh", "-c", script.c_str()}), buffer,
                                        sizeof(buffer), filledAtEnd));
    runUntilEmpty(manager);
    EXPECT_EQ(filledAtEnd, static_cast<int>(sizeof(buffer)));
    // The reader is gone but its child may still be running, so the entry has to remain until the
    // dispatcher is driven below.
    EXPECT_EQ(dispatcher->childCount(), 1u);  // handed to the reaper
    // The child's next write meets a closed pipe: SIGPIPE (128 + 13 in the shell).
    EXPECT_EQ(mwtest::waitForLine(marker), "141");
    EXPECT_TRUE(mwtest::watchUntil(*dispatcher, [&] { return dispatcher->childCount() == 0; }));
}

TEST_F(Writers, ASlowChildNeverBlocksTheLoop) {
    char buffer[100];
    int filledAtEnd = -1;
    // The child answers only once the loop has ended (or after 20 s, were the loop stuck on it).
    const std::string gate = install.file("gate");
    // 400 rounds of 0.05 seconds give the 20 seconds after which the child answers even without
    // the gate file.
    const std::string script = "i=0; while [ ! -e " + gate + " ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done; echo late";
    {
        Manager manager;
        manager.addSocket(new WatchedReader("/bin/sh", mwtest::argsOf({"sh", "-c", script.c_str()}), buffer,
                                            sizeof(buffer), filledAtEnd));
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        // Its descriptor has a byte waiting before the loop starts, so the loop can end at once
        // unless the silent child holds it up.
        struct Peer : Socket {
            Peer(int fd, Manager& m) : Socket(fd), m(m) {}
            int events() override { return POLLIN; }
            void onRead() override { m.stop(); }
            Manager& m;
        };
        manager.addSocket(new Peer(pair[0], manager));
        ASSERT_EQ(::write(pair[1], "x", 1), 1);
        manager.run();
        { std::ofstream touch(gate); }
        ::close(pair[1]);
    }
    // Leaving the block destroyed the manager and with it the reader, so the count is final. Had
    // the loop waited, the buffer would hold the 5 bytes of "late" and its newline.
    EXPECT_EQ(filledAtEnd, 0) << "the loop waited for the child's output";
    EXPECT_TRUE(mwtest::watchUntil(*dispatcher, [&] { return dispatcher->childCount() == 0; }));
}

}  // namespace
