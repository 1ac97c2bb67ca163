// The road of a request through a real monitor: the engine manager, the
// scan server and the actions server run as processes over the kit's bases;
// the device is a pipe whose answers the test reads; the middleware is a
// recording sink. The test turns the loop the way the daemon's hooks do.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <map>
#include <vector>

#include "device/modulereader.h"
#include "engine_manager.h"
#include "enginehost/controller/engine_requests.h"
#include "kit_keys.h"
#include "kit_signer.h"
#include "manager_fixture.h"
#include "monitor/monitor.h"
#include "testsupport/tempdir.h"

namespace {

// One answer as readAnswers decodes it. The value stays 0 unless the type is 3, which carries four
// bytes, or 1, which carries one.
struct Answer {
    int type;
    uint16_t id;
    uint32_t value;
};

// Keeps a copy of each event in arrival order, so a test can compare the whole sequence or pick
// events by name.
class Recorder : public MonitorEventSink {
public:
    void send(const Response& message) override { events.push_back(message); }
    std::vector<Response> named(const std::string& name) const {
        std::vector<Response> found;
        for (const Response& r : events)
            if (r.name == name) found.push_back(r);
        return found;
    }
    std::vector<Response> events;
};

// The empty daemonize keeps the monitor in the test's own process, where the pipe, the recorder
// and EngineRequests::table() can be read directly. The setter lets a test place the scan id
// counter just before its wrap.
class TestMonitor : public Monitor {
public:
    using Monitor::Monitor;
    void daemonize() override {}
    void setNextScanId(uint16_t id) { m_NextScanId = id; }
};

// The context must be the vector that turn() passes. The entry is copied into it because poll
// needs the descriptors in one array.
void collect(void* context, const struct pollfd* entry) {
    static_cast<std::vector<pollfd>*>(context)->push_back(*entry);
}

class PollSink : public LyrPoll {
public:
    explicit PollSink(std::vector<pollfd>& entries) : m_Entries(entries) {}
    // The events asked for in the entry are replaced by POLLIN, so a turn wakes for readable data
    // and not for a descriptor that is merely writable.
    void addFd(const pollfd& entry) override { m_Entries.push_back(pollfd{entry.fd, POLLIN, 0}); }

private:
    std::vector<pollfd>& m_Entries;
};

class MonitorRequests : public managertest::ManagerProcess {
protected:
    void SetUp() override {
        ManagerProcess::SetUp();
        ASSERT_EQ(pipe2(m_Device, O_CLOEXEC), 0);
        // With an empty pipe read() must return at once with -1; a blocking read in readAnswers
        // would hold up the whole loop.
        fcntl(m_Device[0], F_SETFL, O_NONBLOCK);
        // The monitor's answers go out through this descriptor, so what it writes to the device
        // can be read from m_Device[0].
        Module_SetFd(m_Device[1]);
        m_Config = SmartPtr<MonitorConfig>(new MonitorConfig(LyrConfig::STORAGE_INI, "unused.conf", true));
        m_Config->basespath = bases();
        m_Config->filecachesize = 0;
        m_Log = SmartPtr<LyrLog>(new LyrLog("lyrmonitor", file("report.log").c_str(), 0));
        m_Log->setLevel(4);
    }
    // The monitor goes first, while the manager holder and the device descriptor still stand. The
    // descriptor is withdrawn with -1 before the pipe is closed, so that the module does not keep
    // a number the system may hand out again.
    void TearDown() override {
        m_Monitor.reset();
        m_ManagerHolder = SmartPtr<EngineManagerHolder>();
        Module_SetFd(-1);
        close(m_Device[0]);
        close(m_Device[1]);
        ManagerProcess::TearDown();
    }

    // Leaves the set-up calls to the caller, so that a test can run setupEngine itself and catch
    // what it throws.
    std::unique_ptr<TestMonitor> build() {
        return std::make_unique<TestMonitor>(m_Config, m_Log, m_ManagerHolder, SmartPtr<ModuleAdapterHolder>());
    }
    // Tests change m_Config before this call, because the set-up runs here. The sink is attached
    // ahead of it, so that events sent during the set-up would be recorded too.
    TestMonitor& start() {
        m_Monitor = build();
        m_Monitor->setEventSink(&m_Events);
        m_Monitor->setupEngine();
        m_Monitor->startActionsServer();
        return *m_Monitor;
    }

