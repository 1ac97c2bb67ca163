// One session with a remote scan daemon, over a unix socket or TCP: the
// greeting, one command line at a time and the daemon's reply lines; for a
// scan over TCP the upload of the file, and the cured copy a daemon sends back.
//
// In blocking mode a command runs its whole exchange, each wait bounded by the
// session's time limits. In asynchronous mode a command answers
// REMOTE_IN_PROGRESS; the owner waits on `fd` (for writing while `direction`
// is SENDING, else for reading) and calls step() until busy() is false, when
// `resultCode` holds the outcome.
#ifndef ENGINEHOST_REMOTE_SCAN_CLIENT_H
#define ENGINEHOST_REMOTE_SCAN_CLIENT_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

enum RemoteCode : uint32_t {
    REMOTE_OK = 0,
    REMOTE_ENV_REFUSED = 0x80000001u,
    REMOTE_SCAN_REFUSED = 0x80000002u,
    REMOTE_LINE_TOO_LONG = 0x80000007u,
    REMOTE_BAD_ARGUMENT = 0x80000008u,
    REMOTE_NO_MEMORY = 0x8000000Eu,
    REMOTE_IN_PROGRESS = 0x80000013u,
    REMOTE_CONNECT_FAILED = 0x80000015u,
    REMOTE_TIMEOUT = 0x80000016u,
    REMOTE_READ_FAILED = 0x80000017u,
    REMOTE_WRITE_FAILED = 0x80000018u,
    REMOTE_PROTOCOL = 0x80000019u,
    REMOTE_VERSION = 0x8000001Au,
    REMOTE_SERVER_FULL = 0x8000001Bu,
    REMOTE_CURED_READ = 0x8000001Cu,
    REMOTE_CURED_WRITE = 0x8000001Du,
    REMOTE_CURED_NO_FILE = 0x8000001Fu,
    REMOTE_SCAN_REFUSED_532 = 0x80000020u,
    REMOTE_GREETING_402 = 0x80000021u,
    REMOTE_ENV_202 = 0x80000022u,
};

// Verdict classes of a scan reply.
enum DaemonClass : int32_t {
    CLASS_CLEAN = 0,        // 220
    CLASS_INFECTED = 1,     // 230
    CLASS_CURED = 2,        // 221
    CLASS_CURE_FAILED = 3,  // 231
    CLASS_WARNING = 4,      // 233
    CLASS_SUSPICIOUS = 5,   // 232
    CLASS_PROTECTED = 6,    // 240
    CLASS_CORRUPTED = 7,    // 234
    CLASS_NO_VERDICT = 8,
    CLASS_ERROR = 9,        // 241
    CLASS_CURE_IO_ERROR = 10,  // the cured copy could not replace the file
};

// Notices whose counts and texts a scan keeps, by index.
enum DaemonNotice { NOTICE_VIRUS = 0, NOTICE_CURED = 1, NOTICE_WARNING = 2, NOTICE_SUSPICIOUS = 3 };

struct DaemonScanResult {
    int32_t resultClass = CLASS_CLEAN;
    int32_t counts[4] = {0, 0, 0, 0};  // notices 322, 323, 327, 328
    // Each notice's text and a newline, in arrival order; null when none.
    // Owned (malloc); freeDaemonScanResult releases them.
    char* texts[4] = {nullptr, nullptr, nullptr, nullptr};
};

void freeDaemonScanResult(DaemonScanResult* result);

// Per-object notice: kind = code - 321 (0 to 9), the text after the code.
using ScanNoticeFunction = std::function<void(int kind, const char* text)>;

class CuredCopy;

struct ScanClient {
    enum Mode : uint32_t { ASYNC = 0x1, OVER_TCP = 0x2 };
    enum Direction : int32_t { SENDING = 0, RECEIVING = 1 };
    // Scan option bit that keeps notice texts out of the result.
    static constexpr uint32_t COUNTS_ONLY = 0x400000;
    static constexpr size_t MAX_SCAN_PATH = 1024;
    static constexpr uint16_t DEFAULT_PORT = 9001;

    using ReplyHandler = void (*)(ScanClient* client, int code, const char* text, bool last);
    using StateHandler = void (*)(ScanClient* client);

    static ScanClient* create(size_t bufferSize, int32_t firstLimit, int32_t secondLimit, uint32_t mode);
    static void destroy(ScanClient* client);
    static uint32_t connect(const char* address, int32_t connectLimit, ScanClient* client);
    static uint32_t scan(ScanClient* client, const char* path, DaemonScanResult* result, uint32_t options,
                         const ScanNoticeFunction& notice);
    // Sends QUIT (in blocking mode only) and closes the socket.
    static void quit(ScanClient* client);
    static uint32_t noop(ScanClient* client);
    // "ENV" + character + text; the caller supplies the line end.
    static uint32_t setEnv(ScanClient* client, char character, const char* text);
    static void step(ScanClient* client);
    static uint32_t command(ScanClient* client, const std::string& line, ReplyHandler reply);

    bool busy() const { return state != nullptr; }

    uint32_t mode = 0;
    int fd = -1;
    int32_t direction = RECEIVING;

    // From the greeting.
    uint32_t serverId = 0;
    uint32_t serverBuild = 0;
    uint8_t baseDay = 0;
    uint8_t baseMonth = 0;
    uint16_t baseYear = 0;
    uint32_t serverRecords = 0;
    char serverName[20] = {0};

    ScanNoticeFunction notice;
    DaemonScanResult* result = nullptr;

    std::vector<char> receive;
    size_t receiveFill = 0;
    int32_t firstLimit = 0;
    int32_t secondLimit = 0;
    std::vector<char> send;
    size_t sendLeft = 0;

    ReplyHandler reply = nullptr;
    StateHandler state = nullptr;

    // Scan in progress: the file being uploaded, its path, what it was when
    // the scan began, and the cured copy on its way.
    int uploadFd = -1;
    uint64_t uploadLeft = 0;
    std::string scannedPath;
    bool scannedIsFile = false;
    uint64_t scannedDevice = 0;
    uint64_t scannedInode = 0;
    std::unique_ptr<CuredCopy> cured;
    int64_t curedLeft = 0;
    bool receivingCured = false;
    // A failure that the final reply line does not clear (a cured copy that
    // could not replace the file, no memory for a notice).
    uint32_t keptError = 0;

    bool collectNames = true;
    uint32_t resultCode = 0;

    ~ScanClient();
};

#endif
