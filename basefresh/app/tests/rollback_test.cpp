// basefresh's rollback of the last update as a program, and what follows an
// operation: the exit code, the post-update command, the user and group it
// runs as, the end of a run by SIGTERM or SIGINT, and a rollback cut short
// that the next run puts right.
#include <grp.h>
#include <pwd.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "base/hostinterfaces.h"
#include "base/journal.h"
#include "bffixture.h"
#include "files/transaction.h"
#include "middleware_standin.h"
#include "rollbackstate.h"
#include "transactionkill.h"

namespace {

using bftest::Installation;

// writeRollbackState and basesVersion have to be given the same number, or the check would look at
// other files than those prepared.
constexpr int kFiles = 3;

// The update library's host and journal as a rollback's transaction needs them.
class BasesHost : public VXUPD::CallbackInterface {
public:
    explicit BasesHost(const std::string& bases) : VXUPD::CallbackInterface(nullptr) {
        settings.folderVariables = {{"%BaseFolder%", bases}};
    }
    // Hands out the member by reference, so a retranslation folder set after the host was built is
    // still seen by the transaction.
    VXUPD::UpdaterSettings& updaterSettings() override { return settings; }
    VXUPD::UpdaterSettings settings;
};

class SilentJournal : public VXUPD::JournalInterface {
public:
    void event(const int&, const VXUPD::STRING&, const VXUPD::STRING&) override {}
};

// Prepares bases at version 2 with the kept copies of version 1. The two configured commands
// append different words to the same file, so its content tells which of them ran and how many
// times.
class BasefreshRollback : public ::testing::Test {
protected:
    void SetUp() override {
        m_Install.spec.postUpdateCmd = "echo ran >> " + m_Install.path("ran");
        m_Install.spec.postRetranslateCmd = "echo mirror >> " + m_Install.path("ran");
        ASSERT_TRUE(bftest::writeRollbackState(m_Install, kFiles));
    }
    // The tests delete the file and expect "" when no command has written to it, so a missing file
    // has to read as empty.
    std::string ran() const { return testsupport::readFile(m_Install.path("ran")); }

