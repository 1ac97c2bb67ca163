// The event client in a process of its own (eventclient_probe) against the
// stand-in middleware, on a UNIX socket and over TCP on 127.0.0.1.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "middleware_standin.h"
#include "testsupport/event_lines.h"
#include "testsupport/program.h"
#include "testsupport/tempdir.h"

namespace {

constexpr int kWaitMs = 30000;

// The probe with its standard input on a pipe and its output read as lines.
class Probe {
public:
    // Forks and executes the probe program. Both pipes carry O_CLOEXEC, so the original
    // descriptors vanish at exec and only the copies made by dup2 on 0 and 1 remain. Without it
    // the child would keep a writing end of its own input and never see the end of it.
    explicit Probe(std::vector<std::string> args) {
        args.insert(args.begin(), EVENTCLIENT_PROBE);
        std::vector<char*> argv;
        // The pointers lead into the strings of args, which must not change or grow from here
        // until execv; the null pointer ends the list as execv requires.
        for (auto& arg : args) argv.push_back(&arg[0]);
        argv.push_back(nullptr);
        int input[2], output[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        m_Pid = ::fork();
        if (m_Pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#ifdef LYR_SANITIZE
            // Thousands of frames built under qemu-user exhaust the i386
            // address space with the default quarantine of freed memory.
            const char* asan = std::getenv("ASAN_OPTIONS");
            ::setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":quarantine_size_mb=16").c_str(), 1);
#endif
            ::dup2(input[0], 0);
            ::dup2(output[1], 1);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(input[0]);
        ::close(output[1]);
        // The parent keeps one end of each pipe. With its copy of the writing end of the output
        // closed, the end of the child shows as end of file on the lines.
        m_Input = input[1];
        m_Lines.attach(output[0]);
    }
    // Cleans up when a test leaves early, for example on a failed ASSERT. After finish() both
    // fields are -1 and nothing is closed, killed or reaped a second time.
    ~Probe() {
        if (m_Input >= 0) ::close(m_Input);
        if (m_Pid > 0) {
            ::kill(m_Pid, SIGKILL);
            testsupport::reapWithin(m_Pid, kWaitMs);
        }
    }

    std::string next() { return m_Lines.next(kWaitMs); }
    // One newline lets a probe that has printed "waiting" go on. A failed ASSERT returns from this
    // method only; the calling test continues.
    void release() { ASSERT_EQ(::write(m_Input, "\n", 1), 1); }

    // The exit status once it has ended by itself within the limit.
    int finish(int limitMs = kWaitMs) {
        ::close(m_Input);
        // The -1 here and in m_Pid below tells the destructor that nothing is left to do, so
        // finish() is to be called once per probe.
        m_Input = -1;
        const int status = testsupport::reapWithin(m_Pid, limitMs);
        m_Pid = -1;
        return status;
    }

private:
    pid_t m_Pid = -1;
    int m_Input = -1;
    testsupport::EventLines m_Lines;
};

std::vector<std::string> names(const std::vector<Response>& frames) {
    std::vector<std::string> list;
    for (const auto& frame : frames) list.push_back(frame.name);
    return list;
}

// Looks at the events recorded so far and does not wait. A check that something is absent
// therefore means something only after a later event or line has been waited for.
bool seen(MiddlewareStandIn& middleware, const std::string& line) {
    for (const auto& event : middleware.events())
        if (event == line) return true;
    return false;
}

class EventClientLink : public ::testing::TestWithParam<bool> {
protected:
    bool tcp() const { return GetParam(); }
    std::string socketPath() const { return m_Dir.file("mw.sock"); }

    void startStandIn(const std::string& script = "", bool noRead = false) {
        MiddlewareStandIn::Options options;
        options.script = script;
        options.noRead = noRead;
        options.tcp = tcp();
        m_StandIn = std::make_unique<MiddlewareStandIn>(tcp() ? "" : socketPath(),
                                                        m_Dir.file("standin" + std::to_string(++m_StandIns)), options);
    }

