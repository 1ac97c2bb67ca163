// The engine controller as the monitor drives it: the real engine manager and
// scan server processes over the kit's bases, a poll loop over the
// descriptors the controller registers, and the stand-in scan daemon for the
// network client.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine_manager.h"
#include "enginehost/controller/engine_requests.h"
#include "enginehost/controller/lyr_engine_local.h"
#include "enginehost/controller/lyr_engine_manager.h"
#include "enginehost/controller/lyr_engine_network.h"
#include "manager_fixture.h"
#include "scand_standin.h"
#include "testsupport/processes.h"
#include "wrapper/lyrav_engine.h"

namespace {

using EngineClient::ScanResult;

// Owns copies of everything, as the callback's result is gone when the call returns.
struct Verdict {
    std::string path;
    int32_t id;
    ScanResult result;
    bool communicationError;
};
// Global because ResultCallback is a plain function pointer that carries no context; SetUp empties
// it for each test.
std::vector<Verdict> g_verdicts;

void record(const char* path, int32_t id, const ScanResult* result, bool communicationError) {
    g_verdicts.push_back(Verdict{path ? path : "", id, *result, communicationError});
}

size_t verdictsFor(int32_t id) {
    size_t n = 0;
    for (const Verdict& v : g_verdicts) n += v.id == id;
    return n;
}

class PollRecords : public LyrPoll {
public:
    void addFd(const pollfd& entry) override {
        pollfd watched = entry;
        // The network client asks for POLLRDNORM or POLLWRNORM.
        watched.events = short((entry.events & (POLLIN | POLLRDNORM)) ? POLLIN : POLLOUT);
        entries.push_back(watched);
    }
    std::vector<pollfd> entries;
};

const ScanSessionSettings DAEMON_SETTINGS{2, 2, 2, 8192};

// The first connection is greeted, reads a line and gets a bye; the others get the given answer to
// their line. The doubled backslashes hand the line-end escapes to the script's reader as text,
// while the plain newline ends a script line.
std::string daemonScript(const std::string& answer) {
    const std::string greeting = "send 201 7 4 12 17122026 4000 lyrscand\\r\\n\n";
    return "connection 1\n" + greeting + "line\nsend 200 bye\\r\\n\nconnection *\n" + greeting + "line\nsend " +
           answer + "\n";
}

class EngineController : public managertest::ManagerProcess {
protected:
    void SetUp() override {
        ManagerProcess::SetUp();
        g_verdicts.clear();
        startEngineManager();
    }
    void TearDown() override {
        // The controller goes before the processes it is connected to are torn down.
        m_Controller.reset();
        ManagerProcess::TearDown();
    }

    // Init must come before reload, which otherwise gives 2; the reference holds until
    // m_Controller is reset.
    LyrEngine_Manager& localController(int32_t maxConnections = 0) {
        m_Controller = std::make_unique<LyrEngine_Manager>(0, maxConnections, bases());
        m_Controller->init();
        m_Controller->reload(nullptr, 0);
        m_Controller->setResultCallback(record);
        return *m_Controller;
    }

    // Turns of the monitor's poll loop until the condition holds (bounded).
    template <typename Done>
    bool drive(LyrEngine_Manager& controller, Done done, int seconds = 20) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            // Answers are completed here, so done is asked right after it and sees the new
            // verdicts.
            controller.pendingCount();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            // The descriptors are gathered anew each turn, since the set changes as requests start
            // and end. The 50 ms limit on poll brings the loop back to the deadline even when
            // nothing arrives.
            PollRecords records;
            controller.registerFds(&records);
            ::poll(records.entries.data(), records.entries.size(), 50);
        }
    }

    static int32_t errorCode(const std::function<void()>& action, std::string* text = nullptr) {
        try {
            action();
        } catch (const LyrEngineError& error) {
            if (text) *text = error.text;
            return error.code;
        }
        return 0;
    }

    std::unique_ptr<LyrEngine_Manager> m_Controller;
};