    Installation m_Install;
};

// A successful rollback ends with 1, not 0. It uses up the kept copies, so the second run fails
// with 12, and the single "ran" line then proves that a failed rollback does not start the
// command.
TEST_F(BasefreshRollback, ARollbackRestoresTheKeptCopiesAndRunsThePostUpdateCommand) {
    m_Install.writeConfig();
    const auto run = m_Install.run({"-r"});
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(bftest::basesVersion(m_Install, kFiles), 1);
    EXPECT_EQ(ran(), "ran\n");
    EXPECT_NE(run.out.find("Rollback 'Lyr bases' completed successfully\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Command echo ran >> " + m_Install.path("ran") + " was executed with code 0\n"),
              std::string::npos);
    EXPECT_FALSE(bftest::fs::exists(m_Install.spec.pidFile));

    // Nothing is left to roll back: a failed rollback is 12, and no command.
    const auto again = m_Install.run({"-r"});
    EXPECT_EQ(again.status, 12) << again.out;
    EXPECT_NE(again.out.find("Rollback 'Lyr bases' failed\n"), std::string::npos);
    EXPECT_EQ(ran(), "ran\n");
}

// The command comes after the bases are restored, so its failure changes the exit code to 30 but
// takes nothing back: each case still ends with version 1. A command that cannot be started and
// one that exits with 3 give the same code and differ only in the message.
TEST_F(BasefreshRollback, TheCommandIsSkippedOrFailsWithItsOwnExitCode) {
    struct Case {
        const char* what;
        std::string command;
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    for (const Case& c : std::vector<Case>{
             {"-k skips it", "echo ran >> " + m_Install.path("ran"), {"-r", "-k"}, 1, ""},
             {"a command exiting with 3", "exit 3", {"-r"}, 30, "Command exit 3 was executed with code 3\n"},
             {"a command that cannot run", m_Install.path("missing-program"), {"-r"}, 30,
              "Can't exec command '" + m_Install.path("missing-program") + "'\n"},
             {"a retranslation's command for a rollback with -u", "echo update >> " + m_Install.path("ran"),
              {"-r", "-u", m_Install.path("tmp")}, 1, ""},
         }) {
        SCOPED_TRACE(c.what);
        // The case before has used up its rollback information and put the bases at version 1, so
        // both are made again.
        ASSERT_TRUE(bftest::writeRollbackState(m_Install, kFiles));
        ::unlink(m_Install.path("ran").c_str());
        m_Install.spec.postUpdateCmd = c.command;
        m_Install.writeConfig();
        const auto run = m_Install.run(c.args);
        EXPECT_EQ(run.status, c.status) << run.out;
        EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
        EXPECT_EQ(bftest::basesVersion(m_Install, kFiles), 1);
        // Only the case with -u has three arguments. It must have run the retranslation command
        // and not its own; the other commands are skipped or fail and leave no file.
        if (c.args.size() == 3) EXPECT_EQ(ran(), "mirror\n");
        else EXPECT_EQ(ran(), "");
    }
}

// The numbers of `id -G` as a sorted list.
std::vector<unsigned> groupList(std::vector<unsigned> groups) {
    // Sorting has to come first, as unique drops only neighbouring repeats. Lists that differ in
    // order or name the primary group twice then compare equal: 100 4 100 becomes 4 100.
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    return groups;
}

std::vector<unsigned> groupsInText(const std::string& text) {
    std::vector<unsigned> groups;
    std::istringstream in(text);
    for (unsigned group; in >> group;) groups.push_back(group);
    return groupList(groups);
}

// What initgroups gives the user: the primary group and the user's others.
std::vector<unsigned> groupsOfUser(const passwd& user) {
    // count goes in as the room available and comes back as the number of groups. If 256 are not
    // enough the call returns -1, and the empty list makes the comparison fail instead of passing
    // on a shortened one.
    std::vector<gid_t> groups(256);
    int count = int(groups.size());
    if (::getgrouplist(user.pw_name, user.pw_gid, groups.data(), &count) < 0) return {};
    return groupList(std::vector<unsigned>(groups.begin(), groups.begin() + count));
}

// Checks the ids seen by the command and the owner of a restored file. Only the user is set in
// both cases. With a group given, that group has to be the only one left; without it the user's
// primary and further groups apply. The lists are compared whole, so a group kept from root would
// show up.
TEST_F(BasefreshRollback, TheRunAndTheCommandHaveTheUsersGroupsAndNoneOfRoots) {
    if (::getuid() != 0) GTEST_SKIP() << "switching user and group needs root";
    const passwd* nobody = ::getpwnam("nobody");
    const group* nogroup = ::getgrgid(65534);
    if (nobody == nullptr || nobody->pw_uid != 65534 || nogroup == nullptr) GTEST_SKIP() << "no user or group 65534";
    const passwd user = *nobody;
    // Copied into a string, because a later lookup may reuse the storage behind the returned
    // pointer.
    const std::string groupName = nogroup->gr_name;
    const struct {
        const char* what;
        std::string group;
        gid_t primary;
        std::vector<unsigned> groups;
    } cases[] = {
        {"Group= gives that one group", groupName, 65534, {65534}},
        {"User= alone gives the user's own groups", "", user.pw_gid, groupsOfUser(user)},
    };
    const std::string ids = m_Install.path("ids");
    m_Install.spec.user = "nobody";
    // The first redirection empties the file and the others append, which gives one line each for
    // user, group and group list, in the order in which they are read back below.
    m_Install.spec.postUpdateCmd = "id -u > " + ids + "; id -g >> " + ids + "; id -G >> " + ids;
    ::chmod(m_Install.path("").c_str(), 0755);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(bftest::writeRollbackState(m_Install, kFiles));
        ::unlink(ids.c_str());
        m_Install.spec.group = c.group;
        m_Install.writeConfig();
        // The run may write its folders; what it obeys stays root's.
        for (const auto& entry : bftest::fs::recursive_directory_iterator(m_Install.path("")))
            if (entry.path() != m_Install.configPath() && entry.path() != m_Install.setupPath())
                ::lchown(entry.path().c_str(), 65534, 65534);
        ::chown(m_Install.path("").c_str(), 65534, 65534);
        const auto run = m_Install.run({"-r"});
        EXPECT_EQ(run.status, 1) << run.out;
        std::istringstream lines(testsupport::readFile(ids));
        std::string uid, gid, groups;
        std::getline(lines, uid);
        std::getline(lines, gid);
        std::getline(lines, groups);
        EXPECT_EQ(uid, "65534");
        EXPECT_EQ(gid, std::to_string(c.primary));
        EXPECT_EQ(groupsInText(groups), c.groups) << groups;
        // The first base file stands for the restored ones: its owner and group show under which
        // ids the rollback itself wrote, not just the command.
        struct stat restored {};
        ASSERT_EQ(::stat((m_Install.path("bases") + "/" + bftest::baseName(0)).c_str(), &restored), 0);
        EXPECT_EQ(restored.st_uid, 65534u);
        EXPECT_EQ(restored.st_gid, c.primary) << "the restored bases have the run's group";
    }
}

// Interrupts the run while its post-update command is sleeping, once for each signal. The run has
// to end the command, remove its pid file and its folder, and tell the middleware before it leaves
// with 10.
TEST_F(BasefreshRollback, ATerminationSignalStopsTheCommandAndEndsTheRunWith10) {
    const std::string socket = m_Install.path("mw.sock");
    MiddlewareStandIn middleware(socket, m_Install.path("standin"));
    m_Install.spec.middleware = socket;
    // The shell writes its own pid and exec then puts sleep in its place under the same pid, so
    // the number read below belongs to the sleeping process itself.
    m_Install.spec.postUpdateCmd = "echo $$ > " + m_Install.path("started") + "; exec sleep 60";
    m_Install.writeConfig();
    for (int number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(number);
        ASSERT_TRUE(bftest::writeRollbackState(m_Install, kFiles));
        ::unlink(m_Install.path("started").c_str());
        auto run = m_Install.start({"-r"});
        // The signal may only be sent once the command is running, and the pid in this file is the
        // sign of that.
        ASSERT_TRUE(bftest::waitUntil([&] { return !testsupport::readFile(m_Install.path("started")).empty(); }));
        const pid_t command = std::stoi(testsupport::readFile(m_Install.path("started")));
        run->signal(number);
        long took = 0;
        EXPECT_EQ(run->finish(20000, &took), 10);
        // Far below the 60 seconds of the sleep, so the run cannot simply have waited for its
        // command to finish.
        EXPECT_LT(took, 2000);
        // Signal 0 sends nothing and only asks whether the process exists. A zombie would still be
        // found, so the command has to be reaped as well as ended.
        EXPECT_NE(::kill(command, 0), 0) << "the command got the signal";
        EXPECT_FALSE(bftest::fs::exists(m_Install.spec.pidFile));
        EXPECT_EQ(m_Install.runFolders(), 0u);
        EXPECT_NE(run->out().find("Terminating updater\n"), std::string::npos) << run->out();
    }
    ASSERT_TRUE(middleware.waitFor("eof 2"));
    for (int connection : {1, 2}) {
        const std::vector<Response> frames = middleware.frames(connection);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.front().name, "basefresh_start");
        EXPECT_EQ(frames.back().name, "basefresh_critical");
        EXPECT_EQ(frames.back().values.at(0).member("error").as<std::string>(), "Terminating updater");
    }
}

}  // namespace

