// The console scanner's middleware link against the stand-in middleware.
#include <algorithm>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <filesystem>

#include "kit_eicar.h"
#include "kit_file_samples.h"
#include "middleware_standin.h"
#include "scanner_run.h"

namespace scannertest {
namespace {

// What a run left behind; a failure text is where lyrscanner writes it.
struct ConsoleRun {
    // No expected exit code is negative, so a value that was never filled in cannot pass a check.
    int status = -1;
    std::string out;
    std::string log;
    std::string err;
    // Looks in both places, because a failure text may be in the report or on the error stream.
    bool logged(const std::string& text) const { return contains(log, text) || contains(err, text); }
};

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Samples = m_Dir.file("samples");
        std::filesystem::create_directory(m_Samples);
    }
    // An empty folder argument means the samples folder. Missing folders are created, so a test
    // may name a new one or have removed the old.
    std::string sample(const std::string& name, const std::string& content, const std::string& folder = "") {
        const std::string dir = folder.empty() ? m_Samples : folder;
        std::filesystem::create_directories(dir);
        const std::string path = dir + "/" + name;
        testsupport::writeFile(path, content);
        return path;
    }

    std::string socketPath() const { return m_Dir.file("mw.sock"); }

    void startStandIn(const std::string& script) {
        MiddlewareStandIn::Options options;
        options.script = script;
        // Each stand-in records into a folder of its own.
        m_StandIn = std::make_unique<MiddlewareStandIn>(socketPath(), m_Dir.file("standin" + std::to_string(++m_Runs)),
                                                        options);
    }
    ConsoleRun scan(const std::vector<std::string>& paths, const std::string& suspiciousList = "") {
        const RunResult result = runConsole(m_Dir, baseIni(kitBases()), [&](ScannerConfig& c) {
            c.scanPaths = paths;
            c.middlewareSocket = socketPath();
            c.suspiciousListFile.path = suspiciousList;
        });
        return ConsoleRun{result.exitCode, result.out, result.log, result.err};
    }
    // What the stand-in received, once the scanner's connection has ended
    // and every byte has been recorded.
    std::vector<Response> recorded() {
        const auto& seen = m_StandIn->events();
        if (std::find(seen.begin(), seen.end(), "closed 1") == seen.end()) {
            // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
            // returns a value.
            EXPECT_TRUE(m_StandIn->waitFor("eof 1"));
        }
        return m_StandIn->frames(1);
    }
    std::vector<std::string> names() {
        std::vector<std::string> all;
        for (const auto& message : recorded()) all.push_back(message.name);
        return all;
    }
    static int count(const std::vector<std::string>& names, const std::string& name) {
        return int(std::count(names.begin(), names.end(), name));
    }

    // A file whose scan lasts about a second: the middleware's answer to its
    // "scanner_scan_file" arrives while it is scanned, before the next checkpoint.
    std::string slowFile() { return sample("slow.exe", lyrkit::slowSample()); }

    testsupport::TempDir m_Dir;
    std::string m_Samples;
    std::unique_ptr<MiddlewareStandIn> m_StandIn;
    int m_Runs = 0;
};