    // One turn of the daemon's loop: wait for the engine's and the actions
    // server's descriptors, collect their answers, reload, schedule.
    void turn() {
        // The descriptors are gathered anew each turn, since a server's process can be lost or
        // replaced between two turns.
        std::vector<pollfd> entries;
        PollSink sink(entries);
        m_Monitor->engine()->registerFds(&sink);
        m_Monitor->actionsClient()->ops->forEachFd(&entries, collect);
        ::poll(entries.data(), entries.size(), 20);
        // The result of the wait is not looked at: both clients are asked after it, and its limit
        // of 20 ms keeps the loop turning when no descriptor wakes.
        m_Monitor->actionsClient()->ops->poll();
        // The count itself is dropped; the call is made because it collects the engine's answers.
        m_Monitor->engine()->pendingCount();
        // The reload is tried before schedule(), so that requests held back for it can be handed
        // on in the same turn.
        if (m_Monitor->reloadPending()) m_Monitor->tryReloadBases();
        m_Monitor->schedule();
        readAnswers();
    }
    // The condition is tested before the clock: one that already holds needs no turn, and a
    // success in the last turn counts even past the deadline. False means that the time ran out; a
    // turn in progress is not cut short.
    template <typename Done>
    bool turnUntil(Done done, int seconds = 20) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            turn();
        }
        return true;
    }
    // A frame is a type byte, a byte skipped here, the little-endian 16-bit length of what follows
    // these four bytes, then the 16-bit id and the value. Type 3 with length 6, id 4 and value 1
    // thus takes 10 bytes, with the id in bytes 4 and 5 and the value in bytes 6 to 9.
    void readAnswers() {
        uint8_t buffer[4096];
        ssize_t n = read(m_Device[0], buffer, sizeof buffer);
        if (n > 0) m_Bytes.insert(m_Bytes.end(), buffer, buffer + n);
        // An incomplete frame stays in m_Bytes for the next call, and several frames read at once
        // are taken one after the other.
        while (m_Bytes.size() >= 4 && m_Bytes.size() >= 4u + (m_Bytes[2] | (m_Bytes[3] << 8))) {
            size_t length = m_Bytes[2] | (m_Bytes[3] << 8);
            Answer a{m_Bytes[0], uint16_t(m_Bytes[4] | (m_Bytes[5] << 8)), 0};
            // The top byte is widened to unsigned before the shift, because a byte of 0x80 or more
            // would otherwise move into the sign bit of an int.
            if (a.type == 3) a.value = m_Bytes[6] | (m_Bytes[7] << 8) | (m_Bytes[8] << 16) | (uint32_t(m_Bytes[9]) << 24);
            if (a.type == 1) a.value = m_Bytes[6];
            m_Answers.push_back(a);
            m_Bytes.erase(m_Bytes.begin(), m_Bytes.begin() + 4 + length);
        }
    }
    // Gives the first answer with this id, or null while there is none. The pointer leads into
    // m_Answers, so use it before the next call: a new answer may make the vector move its
    // elements.
    const Answer* answerFor(uint16_t id) {
        readAnswers();
        for (const Answer& a : m_Answers)
            if (a.id == id) return &a;
        return nullptr;
    }
    // Tests cure, move and replace their files, so they work on copies and leave the kit's samples
    // as they are.
    std::string copySample(const std::string& name, const std::string& as) {
        std::string target = file(as);
        testsupport::writeFile(target, testsupport::readFile(sample(name)));
        return target;
    }

    int m_Device[2] = {-1, -1};
    SmartPtr<MonitorConfig> m_Config;
    SmartPtr<LyrLog> m_Log;
    Recorder m_Events;
    SmartPtr<EngineManagerHolder> m_ManagerHolder{new EngineManagerHolder()};
    std::unique_ptr<TestMonitor> m_Monitor;
    std::vector<uint8_t> m_Bytes;
    std::vector<Answer> m_Answers;
};

