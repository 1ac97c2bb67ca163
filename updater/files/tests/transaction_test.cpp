/*
 * Runs file transactions on real folder trees and checks the installed bytes, the result code and
 * the order of log, journal and callback lines. A transaction takes a list of changes, keeps a
 * copy of each file it replaces in the rollback folder and installs the new versions. It also
 * keeps a record beside that folder, which recovery uses after a kill and which saving the
 * rollback information removes. Failures are produced by a fault hook shared by the whole process,
 * so a test that sets it must clear it again; kills happen in forked children.
 */
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/digests.h"
#include "files/inifile.h"
#include "files/rollbackinfo.h"
#include "files/transaction.h"
#include "recordinghosts.h"
#include "transactionkill.h"
#include "testsupport/tempdir.h"

namespace fs = std::filesystem;
using VXUPD::FileInfo;
using VXUPD::FileTransaction;

namespace {

// One installation to work on: installed files, new versions, and a rollback folder that is named
// but not created. The temporary folder comes first because the paths below are built from it, and
// the recorder precedes the three hosts bound to it. Since all three write to the same recorder,
// their lines can be compared as one sequence.
struct Tree {
    testsupport::TempDir dir;
    std::string prod = dir.file("prod") + "/";
    std::string fresh = dir.file("new") + "/";
    std::string rollback = dir.file("work/rollback") + "/";
    updtest::Recorder recorder;
    updtest::RecordingLog log{recorder};
    updtest::RecordingJournal journal{recorder};
    updtest::RecordingCallbacks callbacks{recorder, &log};