TEST_F(LinkTest, EventsOfARunWithBeatsDuringASlowFile) {
    startStandIn("");
    const std::string eicar = sample("eicar.com", lyrkit::eicarTestFile(), m_Samples + "/sub");
    // Three times the usual rounds, to last longer than one beat period.
    const std::string slow = lyrkit::slowSample(lyrkit::kSlowRounds * 3);
    sample("slow.exe", slow);
    const ConsoleRun run = scan({m_Samples});
    EXPECT_EQ(run.status, 25) << run.log;
    const auto messages = recorded();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front().name, "scanner_start");  // no beat while starting
    const ipc::Value& start = messages.front()[0];
    EXPECT_EQ(start.member("files").as<int>(), 2);
    // The tree is the samples folder plus sub, yet a single folder is expected in the count.
    EXPECT_EQ(start.member("dirs").as<int>(), 1);
    EXPECT_EQ(start.member("total_size").as<long long>(),
              static_cast<long long>(lyrkit::eicarTestFile().size() + slow.size()));
    EXPECT_EQ(messages.back().name, "scanner_finish");
    const auto all = names();
    EXPECT_EQ(count(all, "scanner_scan_file"), 2);
    EXPECT_EQ(count(all, "scanner_scan_done"), 2);
    // Beats have a period of 2 seconds, so at least one falls inside the slow file. Only a lower
    // bound is checked, since the exact number depends on timing.
    EXPECT_GE(count(all, "scanner_beat"), 2);  // the slow file lasts about 3 s
    int progress = 0;
    for (const auto& message : messages) {
        const std::string& name = message.name;
        if (name == "scanner_scan_file") {
            // Compares the types on the wire, not just the values: the time must be sent as a long
            // and the size as a long long.
            EXPECT_EQ(message[0].member("t").type(), ipc::Value(long(1)).type());
            EXPECT_EQ(message[0].member("size").type(), ipc::Value(1LL).type());
            EXPECT_FALSE(message[0].member("file").as<std::string>().empty());
        } else if (name == "scanner_progress") {
            ++progress;
            // Progress is expected for the infected file alone; the count after the loop confirms
            // that there was one such event.
            EXPECT_EQ(message[0].member("object").as<std::string>(), eicar);
            EXPECT_EQ(message[0].member("type").as<int>(), 2);
            EXPECT_EQ(message[0].member("virus").as<std::string>(), "Lyr.Test.EICAR");
            EXPECT_NE(message[0].member("res").as<int>(), 0);
        } else if (name == "scanner_scan_done") {
            const bool infected = message[0].member("file").as<std::string>() == eicar;
            // The infected file ends with 0x4 and the clean one with 0, so the result must belong
            // to the file named in the same event.
            EXPECT_EQ(message[0].member("res").as<int>(), infected ? 0x4 : 0);
        }
    }
    EXPECT_EQ(progress, 1);
}

TEST_F(LinkTest, PauseHoldsUntilContinueAndStopWhilePausedStillFinishes) {
    startStandIn("scanner_scan_file#1 send scanner_pause\nscanner_scan_file#1 sleep 300\n"
                 "scanner_scan_file#1 send scanner_continue\n");
    // The slow file comes first so that the commands arrive during its scan and are waiting at a
    // later checkpoint.
    const std::vector<std::string> files = {slowFile(), sample("a.txt", "a"), sample("b.txt", "b")};
    ConsoleRun run = scan(files);
    EXPECT_EQ(run.status, 0) << run.log;
    EXPECT_TRUE(run.logged("pause command recieved")) << run.log;
    // Logged once the pause is handled, even if the continue has already arrived, because
    // checkCommands takes one command at a time.
    EXPECT_TRUE(run.logged("wait for continue command"));
    EXPECT_TRUE(run.logged("continue command recieved"));
    // All three files finish, so the pause delayed the run without dropping anything.
    EXPECT_EQ(count(names(), "scanner_scan_done"), 3);

    // The stop reaches the first checkpoint in the folder, while paused:
    // the walk ends there.
    m_StandIn.reset();
    startStandIn("scanner_scan_file#1 send scanner_pause\nscanner_scan_file#1 sleep 200\n"
                 "scanner_scan_file#1 send scanner_stop\n");
    const std::string folder = m_Dir.file("more");
    for (const char* name : {"c.txt", "d.txt", "e.txt", "f.txt"}) sample(name, name, folder);
    run = scan({files[0], folder});
    EXPECT_EQ(run.status, 0) << run.log;
    EXPECT_TRUE(run.logged("stop command recieved"));
    const auto all = names();
    // Five files are offered, the slow one and four in the folder; fewer results show that the
    // stop cut the walk short.
    EXPECT_LT(count(all, "scanner_scan_done"), 5);
    // A requested stop is an orderly end: the finish event is still sent and the exit code stays
    // 0.
    EXPECT_EQ(all.back(), "scanner_finish");
}

