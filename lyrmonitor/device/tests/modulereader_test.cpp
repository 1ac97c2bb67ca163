// Reading and dispatching messages that come through the stand-in's device.
#include "device/modulereader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "standin.h"
#include "testsupport/tempdir.h"

namespace {

// The handlers are plain function pointers with no context argument, so they record their calls
// here, one line of text for each.
std::vector<std::string> g_Calls;
// Both counters are changed inside a signal handler, hence the type.
volatile sig_atomic_t g_Alarms = 0;
volatile sig_atomic_t g_Terms = 0;

void onFile(uint32_t uid, uint32_t pid, uint16_t queue, const char* path, uint8_t op, uint32_t spare) {
    g_Calls.push_back("file " + std::to_string(uid) + " " + std::to_string(pid) + " " + std::to_string(queue) + " " +
                      path + " " + std::to_string(op) + " " + std::to_string(spare));
}
void onClose() { g_Calls.push_back("close"); }
void onSign(uint16_t id, const char* path) { g_Calls.push_back("sign " + std::to_string(id) + " " + path); }
void onType4(uint32_t a, uint32_t b, uint16_t c, uint8_t d, const char* text) {
    g_Calls.push_back("type4 " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + " " +
                      std::to_string(d) + " " + text);
}
void onVerdict(uint16_t id, uint8_t value) { g_Calls.push_back("verdict " + std::to_string(id) + " " + std::to_string(value)); }
void onType5(uint16_t id, uint8_t value) { g_Calls.push_back("type5 " + std::to_string(id) + " " + std::to_string(value)); }
void onStatus(uint16_t id, uint32_t value, const char* text) {
    g_Calls.push_back("status " + std::to_string(id) + " " + std::to_string(value) + (text ? " text=" + std::string(text) : ""));
}

// Copies the block and frees it; the message must not be null.
std::string built(ModuleMessage* message) {
    std::unique_ptr<ModuleMessage, void (*)(void*)> owned(message, std::free);
    return std::string(reinterpret_cast<const char*>(message), Module_Size(message));
}

// Makes a header by hand, low length byte first, so that a test can announce a length or type that
// no builder would produce.
std::string header(int type, int length) {
    return std::string{char(type), 14, char(length & 0xff), char(length >> 8)};
}

class ModuleReader : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string reason = lyrkit::DeviceStandIn::unavailableReason();
        if (!reason.empty()) GTEST_SKIP() << reason;
        m_Device = std::make_unique<lyrkit::DeviceStandIn>(m_Root.path().string());
        m_Fd = ::open(m_Device->devicePath().c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(m_Fd, 0);
        Module_SetFd(m_Fd);
        // The default action of SIGALRM and SIGTERM ends the process, so both are counted instead.
        struct sigaction count{};
        count.sa_handler = [](int signal) { (signal == SIGALRM ? g_Alarms : g_Terms) += 1; };
        sigaction(SIGALRM, &count, &m_SavedAlarm);
        sigaction(SIGTERM, &count, &m_SavedTerm);
        // Only saved, not replaced: Module_SetHandlers() is what changes it.
        sigaction(SIGCHLD, nullptr, &m_SavedChild);
        g_Calls.clear();
        g_Alarms = g_Terms = 0;
        fillEveryHandler();
    }
    void TearDown() override {
        // Must come before the SIGCHLD action is restored below, since this call sets that signal
        // to be ignored again.
        Module_SetHandlers(ModuleHandlers{});
        Module_SetFd(-1);
        sigaction(SIGALRM, &m_SavedAlarm, nullptr);
        sigaction(SIGTERM, &m_SavedTerm, nullptr);
        sigaction(SIGCHLD, &m_SavedChild, nullptr);
        // Still -1 when SetUp was skipped or the open failed, and set back to -1 by a test that
        // closes the descriptor itself.
        if (m_Fd >= 0) ::close(m_Fd);
        m_Device.reset();
    }
    static void fillEveryHandler() {
        // The order is that of the table's fields. onVerdict and onType5 have the same type, so
        // swapping them would still compile.
        Module_HandlerTable() = ModuleHandlerTable{onFile, onStatus, onClose, onSign, onVerdict, onType4, onType5};
    }
    // Queues the bytes on the device and reads one message from it.
    std::vector<std::string> deliver(const std::string& bytes) {
        // Leaves only the calls of this one delivery in the result.
        g_Calls.clear();
        m_Device->injectRaw(bytes);
        Module_ReadMessage();
        return g_Calls;
    }