TEST_F(EngineController, RepeatedRequestIsScannedOnceAndAnsweredPerSubmission) {
    // Built by hand, because localController would set the callback whose absence the two checks
    // for 12 need.
    m_Controller = std::make_unique<LyrEngine_Manager>(0, 0, bases());
    LyrEngine_Manager& controller = *m_Controller;
    controller.init();
    controller.reload(nullptr, 0);
    EXPECT_EQ(errorCode([&] { controller.scan(sample("eicar.com").c_str(), 5, 0); }), 12);
    EXPECT_EQ(errorCode([&] { controller.cancel(5); }), 12);
    controller.setResultCallback(record);

    {
        LyrAvEngine reference;  // made after the manager's fork: one engine per process
        reference.loadBases(bases().c_str());
        const LyrBasesInfo& info = reference.basesInfo();
        LyrEngine_Manager::BasesInfo bases = controller.basesInfo();
        EXPECT_EQ(bases.year, info.year);
        EXPECT_EQ(bases.day, info.day);
        EXPECT_EQ(bases.month, info.month);
        EXPECT_EQ(bases.recordsCount, int32_t(info.entries));
        EXPECT_EQ(bases.text, info.text);
    }

    // Same number twice before any answer: one call goes out, and its result is handed over once
    // per submission.
    controller.scan(sample("eicar.com").c_str(), 5, 0);
    controller.scan(sample("eicar.com").c_str(), 5, 0);
    EXPECT_EQ(RPC_PendingCount(), 1) << "one CheckFile for both submissions";
    ASSERT_TRUE(drive(controller, [] { return g_verdicts.size() == 2; }));
    for (const Verdict& v : g_verdicts) {
        EXPECT_EQ(v.id, 5);
        EXPECT_EQ(v.path, sample("eicar.com"));
        EXPECT_EQ(v.result.status, 1);
        ASSERT_FALSE(v.result.viruses.empty());
        EXPECT_EQ(v.result.viruses.front(), "Lyr.Test.EICAR");
        EXPECT_FALSE(v.communicationError);
    }
    // Number 5 is free after its last verdict, so a different file under it gets a scan of its
    // own.
    controller.scan(sample("curable-clean.exe").c_str(), 5, 0);
    ASSERT_TRUE(drive(controller, [] { return g_verdicts.size() == 3; }));
    EXPECT_EQ(g_verdicts.back().result.status, 0) << "a finished number is sent again";
    EXPECT_TRUE(g_verdicts.back().result.viruses.empty());
    EXPECT_TRUE(EngineRequests::table().empty());
}

TEST_F(EngineController, CancelledRequestGetsNoVerdict) {
    LyrEngine_Manager& controller = localController();
    std::string slow = slowSample(1);
    controller.scan(slow.c_str(), 6, 0x40);
    // The call number leads to the worker process. Waiting until it has the file ensures that the
    // cancel meets a running scan, not one that is queued or over.
    pid_t worker = workerOf(EngineRequests::table().at(6).callNumber);
    ASSERT_GT(worker, 1);
    ASSERT_TRUE(waitScanning(worker, slow));
    controller.cancel(6);
    controller.cancel(99);  // unknown: nothing happens
    // Number 7 serves as a marker: once it is answered and nothing is pending, a verdict for 6
    // would have come already.
    controller.scan(sample("curable-clean.exe").c_str(), 7, 0);
    ASSERT_TRUE(drive(controller, [&] { return verdictsFor(7) == 1 && controller.pendingCount() == 0; }));
    EXPECT_EQ(verdictsFor(6), 0u);
}