TEST_F(LinkTest, ACureAnswerDeletesTheSuspiciousFile) {
    // The two values are cure and delete, in that order: do not cure, but delete.
    startStandIn("scanner_ask_cure send scanner_ask_cure false true\n");
    const std::string suspicious = sample("suspicious.exe", lyrkit::suspiciousSample());
    const std::string list = m_Dir.file("suspicious.lst");
    const ConsoleRun run = scan({m_Samples}, list);
    // The finding still counts after the deletion, so the run ends with 20 and the list names a
    // file that no longer exists.
    EXPECT_EQ(run.status, 20) << run.log;
    EXPECT_FALSE(std::filesystem::exists(suspicious));
    EXPECT_EQ(testsupport::readFile(list), suspicious + "\n");
    for (const auto& message : recorded())
        if (message.name == "scanner_scan_done") {
            // The folder holds only the suspicious file, so every done event is about it and must
            // carry the result 0x400.
            EXPECT_EQ(message[0].member("res").as<int>(), 0x400);
        }
    EXPECT_TRUE(run.logged("handle ask_cure command cure=0"));
}

TEST_F(LinkTest, LinkFailuresEndTheRunWithThirty) {
    // Each case gives a script, whether a suspicious file is needed to make the scanner ask, and
    // the expected text. One answer value is too few, and the integers i:1 i:0 are refused because
    // the answer is read strictly as bool. A bar in the text separates two acceptable endings.
    const struct {
        const char* script;
        bool suspicious;
        const char* text;
    } cases[] = {
        {"scanner_scan_file#1 send hello\n", false, "Unknown response hello"},
        {"scanner_ask_cure send scanner_ask_cure true\n", true, "Invalid scanner_ask_cure response size"},
        {"scanner_scan_file#1 raw abcdefghij<x/>\n", false, "Middleware  protocol error"},
        {"scanner_ask_cure send scanner_ask_cure i:1 i:0\n", true, "Bad typecast into "},
        {"scanner_scan_file#1 close\n", false, "from Middleware : Data EOF|to middleware : "},
    };
    for (const auto& c : cases) {
        m_StandIn.reset();
        // Clears what the previous case left; sample() creates the folder again.
        std::filesystem::remove_all(m_Samples);
        startStandIn(c.script);
        std::vector<std::string> files = {slowFile(), sample("a.txt", "a")};
        if (c.suspicious) files.push_back(sample("suspicious.exe", lyrkit::suspiciousSample()));
        const ConsoleRun run = scan(files);
        EXPECT_EQ(run.status, 30) << c.script << run.log << "OUT:" << run.out << "ERR:" << run.err;
        const std::string text = c.text;
        const size_t bar = text.find('|');
        // When the peer closes, the scanner may notice it while reading or while sending,
        // depending on timing, so either message counts.
        const bool found = bar == std::string::npos
                               ? run.logged(text)
                               : run.logged("Error reading data " + text.substr(0, bar)) ||
                                     run.logged("Error sending response " + text.substr(bar + 1));
        EXPECT_TRUE(found) << c.script << run.log;
        // Unlike a requested stop, a failed link must not be reported as finished.
        EXPECT_EQ(count(names(), "scanner_finish"), 0) << c.script;
    }
}

TEST_F(LinkTest, TwoFramesInOneWriteAndOneFrameInTwoWrites) {
    // Both frames arrive in one write, so one read can empty the socket while the continue is
    // still buffered. It must be taken from there, or the pause would never end.
    startStandIn("scanner_scan_file#1 pair scanner_pause scanner_continue\n");
    const std::vector<std::string> files = {slowFile(), sample("a.txt", "a"), sample("b.txt", "b")};
    ConsoleRun run = scan(files);
    EXPECT_EQ(run.status, 0) << run.log;
    EXPECT_TRUE(run.logged("pause command recieved"));
    EXPECT_TRUE(run.logged("continue command recieved"));

    m_StandIn.reset();
    // The halves of one frame arrive separately, so the scanner has to keep the first until the
    // rest is there and not treat it as a protocol error.
    startStandIn("scanner_scan_file#1 split scanner_stop\n");
    run = scan(files);
    EXPECT_EQ(run.status, 0) << run.log;
    size_t stops = 0;
    for (size_t at = run.log.find("stop command recieved"); at != std::string::npos;
         at = run.log.find("stop command recieved", at + 1))
        ++stops;
    // Exactly one: the joined frame must be handled, and neither half may count as a command of
    // its own.
    EXPECT_EQ(stops, 1u);
    EXPECT_EQ(names().back(), "scanner_finish");
}

}  // namespace
}  // namespace scannertest