TEST_F(MonitorRequests, InfectedCleanAndFilteredRequests) {
    m_Config->excludemask = {"*.log"};
    TestMonitor& monitor = start();
    std::string eicar = copySample("eicar.com", "eicar.com");
    std::string clean = copySample("curable-clean.exe", "clean.exe");
    std::string empty = file("empty"), log = file("x.log");
    testsupport::writeFile(empty, "");
    // The excluded file holds the infected sample's content, so an answer of 0 shows that its name
    // decided and not a scan.
    testsupport::writeFile(log, testsupport::readFile(eicar));

    // Filtered requests are answered at once, without a scan.
    monitor.onNewFileRequest(1000, 11, 1, empty, OP_OPEN);
    monitor.onNewFileRequest(1000, 11, 2, file("missing"), OP_OPEN);
    monitor.onNewFileRequest(1000, 11, 3, log, OP_OPEN);
    // No turn() has run yet, so an answer found here was written within onNewFileRequest itself.
    for (uint16_t id : {1, 2, 3}) {
        ASSERT_NE(answerFor(id), nullptr) << id;
        EXPECT_EQ(answerFor(id)->value, 0u);
    }
    EXPECT_TRUE(EngineRequests::table().empty());

    monitor.onNewFileRequest(1000, 4242, 4, eicar, OP_OPEN);
    monitor.onNewFileRequest(1000, 4243, 5, clean, OP_OPEN);
    ASSERT_TRUE(turnUntil([&] { return answerFor(4) && answerFor(5); }));
    EXPECT_EQ(answerFor(4)->type, 3);
    EXPECT_EQ(answerFor(4)->value, 1u);
    EXPECT_EQ(answerFor(5)->value, 0u);
    std::vector<Response> done = m_Events.named("monitor_scan_done");
    ASSERT_EQ(done.size(), 1u) << "a clean file sends nothing";
    const ipc::Value& members = done[0].values.at(0);
    EXPECT_EQ(members.member("uid").as<int>(), 1000);
    EXPECT_EQ(members.member("pid").as<int>(), 4242);
    EXPECT_EQ(members.member("file").as<std::string>(), eicar);
    EXPECT_EQ(members.member("res").as<int>(), 1);
    EXPECT_EQ(members.member("virus_lst").at(0).as<std::string>(), "Lyr.Test.EICAR");
}

TEST_F(MonitorRequests, ActionRunsBeforeTheAnswer) {
    std::string quarantine = file("quarantine");
    mkdir(quarantine.c_str(), 0700);
    m_Config->oninfected = {"Move", quarantine};
    TestMonitor& monitor = start();
    std::string eicar = copySample("eicar.com", "victim.com");
    monitor.onNewFileRequest(0, 1, 9, eicar, OP_OPEN);
    // The wait ends on the first turn that shows the answer, so a move still under way at that
    // moment would fail the checks below.
    ASSERT_TRUE(turnUntil([&] { return answerFor(9) != nullptr; }));
    EXPECT_EQ(answerFor(9)->value, 1u);
    EXPECT_NE(access(eicar.c_str(), F_OK), 0) << "moved before the answer";
    EXPECT_EQ(access((quarantine + "/victim.com").c_str(), F_OK), 0);
}

// The engine keeps its copy before a cure in the monitor's own backup
// folder; [path] backuppath belongs to other programs.
TEST_F(MonitorRequests, CureKeepsTheOriginalInTheMonitorsBackupFolder) {
    const std::string backup = file("monitor-backup");
    const std::string other = file("other-backup");
    mkdir(backup.c_str(), 0700);
    mkdir(other.c_str(), 0700);
    m_Config->cure = true;
    // The two settings name different folders, so that the test can tell which of them received
    // the copy.
    m_Config->monitorbackuppath = backup;
    m_Config->backuppath = other;
    TestMonitor& monitor = start();
    const std::string original = testsupport::readFile(sample("curable.exe"));
    const std::string path = copySample("curable.exe", "cure-me.exe");
    monitor.onNewFileRequest(0, 1, 21, path, OP_OPEN);
    ASSERT_TRUE(turnUntil([&] { return answerFor(21) != nullptr; }));
    // The copy lies under the file's whole path below the backup folder, not just under its last
    // name.
    EXPECT_EQ(testsupport::readFile(backup + "/" + path), original);
    EXPECT_NE(testsupport::readFile(path), original) << "cured in place";
    struct stat info;
    EXPECT_NE(stat((other + "/" + path).c_str(), &info), 0);
}