    Tree() {
        fs::create_directories(prod);
        fs::create_directories(fresh);
        // Installs are accepted into the folders named here. Without this entry a list that
        // targets the installed folder would be refused with 27.
        callbacks.settings.folderVariables = {{"%BaseFolder%", dir.file("prod")}};
    }
    // Builds an entry with status 0 for unchanged, 1 for replaced or 2 for added. The server path
    // picks the place of the rollback copy, so "/bases/" puts it at bases/ below the rollback
    // folder, while the new version is taken straight from the folder of new files.
    FileInfo entry(int status, const std::string& name, const std::string& url = "/bases/") {
        FileInfo e(name, url);
        e.localPath = prod;
        e.change = VXUPD::ChangeRecord(status, prod, fresh);
        return e;
    }
    void put(const std::string& folder, const std::string& name, const std::string& bytes) {
        testsupport::writeFile(folder + name, bytes);
    }
    std::string read(const std::string& path) { return testsupport::readFile(path); }
    // Every file below the folder with its bytes.
    std::map<std::string, std::string> snapshot() {
        // Keyed by full path, so a moved file shows up as a difference too. Folders are not
        // listed, so an empty one that appears or vanishes goes unnoticed.
        std::map<std::string, std::string> files;
        for (const auto& item : fs::recursive_directory_iterator(dir.path()))
            if (item.is_regular_file()) files[item.path().string()] = read(item.path().string());
        return files;
    }
    std::vector<std::string> linesFrom(size_t first) {
        return std::vector<std::string>(recorder.lines().begin() + static_cast<long>(first), recorder.lines().end());
    }
};

// Computes the digest outside the tested library, so both sides cannot share one mistake. If the
// command fails the result is an empty string, which then makes the comparison fail.
std::string pythonBase64Md5(const std::string& path) {
    const std::string command =
        "python3 -c 'import base64, hashlib, sys; print(base64.b64encode(hashlib.md5(open(sys.argv[1], \"rb\").read())"
        ".digest()).decode())' " + path;
    FILE* pipe = ::popen(command.c_str(), "r");
    char line[128] = {0};
    if (pipe) {
        if (!std::fgets(line, sizeof line, pipe)) line[0] = 0;
        ::pclose(pipe);
    }
    std::string text = line;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

}  // namespace

TEST(UpdTransaction, InstallsWithRollbackCopiesAndReportsInOrder) {
    Tree t;
    t.put(t.prod, "m.dat", "old m");
    t.put(t.fresh, "m.dat", "new m");
    t.put(t.fresh, "a.dat", "new a");
    t.put(t.prod, "u.dat", "same");
    std::vector<FileInfo> list = {t.entry(1, "m.dat"), t.entry(2, "a.dat"), t.entry(0, "u.dat")};
    // The last argument chooses the mode: false is an update, true a retranslation.
    FileTransaction transaction(t.rollback, t.callbacks, t.journal, false);
    EXPECT_EQ(transaction.run(list), 0);

    EXPECT_EQ(t.read(t.prod + "m.dat"), "new m");
    // The new version is copied, not moved, so its source is still there afterwards.
    EXPECT_EQ(t.read(t.fresh + "m.dat"), "new m");
    EXPECT_EQ(t.read(t.rollback + "bases/m.dat"), "old m");
    EXPECT_EQ(t.read(t.prod + "a.dat"), "new a");
    EXPECT_EQ(t.read(t.prod + "u.dat"), "same");

    const std::string m = t.prod + "m.dat", a = t.prod + "a.dat";
    // The whole sequence is compared, not just single lines. The rollback folder is emptied before
    // the first entry, the old file is copied away before the new one goes in, and the journal
    // hears of a file after it is installed. The unchanged entry causes no progress step and no
    // journal line.
    const std::vector<std::string> expected = {
        "callback: switchToSystemContext",
        "log: Switch to system context is not implemented",
        "log: ** Running file transaction, size 3, update mode **",
        "log: Updater rollback folder removed with all its content '" + t.rollback + "'",
        "callback: stepProgress",
        "log: \tReplacing " + list[0].toString(true),
        // The rollback copy's path is the plain concatenation of the folder and the URL path.
        "log: File copied: '" + m + "' => '" + t.rollback + "/bases/m.dat'",
        "log: File copied: '" + t.fresh + "m.dat' => '" + m + "'",
        "journal: fileReplaced 'm.dat' 0 0",
        "journal: event 107 '" + m + "' ''",
        "callback: stepProgress",
        "log: Adding " + list[1].toString(true),
        "log: File copied: '" + t.fresh + "a.dat' => '" + a + "'",
        "journal: fileAdded 'a.dat' 0",
        "journal: event 105 '" + a + "' ''",
        "log: \tIgnoring unchanged file '" + t.prod + "u.dat'",
        "log: ** File transaction finished with no error **",
        "callback: switchToUserContext",
        "log: Switch to user context is not implemented",
    };
    EXPECT_EQ(t.recorder.lines(), expected);
    // Nothing temporary is left beside the installed files.
    for (const auto& item : fs::directory_iterator(t.prod))
        EXPECT_EQ(item.path().string().find(".lyrupd-new"), std::string::npos) << item.path();

    // The rollback information lists both changed entries; the MD5 of the modified
    // one's rollback copy is the one python computes.
    {
        // A block of its own, so that the object has written the list before the second one below
        // reads it.
        VXUPD::IniFile ini(t.dir.file("rollback.conf"), &t.log);
        VXUPD::RollbackInfo info(ini, &t.log);
        ASSERT_TRUE(info.save(list, t.rollback));
    }
    // The saved list now holds what the record held, so saving has removed the record.
    EXPECT_FALSE(fs::exists(FileTransaction::recordPath(t.rollback).str()));
    VXUPD::IniFile ini(t.dir.file("rollback.conf"), &t.log);
    ini.forgetChanges();
    VXUPD::RollbackInfo info(ini, &t.log);
    std::vector<FileInfo> loaded;
    ASSERT_TRUE(info.load(loaded));
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].fileName.str(), "m.dat");
    EXPECT_EQ(loaded[0].change.status, 1);
    // The encoded buffer is read as a C string below, which relies on the zero byte at its end.
    const VXUPD::Bytes text = VXUPD::base64EncodeBuffer(loaded[0].md5.data(), loaded[0].md5.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.data())), pythonBase64Md5(t.rollback + "bases/m.dat"));
    EXPECT_EQ(loaded[1].fileName.str(), "a.dat");
    EXPECT_EQ(loaded[1].change.status, 2);
    // An added file has no old version and so nothing to compute an MD5 from.
    EXPECT_TRUE(loaded[1].md5.empty());
}