    std::vector<std::string> probeArgs(std::vector<std::string> steps) const {
        std::vector<std::string> args = tcp() ? std::vector<std::string>{"tcp", "127.0.0.1",
                                                                          std::to_string(m_StandIn->port())}
                                              : std::vector<std::string>{"unix", socketPath()};
        args.insert(args.end(), steps.begin(), steps.end());
        return args;
    }

    testsupport::TempDir m_Dir;
    std::unique_ptr<MiddlewareStandIn> m_StandIn;
    int m_StandIns = 0;
};

TEST_P(EventClientLink, EventsCarryTheirNamesAndValues) {
    startStandIn();
    // The two clock readings, one before the probe starts and one after its last frame has
    // arrived, enclose the times the frames may carry.
    const long before = long(::time(nullptr));
    Probe probe(probeArgs({"connect", "progress", "2", "source", "http://upd.example/bases/", "error", "1", "1500",
                           "error", "0", "30", "error", "2", "30", "error", "-1", "30", "check"}));
    EXPECT_EQ(probe.next(), "connect 0");
    // One line for each of the four error steps. Only two frames come of them: the first step
    // gives basefresh_error, and the other three together give a single basefresh_critical.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(probe.next(), "errno 13") << "sendError keeps errno";
    EXPECT_EQ(probe.next(), "done");
    ASSERT_EQ(probe.finish(), 0);
    ASSERT_TRUE(m_StandIn->waitFor("frame 1 basefresh_stop"));
    const long after = long(::time(nullptr));

    const std::vector<Response> frames = m_StandIn->frames(1);
    ASSERT_EQ(names(frames), std::vector<std::string>({"basefresh_start", "basefresh_progress", "basefresh_progress",
                                                       "basefresh_upd_source", "basefresh_error", "basefresh_critical",
                                                       "basefresh_avbase_check", "basefresh_stop"}));
    for (const Response& frame : frames) {
        EXPECT_TRUE(frame.isEvent());
        EXPECT_EQ(frame.error, "");
        // Fatal on purpose: the checks below take values[0] without looking at the size.
        ASSERT_EQ(frame.values.size(), 1u) << frame.name;
    }
    // Start, check and stop carry a bare time; the progress and source frames carry a struct with
    // the time as a member.
    for (size_t i : {size_t(0), size_t(6), size_t(7)}) {
        ASSERT_EQ(frames[i].values[0].type(), ipc::Value::TYPE_LONG) << frames[i].name;
        EXPECT_GE(frames[i].values[0].as<long>(), before);
        EXPECT_LE(frames[i].values[0].as<long>(), after);
    }
    const ipc::Value& progress = frames[2].values[0];
    ASSERT_EQ(progress.type(), ipc::Value::TYPE_STRUCT);
    std::vector<std::string> members;
    for (const auto& member : progress.as<ipc::Struct>()) members.push_back(member.first);
    EXPECT_EQ(members, std::vector<std::string>({"full_size", "load_size", "percent", "time"}));
    EXPECT_EQ(progress.member("full_size").as<int>(), 5000000);
    EXPECT_EQ(progress.member("load_size").as<int>(), 1);
    EXPECT_EQ(progress.member("percent").as<int>(), 1);
    EXPECT_EQ(progress.member("time").type(), ipc::Value::TYPE_LONG);
    EXPECT_EQ(frames[3].values[0].member("url").as<std::string>(), "http://upd.example/bases/");
    EXPECT_EQ(frames[3].values[0].member("time").type(), ipc::Value::TYPE_LONG);
    // The 1500 characters asked for arrive as the first 1022, while the 30 of the critical event
    // arrive whole.
    const std::string cut = frames[4].values[0].member("error").as<std::string>();
    EXPECT_EQ(cut.size(), 1022u);
    EXPECT_EQ(cut.substr(0, 3), "abc");
    EXPECT_EQ(frames[5].values[0].member("error").as<std::string>().size(), 30u);

    // Every frame: the XML behind its length, left-aligned in 10 characters;
    // struct members written in name order.
    const std::string raw = m_StandIn->raw(1);
    // Walks the raw bytes frame by frame. A header "345" followed by seven blanks means 345 bytes
    // of XML, and the next header starts 355 bytes further on.
    size_t at = 0;
    int count = 0;
    while (at < raw.size()) {
        ASSERT_LE(at + 10, raw.size());
        const std::string header = raw.substr(at, 10);
        // Position of the first character that is no digit. A header of ten digits gives npos,
        // which also passes the check for more than 0 and has no padding to look at.
        const size_t digits = header.find_first_not_of("0123456789");
        ASSERT_GT(digits, 0u) << header;
        if (digits != std::string::npos) {
            EXPECT_EQ(header.find_first_not_of(' ', digits), std::string::npos) << header;
        }
        const size_t length = std::stoul(header);
        // substr stops at the end of the data, so a frame cut short shows up as a size below the
        // announced length.
        const std::string xml = raw.substr(at + 10, length);
        ASSERT_EQ(xml.size(), length);
        // Frame 1 is the first progress event. A missing name gives npos, the largest size_t, and
        // fails its "less than"; only the last name needs a check of its own.
        if (count == 1) {
            const size_t full = xml.find("full_size"), load = xml.find("load_size"), percent = xml.find("percent"),
                         time = xml.find("\"time\"");
            EXPECT_TRUE(full < load && load < percent && percent < time && time != std::string::npos) << xml;
        }
        at += 10 + length;
        ++count;
    }
    EXPECT_EQ(count, 8);
}

TEST_P(EventClientLink, AClosedConnectionStaysDroppedUntilTheStopAtExit) {
    startStandIn("frame#3 close\n");
    Probe probe(probeArgs({"connect", "progress", "2", "wait", "until-dropped", "progress", "5", "error", "1", "9",
                           "state", "wait"}));
    EXPECT_EQ(probe.next(), "connect 0");
    EXPECT_EQ(probe.next(), "waiting");
    // The close must have happened before the probe goes on, or its next step would start on a
    // connection that is still open.
    ASSERT_TRUE(m_StandIn->waitFor("closed 1"));
    probe.release();
    EXPECT_EQ(probe.next(), "errno 13");
    EXPECT_EQ(probe.next(), "dropped");
    EXPECT_EQ(probe.next(), "waiting");
    // The probe now stands at its second wait with the later progress and error steps behind it,
    // so a reconnection caused by them would have been tried already.
    EXPECT_FALSE(seen(*m_StandIn, "accepted 2")) << "no reconnection during the run";
    probe.release();
    EXPECT_EQ(probe.next(), "done");
    ASSERT_EQ(probe.finish(), 0);
    ASSERT_TRUE(m_StandIn->waitFor("frame 2 basefresh_stop"));
    ASSERT_TRUE(m_StandIn->waitFor("eof 2"));
    EXPECT_EQ(m_StandIn->frames(1).size(), 3u);
    EXPECT_EQ(names(m_StandIn->frames(2)), std::vector<std::string>({"basefresh_stop"}));
    EXPECT_FALSE(seen(*m_StandIn, "accepted 3"));
}

// With 20000 events and no reader the socket buffers fill up and sending blocks. The probe must
// then drop the connection and still end with status 0.
TEST_P(EventClientLink, AMiddlewareThatNeverReadsCannotHoldTheRun) {
    startStandIn("", true);
    Probe probe(probeArgs({"connect", "progress", "20000", "state"}));
    EXPECT_EQ(probe.next(), "connect 0");
    // The sends give up after their time-out: well within this limit.
    EXPECT_EQ(probe.next(), "dropped");
    EXPECT_EQ(probe.next(), "done");
    EXPECT_EQ(probe.finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, EventClientLink, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Tcp" : "Unix"; });

class EventClientUnix : public ::testing::Test {
protected:
    std::string socketPath() const { return m_Dir.file("mw.sock"); }

    // A probe that connects properly: the first connection the stand-in
    // accepted after anything earlier would have been.
    void expectOnlyConnectionIsTheSentinel(MiddlewareStandIn& middleware) {
        // That nothing connected cannot be waited for. Had an earlier probe connected, it would be
        // connection 1 and the sentinel connection 2, and the checks below would fail.
        Probe sentinel({"unix", socketPath(), "connect"});
        EXPECT_EQ(sentinel.next(), "connect 0");
        EXPECT_EQ(sentinel.finish(), 0);
        ASSERT_TRUE(middleware.waitFor("frame 1 basefresh_stop"));
        EXPECT_EQ(names(middleware.frames(1)), std::vector<std::string>({"basefresh_start", "basefresh_stop"}));
        EXPECT_FALSE(seen(middleware, "accepted 2"));
    }

    testsupport::TempDir m_Dir;
};

TEST_F(EventClientUnix, WithoutAnAddressNothingIsSent) {
    MiddlewareStandIn middleware(socketPath(), m_Dir.file("standin"));
    // There is no connect step: the events go nowhere, yet the error step still reports errno 13
    // and the run ends normally.
    Probe probe({"none", "progress", "3", "error", "0", "10", "check", "state"});
    EXPECT_EQ(probe.next(), "errno 13");
    EXPECT_EQ(probe.next(), "dropped");
    EXPECT_EQ(probe.next(), "done");
    EXPECT_EQ(probe.finish(), 0);
    expectOnlyConnectionIsTheSentinel(middleware);
}

TEST_F(EventClientUnix, APathThatDoesNotFitTheAddressIsRefused) {
    MiddlewareStandIn middleware(socketPath(), m_Dir.file("standin"));
    // The same socket named with "./" steps: 107 bytes fit, 108 do not.
    auto named = [this](size_t length) {
        std::string path = m_Dir.path().string() + "/";
        while (path.size() + 2 + 7 <= length) path += "./";
        if (path.size() + 7 < length) path += "/";
        return path + "mw.sock";
    };
    // A UNIX socket address on Linux has 108 bytes for the path, so 108 characters leave no room
    // for the terminating null.
    const std::string path = named(108);
    ASSERT_EQ(path.size(), 108u);
    Probe refused({"unix", path, "connect", "progress", "2", "state"});
    EXPECT_EQ(refused.next(), "connect -1");
    EXPECT_EQ(refused.next(), "dropped");
    EXPECT_EQ(refused.finish(), 0);

    const std::string fits = named(107);
    ASSERT_EQ(fits.size(), 107u);
    Probe accepted({"unix", fits, "connect"});
    EXPECT_EQ(accepted.next(), "connect 0");
    EXPECT_EQ(accepted.finish(), 0);
    ASSERT_TRUE(middleware.waitFor("frame 1 basefresh_stop"));
    EXPECT_EQ(names(middleware.frames(1)), std::vector<std::string>({"basefresh_start", "basefresh_stop"}));
    EXPECT_FALSE(seen(middleware, "accepted 2"));
}

// Connecting with no listener still returns 0, but the state is dropped. The start and the
// progress events are lost; the stop makes a fresh attempt at exit.
TEST_F(EventClientUnix, AMiddlewareThatWasNotListeningGetsTheStopAtExit) {
    Probe probe({"unix", socketPath(), "connect", "progress", "2", "state", "wait"});
    EXPECT_EQ(probe.next(), "connect 0");
    EXPECT_EQ(probe.next(), "dropped");
    EXPECT_EQ(probe.next(), "waiting");
    // Created only once the probe is waiting, so that the earlier steps certainly found no
    // listener.
    MiddlewareStandIn middleware(socketPath(), m_Dir.file("standin"));
    probe.release();
    EXPECT_EQ(probe.next(), "done");
    EXPECT_EQ(probe.finish(), 0);
    ASSERT_TRUE(middleware.waitFor("frame 1 basefresh_stop"));
    EXPECT_EQ(names(middleware.frames(1)), std::vector<std::string>({"basefresh_stop"}));
}

}  // namespace