    testsupport::TempDir m_Root;
    std::unique_ptr<lyrkit::DeviceStandIn> m_Device;
    int m_Fd = -1;
    struct sigaction m_SavedAlarm{}, m_SavedTerm{}, m_SavedChild{};
};

using Calls = std::vector<std::string>;

TEST_F(ModuleReader, EachTypeReachesItsHandlerOrIsDropped) {
    const std::string fileRequest = built(Module_BuildFileRequest(1000, 42, 7, "ab", OP_OPEN, 9));
    std::string withOp5 = fileRequest;
    // The op is at payload offset 12, after the 4 header bytes; 5 is one past OP_RENAME.
    withOp5[4 + 12] = 5;
    std::string withoutNul = fileRequest;
    // The last byte is the path's NUL. Replacing it keeps the announced length right but leaves
    // the path without an end.
    withoutNul.back() = 'c';
    // The status cases separate no text from empty text: at length 6 the handler gets null and
    // records no text part, at length 7 it gets an empty string and records "text=". The cases
    // with no expected calls are complete messages whose contents are refused.
    struct Case {
        const char* what;
        std::string bytes;
        Calls calls;
    } cases[] = {
        {"file request", fileRequest, {"file 1000 42 7 ab 0 9"}},
        {"rename", built(Module_BuildFileRequest(1, 2, 3, "/a", OP_RENAME, 0)), {"file 1 2 3 /a 4 0"}},
        {"header-only close", header(6, 0), {"close"}},
        {"status of length 6", built(Module_BuildStatus(3, 1, nullptr)), {"status 3 1"}},
        {"status of length 7", built(Module_BuildStatus(3, 1, "")), {"status 3 1 text="}},
        {"status with text", built(Module_BuildStatus(3, 1, "hi")), {"status 3 1 text=hi"}},
        {"sign request", built(Module_BuildSignRequest(11, "/bin/x")), {"sign 11 /bin/x"}},
        {"verdict", built(Module_BuildVerdict(4, 1)), {"verdict 4 1"}},
        {"type 4", built(Module_BuildType4(1, 2, 3, 4, "t")), {"type4 1 2 3 4 t"}},
        {"type 5", built(Module_BuildType5(6, 7)), {"type5 6 7"}},
        {"op 5", withOp5, {}},
        {"empty file request", header(2, 0), {}},
        {"shorter than the fixed fields", header(2, 10) + std::string(10, '\0'), {}},
        {"path without NUL", withoutNul, {}},
        {"status shorter than its fields", header(3, 4) + std::string(4, '\0'), {}},
        {"status text without NUL", header(3, 8) + std::string(6, '\0') + "ab", {}},
        {"sign request without path", header(0, 2) + std::string(2, '\0'), {}},
        {"type 9", header(9, 3) + "abc", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(deliver(c.bytes), c.calls) << c.what;
    // A refused message was still read whole, so none of these cases may raise the signal for a
    // cut one.
    EXPECT_EQ(g_Alarms, 0);
}

TEST_F(ModuleReader, TheMonitorsRegistrationDropsTheTypesItDoesNotHandle) {
    // The null entries are the close and type 4 handlers, so those two types are dropped along
    // with the three that registration empties.
    Module_SetHandlers(ModuleHandlers{onFile, nullptr, onSign, nullptr});
    struct sigaction child{};
    sigaction(SIGCHLD, nullptr, &child);
    EXPECT_EQ(child.sa_handler, SIG_IGN);
    EXPECT_EQ(deliver(built(Module_BuildVerdict(1, 1))), Calls{});
    EXPECT_EQ(deliver(built(Module_BuildStatus(1, 1, nullptr))), Calls{});
    EXPECT_EQ(deliver(built(Module_BuildType5(1, 1))), Calls{});
    EXPECT_EQ(deliver(built(Module_BuildType4(1, 2, 3, 4, "t"))), Calls{});
    EXPECT_EQ(deliver(header(6, 0)), Calls{});
    EXPECT_EQ(deliver(built(Module_BuildSignRequest(2, "/s"))), Calls{"sign 2 /s"});

    ModuleMessage close;
    Module_InitHeader(&close, 0, MODULE_CLOSE);
    // Dispatched directly because Module_ReadMessage() discards this result: 0 while the close
    // slot is empty, 1 once it is filled.
    EXPECT_EQ(Module_Dispatch(-1, -1, &close), 0);
    fillEveryHandler();
    EXPECT_EQ(Module_Dispatch(-1, -1, &close), 1);

    g_Calls.clear();
    // Reaches the handler without the device, so no message is built or read.
    Module_InjectFileRequest(5, 6, 7, "/i", OP_EXEC, 8);
    EXPECT_EQ(g_Calls, Calls{"file 5 6 7 /i 2 8"});
}

TEST_F(ModuleReader, CutReadsRaiseAnAlarmAndDispatchNothing) {
    // Two of the four header bytes.
    EXPECT_EQ(deliver(std::string{2, 14}), Calls{});
    EXPECT_EQ(g_Alarms, 1);
    // A header announcing 65535 bytes of which 10 arrive.
    g_Calls.clear();
    // The header is complete this time, so it is the second read that comes up short.
    m_Device->injectMessage(MODULE_FILE_REQUEST, std::string(10, 'x'), 65535);
    Module_ReadMessage();
    EXPECT_EQ(g_Calls, Calls{});
    EXPECT_EQ(g_Alarms, 2);
    // Nothing queued: the read gives 0 and nothing happens.
    g_Calls.clear();
    Module_ReadMessage();
    EXPECT_EQ(g_Alarms, 2);
    EXPECT_EQ(g_Calls, Calls{});
}

TEST_F(ModuleReader, PollServesADescriptorAbove1023) {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // Only the soft limit is raised, and only where the hard limit allows it; otherwise the
    // assertion on the duplicate below decides.
    if (limit.rlim_cur < 2048 && limit.rlim_max >= 2048) {
        rlimit raised = limit;
        raised.rlim_cur = 2048;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    }
    // Gives the lowest free number from 1500 up, which is why the limit has to be above that.
    const int high = ::fcntl(m_Fd, F_DUPFD_CLOEXEC, 1500);
    ASSERT_GE(high, 1024) << "cannot number a descriptor above 1023";
    Module_SetFd(high);

    g_Calls.clear();
    EXPECT_EQ(Module_Poll(), 1);  // nothing queued: the wait times out
    EXPECT_EQ(g_Calls, Calls{});
    // The duplicate shares the open file with m_Fd, so what is queued on the device can be read
    // through either number.
    m_Device->injectFile(1000, 42, 7, OP_OPEN, "/high");
    EXPECT_EQ(Module_Poll(), 1);
    EXPECT_EQ(g_Calls, Calls{"file 1000 42 7 /high 0 0"});

    // A descriptor that is not open fails the wait.
    ::close(high);
    // ppoll() itself succeeds here and reports POLLNVAL for the closed number; Module_Poll() turns
    // that into 0 and SIGTERM.
    EXPECT_EQ(Module_Poll(), 0);
    EXPECT_EQ(g_Terms, 1);
    setrlimit(RLIMIT_NOFILE, &limit);
}

TEST_F(ModuleReader, AHungUpDeviceRaisesTheAlarmInsteadOfSpinning) {
    // A pipe stands in for the device: with its write end closed, the read end reports a hang-up
    // and no data.
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::close(ends[1]);  // hung up: every wait returns at once with nothing to read
    Module_SetFd(ends[0]);
    g_Calls.clear();
    EXPECT_EQ(Module_Poll(), 1);
    EXPECT_EQ(g_Alarms, 1) << "a device failure restarts the pass";
    EXPECT_EQ(g_Terms, 0);
    EXPECT_EQ(g_Calls, Calls{});
    // Done before the close, so that the remembered descriptor is never a closed one.
    Module_SetFd(m_Fd);
    ::close(ends[0]);
}

TEST_F(ModuleReader, SendersWriteOnTheRememberedDevice) {
    Module_SendStatus(7, 1);
    Module_SendVerdict(8, 0);
    // The numbers are the message type, the id and the value: a status is type 3, a verdict type
    // 1.
    EXPECT_EQ(m_Device->waitAnswer(7, 10000), "answer 3 7 1");
    EXPECT_EQ(m_Device->waitAnswer(8, 10000), "answer 1 8 0");
    Module_SendClose();
    Module_SetFd(-1);
    Module_SendClose();  // no descriptor: nothing is written
    ::close(m_Fd);
    // Keeps TearDown from closing the same number a second time.
    m_Fd = -1;
    const auto releases = m_Device->records("release");
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(releases[0], "release 1 closefirst=1");
    // The bytes are type 6, version 14 (0x0e) and length 0. Finding them exactly once shows that
    // the second Module_SendClose() wrote nothing.
    EXPECT_EQ(m_Device->records("write 1 060e0000").size(), 1u);
}

}  // namespace
