// The request queue driven by a scripted monitor that records every call.
#include "queue/queue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "collisions.h"
#include "queue/queueclock.h"
#include "testsupport/tempdir.h"

namespace {

using Calls = std::vector<std::string>;

// Stands in for the monitor: each operation that has an effect appends one line to calls, so a
// test can check both what the queue did and in which order. It never finishes a scan or action by
// itself; the test does that through done, onActionDone or onSignDone. The cache is off by
// default, so results do not carry over between requests.
class ScriptedMonitor : public Queue {
public:
    ScriptedMonitor(const SmartPtr<LyrLog>& log, int32_t limit, int32_t cacheSize = 0, int32_t hashType = 0)
        : Queue(log, limit, cacheSize, hashType) {}

    // rfind with position 0 matches only at the start, so /filtered/x is refused while /a/filtered
    // would pass.
    bool checkPath(const std::string& path) override { return path.rfind("/filtered", 0) != 0; }
    bool hasActionFor(const ScanResult& result) override { return actionStatuses.count(result.status) != 0; }
    void startScan(const std::string& path, uint16_t& scanId, int32_t& started) override {
        // The id is taken before the increment and wraps from 65535 to 0, as the tests on reused
        // ids need.
        scanId = nextScanId++;
        started = QueueClock::now();
        calls.push_back("scan " + path + " #" + std::to_string(scanId));
    }
    void cancelScan(const std::string& path, uint16_t scanId) override {
        calls.push_back("cancel " + path + " #" + std::to_string(scanId));
    }
    void checkSignature(const std::string& path) override { calls.push_back("sign " + path); }
    void answerSignRequest(uint16_t id, uint8_t value) override {
        calls.push_back("sign-answer " + std::to_string(id) + "=" + std::to_string(value));
    }
    void answerRequest(const FileRequest& request, uint32_t value) override {
        calls.push_back("answer " + std::to_string(request.queueId) + "=" + std::to_string(value));
    }
    void makeAction(const std::string& path, const ScanResult& result) override {
        calls.push_back("action " + path + " " + std::to_string(result.status));
    }
    void reportScanResult(const std::string& path, const FileRequest& request, const ScanResult& result) override {
        calls.push_back("report " + path + " " + std::to_string(request.queueId) + " " +
                        std::to_string(result.status));
    }

    // The uid and pid are fixed because calls does not record them; the queue id is what tells
    // clients apart.
    void request(uint16_t queueId, const std::string& path, int32_t op = OP_OPEN) {
        addFileRequest(FileRequest{1000, 42, queueId, op}, path);
    }
    // Plays the end of a scan. The id must be the one startScan gave out last for the path, or the
    // queue drops the result.
    void done(const std::string& path, uint16_t scanId, int32_t status, bool cancelled = false) {
        ScanResult result;
        result.status = status;
        onScanDone(path, scanId, result, cancelled);
    }
    // Empties the record as it returns it, so each expectation sees only the calls made since the
    // previous take.
    Calls take() {
        Calls taken;
        taken.swap(calls);
        return taken;
    }

    Calls calls;
    // Statuses for which hasActionFor says yes; while this is empty, results go straight to the
    // answers.
    std::set<int32_t> actionStatuses;
    uint16_t nextScanId = 1;
};

class MonitorQueue : public ::testing::Test {
protected:
    void SetUp() override {
        m_Log = new LyrLog("lyrmonitor", m_Dir.file("report.log").c_str(), "", "", 0);
        // The queue writes its messages at level 9, so a lower level would leave report without
        // the lines the tests look for.
        m_Log->setLevel(9);
    }
    std::string report() { return testsupport::readFile(m_Dir.file("report.log")); }