TEST_F(EngineController, ReloadRulesAndConstructorChecks) {
    LyrEngine_Manager& controller = localController();
    std::string slow = slowSample(1);
    controller.scan(slow.c_str(), 1, 0x40);
    EXPECT_EQ(errorCode([&] { controller.reload(nullptr, 0); }), 15);
    EXPECT_NE(controller.local, nullptr);
    controller.scan(sample("eicar.com").c_str(), 2, 0);
    ASSERT_TRUE(drive(controller, [] { return verdictsFor(2) == 1; }));
    controller.cancel(1);
    // Nothing may be pending here, or the next reload would give 15 in place of the load error.
    ASSERT_TRUE(drive(controller, [&] { return controller.pendingCount() == 0; }, 60));

    std::string text;
    EXPECT_EQ(errorCode([&] { controller.reload(file("no-such-bases").c_str(), 0); }, &text), 4);
    EXPECT_EQ(text, "Directory not found");
    EXPECT_EQ(controller.local, nullptr);
    EXPECT_EQ(errorCode([&] { controller.scan(sample("eicar.com").c_str(), 3, 0); }, &text), 7);
    EXPECT_EQ(text, "No scan engine created");
    // The path is named again because the failed reload stored the bad one, which null would
    // reuse.
    controller.reload(bases().c_str(), 0);
    EXPECT_NE(controller.local, nullptr) << "a good reload connects again";

    EXPECT_EQ(errorCode([&] { LyrEngine_Manager second(0, 0, bases()); }), 1);
    // While a controller lives, begin throws 1 before it looks at the mode, so the mode checks
    // need it gone.
    m_Controller.reset();
    EXPECT_EQ(errorCode([&] { LyrEngine_Manager bad(5, 0, bases()); }), 17);
    // The local constructor passes -1 for no refused mode; the test for refused >= 0 keeps this -1
    // from giving 18.
    EXPECT_EQ(errorCode([&] { LyrEngine_Manager bad(-1, 0, bases()); }), 17);
    // Each of the other constructors singles out one mode for 18, 2 here and 4 below; a mode that
    // belongs to another constructor, such as 3 or 1, gives 17.
    EXPECT_EQ(errorCode([&] { LyrEngine_Manager bad(2, {}, ScanSessionSettings()); }), 18);
    EXPECT_EQ(errorCode([&] { LyrEngine_Manager bad(3, {}, ScanSessionSettings()); }), 17);
    EXPECT_EQ(errorCode([&] { LyrEngine_Manager bad(4, 0, bases(), {}, ScanSessionSettings()); }), 18);
    EXPECT_EQ(errorCode([&] { LyrEngine_Manager bad(1, 0, bases(), {}, ScanSessionSettings()); }), 17);
    LyrEngine_Manager network(1, {{file("none.sock"), 0}}, ScanSessionSettings());
    std::string basesText;
    EXPECT_EQ(errorCode([&] { network.basesInfo(); }, &basesText), 4);
    EXPECT_EQ(basesText, "bases were not loaded due to configuration");
    // The manager check precedes the network-only return, so this is 2 rather than a silent
    // success.
    EXPECT_EQ(errorCode([&] { network.reload(nullptr, 0); }, &basesText), 2);
    EXPECT_EQ(basesText, "Client manager was not inited");
}

TEST_F(EngineController, LostServerAnswersWithCommunicationError) {
    LyrEngine_Manager& controller = localController();
    std::string slow = slowSample(1);
    controller.scan(slow.c_str(), 9, 0x40);
    pid_t worker = workerOf(EngineRequests::table().at(9).callNumber);
    ASSERT_GT(worker, 1);
    ASSERT_TRUE(waitScanning(worker, slow));
    kill(worker, SIGKILL);
    ASSERT_TRUE(drive(controller, [] { return verdictsFor(9) == 1; }));
    const Verdict& v = g_verdicts.back();
    // Status 0 is also what a file without findings gets, so this flag alone marks the scan as
    // lost.
    EXPECT_TRUE(v.communicationError);
    EXPECT_EQ(v.path, slow);
    EXPECT_EQ(v.result.status, 0);
    EXPECT_TRUE(v.result.viruses.empty() && v.result.warnings.empty() && v.result.cured.empty() &&
                v.result.suspicious.empty());
    controller.scan(sample("eicar.com").c_str(), 10, 0);
    ASSERT_TRUE(drive(controller, [] { return verdictsFor(10) == 1; }));
    EXPECT_EQ(g_verdicts.back().result.status, 1);
}