// A folder of the detected file's path swapped for a link between verdict
// and action: the monitor's action lands on nothing, whatever the action.
TEST_F(MonitorRequests, AFolderSwappedForALinkBeforeTheActionIsRefused) {
    const std::string quarantine = file("quarantine");
    const std::string marker = file("ran");
    const std::string guarded = file("rootonly");
    mkdir(quarantine.c_str(), 0700);
    mkdir(guarded.c_str(), 0700);
    mkdir(file("user").c_str(), 0755);
    // Each kind of result gets its own action, so the status in the table below picks the action
    // word: 1 infected, 5 warning, 6 suspicion, 8 corrupted.
    m_Config->oninfected = {"Remove", ""};
    m_Config->onwarning = {"Move", quarantine};
    m_Config->onsuspicion = {"MovePath", quarantine};
    m_Config->oncorrupted = {"Exec", "echo > " + marker};
    TestMonitor& monitor = start();
    const struct {
        const char* word;
        int32_t status;
    } cases[] = {{"Remove", 1}, {"Move", 5}, {"MovePath", 6}, {"Exec", 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        const std::string folder = file("user/dir");
        mkdir(folder.c_str(), 0755);
        const std::string path = copySample("eicar.com", "user/dir/x.com");
        testsupport::writeFile(guarded + "/x.com", "root's own file");
        // The sample moves away with its folder, for example to user/dir.Remove, and a link takes
        // the folder's place. The unchanged path now leads to x.com in the guarded folder, which
        // an action following the link would hit.
        ASSERT_EQ(rename(folder.c_str(), (folder + "." + c.word).c_str()), 0);
        ASSERT_EQ(symlink(guarded.c_str(), folder.c_str()), 0);
        EngineClient::ScanResult result;
        result.status = c.status;
        result.viruses = result.warnings = result.suspicious = {"Lyr.Test.EICAR"};
        // The action is asked for directly, without a request, so there is no device answer to
        // wait for; the refusal in the report log marks the end instead.
        monitor.makeAction(path, result);
        const std::string refusal = "Cannot perform action on file=" + path + " : ";
        ASSERT_TRUE(turnUntil([&] {
            return testsupport::readFile(file("report.log")).find(refusal) != std::string::npos;
        }));
        EXPECT_EQ(testsupport::readFile(guarded + "/x.com"), "root's own file");
        struct stat info;
        EXPECT_NE(stat(marker.c_str(), &info), 0);
        // Two places are checked because a moved file could land under its last name or under its
        // whole path below the quarantine.
        EXPECT_NE(stat((quarantine + "/x.com").c_str(), &info), 0);
        EXPECT_NE(stat((quarantine + guarded + "/x.com").c_str(), &info), 0);
        // This removes the link and not the folder behind it, so that the next round can create
        // user/dir again.
        ASSERT_EQ(unlink(folder.c_str()), 0);
        // The path, and with it the refusal text, is the same in each round; without emptying the
        // log the next wait would end on the old line.
        ASSERT_EQ(truncate(file("report.log").c_str(), 0), 0);
    }
}

TEST_F(MonitorRequests, ScanLimitKeepsArrivalOrderAndIdsWrap) {
    m_Config->checkfileslimit = 1;
    TestMonitor& monitor = start();
    // The counter has 16 bits, so the first scan gets 65535 and the next one 0.
    monitor.setNextScanId(65535);
    std::vector<std::string> files;
    for (int i = 0; i < 3; ++i) files.push_back(copySample("curable-clean.exe", "c" + std::to_string(i) + ".exe"));
    for (int i = 0; i < 3; ++i) monitor.onNewFileRequest(0, 1, uint16_t(20 + i), files[i], OP_OPEN);
    std::vector<int32_t> ids;
    bool overlap = false;
    // The condition also serves as the observer: between turns it notes whether two scans ran
    // together and which ids were in the table. An id equal to the last one noted is skipped, so a
    // scan seen over several turns counts once.
    ASSERT_TRUE(turnUntil([&] {
        if (EngineRequests::table().size() > 1) overlap = true;
        for (const auto& entry : EngineRequests::table())
            if (ids.empty() || ids.back() != entry.first) ids.push_back(entry.first);
        return answerFor(22) != nullptr;
    }));
    EXPECT_FALSE(overlap);
    std::vector<uint16_t> order;
    for (const Answer& a : m_Answers) order.push_back(a.id);
    EXPECT_EQ(order, (std::vector<uint16_t>{20, 21, 22}));
    // Two ids are enough to show the wrap; the third scan may come and go between two looks at the
    // table.
    ASSERT_GE(ids.size(), 2u);
    EXPECT_EQ(ids[0], 65535);
    EXPECT_EQ(ids[1], 0) << "the scan id wraps";
}

TEST_F(MonitorRequests, CheckSignAnswersTheVerdict) {
    TestMonitor& monitor = start();
    std::string signedFile = file("signed.dat");
    testsupport::writeFile(signedFile, std::string(1500, 's'));
    lyrkit::signFile(signedFile, {&lyrkit::kitKey(lyrkit::KitKey::Builtin)});
    std::string plain = file("plain.dat");
    testsupport::writeFile(plain, "unsigned");
    monitor.onCheckSignRequest(31, signedFile);
    monitor.onCheckSignRequest(32, plain);
    ASSERT_TRUE(turnUntil([&] { return answerFor(31) && answerFor(32); }));
    // A signature check is answered with type 1 and a one-byte value, 1 for the signed file and 0
    // for the plain one.
    EXPECT_EQ(answerFor(31)->type, 1);
    EXPECT_EQ(answerFor(31)->value, 1u);
    EXPECT_EQ(answerFor(32)->value, 0u);
}

TEST_F(MonitorRequests, BasesReloadWaitsForTheRunningScan) {
    TestMonitor& monitor = start();
    std::string slow = slowSample(1);
    std::string eicar = copySample("eicar.com", "later.com");
    monitor.onNewFileRequest(0, 1, 40, slow, OP_OPEN);
    // The slow scan still holds its place in the table when the reload is asked for, so request 41
    // has to wait although the engine is up.
    monitor.reloadBases();
    monitor.onNewFileRequest(0, 1, 41, eicar, OP_OPEN);
    EXPECT_EQ(EngineRequests::table().size(), 1u) << "the new request waits";
    ASSERT_TRUE(turnUntil([&] { return answerFor(40) != nullptr; }, 90));
    // The pending mark can clear now that request 40 is answered: turn() calls tryReloadBases for
    // as long as it is set.
    ASSERT_TRUE(turnUntil([&] { return !monitor.reloadPending(); }));
    ASSERT_TRUE(turnUntil([&] { return answerFor(41) != nullptr; }));
    EXPECT_EQ(answerFor(41)->value, 1u) << "scanning resumes on the reloaded bases";
}

TEST_F(MonitorRequests, LostScanServerAnswersAndTheNextRequestsWork) {
    TestMonitor& monitor = start();
    std::string slow = slowSample(1);
    monitor.onNewFileRequest(0, 1, 50, slow, OP_OPEN);
    ASSERT_EQ(EngineRequests::table().size(), 1u);
    pid_t worker = workerOf(EngineRequests::table().begin()->second.callNumber);
    // The number goes to kill(), where 0 would mean the test's own process group, -1 every process
    // it may signal, and 1 the init process.
    ASSERT_GT(worker, 1);
    // The worker must have begun on the file, so that the kill strikes in the middle of a scan.
    ASSERT_TRUE(waitScanning(worker, slow));
    kill(worker, SIGKILL);
    // Just the arrival of an answer is required here, not its value: a lost scan must not leave
    // the request hanging.
    ASSERT_TRUE(turnUntil([&] { return answerFor(50) != nullptr; }));
    std::string eicar = copySample("eicar.com", "after.com");
    monitor.onNewFileRequest(0, 1, 51, eicar, OP_OPEN);
    ASSERT_TRUE(turnUntil([&] { return answerFor(51) != nullptr; }));
    EXPECT_EQ(answerFor(51)->value, 1u);
}

TEST_F(MonitorRequests, BrokenBasesStopTheSetUp) {
    m_Config->basespath = file("no-bases");
    // start() is not used, since setupEngine is expected to throw and the error has to be caught
    // here.
    m_Monitor = build();
    try {
        m_Monitor->setupEngine();
        ADD_FAILURE() << "set-up went on";
    } catch (const MonitorError& error) {
        EXPECT_EQ(error.code, 1);
        // Searching backwards from position 0 can match at the start alone, so this is a prefix
        // test; the rest of the text may vary.
        EXPECT_EQ(error.text.rfind("Cannot load antivirus bases:", 0), 0u) << error.text;
    }
    EXPECT_TRUE(m_ManagerHolder->started());
}

TEST_F(MonitorRequests, TimerBeatsUntilTheStop) {
    TestMonitor& monitor = start();
    EXPECT_TRUE(monitor.onTimer(1));
    EXPECT_TRUE(monitor.onTimer(1));
    monitor.stop();
    EXPECT_FALSE(monitor.onTimer(1));
    std::vector<std::string> names;
    for (const Response& r : m_Events.events) names.push_back(r.name);
    // The whole list is compared, so the third timer call, made after the stop, must not have
    // added a heartbeat.
    EXPECT_EQ(names, (std::vector<std::string>{"monitor_wrk", "monitor_wrk", "monitor_stop"}));
    monitor.restart();
    EXPECT_TRUE(m_Config->reload);
    EXPECT_TRUE(monitor.stopRequested());
}

}  // namespace