namespace {

// A rollback or a retranslation killed while its transaction installed files,
// as basefresh would have left it: the undo copies and the record in their
// folders beside the backup folder, the files half old, half new.
TEST(BasefreshCutShort, TheNextRunPutsItRightWhateverItDoes) {
    // Several files are needed so that a kill partway leaves some at each version.
    constexpr int kMany = 6;
    struct Case {
        const char* what;
        const char* copies;  // beside the backup folder
        const char* target;  // the folder installed into
        bool retranslation;
    };
    // The rollback installs into the bases themselves, the retranslation into a copy of them under
    // mirror, which also starts at version 2. Both take version 1 from the backup folder, so the
    // same checks fit the two cases.
    for (const Case& c : {Case{"rollback", "rollbackTemporary", "bases", false},
                          Case{"retranslation", "retranslation", "mirror/bases", true}}) {
        SCOPED_TRACE(c.what);
        Installation install;
        ASSERT_TRUE(bftest::writeRollbackState(install, kMany));
        const std::string target = install.path(c.target) + "/";
        if (c.retranslation) {
            bftest::fs::create_directories(install.path("mirror"));
            bftest::fs::copy(install.path("bases"), target);
        }
        // Gives 2 or 1 when all files have that version and 0 for a mixture. A file that is
        // missing or cut short matches neither content and leads to 0 as well.
        auto version = [&] {
            bool allNew = true, allOld = true;
            for (int i = 0; i < kMany; ++i) {
                const std::string data = testsupport::readFile(target + bftest::baseName(i));
                allNew = allNew && data == bftest::baseContent(i, 2);
                allOld = allOld && data == bftest::baseContent(i, 1);
            }
            return allNew ? 2 : allOld ? 1 : 0;
        };
        // The transaction runs in a child because it has to die without any clean-up; the parent
        // then finds the files as a killed basefresh leaves them.
        const pid_t child = ::fork();
        if (child == 0) {
            updtest::killBeforeRename(kMany);  // while the third file is installed
            BasesHost host(install.path("bases") + "/");
            host.settings.retranslationFolder = install.path("mirror") + "/";
            SilentJournal journal;
            std::vector<VXUPD::FileInfo> list;
            for (int i = 0; i < kMany; ++i) {
                VXUPD::FileInfo entry(bftest::baseName(i), "bases/");
                entry.localPath = target;
                // Marks the file as modified, to be replaced in the target by the copy kept under
                // the backup folder.
                entry.change =
                    VXUPD::ChangeRecord(VXUPD::STATUS_MODIFIED, target, install.path("backup") + "/data/bases/");
                list.push_back(entry);
            }
            VXUPD::FileTransaction(install.path("backup") + "/" + c.copies + "/", host, journal, c.retranslation)
                .run(list);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child that got through the whole transaction would leave by _exit(0) and fail here, so
        // the test cannot go on without a real interruption.
        ASSERT_TRUE(WIFSIGNALED(status));
        ASSERT_EQ(version(), 0) << "half old, half new";

        // An update that finds no source still starts by putting the files right.
        install.spec.serverUrls = {install.path("nowhere") + "/"};
        install.writeConfig();
        const auto update = install.run({"-k"});
        EXPECT_EQ(update.status, 10) << update.out;
        // The interrupted installation is undone and not completed: the files are back at version
        // 2, where they stood before it began, although the update itself failed with 10.
        EXPECT_EQ(version(), 2);
        // The update's rollback information is whole: its rollback can be run.
        const auto rollback = install.run({"-r", "-k"});
        EXPECT_EQ(rollback.status, 1) << rollback.out;
        // The bases are checked here and not the target: in the retranslation case the interrupted
        // transaction worked on the mirror, while this rollback takes the bases from version 2 to
        // 1.
        EXPECT_EQ(bftest::basesVersion(install, kMany), 1);
    }
}

}  // namespace