TEST(UpdTransaction, InstalledFilesAreReadableByAllWhateverTheUmask) {
    Tree t;
    t.put(t.prod, "m.dat", "old m");
    // The old file is private to its owner, so a replacement that merely took over its mode would
    // fail the check.
    ASSERT_EQ(::chmod((t.prod + "m.dat").c_str(), 0600), 0);
    t.put(t.fresh, "m.dat", "new m");
    t.put(t.fresh, "a.dat", "new a");
    std::vector<FileInfo> list = {t.entry(1, "m.dat"), t.entry(2, "a.dat")};
    // With this mask a newly created file would end up as 0600 at most, so 0644 must be set
    // explicitly. The mask belongs to the whole process and is put back before the first check
    // that could leave the test.
    const mode_t saved = ::umask(077);
    FileTransaction transaction(t.rollback, t.callbacks, t.journal, false);
    const int result = transaction.run(list);
    ::umask(saved);
    EXPECT_EQ(result, 0);
    for (const char* name : {"m.dat", "a.dat"}) {
        struct stat status;
        ASSERT_EQ(::stat((t.prod + name).c_str(), &status), 0);
        // The mask 07777 takes in the set-user, set-group and sticky bits, so none of those may be
        // set either.
        EXPECT_EQ(status.st_mode & 07777, 0644u) << name;
    }
}

