// The engine manager and the local scan server as the monitor uses them:
// real forked processes, the kit's bases and samples, the glue's clients.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "check_flags.h"
#include "enginehost/client/engine_error.h"
#include "manager_fixture.h"
#include "testsupport/program.h"
#include "testsupport/subreaper.h"
#include "testsupport/tempdir.h"
#include "vet/vetter.h"
#include "wrapper/lyrav_engine.h"

namespace {

using managertest::Completion;
using managertest::ManagerProcess;

// Lets a null list be searched and compared like an empty one.
std::string text(const char* t) { return t ? t : ""; }

class EngineManager : public ManagerProcess {};

// Walks the whole path once: start, init, load, get the scan server, attach, scan. The samples
// then pin the statuses: 1 for an infected file, 0 for a clean one, 10 for a cut archive or a
// missing file.
TEST_F(EngineManager, BringUpLoadsTheKitBasesAndScansTheSamples) {
    startManager();
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(engineManagerSocketPath().rfind(file("tmp") + "/le", 0), 0u) << engineManagerSocketPath();
    EXPECT_EQ(init(), 0);
    EXPECT_EQ(init(), 0) << "a second Init replaces the engine";
    ManagerBasesRecord record{};
    ASSERT_EQ(loadBases(bases(), 0, &record), 0);
    {
        LyrAvEngine reference;  // this process has no engine of its own
        reference.loadBases(bases().c_str());
        const LyrBasesInfo& info = reference.basesInfo();
        EXPECT_EQ(record.recordsCount, static_cast<int32_t>(info.entries));
        EXPECT_EQ(record.namesCount, static_cast<int32_t>(info.names));
        EXPECT_EQ(record.year, info.year);
        EXPECT_EQ(record.month, info.month);
        EXPECT_EQ(record.day, info.day);
        EXPECT_STREQ(record.text, info.text.c_str());
    }
    // loadBases passed the text to this test along with the record.
    free(record.text);

    int32_t status = -1;
    std::string path = getLocalServer(&status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(getLocalServer(), path) << "a running server is reused";
    attachLocal(path);

    ScanResultWire eicar = check(sample("eicar.com"));
    EXPECT_EQ(eicar.status, 1);
    EXPECT_NE(text(eicar.viruses).find("Lyr.Test.EICAR"), std::string::npos);
    EXPECT_EQ(eicar.archive, 0);
    ScanResultWire_Free(&eicar);

    ScanResultWire clean = check(sample("curable-clean.exe"));
    EXPECT_EQ(clean.status, 0);
    EXPECT_EQ(text(clean.viruses), "");
    ScanResultWire_Free(&clean);

    // 0x40 turns archive scanning on; the archive field then reads 1, where the plain file above
    // gave 0.
    ScanResultWire zip = check(sample("eicar-and-clean.zip"), 0x40);
    EXPECT_EQ(zip.status, 1);
    EXPECT_EQ(zip.archive, 1);
    EXPECT_NE(text(zip.viruses).find("Lyr.Test.EICAR"), std::string::npos);
    ScanResultWire_Free(&zip);

    ScanResultWire broken = check(sample("truncated.zip"), 0x40);
    EXPECT_EQ(broken.archive, 1);
    EXPECT_EQ(broken.status, 10) << "an archive not fully scanned is a processing error";
    ScanResultWire_Free(&broken);

    ScanResultWire missing = check(file("absent"));
    EXPECT_EQ(missing.status, 10);
    ScanResultWire_Free(&missing);
}

// The folder gets the files of one set only, so a variant that maps to another set file cannot
// load and answers 4. Variants 7 and 0 both succeed, which shows that they share oxr.set.
TEST_F(EngineManager, TheSetVariantChoosesTheSetFile) {
    startManager();
    init();
    std::string only = file("only-main");
    mkdir(only.c_str(), 0700);
    for (const char* name : {"oxr.vnd", "oxr.set", "kit_main.oxm", "kit_containers.oxm", "kit_names.oxm"}) {
        testsupport::writeFile(only + "/" + name, testsupport::readFile(bases() + "/" + name));
    }
    EXPECT_EQ(loadBases(only, 7), 0) << "7 loads oxr.set";
    EXPECT_EQ(loadBases(only, 0), 0);
    std::string error;
    EXPECT_EQ(loadBases(only, 1, nullptr, &error), 4) << "1 asks for oxr_ext.set";
    EXPECT_EQ(loadBases(only, 2), 4) << "2 asks for oxr_x.set";
}

TEST_F(EngineManager, BasesErrorsAndReloads) {
    startManager();
    init();
    std::string error;
    EXPECT_EQ(loadBases(file("no-such-folder"), 0, nullptr, &error), 4);
    EXPECT_EQ(error, "Directory not found");
    int32_t status = -1;
    std::string text;
    // A failed load leaves nothing to serve: the path is empty, and the status is 4 with a text of
    // its own.
    EXPECT_EQ(getLocalServer(&status, &text), "");
    EXPECT_EQ(status, 4);
    EXPECT_EQ(text, "bases are not loaded");

    ASSERT_EQ(loadBases(bases()), 0);
    std::string first = getLocalServer(&status);
    ASSERT_EQ(status, 0);
    attachLocal(first);
    std::string slow = slowSample();
    int32_t call = checkAsync(slow, 5, 0x40);
    // An acknowledged call is enough here, so the test does not wait until the file is open.
    pid_t worker = workerOf(call);
    ASSERT_GT(worker, 1);
    // Read while the worker lives, since its group cannot be looked up once it has gone.
    pid_t group = getpgid(worker);
    // The group is negated for kill below, and -1 would address every process instead of one
    // group.
    ASSERT_GT(group, 1);

    ASSERT_EQ(loadBases(bases()), 0) << "reloading stops the running scan server";
    EXPECT_TRUE(managertest::waitGone(-group)) << "the scan server's whole group ends";
    EXPECT_EQ(access(first.c_str(), F_OK), -1) << "its socket file is gone";
    // The call was in flight when its server ended, so it completes with RPC status 12 and still
    // carries the reserved value 5 it was submitted with.
    Completion lost = waitCompletion(slow);
    EXPECT_EQ(lost.rpcStatus, 12) << lost.result.status << " " << (lost.result.viruses ? lost.result.viruses : "");
    EXPECT_EQ(lost.reserved, 5);
    std::string second = getLocalServer(&status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(second, first);
    // Releases the clients of the stopped server before it binds new ones to the second socket.
    attachLocal(second);
    ScanResultWire eicar = check(sample("eicar.com"));
    EXPECT_EQ(eicar.status, 1);
    ScanResultWire_Free(&eicar);
}

TEST_F(EngineManager, SocketsFallBackToTmpWhenTmpIsUnusable) {
    // Overrides the value from SetUp and must come before startManager, where the manager's socket
    // path is settled. TearDown unsets it.
    setenv("TMP", file("missing-folder").c_str(), 1);  // root may write anywhere; a missing folder is unusable
    startManager();
    EXPECT_EQ(engineManagerSocketPath().rfind("/tmp/le", 0), 0u) << engineManagerSocketPath();
    init();
    ASSERT_EQ(loadBases(bases()), 0);
    EXPECT_EQ(getLocalServer().rfind("/tmp/le", 0), 0u);
}

TEST_F(EngineManager, StartingTwiceForksNothingAndStoppingLeavesNothing) {
    stopEngineManager();  // never started: nothing happens
    EXPECT_TRUE(managertest::descendants().empty());
    startManager();
    std::string socket = engineManagerSocketPath();
    // The second start must leave both the socket path and the list of pids exactly as they were.
    auto before = managertest::descendants();
    startEngineManager();
    EXPECT_EQ(engineManagerSocketPath(), socket);
    EXPECT_EQ(managertest::descendants(), before);

    init();
    ASSERT_EQ(loadBases(bases()), 0);
    std::string local = getLocalServer();
    attachLocal(local);
    // One finished scan makes sure that a worker exists before the processes are counted.
    ScanResultWire clean = check(sample("curable-clean.exe"));
    ScanResultWire_Free(&clean);
    // The acceptor outlives the scan server process that forked it: only a
    // subreaper sees it (and its worker) as its own.
    if (testsupport::subreaperUnavailableReason().empty()) {
        EXPECT_GE(managertest::descendants().size(), 3u) << "manager, scan server acceptor and a worker";
    }
    detachLocal();
    stopEngineManager();
    EXPECT_TRUE(managertest::waitNoDescendants());
    // Both socket files must go with their processes, and the path the manager reports becomes
    // empty again.
    EXPECT_EQ(access(socket.c_str(), F_OK), -1);
    EXPECT_EQ(access(local.c_str(), F_OK), -1);
    EXPECT_EQ(engineManagerSocketPath(), "");
}

// A raw client of the manager's socket, for requests no real client sends.
int connectRaw(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts zeroed and the last byte is left alone, so the name stays terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

// The announced length is a parameter of its own, apart from the size of the payload, so a test
// controls both. The header goes out as its bytes lie in memory.
std::string requestBytes(const char* method, const std::string& payload, uint32_t announced) {
    RpcMessageHeader header{1, announced, 0, RPC_NameId("manager"), RPC_NameId(method)};
    return std::string(reinterpret_cast<const char*>(&header), sizeof header) + payload;
}

// Bytes until the peer closes or `limitMs` passes; `closed` tells which.
std::string readUntilClosed(int fd, int limitMs, bool* closed) {
    std::string got;
    *closed = false;
    // Counts rounds of up to 100 ms, so 20000 allows 200 rounds. A round that finds data ends
    // early, which makes the limit an upper bound on the waiting and not an exact time.
    for (int waited = 0; waited < limitMs; waited += 100) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // End of stream and a read error, such as a reset connection, both count as closed.
        if (n <= 0) {
            *closed = true;
            break;
        }
        got.append(buffer, size_t(n));
    }
    return got;
}

// A peer that stalls in the middle of a request holds up no other client and
// is closed after the time-out; a request that does not parse whole changes
// nothing (a cut LoadBases would drop the loaded bases first).
TEST_F(EngineManager, StalledAndCutRequestsLeaveOthersServedAndTheBasesLoaded) {
    startManager();
    init();
    ASSERT_EQ(loadBases(bases()), 0);
    int32_t status = -1;
    const std::string local = getLocalServer(&status);
    ASSERT_EQ(status, 0);

    const int stalled = connectRaw(engineManagerSocketPath());
    ASSERT_GE(stalled, 0);
    // With an empty payload the request is a bare header, and only its first 10 bytes are sent.
    // The socket stays open, so the manager is left waiting for the rest.
    const std::string half = requestBytes("GetLocalServer", "", 0).substr(0, 10);
    ASSERT_EQ(write(stalled, half.data(), half.size()), ssize_t(half.size()));

    // A client of its own, in a child, so a hang is bounded.
    const pid_t other = fork();
    // The child uses the manager client inherited through fork, while the parent keeps off it
    // until the child is reaped. _exit skips the destructors, so the child does not remove the
    // temporary folder the parent still needs. The verdict travels in the exit code: 0 when the
    // same path came back with status 0.
    if (other == 0) {
        int32_t childStatus = -1;
        _exit(getLocalServer(&childStatus) == local && childStatus == 0 ? 0 : 1);
    }
    EXPECT_EQ(testsupport::reapWithin(other, 20000), 0) << "served while the other request stalls";

    const int cut = connectRaw(engineManagerSocketPath());
    ASSERT_GE(cut, 0);
    // The announced length matches the three bytes, so the message is complete as a frame, but its
    // content is not a valid set of LoadBases parameters.
    const std::string shortLoad = requestBytes("LoadBases", "abc", 3);
    ASSERT_EQ(write(cut, shortLoad.data(), shortLoad.size()), ssize_t(shortLoad.size()));
    // Ends the sending side only: the manager sees that nothing more comes, and the answer can
    // still be read.
    shutdown(cut, SHUT_WR);
    bool cutClosed = false;
    const std::string answer = readUntilClosed(cut, 20000, &cutClosed);
    close(cut);
    ASSERT_GE(answer.size(), 2 * sizeof(RpcMessageHeader)) << "acknowledged and answered";
    EXPECT_NE(answer.find("Malformed request"), std::string::npos);
    // An unchanged path shows that the server was not replaced, as a reload would have stopped it
    // and led to a new path.
    EXPECT_EQ(getLocalServer(&status), local) << "the scan server of the loaded bases still runs";
    EXPECT_EQ(status, 0);
    attachLocal(local);
    ScanResultWire eicar = check(sample("eicar.com"));
    EXPECT_EQ(eicar.status, 1);
    ScanResultWire_Free(&eicar);

    bool stalledClosed = false;
    // This connection was held open through all the steps above, so the close has to come from the
    // manager.
    readUntilClosed(stalled, 20000, &stalledClosed);
    EXPECT_TRUE(stalledClosed) << "the stalled request's connection is closed after the time-out";
    close(stalled);
}

// Tests that need a scan long enough to be interrupted. The large archive is built in SetUp,
// before any manager runs, so the time to build it is not part of a scan.
class SlowScan : public ManagerProcess {
protected:
    void SetUp() override {
        ManagerProcess::SetUp();
        m_Slow = slowSample();
    }
    // The order matters: getLocalServer has no path to give until bases are loaded. A failed
    // ASSERT leaves only this helper, not the test that called it.
    void bringUp() {
        startManager();
        init();
        ASSERT_EQ(loadBases(bases()), 0);
        attachLocal(getLocalServer());
    }
    std::string m_Slow;
};

// A cancelled call is told apart by its RPC status of 1. Its scan status is 0, the same as for a
// clean file, so the scan status alone does not show that the scan was cut short.
TEST_F(SlowScan, CancelAnswersOneWithEmptyLists) {
    bringUp();
    Completion done = cancelWhileScanning(m_Slow, 9);
    EXPECT_EQ(done.rpcStatus, 1);
    EXPECT_EQ(done.result.status, 0);
    EXPECT_EQ(done.result.viruses, nullptr);
    EXPECT_EQ(done.result.warnings, nullptr);
    EXPECT_EQ(done.reserved, 9);
    ScanResultWire_Free(&done.result);
    ScanResultWire eicar = check(sample("eicar.com"));  // the worker serves on
    EXPECT_EQ(eicar.status, 1);
    ScanResultWire_Free(&eicar);
}

TEST_F(SlowScan, TheAlarmCancelsLikeASignal) {
    bringUp();
    // The limit is one second, while the four parts keep the engine busy for about four, so the
    // alarm falls within the scan. The answer matches that of a cancel: RPC status 1, scan status
    // 0 and no list.
    int16_t rpcStatus = -1;
    ScanResultWire result = check(m_Slow, 0x40, 1, &rpcStatus);
    EXPECT_EQ(rpcStatus, 1) << result.status << " " << result.archive;
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.viruses, nullptr);
    ScanResultWire_Free(&result);
}

TEST_F(SlowScan, StopDuringACallEndsTheWorkerWithoutAnAnswer) {
    bringUp();
    int32_t call = 0;
    pid_t worker = startScanning(m_Slow, 3, &call);
    // Checked before the kill, because a pid of 0 would send the signal to the test's own process
    // group.
    ASSERT_GT(worker, 1);
    ASSERT_EQ(kill(worker, RPC_StopSignal()), 0);
    Completion done = waitCompletion(m_Slow);
    // 12 is what the client reports when the worker ends without answering, unlike the 1 of a
    // cancelled call.
    EXPECT_EQ(done.rpcStatus, 12);
    EXPECT_TRUE(managertest::waitGone(worker));
}

TEST_F(SlowScan, ACrashLeavesItsCoreFolderWhenAsked) {
    std::string cores = file("cores");
    mkdir(cores.c_str(), 0700);
    // The variable is set or cleared before bringUp, as the processes of each round inherit the
    // environment at fork.
    for (bool withCorePath : {true, false}) {
        if (withCorePath)
            setenv("LYR_CORE_PATH", cores.c_str(), 1);
        else
            unsetenv("LYR_CORE_PATH");
        bringUp();
        int32_t call = 0;
        pid_t worker = startScanning(m_Slow, 1, &call);
        ASSERT_GT(worker, 1);
        ASSERT_EQ(kill(worker, SIGSEGV), 0);
        Completion done = waitCompletion(m_Slow);
        EXPECT_EQ(done.rpcStatus, 12);
        EXPECT_TRUE(managertest::waitGone(worker));
        struct stat st {};
        // The folder is named after the pid of the crashed worker, so the two rounds look for
        // different names under the same parent.
        bool made = stat((cores + "/" + std::to_string(worker)).c_str(), &st) == 0;
        EXPECT_EQ(made, withCorePath);
        if (made) {
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 0777, 0755u);
        }
        // Everything is stopped between the rounds; a manager still running would keep the
        // environment of the first one.
        detachLocal();
        stopEngineManager();
        ASSERT_TRUE(managertest::waitNoDescendants());
    }
}

class Cure : public ManagerProcess {
protected:
    // The backup folder is handed over at init, so each test settles it before the bases are
    // loaded.
    void bringUp(const std::string& backup) {
        startManager();
        init(backup.c_str());
        ASSERT_EQ(loadBases(bases()), 0);
        attachLocal(getLocalServer());
    }
};

TEST_F(Cure, AnUnusableBackupFolderForbidsTheCure) {
    testsupport::writeFile(file("plain-file"), "x");
    bringUp(file("plain-file") + "/backup");  // a folder cannot be made under a file
    std::string victim = file("victim.exe");
    std::string original = testsupport::readFile(sample("curable.exe"));
    testsupport::writeFile(victim, original);
    // 0x4 asks for the cure. With no place for the copy the answer is 4, and the file must keep
    // its bytes.
    ScanResultWire result = check(victim, 0x4);
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(testsupport::readFile(victim), original);
    ScanResultWire_Free(&result);
}

TEST_F(Cure, TheBackupCopyKeepsNoSetIdBits) {
    std::string backup = file("backup");
    bringUp(backup);
    std::string victim = file("victim.exe");
    testsupport::writeFile(victim, testsupport::readFile(sample("curable.exe")));
    // 06750 is set-user-id and set-group-id on top of 0750; the copy is expected to keep just the
    // 0750.
    chmod(victim.c_str(), 06750);
    ScanResultWire result = check(victim, 0x4 | 0x2);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(text(result.cured), "");
    ScanResultWire_Free(&result);
    // The victim's absolute path is appended whole, so the copy of /a/victim.exe would lie at
    // <backup>//a/victim.exe, with the folders between them created on the way.
    std::string copy = backup + "/" + victim;  // "<backup>//<path>"
    struct stat st {};
    ASSERT_EQ(stat(copy.c_str(), &st), 0) << copy;
    // The mask 07777 takes in the set-id bits, which 0777 would hide.
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    // The copy must hold the bytes from before the cure, and the victim those of the clean
    // program.
    EXPECT_EQ(testsupport::readFile(copy), testsupport::readFile(sample("curable.exe")));
    EXPECT_EQ(testsupport::readFile(victim), testsupport::readFile(sample("curable-clean.exe")));
    struct stat folder {};
    ASSERT_EQ(stat((backup + m_Dir.path().string()).c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 022, 0u) << "new folders are not writable by group or others";
}

// An unusable folder stops the cure with status 4; here the cure goes ahead without a copy and
// answers 2.
TEST_F(Cure, WithoutABackupFolderTheEngineCuresDirectly) {
    bringUp("");
    std::string victim = file("victim.exe");
    testsupport::writeFile(victim, testsupport::readFile(sample("curable.exe")));
    ScanResultWire result = check(victim, 0x4);
    EXPECT_EQ(result.status, 2);
    ScanResultWire_Free(&result);
    EXPECT_EQ(testsupport::readFile(victim), testsupport::readFile(sample("curable-clean.exe")));
}

// Runs the server with a result database and looks into that database from the test process,
// through a Vetter built with the same file, options and date.
class CacheOn : public ManagerProcess {
protected:
    void bringUp() {
        startManager();
        init(nullptr, file("vet.db").c_str());
        ManagerBasesRecord record{};
        ASSERT_EQ(loadBases(bases(), 0, &record), 0);
        // The date of the loaded bases is kept for recorded, which must look with the date the
        // server works with.
        m_Date = Vet::BasesDate{static_cast<uint8_t>(record.day), static_cast<uint8_t>(record.month),
                                static_cast<uint16_t>(record.year)};
        free(record.text);
        attachLocal(getLocalServer());
    }
    // Whether the database holds a record for the file, as the server keys it.
    bool recorded(const std::string& path, int32_t flags) {
        // The flags pass through checkFileOptions, and 14 is the same number that
        // ManagerProcess::init hands to the manager.
        Vet::Vetter vetter(file("vet.db"), checkFileOptions(flags), m_Date, 14);
        bool keyed = false;
        bool found = vetter.lookup(path, keyed, false);
        // Without this check a file that got no key would look just like a file without a record.
        EXPECT_TRUE(keyed) << path;
        return found;
    }
    Vet::BasesDate m_Date{};
};

// Takes one path through four states: clean and recorded, infected and unrecorded, infected with a
// planted record, and rescanned with more options so that the record goes.
TEST_F(CacheOn, ACleanFileIsAnsweredFromItsRecordUntilAScanIsDue) {
    bringUp();
    std::string target = file("program.exe");
    testsupport::writeFile(target, testsupport::readFile(sample("curable-clean.exe")));
    ScanResultWire first = check(target, 0x40);
    EXPECT_EQ(first.status, 0);
    ScanResultWire_Free(&first);
    EXPECT_TRUE(recorded(target, 0x40));

    // The infected program copied over the clean one of that name has a key
    // of its own (its image past the header counts): it is scanned.
    testsupport::writeFile(target, testsupport::readFile(sample("curable.exe")));
    ScanResultWire copied = check(target, 0x40);
    EXPECT_EQ(copied.status, 1);
    ScanResultWire_Free(&copied);
    EXPECT_FALSE(recorded(target, 0x40));

    // A record for the file's key answers without the engine, which would
    // find the marker.
    {
        // Plants a record for the infected file. The lookup comes first because it works out the
        // key that store then writes under.
        Vet::Vetter vetter(file("vet.db"), checkFileOptions(0x40), m_Date, 14);
        bool keyed = false;
        vetter.lookup(target, keyed, false);
        ASSERT_TRUE(keyed);
        vetter.store();
    }
    int16_t rpcStatus = -1;
    // Status 0 for a file that was just found infected proves that the answer came from the
    // record. The one-second limit also arms an alarm, which the next scan checks is gone.
    ScanResultWire cached = check(target, 0x40, 1, &rpcStatus);
    EXPECT_EQ(cached.status, 0);
    EXPECT_EQ(rpcStatus, 0);
    EXPECT_EQ(text(cached.viruses), "");
    ScanResultWire_Free(&cached);
    // The alarm of that call is gone: a scan longer than its second ends normally.
    ScanResultWire longer = check(slowSample(2), 0x40, 0, &rpcStatus);
    EXPECT_EQ(rpcStatus, 0);
    EXPECT_EQ(longer.archive, 1);
    ScanResultWire_Free(&longer);

    // A worker scanning with more options than the record's rescans the file,
    // finds it infected and removes the record.
    checkAsync(target, 7, 0x40 | 0x80);
    Completion rescanned = waitCompletion(target);
    EXPECT_EQ(rescanned.rpcStatus, 0);
    // 0x40 | 0x80 asks for more than the planted record covers, so the engine runs again and
    // status 1 returns.
    EXPECT_EQ(rescanned.result.status, 1);
    ScanResultWire_Free(&rescanned.result);
    EXPECT_FALSE(recorded(target, 0x40));
}

// A cancelled scan has status 0 like a clean one. If that were recorded, a file that was not fully
// scanned would later be answered as clean.
TEST_F(CacheOn, ACancelledScanIsNeverRecorded) {
    bringUp();
    std::string slow = slowSample();
    Completion done = cancelWhileScanning(slow, 2);
    EXPECT_EQ(done.rpcStatus, 1);
    EXPECT_EQ(done.result.status, 0);
    ScanResultWire_Free(&done.result);
    // Looked up with 0x40, the flag startScanning submits the file with.
    EXPECT_FALSE(recorded(slow, 0x40));
}

TEST(CheckFileFlags, OptionsAndStatuses) {
    // 0x4 brings 0x8 with it and drops 0x2, so 0x4 | 0x2 gives 0xC. Alone, 0x2 passes through,
    // while 0x1, 0x8 and 0x2000 are discarded. For -1, all bits set, 0x1FF6 without 0x2 is 0x1FF4,
    // and adding 0x8 makes 0x1FFC.
    struct {
        int32_t flags;
        uint32_t options;
    } options[] = {
        {0x1 | 0x8, 0},          {0x2, 0x2},       {0x4, 0x4 | 0x8}, {0x4 | 0x2, 0x4 | 0x8},
        {0x1 | 0x8 | 0x4, 0xC}, {0x1FF0, 0x1FF0}, {0x2000, 0},      {-1, (0x1FF6 & ~0x2u) | 0x8},
    };
    for (const auto& c : options) EXPECT_EQ(checkFileOptions(c.flags), c.options) << std::hex << c.flags;
    // Combined bits show which one wins: 0x24 gives 3 like 0x20 alone, 0xC gives 2 like 0x8, and
    // 0x300 gives 8 like 0x200. 0x1000 alone means 0 but turns the 3 of 0x20 into 4.
    struct {
        uint32_t f;
        int32_t status;
    } statuses[] = {{0, 0},     {0x1020, 4}, {0x20, 3},  {0x24, 3},  {0x8, 2},   {0xC, 2},  {0x4, 1},
                    {0x10, 1},  {0x40, 5},   {0x80, 6},  {0x200, 8}, {0x300, 8}, {0x100, 7}, {0x400, 9},
                    {0x800, 10}, {0x1000, 0}, {0x2, 0}};
    for (const auto& c : statuses) EXPECT_EQ(checkFileStatus(c.f), c.status) << std::hex << c.f;
}

}  // namespace