    testsupport::TempDir m_Dir;
    SmartPtr<LyrLog> m_Log;
};

TEST_F(MonitorQueue, TheLimitHoldsScansBack) {
    ScriptedMonitor limited(m_Log, 2);
    limited.request(1, "/a");
    limited.request(2, "/b");
    limited.request(3, "/c");
    // With two scans running, 2 < 2 fails and /c has to wait.
    EXPECT_EQ(limited.take(), (Calls{"scan /a #1", "scan /b #2"}));
    int32_t running = 0, waiting = 0;
    limited.countChecks(running, waiting);
    EXPECT_EQ(running, 2);
    EXPECT_EQ(waiting, 1);
    limited.done("/a", 1, 0);
    EXPECT_EQ(limited.take(), (Calls{"answer 1=0", "report /a 1 0"}));
    // The finished scan freed a place, but onScanDone does not refill it; /c starts only with this
    // call.
    limited.schedule();
    EXPECT_EQ(limited.take(), Calls{"scan /c #3"});

    // A limit of 0 means no limit, so all five requests start a scan at once and give five calls.
    ScriptedMonitor unlimited(m_Log, 0);
    for (uint16_t i = 1; i <= 5; ++i) unlimited.request(i, "/f" + std::to_string(i));
    EXPECT_EQ(unlimited.take().size(), 5u);
    EXPECT_THAT(report(), ::testing::HasSubstr("Files are checking: total=2 waiting for checking=1"));
}

TEST_F(MonitorQueue, RequestsForOneFileShareOneScanAndItsAnswer) {
    ScriptedMonitor queue(m_Log, 10);
    queue.request(1, "/a");
    queue.request(2, "/a");
    queue.request(3, "/a", OP_EXEC);
    EXPECT_EQ(queue.take(), Calls{"scan /a #1"});
    // Status 6 turns into answer 1, while the report carries the status itself. Each client gets
    // its answer and then its report before the next client's turn.
    queue.done("/a", 1, 6);
    EXPECT_EQ(queue.take(), (Calls{"answer 1=1", "report /a 1 6", "answer 2=1", "report /a 2 6", "answer 3=1",
                                   "report /a 3 6"}));
    EXPECT_EQ(queue.fileCount(), 0u);
}

TEST_F(MonitorQueue, UnlinkRenameAndFilteredPathsAreAnsweredAtOnce) {
    ScriptedMonitor queue(m_Log, 10);
    queue.request(1, "/filtered/x", OP_UNLINK);
    queue.request(2, "/a", OP_RENAME);
    queue.request(3, "/filtered/y", OP_OPEN);
    // None of the three gets a record, so there are answers but no reports. The unlink is answered
    // before the filter is asked.
    EXPECT_EQ(queue.take(), (Calls{"answer 1=0", "answer 2=0", "answer 3=0"}));
    EXPECT_EQ(queue.fileCount(), 0u);
    EXPECT_THAT(report(), ::testing::HasSubstr(
                              "File /filtered/y op=OPEN has not been added to the check queue(checking is not needed)"));
}

TEST_F(MonitorQueue, AnswerValues) {
    struct Case {
        int32_t code;
        uint32_t value;
    } cases[] = {{0, 0}, {1, 1}, {2, 0}, {3, 1}, {4, 0}, {5, 1}, {6, 1}, {7, 0}, {8, 0}, {9, 0}, {10, 0}, {-1, 0}};
    for (const auto& c : cases) EXPECT_EQ(Queue::answerValue(c.code), c.value) << c.code;
}

TEST_F(MonitorQueue, HoldStartsNothingThenArrivalOrder) {
    ScriptedMonitor queue(m_Log, 0);
    queue.setHold(true);
    queue.request(1, "/c");
    queue.request(2, "/a");
    queue.request(3, "/b");
    EXPECT_EQ(queue.take(), Calls{});
    queue.setHold(false);
    // Lifting the hold starts nothing by itself. The scans then follow the order of arrival, /c
    // before /a, not the order of names.
    queue.schedule();
    EXPECT_EQ(queue.take(), (Calls{"scan /c #1", "scan /a #2", "scan /b #3"}));
}

TEST_F(MonitorQueue, AConfiguredActionRunsBeforeTheAnswers) {
    ScriptedMonitor queue(m_Log, 1);
    queue.actionStatuses = {1};
    queue.request(1, "/a");
    queue.request(2, "/b");
    // Status 1 is in actionStatuses, so the clients stay unanswered until onActionDone. With a
    // limit of 1, /b has to wait that long too.
    queue.done("/a", 1, 1);
    EXPECT_EQ(queue.take(), (Calls{"scan /a #1", "action /a 1"}));
    // The record counts against the limit while its action runs.
    queue.schedule();
    EXPECT_EQ(queue.take(), Calls{});
    queue.onActionDone("/a");
    queue.schedule();
    EXPECT_EQ(queue.take(), (Calls{"answer 1=1", "report /a 1 1", "scan /b #2"}));
    queue.onActionDone("/gone");  // no record: nothing
    EXPECT_EQ(queue.take(), Calls{});
}

TEST_F(MonitorQueue, ACloseDuringAScanScansAgainAndTheNewResultAnswersEveryone) {
    ScriptedMonitor queue(m_Log, 10);
    queue.request(1, "/a");
    queue.request(2, "/a", OP_CLOSE);
    // The CLOSE cancels scan 1, sets the record back to new and starts scan 2 in the same call.
    // The first client stays in the record and shares the second result.
    EXPECT_EQ(queue.take(), (Calls{"scan /a #1", "cancel /a #1", "scan /a #2"}));
    // The first scan's answer was already under way: it counts for nothing.
    queue.done("/a", 1, 1);
    EXPECT_EQ(queue.take(), Calls{});
    queue.done("/a", 2, 0);
    EXPECT_EQ(queue.take(), (Calls{"answer 1=0", "report /a 1 0", "answer 2=0", "report /a 2 0"}));
    // The record went with its answers, so a repeated result finds nothing and only leaves a log
    // line.
    queue.done("/a", 2, 0);
    EXPECT_EQ(queue.take(), Calls{});
    EXPECT_THAT(report(), ::testing::HasSubstr("There is no file /a in the check queue"));
}

// The daemon numbers its scans from 0 and wraps to 0: a cancelled scan of
// any id, 0 included, answers no one, even while a reload holds the rescan.
TEST_F(MonitorQueue, ACancelledScanNeverAnswersWhateverItsId) {
    for (uint16_t first : {uint16_t(0), uint16_t(65535), uint16_t(7)}) {
        SCOPED_TRACE(first);
        ScriptedMonitor queue(m_Log, 10);
        // The three starting ids cover 0, which is also the value a CLOSE resets the record's id
        // to, the wrap from 65535 to 0, and an ordinary number.
        queue.nextScanId = first;
        const std::string id = "#" + std::to_string(first);
        // first + 1 is computed as int, so the cast is needed to turn 65536 back into 0.
        const std::string next = "#" + std::to_string(uint16_t(first + 1));
        queue.request(1, "/a");
        queue.setHold(true);
        // The hold keeps the record without a scan after the cancel. For a first id of 0 the late
        // results then match the record's id, and only the cleared scanning flag makes the queue
        // drop them.
        queue.request(2, "/a", OP_CLOSE);
        EXPECT_EQ(queue.take(), (Calls{"scan /a " + id, "cancel /a " + id}));
        queue.done("/a", first, 1, true);
        queue.done("/a", first, 0);
        EXPECT_EQ(queue.take(), Calls{});
        EXPECT_EQ(queue.fileCount(), 1u);
        queue.setHold(false);
        queue.schedule();
        EXPECT_EQ(queue.take(), Calls{"scan /a " + next});
        queue.done("/a", uint16_t(first + 1), 0);
        EXPECT_EQ(queue.take(), (Calls{"answer 1=0", "report /a 1 0", "answer 2=0", "report /a 2 0"}));
    }
}

TEST_F(MonitorQueue, ACloseForAFileWithoutAScanUnderWayCancelsNothing) {
    // Cancelling drops a scan without an answer: an id that is not the
    // record's own scan would leave another file's clients waiting forever.
    ScriptedMonitor limited(m_Log, 1);
    limited.request(1, "/a");
    limited.request(2, "/b");
    // /b is still waiting for a place, so there is no scan to cancel. The CLOSE joins its record,
    // which waits again and gets scan 2 once /a is done.
    limited.request(3, "/b", OP_CLOSE);
    EXPECT_EQ(limited.take(), Calls{"scan /a #1"});
    limited.done("/a", 1, 0);
    limited.schedule();
    EXPECT_EQ(limited.take(), (Calls{"answer 1=0", "report /a 1 0", "scan /b #2"}));

    ScriptedMonitor held(m_Log, 0);
    held.setHold(true);
    held.request(1, "/c");
    // The hold kept the first request from starting a scan, so here too the CLOSE finds nothing to
    // cancel.
    held.request(2, "/c", OP_CLOSE);
    EXPECT_EQ(held.take(), Calls{});

    ScriptedMonitor scanned(m_Log, 0);
    scanned.actionStatuses = {1};
    scanned.request(1, "/d");
    scanned.done("/d", 1, 1);
    // Scan 1 has already ended and its action is under way, so the CLOSE starts scan 2 without a
    // cancel.
    scanned.request(2, "/d", OP_CLOSE);
    EXPECT_EQ(scanned.take(), (Calls{"scan /d #1", "action /d 1", "scan /d #2"}));
}

TEST_F(MonitorQueue, CheckSignRequestsAreGroupedPerFile) {
    ScriptedMonitor queue(m_Log, 10);
    queue.addSignRequest(5, "/bin/x");
    // This request joins the record submitted by the one before, so /bin/x is checked only once.
    queue.addSignRequest(6, "/bin/x");
    queue.addSignRequest(7, "/bin/y");
    EXPECT_EQ(queue.take(), (Calls{"sign /bin/x", "sign /bin/y"}));
    queue.onSignDone("/bin/x", 1);
    EXPECT_EQ(queue.take(), (Calls{"sign-answer 5=1", "sign-answer 6=1"}));
    // Only the group of /bin/x is gone; /bin/y still waits for its own answer.
    EXPECT_EQ(queue.signRequestCount(), 1u);
}

TEST_F(MonitorQueue, FlushAnswersEveryWaitingClientWithZero) {
    ScriptedMonitor queue(m_Log, 1);
    queue.request(1, "/a");
    queue.request(2, "/b");
    queue.request(3, "/b", OP_EXEC);
    queue.addSignRequest(9, "/bin/x");
    // Discards the scan and signature calls so that only what flush does is compared.
    queue.take();
    queue.flush();
    // /b never got a scan under the limit of 1, yet both its clients are answered. The file
    // records come first, then the signature requests.
    EXPECT_EQ(queue.take(), (Calls{"answer 1=0", "report /a 1 0", "answer 2=0", "report /b 2 0", "answer 3=0",
                                   "report /b 3 0", "sign-answer 9=0"}));
    EXPECT_EQ(queue.fileCount(), 0u);
    EXPECT_EQ(queue.signRequestCount(), 0u);
    EXPECT_THAT(report(), ::testing::HasSubstr("Flushing queue has been done"));
}

TEST_F(MonitorQueue, PathsWithTheSameCrcKeepTheirOwnRecordsAndVerdicts) {
    const auto pair = queuetest::crcCollision();
    ScriptedMonitor queue(m_Log, 10, 0, Hash::KIND_CRC32);
    queue.request(1, pair.first);
    queue.request(2, pair.second);
    EXPECT_EQ(queue.take(), (Calls{"scan " + pair.first + " #1", "scan " + pair.second + " #2"}));
    // The results come back in reverse order with different statuses. A lookup by digest alone
    // would find the first record for both paths and mix up the two verdicts.
    queue.done(pair.second, 2, 0);
    queue.done(pair.first, 1, 1);
    EXPECT_EQ(queue.take(), (Calls{"answer 2=0", "report " + pair.second + " 2 0", "answer 1=1",
                                   "report " + pair.first + " 1 1"}));
}

TEST_F(MonitorQueue, WithACacheAnUnchangedFileIsAnsweredWithoutAScan) {
    ScriptedMonitor queue(m_Log, 10, 10);
    queue.request(1, "/a");
    // Status 5 comes from a plain open, so it is stored, and the next request gets it with answer
    // 1 and no scan.
    queue.done("/a", 1, 5);
    queue.take();
    queue.request(2, "/a");
    EXPECT_EQ(queue.take(), (Calls{"answer 2=1", "report /a 2 5"}));
    // A CLOSE drops the entry: the file is scanned again.
    queue.request(3, "/a", OP_CLOSE);
    // The answer from the cache used up no scan id, so this scan is number 2.
    EXPECT_EQ(queue.take(), Calls{"scan /a #2"});
    queue.done("/a", 2, 0);
    queue.take();
    // The result of a CLOSE client is not stored.
    queue.request(4, "/a");
    EXPECT_EQ(queue.take(), Calls{"scan /a #3"});
}

TEST_F(MonitorQueue, TheCacheSizeIsLimited) {
    // The limit itself is still accepted; one more, 2000001, is refused with code 5.
    EXPECT_NO_THROW(ScriptedMonitor(m_Log, 1, 2000000));
    try {
        ScriptedMonitor queue(m_Log, 1, 2000001);
        FAIL() << "accepted";
    } catch (const Queue::Error& error) {
        EXPECT_EQ(error.code, 5);
        EXPECT_EQ(error.text, "The maximal allowed size for file_cache_size is 2000000");
    }
}

}  // namespace