TEST(UpdTransaction, ARollbackFolderOnAnotherFileSystemStillReplacesInPlace) {
    // Two folders share a file system when their device numbers match. A rename cannot cross file
    // systems, so here the old file can reach the rollback folder only by copying. Without a
    // second writable one there is nothing to test.
    struct stat shm, tmp;
    Tree t;
    if (::stat("/dev/shm", &shm) != 0 || ::stat(t.dir.path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev ||
        ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second file system at /dev/shm";
    char pattern[] = "/dev/shm/lyrupd_rollback.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string rollback = std::string(pattern) + "/";
    t.put(t.prod, "m.dat", "old m");
    t.put(t.fresh, "m.dat", "new m");
    std::vector<FileInfo> list = {t.entry(1, "m.dat")};
    EXPECT_EQ(FileTransaction(rollback, t.callbacks, t.journal, false).run(list), 0);
    EXPECT_EQ(t.read(t.prod + "m.dat"), "new m");
    EXPECT_EQ(t.read(rollback + "/bases/m.dat"), "old m");
    EXPECT_TRUE(t.recorder.contains("journal: fileReplaced 'm.dat' 0 0"));
    // This folder is outside the tree's temporary one, which cleans up just its own content. The
    // record lies beside the folder, so it needs a removal of its own.
    fs::remove_all(pattern);
    fs::remove(FileTransaction::recordPath(rollback).str());
}

TEST(UpdTransaction, AFailingEntryRevertsTheReplacedOnes) {
    Tree t;
    t.put(t.prod, "m.dat", "old m");
    t.put(t.fresh, "m.dat", "new m");
    t.put(t.fresh, "a.dat", "new a");
    // The third entry's new version is missing.
    std::vector<FileInfo> list = {t.entry(1, "m.dat"), t.entry(2, "a.dat"), t.entry(2, "gone.dat")};
    FileTransaction transaction(t.rollback, t.callbacks, t.journal, true);
    // By the time the missing source is found, one file is replaced and one added, so both kinds
    // of undo are exercised. The error of the failing entry stays the result, even though the
    // revert succeeds.
    EXPECT_EQ(transaction.run(list), 3);
    EXPECT_EQ(t.read(t.prod + "m.dat"), "old m");
    // The file added before the failure goes too: the folder is as it was.
    EXPECT_FALSE(fs::exists(t.prod + "a.dat"));
    EXPECT_TRUE(t.recorder.contains("log: \tAdded file is removed to revert to initial state: '" + t.prod + "a.dat'"));
    EXPECT_FALSE(fs::exists(t.prod + "gone.dat"));
    EXPECT_TRUE(t.recorder.contains("log: ** Transaction error, trying to rollback copied files to revert to initial state **"));
    EXPECT_TRUE(t.recorder.contains("log: \tReplaced file is reverted to initial state: "));
    // In this mode the revert message is really the last line, as no switch back to the user
    // context follows.
    EXPECT_EQ(t.recorder.lines().back(), "log: ** Transaction reverted, all files are reverted to initial state **");
    EXPECT_TRUE(t.recorder.contains("journal: event 3 '" + t.prod + "gone.dat' ''"));
    EXPECT_TRUE(t.recorder.contains("log: ** Running file transaction, size 3, retranslation mode **"));
    EXPECT_TRUE(t.recorder.contains("journal: fileAdded 'a.dat' 1"));
    // A retranslation switches neither to the system context nor back.
    EXPECT_FALSE(t.recorder.contains("Context"));
    // Once everything is reverted there is nothing to recover, so the record must be gone.
    EXPECT_FALSE(fs::exists(FileTransaction::recordPath(t.rollback).str()));

    // Status 3 ends the transaction with 27 and nothing reverted.
    Tree u;
    u.put(u.fresh, "a.dat", "new a");
    std::vector<FileInfo> odd = {u.entry(2, "a.dat"), u.entry(3, "d.dat")};
    // Unlike a failing copy, an unknown status is no reason to undo: the file added before it
    // stays installed.
    EXPECT_EQ(FileTransaction(u.rollback, u.callbacks, u.journal, false).run(odd), 27);
    EXPECT_EQ(u.read(u.prod + "a.dat"), "new a");
    EXPECT_TRUE(u.recorder.contains("log: ** Error: unknown atomic file operation change status '"));
}

TEST(UpdTransaction, ARenameThatFailsGoesToTheHost) {
    for (bool accepts : {true, false}) {
        Tree t;
        t.callbacks.acceptReplaceOnReboot = accepts;
        t.put(t.prod, "m.dat", "old m");
        t.put(t.fresh, "m.dat", "new m");
        const std::string installed = t.prod + "m.dat";
        // The hook is asked before an operation; 0 lets it go ahead, and another value is the
        // error it then fails with. Comparing just the beginning of the path also catches
        // temporary names that extend the installed one.
        FileTransaction::setFaultHook([&](const char* operation, const std::string& path) {
            return std::string(operation) == "rename" && path.compare(0, installed.size(), installed) == 0 ? EBUSY : 0;
        });
        std::vector<FileInfo> list = {t.entry(1, "m.dat")};
        const int result = FileTransaction(t.rollback, t.callbacks, t.journal, false).run(list);
        // The hook refers to local variables of this round, so it must be gone before they are.
        FileTransaction::setFaultHook(nullptr);
        // Holds in both rounds: a replacement put off until the reboot leaves the old bytes in
        // place for now.
        EXPECT_EQ(t.read(installed), "old m");
        EXPECT_TRUE(t.recorder.contains("callback: removeFileOnReboot '" + installed +
                                        ".5F058EB7.2553.4126.8CCD.CC0A7C4823B8.removeOnNextReboot'"));
        EXPECT_TRUE(t.recorder.contains("callback: replaceFileOnReboot '" + t.fresh + "m.dat' '" + installed + "'"));
        if (accepts) {
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(t.recorder.contains("log: \tFile will be replaced on reboot by product '" + installed + "'"));
            // The journal gets 2 here where a direct replacement gives 0, while the result is 0
            // for both.
            EXPECT_TRUE(t.recorder.contains("journal: fileReplaced 'm.dat' 2 0"));
        } else {
            EXPECT_EQ(result, 18);
            EXPECT_TRUE(t.recorder.contains("log: Product failed to shcedule replace locked file on reboot '" +
                                            installed + "'"));
            EXPECT_TRUE(t.recorder.contains("log: \tFailed to replace file '" + installed + "'. File may be locked"));
        }
    }
}

TEST(UpdTransaction, AnUnfinishedTransactionThatCannotBeUndoneKeepsItsCopies) {
    Tree t;
    t.put(t.prod, "m.dat", "old m");
    t.put(t.prod, "n.dat", "old n");
    t.put(t.fresh, "m.dat", "new m");
    t.put(t.fresh, "n.dat", "new n");
    std::vector<FileInfo> list = {t.entry(1, "m.dat"), t.entry(1, "n.dat")};
    // Killed once m.dat is installed, before n.dat is copied.
    const pid_t child = ::fork();
    // The child shares the files on disk but has its own memory, so its log lines do not show up
    // in the parent's recorder.
    if (child == 0) {
        updtest::killBeforeRename(3);
        std::vector<FileInfo> copy = list;
        FileTransaction(t.rollback, t.callbacks, t.journal, false).run(copy);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Makes sure the child really died by a signal. Had it finished normally, there would be no
    // unfinished transaction to test.
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(t.read(t.prod + "m.dat"), "new m");

    // The undo copy cannot be put back this time: the next transaction must
    // leave the rollback folder as it is.
    FileTransaction::setFaultHook([](const char* operation, const std::string&) {
        // Fails each copy, so putting back m.dat, which the next run attempts first, cannot
        // succeed.
        return std::string(operation) == "copy" ? EIO : 0;
    });
    std::vector<FileInfo> next = {t.entry(1, "n.dat")};
    const int result = FileTransaction(t.rollback, t.callbacks, t.journal, false).run(next);
    FileTransaction::setFaultHook(nullptr);
    EXPECT_EQ(result, 18);
    // The refusal comes before any work on the new list, so n.dat is untouched.
    EXPECT_EQ(t.read(t.prod + "n.dat"), "old n");
    EXPECT_TRUE(t.recorder.contains("log: ** Error: unfinished transaction not recovered, transaction refused **"));

    // With the hook cleared the same recovery works. It can do so only because the refused run
    // left the copies and the record in place.
    ASSERT_TRUE(FileTransaction::recover(t.rollback, nullptr));
    EXPECT_EQ(t.read(t.prod + "m.dat"), "old m");
}

TEST(UpdTransaction, HostileEntriesAndFoldersTouchNothing) {
    Tree t;
    t.put(t.prod, "m.dat", "old m");
    t.put(t.fresh, "m.dat", "new m");
    fs::create_directories(t.rollback + "keep");
    t.put(t.rollback, "keep/copy", "previous rollback copy");
    // Includes an earlier rollback copy. A transaction that emptied the rollback folder before
    // checking its list would therefore be noticed.
    const auto before = t.snapshot();

    std::vector<std::vector<FileInfo>> lists;
    // A good entry comes first in each list, so these show that the whole list is checked before
    // the first file is touched.
    lists.push_back({t.entry(1, "m.dat"), t.entry(2, "../x")});
    // "a/../../b/" goes down one level and up two, so the rollback copy would land outside the
    // rollback folder.
    lists.push_back({t.entry(1, "m.dat"), t.entry(1, "m.dat", "a/../../b/")});
    FileInfo outside = t.entry(2, "m.dat");
    // A plain name, but the target folder lies under none of the folder variables.
    outside.change.currentLocation = t.dir.file("elsewhere") + "/";
    lists.push_back({t.entry(1, "m.dat"), outside});
    for (auto& list : lists) {
        EXPECT_EQ(FileTransaction(t.rollback, t.callbacks, t.journal, false).run(list), 27);
        EXPECT_TRUE(t.recorder.contains("transaction refused"));
        EXPECT_EQ(t.snapshot(), before);
    }
    // The rollback folder is emptied at the start of a run, so it may be neither the installed
    // folder nor a folder that contains it. The third path reaches the same parent through "..".
    for (const std::string& folder : {t.prod, t.dir.path().string() + "/", t.prod + "../"}) {
        std::vector<FileInfo> list = {t.entry(1, "m.dat")};
        EXPECT_EQ(FileTransaction(folder, t.callbacks, t.journal, false).run(list), 27) << folder;
        EXPECT_EQ(t.snapshot(), before);
    }
    const VXUPD::VariableTable& variables = t.callbacks.settings.folderVariables;
    // The root in several spellings, an empty name and a relative path, whose meaning would depend
    // on the working directory.
    for (const char* folder : {"/", "", "relative/rollback/", "//", "/\\"})
        EXPECT_FALSE(FileTransaction::isRollbackFolderSafe(folder, variables)) << folder;
    EXPECT_TRUE(FileTransaction::isRollbackFolderSafe(t.rollback, variables));
}

TEST(UpdTransaction, ARetranslationInstallsIntoTheRetranslationFolderOnly) {
    Tree t;
    const std::string mirror = t.dir.file("mirror") + "/";
    // The mirror lies outside the installed folder, so the folder variable does not cover it and
    // permission can come from this setting alone.
    t.callbacks.settings.retranslationFolder = mirror;
    fs::create_directories(mirror + "bases/");
    t.put(mirror + "bases/", "m.dat", "old m");
    t.put(t.fresh, "m.dat", "new m");
    FileInfo entry = t.entry(1, "m.dat");
    entry.change.currentLocation = mirror + "bases/";
    std::vector<FileInfo> update = {entry};
    // The same entry is tried in both modes: an update may not write into the mirror, a
    // retranslation may.
    EXPECT_EQ(FileTransaction(t.rollback, t.callbacks, t.journal, false).run(update), 27);
    EXPECT_EQ(t.read(mirror + "bases/m.dat"), "old m");
    std::vector<FileInfo> retranslation = {entry};
    EXPECT_EQ(FileTransaction(t.rollback, t.callbacks, t.journal, true).run(retranslation), 0);
    EXPECT_EQ(t.read(mirror + "bases/m.dat"), "new m");
    EXPECT_EQ(t.read(t.rollback + "bases/m.dat"), "old m");
}

TEST(UpdTransaction, KilledAtAnyMomentLeavesWholeFilesAndRecovers) {
    // Eight rounds by default; the environment variable allows a longer run without a rebuild.
    const int rounds = std::getenv("LYRUPD_KILL_ROUNDS") ? std::atoi(std::getenv("LYRUPD_KILL_ROUNDS")) : 8;
    const int files = 200;
    // A fixed seed, so that sizes and kill points are the same from run to run. Kills by time
    // still land differently.
    std::mt19937 random(132);
    Tree t;
    std::vector<std::string> oldBytes(files), newBytes(files);
    std::vector<FileInfo> list;
    for (int i = 0; i < files; ++i) {
        // Sizes from 1 byte to 1 MB, most of them small.
        const size_t size = static_cast<size_t>(std::exp2(std::uniform_real_distribution<double>(0, 20)(random)));
        // The letter and the closing number tie the content to its file and version. New content
        // also differs in length, so a half-written or mixed file matches neither; for a size of
        // 100 the new one has 51 letters against 100.
        oldBytes[i] = std::string(size, static_cast<char>('a' + i % 26)) + "old" + std::to_string(i);
        newBytes[i] = std::string(size / 2 + 1, static_cast<char>('A' + i % 26)) + "new" + std::to_string(i);
        const std::string name = "f" + std::to_string(i) + ".bin";
        t.put(t.fresh, name, newBytes[i]);
        // Each tenth file is an addition, which makes 20 of the 200; the others are replacements.
        // The server paths spread the rollback copies over seven folders.
        list.push_back(t.entry(i % 10 == 9 ? 2 : 1, name, "/bases/" + std::to_string(i % 7) + "/"));
    }
    auto install = [&](int i) { return t.prod + list[i].fileName.str(); };
    int committedRounds = 0, recoveredRounds = 0;
    for (int round = 0; round < rounds; ++round) {
        // Undoes the round before: old bytes back, added files and the record removed. A leftover
        // record would make the next transaction start with a recovery.
        for (int i = 0; i < files; ++i) {
            if (list[i].change.status == 1) t.put(t.prod, list[i].fileName.str(), oldBytes[i]);
            else fs::remove(install(i));
        }
        fs::remove(FileTransaction::recordPath(t.rollback).str());
        const bool byOperation = round % 2 == 0;
        // Both numbers are drawn in each round although one is used, so the random sequence does
        // not depend on the kind of kill.
        const int killAt = std::uniform_int_distribution<int>(1, 2 * files)(random);
        const int delayMs = std::uniform_int_distribution<int>(0, 3000)(random);
        const pid_t child = ::fork();
        if (child == 0) {
            int operations = 0;
            // Set in the child alone, so the parent's later recovery runs without a hook. SIGKILL
            // cannot be caught, so no cleanup code gets a chance to run.
            if (byOperation)
                FileTransaction::setFaultHook([&](const char*, const std::string&) {
                    if (++operations == killAt) ::raise(SIGKILL);
                    return 0;
                });
            updtest::Recorder quiet;
            updtest::RecordingCallbacks callbacks(quiet, nullptr);
            // The folder variables have to come along, or the child's transaction would be refused
            // before it did anything.
            callbacks.settings = t.callbacks.settings;
            updtest::RecordingJournal journal(quiet);
            std::vector<FileInfo> copy = list;
            const int result = FileTransaction(t.rollback, callbacks, journal, false).run(copy);
            ::_exit(result == 0 ? 0 : 1);
        }
        if (!byOperation) {
            // The child may already have finished by then. Killing it is harmless even so, because
            // its process number stays taken until waitpid collects it.
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            ::kill(child, SIGKILL);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        const bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;

        // Checked before recovery: at the moment of the kill an installed file is entirely old or
        // entirely new. Just an added file may be missing, as it had no old version to keep in
        // place.
        for (int i = 0; i < files; ++i) {
            if (!fs::exists(install(i))) {
                EXPECT_EQ(list[i].change.status, 2) << "round " << round << " file " << i;
                continue;
            }
            const std::string bytes = t.read(install(i));
            EXPECT_TRUE(bytes == oldBytes[i] || bytes == newBytes[i]) << "round " << round << " file " << i;
        }
        VXUPD::IniFile probe(FileTransaction::recordPath(t.rollback).str(), nullptr);
        // Without this the probe's destructor would write the record anew, and the recovery below
        // is to see it exactly as the killed process left it.
        probe.forgetChanges();
        const bool committed = probe.getString("State", "Transaction") == "committed";
        if (committed) {
            ++committedRounds;
            // Killed after the commit, before the rollback information was saved:
            // loading still lists every changed entry.
            VXUPD::IniFile ini(t.dir.file("rollback.conf"), nullptr);
            ini.forgetChanges();
            std::vector<FileInfo> loaded;
            // The conf file does not exist, so these entries can come only from the record, found
            // through the folder argument.
            ASSERT_TRUE(VXUPD::RollbackInfo(ini, nullptr, t.rollback).load(loaded));
            EXPECT_EQ(loaded.size(), static_cast<size_t>(files));
        }
        // Has to succeed in each round, whether the kill came before the record was made, in the
        // middle of the work or after the commit.
        ASSERT_TRUE(FileTransaction::recover(t.rollback, nullptr)) << "round " << round;
        ++recoveredRounds;
        for (int i = 0; i < files; ++i) {
            if (list[i].change.status != 1) continue;
            // The commit is the dividing line: before it recovery brings back the old bytes, after
            // it the new ones stay.
            const std::string expected = committed || finished ? newBytes[i] : oldBytes[i];
            EXPECT_EQ(t.read(install(i)), expected) << "round " << round << " file " << i;
        }
        // Temporary files may lie around after the kill, but recovery must have removed them from
        // the whole tree.
        for (const auto& item : fs::recursive_directory_iterator(t.dir.path())) {
            const std::string path = item.path().string();
            EXPECT_EQ(path.find(".lyrupd-new"), std::string::npos) << path;
            EXPECT_EQ(path.find(".lyrtmp."), std::string::npos) << path;
        }
    }
    // The counts go into the test report without being checked, since how many rounds get as far
    // as the commit depends on timing.
    RecordProperty("committed_rounds", committedRounds);
    RecordProperty("recovered_rounds", recoveredRounds);
}