TEST_F(EngineController, ForkedChildRebuildsItsConnections) {
    LyrEngine_Manager& controller = localController();
    testsupport::Children children;
    pid_t child = children.start([&] {
        g_verdicts.clear();
        // The pid differs here, so this scan first drops the inherited connections and makes new
        // ones. No request was open at the fork; one still counted would have stopped the rebuild
        // with 15.
        controller.scan(sample("eicar.com").c_str(), 1, 0);
        if (!drive(controller, [] { return g_verdicts.size() == 1; })) return 2;
        if (g_verdicts[0].result.status != 1 || g_verdicts[0].communicationError) return 3;
        controller.scan(sample("curable-clean.exe").c_str(), 2, 0);
        if (!drive(controller, [] { return g_verdicts.size() == 2; })) return 4;
        return g_verdicts[1].result.status == 0 ? 0 : 5;
    });
    // The parent uses the child's numbers with the files swapped: 1 must give 0 here and 1 in the
    // child, so an answer that reached the wrong process would show.
    controller.scan(sample("curable-clean.exe").c_str(), 1, 0);
    controller.scan(sample("eicar.com").c_str(), 2, 0);
    ASSERT_TRUE(drive(controller, [] { return g_verdicts.size() == 2; }));
    std::map<int32_t, int32_t> statuses;
    for (const Verdict& v : g_verdicts) statuses[v.id] = v.result.status;
    EXPECT_EQ(statuses[1], 0);
    EXPECT_EQ(statuses[2], 1);
    EXPECT_EQ(children.wait(child), 0);
    // Shows that the parent's connections outlast the child's dropping of its copies.
    controller.scan(sample("eicar.com").c_str(), 3, 0);
    ASSERT_TRUE(drive(controller, [] { return verdictsFor(3) == 1; }));
}

TEST_F(EngineController, BusyLocalServerHandsTheFileToTheDaemon) {
    std::string socket = file("scand.sock");
    ScanDaemonStandIn daemon(socket, daemonScript("322-Net.Test.A\\r\\n230 found\\r\\n"), file("scand"));
    // Mode 3 with one local connection: the first scan takes it, and the second gets 15 from the
    // local client and goes to the daemon.
    m_Controller = std::make_unique<LyrEngine_Manager>(3, 1, bases(), std::vector<ScanServer>{{socket, 0}},
                                                       DAEMON_SETTINGS);
    LyrEngine_Manager& controller = *m_Controller;
    controller.init();
    controller.reload(nullptr, 0);
    controller.setResultCallback(record);
    // Plain text has no finding of its own, so Net.Test.A can come only from the daemon.
    std::string other = file("other.txt");
    testsupport::writeFile(other, "plain text");
    controller.scan(sample("eicar.com").c_str(), 1, 0);
    controller.scan(other.c_str(), 2, 0);
    EXPECT_EQ(EngineRequests::table().at(1).engine, EngineRequest::LOCAL);
    EXPECT_EQ(EngineRequests::table().at(2).engine, EngineRequest::NETWORK);
    ASSERT_TRUE(drive(controller, [] { return g_verdicts.size() == 2; }));
    // Two engines answer in no fixed order, so the verdicts are looked up by number.
    std::map<int32_t, Verdict> byId;
    for (const Verdict& v : g_verdicts) byId[v.id] = v;
    EXPECT_EQ(byId[1].result.status, 1);
    EXPECT_EQ(byId[2].result.status, 1);
    EXPECT_EQ(byId[2].path, other);
    ASSERT_FALSE(byId[2].result.viruses.empty());
    EXPECT_EQ(byId[2].result.viruses.front().rfind("Net.Test.A", 0), 0u);
}

}  // namespace
