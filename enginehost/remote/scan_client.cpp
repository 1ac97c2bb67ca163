/*
 * Runs one exchange at a time with a scan daemon as a small state machine. command() fills the
 * send buffer and sets stateSend; when the buffer is empty, stateReceiveLines cuts the reply into
 * lines for the handler given to command(). During a scan that handler may switch to stateUpload,
 * or divert incoming bytes to a cured copy, before the verdict arrives. finish() clears the state,
 * which ends run() in blocking mode and shows an asynchronous owner that the session is free.
 * connect() comes before scan() and waits even in an asynchronous session.
 */
#include "enginehost/remote/scan_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "enginehost/remote/cured_copy.h"
#include "enginehost/remote/daemon_address.h"

namespace {

const int NOTICE_FIRST = 321;
const int NOTICE_LAST = 330;

// Notice codes whose counts and texts a scan keeps, in DaemonNotice order.
const int KEPT_NOTICES[4] = {322, 323, 327, 328};

// Option letters: bit, letter when set, letter when clear (0: none).
struct OptionLetter {
    uint32_t bit;
    char set;
    char clear;
};
const OptionLetter OPTION_LETTERS[] = {
    {0x2, 'M', 'm'},      {0x40, 'Q', 'q'},     {0x80, 'P', 'p'},     {0x100, 'R', 'r'},    {0x200, 'S', 's'},
    {0x400, 'T', 't'},    {0x800, 'U', 'u'},    {0x1000, 'W', 'w'},   {0x2000, 'a', 0},     {0x4000, 'b', 0},
    {0x8000, 'c', 0},     {0x10000, 'd', 0},    {0x20000, 'e', 0},    {0x40000, 'f', 0},    {0x80000, 'g', 0},
    {0x100000, 'h', 0},   {0x200000, 'i', 0},   {0x4, 'l', 0},
};

// A null state is what busy() and run() test, so this is the point where an exchange counts as
// over.
void finish(ScanClient* c, uint32_t code) {
    c->resultCode = code;
    c->state = nullptr;
}

void closeUpload(ScanClient* c) {
    if (c->uploadFd >= 0) ::close(c->uploadFd);
    c->uploadFd = -1;
    c->uploadLeft = 0;
}

// Ends a scan's bookkeeping: the upload, the kept path and an unfinished copy.
void endScan(ScanClient* c) {
    closeUpload(c);
    c->scannedPath.clear();
    c->cured.reset();
    c->receivingCured = false;
    c->curedLeft = 0;
}

// Drops an unfinished cured copy along with the upload, so the scanned file keeps its content. The
// socket itself stays open.
void fail(ScanClient* c, uint32_t code) {
    endScan(c);
    c->reply = nullptr;
    finish(c, code);
}

void stateReceiveLines(ScanClient* c);
void cutLines(ScanClient* c);

// Writes what is left in the send buffer; true when it is empty.
bool flushSend(ScanClient* c) {
    while (c->sendLeft > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. MSG_DONTWAIT is
        // needed because the socket itself is blocking, and step() must not stall.
        ssize_t n = ::send(c->fd, c->send.data(), c->sendLeft, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        if (n <= 0) {
            fail(c, REMOTE_WRITE_FAILED);
            return false;
        }
        // The unsent rest moves to the front, so pending data always starts at offset 0.
        std::memmove(c->send.data(), c->send.data() + n, c->sendLeft - size_t(n));
        c->sendLeft -= size_t(n);
    }
    return true;
}

void stateSend(ScanClient* c) {
    // False means either that the socket is full, and this state runs again when it is writable,
    // or that fail() has already ended the exchange.
    if (!flushSend(c)) return;
    c->direction = ScanClient::RECEIVING;
    c->state = stateReceiveLines;
}

void stateUpload(ScanClient* c) {
    for (;;) {
        // The buffer must be empty before the next read(), which overwrites it from the start.
        if (!flushSend(c)) return;
        if (c->uploadLeft == 0) {
            closeUpload(c);
            c->direction = ScanClient::RECEIVING;
            c->state = stateReceiveLines;
            return;
        }
        // Exactly the announced count goes out, whatever the file does meanwhile.
        const size_t want = size_t(std::min<uint64_t>(c->uploadLeft, c->send.size()));
        ssize_t n;
        do {
            n = ::read(c->uploadFd, c->send.data(), want);
        } while (n < 0 && errno == EINTR);
        // Zero means that the file ended before the announced count. The daemon would wait for the
        // missing bytes, so the exchange fails.
        if (n <= 0) {
            fail(c, REMOTE_READ_FAILED);
            return;
        }
        c->sendLeft = size_t(n);
        c->uploadLeft -= uint64_t(n);
    }
}

// Takes bytes of a cured copy from the start of the receive buffer.
void storeCured(ScanClient* c) {
    // Bytes past the copy belong to the next reply lines. With 10 bytes due and 25 in the buffer,
    // 10 are taken and 15 stay; with 100 due, all 25 are taken and 75 remain due.
    const size_t take = size_t(std::min<int64_t>(c->curedLeft, int64_t(c->receiveFill)));
    // Without a copy the bytes are still consumed, or they would be read as reply lines. The
    // result of write() can be ignored because commit() reports an earlier failure.
    if (take > 0 && c->cured) c->cured->write(c->receive.data(), take);
    std::memmove(c->receive.data(), c->receive.data() + take, c->receiveFill - take);
    c->receiveFill -= take;
    c->receive[c->receiveFill] = '\0';
    c->curedLeft -= int64_t(take);
    if (c->curedLeft > 0) {
        c->receivingCured = true;
        return;
    }
    c->receivingCured = false;
    const uint32_t outcome = c->cured ? c->cured->commit() : REMOTE_CURED_NO_FILE;
    c->cured.reset();
    // Only noted here: the final reply line is still to come, and onScanReply() turns this into
    // the outcome.
    if (outcome != REMOTE_OK) c->keptError = outcome;
}

void stateReceive(ScanClient* c) {
    // One byte is held back for the terminating zero.
    const size_t room = c->receive.size() - 1 - c->receiveFill;
    if (room == 0) {
        // A reply line longer than the buffer.
        fail(c, REMOTE_READ_FAILED);
        return;
    }
    ssize_t n;
    do {
        n = ::recv(c->fd, c->receive.data() + c->receiveFill, room, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
        fail(c, REMOTE_READ_FAILED);
        return;
    }
    c->receiveFill += size_t(n);
    c->receive[c->receiveFill] = '\0';
    // The order matters: the bytes that complete a cured copy can be followed by reply lines in
    // the same read, and cutLines() must then handle them at once.
    if (c->receivingCured) storeCured(c);
    if (!c->receivingCured) cutLines(c);
}

void stateReceiveLines(ScanClient* c) { stateReceive(c); }

void cutLines(ScanClient* c) {
    // Checked anew after every line, since the handler may have ended the exchange, begun the
    // upload or started a cured copy.
    while (c->state == stateReceiveLines && !c->receivingCured && c->reply != nullptr) {
        char* begin = c->receive.data();
        char* end = static_cast<char*>(::memmem(begin, c->receiveFill, "\r\n", 2));
        if (end == nullptr) return;
        // Copied out and removed from the buffer before the handler runs, because the handler may
        // itself take the bytes behind the line through storeCured().
        std::string line(begin, size_t(end - begin));
        const size_t used = size_t(end - begin) + 2;
        std::memmove(begin, begin + used, c->receiveFill - used);
        c->receiveFill -= used;
        c->receive[c->receiveFill] = '\0';
        // The fourth character marks the end of a reply: "220 text" is a last line, while
        // "322-text" is followed by more. Lines too short to have that character are skipped.
        if (line.size() <= 3) continue;
        const int code = std::atoi(line.c_str());
        const bool last = line[3] == ' ';
        c->reply(c, code, line.c_str() + 4, last);
    }
}

void onGreeting(ScanClient* c, int code, const char* text, bool) {
    uint32_t result = REMOTE_PROTOCOL;
    if (code == 201) {
        unsigned first = 0, version = 0;
        // The second number is the protocol version, checked before the full parse so that another
        // version gives REMOTE_VERSION rather than REMOTE_PROTOCOL.
        if (std::sscanf(text, "%u %u", &first, &version) == 2) {
            if (version != 4) {
                result = REMOTE_VERSION;
            } else {
                unsigned id = 0, v = 0, build = 0, day = 0, month = 0, year = 0, records = 0;
                char name[20] = {0};
                // The date is one run of digits: "15032024" gives day 15, month 3, year 2024. The
                // name is cut to 19 characters to leave room for its zero. Session fields change
                // only when all eight values were read.
                if (std::sscanf(text, "%u %u %u %2u%2u%4u %u %19s", &id, &v, &build, &day, &month, &year, &records,
                                name) == 8) {
                    c->serverId = id;
                    c->serverBuild = build;
                    c->baseDay = uint8_t(day);
                    c->baseMonth = uint8_t(month);
                    c->baseYear = uint16_t(year);
                    c->serverRecords = records;
                    std::memcpy(c->serverName, name, sizeof name);
                    result = REMOTE_OK;
                }
            }
        }
    } else if (code == 401) {
        result = REMOTE_SERVER_FULL;
    } else if (code == 402) {
        result = REMOTE_GREETING_402;
    } else {
        result = REMOTE_CONNECT_FAILED;
    }
    c->reply = nullptr;
    finish(c, result);
}

// Grows the text by the line, a newline and a zero: "a\n" plus "b" needs 2 + 1 + 2 = 5 bytes and
// gives "a\nb\n". If realloc() fails, the old text stays valid and owned by the result.
bool appendText(char*& text, const char* line) {
    const size_t old = text ? std::strlen(text) : 0;
    const size_t add = std::strlen(line);
    char* grown = static_cast<char*>(std::realloc(text, old + add + 2));
    if (grown == nullptr) return false;
    std::memcpy(grown + old, line, add);
    grown[old + add] = '\n';
    grown[old + add + 1] = '\0';
    text = grown;
    return true;
}

int32_t classOf(int code) {
    switch (code) {
    case 220: return CLASS_CLEAN;
    case 221: return CLASS_CURED;
    case 230: return CLASS_INFECTED;
    case 231: return CLASS_CURE_FAILED;
    case 232: return CLASS_SUSPICIOUS;
    case 233: return CLASS_WARNING;
    case 234: return CLASS_CORRUPTED;
    case 240: return CLASS_PROTECTED;
    case 241: return CLASS_ERROR;
    default: return -1;
    }
}

void onCuredCopyAnnounced(ScanClient* c, const char* text) {
    long count = 0;
    char word[33] = {0};
    // Both the count and a word must be there, otherwise the line is ignored and no bytes are
    // diverted. The word itself is not used.
    if (std::sscanf(text, "%ld %32s", &count, word) != 2) return;
    if (count < 0) {
        fail(c, REMOTE_PROTOCOL);
        return;
    }
    c->cured.reset();
    if (c->scannedIsFile) {
        c->cured.reset(new (std::nothrow) CuredCopy(c->scannedPath, c->scannedDevice, c->scannedInode));
        // A copy that could not be created is dropped; storeCured() then skips its bytes and
        // records REMOTE_CURED_NO_FILE.
        if (c->cured && c->cured->failed()) c->cured.reset();
    }
    c->curedLeft = count;
    // The first bytes of the copy may already be in the buffer behind this line. A count of 0
    // commits an empty copy at once.
    storeCured(c);
}

// Lines before the last one are notices or the announcement of a cured copy. A last line with 310
// asks for the file content and keeps the scan going; any other last line ends it.
void onScanReply(ScanClient* c, int code, const char* text, bool last) {
    if (!last) {
        if (code == 312) {
            onCuredCopyAnnounced(c, text);
        } else if (code >= NOTICE_FIRST && code <= NOTICE_LAST) {
            if (c->notice) c->notice(code - NOTICE_FIRST, text);
            // The callback and the result number notices differently: 327 reaches the callback as
            // kind 6 but is counted at index 2.
            for (int i = 0; i < 4; ++i) {
                if (code != KEPT_NOTICES[i] || c->result == nullptr) continue;
                c->result->counts[i]++;
                if (c->collectNames && !appendText(c->result->texts[i], text)) c->keptError = REMOTE_NO_MEMORY;
            }
        }
        return;
    }
    if (code == 310) {
        // The descriptor is open only in a scan over TCP whose content has not gone out yet, so a
        // second 310 is a protocol error as well.
        if (c->uploadFd < 0) {
            fail(c, REMOTE_PROTOCOL);
            return;
        }
        // Nothing may come while the content goes out.
        if (c->receiveFill > 0) {
            fail(c, REMOTE_WRITE_FAILED);
            return;
        }
        c->resultCode = REMOTE_IN_PROGRESS;
        c->direction = ScanClient::SENDING;
        // The reply handler stays set, so the verdict after the upload comes back to this
        // function.
        c->state = stateUpload;
        return;
    }
    uint32_t outcome = REMOTE_OK;
    const int32_t verdict = classOf(code);
    if (verdict >= 0 && c->result != nullptr) {
        c->result->resultClass = verdict;
    } else if (code == 525) {
        outcome = REMOTE_SCAN_REFUSED;
    } else if (code == 532) {
        outcome = REMOTE_SCAN_REFUSED_532;
    } else if (verdict < 0) {
        outcome = REMOTE_PROTOCOL;
    }
    // A cured copy that could not take the file's place stays the outcome.
    if (c->keptError != REMOTE_OK) {
        outcome = c->keptError;
        // Running out of memory for a notice text leaves the verdict class as received; a failed
        // cured copy replaces it.
        if (c->result != nullptr && c->keptError != REMOTE_NO_MEMORY) c->result->resultClass = CLASS_CURE_IO_ERROR;
    }
    endScan(c);
    c->reply = nullptr;
    finish(c, outcome);
}

void onSimpleReply(ScanClient* c, int code, const char*, bool last) {
    if (!last) return;
    c->reply = nullptr;
    finish(c, code == 200 ? REMOTE_OK : REMOTE_PROTOCOL);
}

void onEnvReply(ScanClient* c, int code, const char*, bool last) {
    if (!last) return;
    c->reply = nullptr;
    finish(c, code == 200   ? REMOTE_OK
              : code == 202 ? REMOTE_ENV_202
              : code == 501 ? REMOTE_ENV_REFUSED
                            : REMOTE_PROTOCOL);
}

// Runs the exchange to its end, each wait bounded by the larger time limit.
uint32_t run(ScanClient* c) {
    // With limits of 30 and 60 each wait lasts up to 60000 ms. create() raises negative limits to
    // 0, as a negative timeout would make poll() wait forever. step() does not pass through this
    // loop, so an asynchronous owner has to keep its own time.
    const int limitMs = std::max(c->firstLimit, c->secondLimit) * 1000;
    while (c->state != nullptr) {
        pollfd watch{c->fd, short(POLLIN | (c->direction == ScanClient::SENDING ? POLLOUT : 0)), 0};
        int ready = ::poll(&watch, 1, limitMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            fail(c, REMOTE_READ_FAILED);
            break;
        }
        if (ready == 0) {
            fail(c, REMOTE_TIMEOUT);
            break;
        }
        // Input or a hang-up while data is still going out means that the daemon answered early or
        // left, so the exchange is given up.
        if ((watch.revents & (POLLIN | POLLHUP | POLLERR)) && c->direction == ScanClient::SENDING) {
            fail(c, REMOTE_WRITE_FAILED);
            break;
        }
        c->state(c);
    }
    return c->resultCode;
}

// Letters follow the table's order, and a clear bit with a 0 entry adds nothing. Options 0 give
// "mqprstuw"; 0x2 and 0x2000 together give "Mqprstuwa".
std::string optionLetters(uint32_t options) {
    std::string letters;
    for (const auto& row : OPTION_LETTERS) {
        if (options & row.bit)
            letters += row.set;
        else if (row.clear)
            letters += row.clear;
    }
    return letters;
}

}  // namespace

// Resetting to defaults nulls the text pointers, so a second call frees nothing.
void freeDaemonScanResult(DaemonScanResult* result) {
    if (result == nullptr) return;
    for (auto& text : result->texts) std::free(text);
    *result = DaemonScanResult();
}

// Defined here because the header only declares CuredCopy, and destroying the unique_ptr member
// needs the full type.
ScanClient::~ScanClient() {
    closeUpload(this);
    if (fd >= 0) ::close(fd);
}

ScanClient* ScanClient::create(size_t bufferSize, int32_t firstLimit, int32_t secondLimit, uint32_t mode) {
    // The size also bounds the protocol: a command line must fit the send buffer, and a reply line
    // with its line end must fit one byte less.
    if (bufferSize < 16) bufferSize = 16;
    ScanClient* c = new (std::nothrow) ScanClient;
    if (c == nullptr) return nullptr;
    try {
        c->receive.assign(bufferSize, '\0');
        c->send.assign(bufferSize, '\0');
    } catch (const std::bad_alloc&) {
        delete c;
        return nullptr;
    }
    c->firstLimit = std::max(firstLimit, 0);
    c->secondLimit = std::max(secondLimit, 0);
    // OVER_TCP is not taken from the caller; connect() sets it from the address.
    c->mode = mode & ASYNC;
    return c;
}

void ScanClient::destroy(ScanClient* client) { delete client; }

// A refusal leaves the session as it was. Otherwise leftover input is discarded, so that an old
// line is not taken for this command's reply.
uint32_t ScanClient::command(ScanClient* c, const std::string& line, ReplyHandler reply) {
    if (c->busy()) return REMOTE_IN_PROGRESS;
    if (line.size() > c->send.size()) return REMOTE_LINE_TOO_LONG;
    c->receiveFill = 0;
    c->receive[0] = '\0';
    c->keptError = REMOTE_OK;
    c->resultCode = REMOTE_IN_PROGRESS;
    c->reply = reply;
    std::memcpy(c->send.data(), line.data(), line.size());
    c->sendLeft = line.size();
    c->direction = SENDING;
    c->state = stateSend;
    // Nothing has been sent yet at this point; the first step() does that.
    if (c->mode & ASYNC) return REMOTE_IN_PROGRESS;
    return run(c);
}

void ScanClient::step(ScanClient* client) {
    if (client->state != nullptr) client->state(client);
}

uint32_t ScanClient::scan(ScanClient* c, const char* path, DaemonScanResult* result, uint32_t options,
                          const ScanNoticeFunction& notice) {
    if (c->busy()) return REMOTE_IN_PROGRESS;
    if (path == nullptr || result == nullptr) return REMOTE_BAD_ARGUMENT;
    // Any CR or LF would let a file name add protocol lines of its own.
    if (std::strlen(path) > MAX_SCAN_PATH || std::strpbrk(path, "\r\n") != nullptr) return REMOTE_BAD_ARGUMENT;
    if (c->fd < 0) return REMOTE_BAD_ARGUMENT;

    *result = DaemonScanResult();
    c->result = result;
    c->collectNames = (options & COUNTS_ONLY) == 0;
    c->notice = notice;

    struct stat info;
    // A symlink does not count as a regular file here, so a cured copy never replaces one.
    c->scannedIsFile = ::lstat(path, &info) == 0 && S_ISREG(info.st_mode);
    c->scannedDevice = c->scannedIsFile ? uint64_t(info.st_dev) : 0;
    c->scannedInode = c->scannedIsFile ? uint64_t(info.st_ino) : 0;

    std::string line;
    if (c->mode & OVER_TCP) {
        int file = ::open(path, O_RDONLY | O_CLOEXEC);
        if (file < 0) return REMOTE_BAD_ARGUMENT;
        struct stat opened;
        if (::fstat(file, &opened) != 0) {
            ::close(file);
            return REMOTE_BAD_ARGUMENT;
        }
        // An empty file is reported clean without asking the daemon.
        if (opened.st_size < 1) {
            ::close(file);
            result->resultClass = CLASS_CLEAN;
            return REMOTE_OK;
        }
        // If the path came to name another file between lstat() and open(), a cured copy must not
        // replace it.
        if (c->scannedIsFile && (uint64_t(opened.st_dev) != c->scannedDevice || uint64_t(opened.st_ino) != c->scannedInode))
            c->scannedIsFile = false;
        c->uploadFd = file;
        c->uploadLeft = uint64_t(opened.st_size);
        // Over TCP the daemon gets the size and later the content, not the path: 5000 bytes with
        // options 0 give "NETSCAN xmqprstuw 5000".
        line = "NETSCAN x" + optionLetters(options) + " " + std::to_string(int64_t(opened.st_size)) + "\r\n";
    } else {
        line = "SCAN x" + optionLetters(options) + " " + path + "\r\n";
    }
    c->scannedPath = path;
    const uint32_t answer = command(c, line, onScanReply);
    // No exchange began, so no handler will release the upload descriptor and the path.
    if (answer == REMOTE_LINE_TOO_LONG) endScan(c);
    return answer;
}

uint32_t ScanClient::noop(ScanClient* c) { return command(c, "NOOP\r\n", onSimpleReply); }

uint32_t ScanClient::setEnv(ScanClient* c, char character, const char* text) {
    return command(c, std::string("ENV ") + character + (text ? text : ""), onEnvReply);
}

void ScanClient::quit(ScanClient* c) {
    if (c->fd < 0) return;
    // An asynchronous session skips QUIT because nothing would drive the exchange before the
    // socket closes. The answer is ignored, as the session ends either way.
    if (!(c->mode & ASYNC) && !c->busy()) command(c, "QUIT\r\n", onSimpleReply);
    endScan(c);
    c->state = nullptr;
    c->reply = nullptr;
    ::close(c->fd);
    c->fd = -1;
}

uint32_t ScanClient::connect(const char* address, int32_t connectLimit, ScanClient* c) {
    if (c->fd >= 0) {
        ::close(c->fd);
        c->fd = -1;
    }
    // The previous connection may have been TCP, and scan() picks its command by this bit.
    c->mode &= ~uint32_t(OVER_TCP);
    bool overTcp = false;
    const uint32_t opened = openDaemonConnection(address, connectLimit, &c->fd, &overTcp);
    if (opened != REMOTE_OK) return opened;
    if (overTcp) c->mode |= OVER_TCP;
    // The greeting is read in blocking mode whatever the session's mode.
    c->receiveFill = 0;
    // Bytes left from an earlier connection must not be read as the greeting.
    c->receive[0] = '\0';
    c->reply = onGreeting;
    c->direction = RECEIVING;
    c->state = stateReceiveLines;
    // A refused greeting leaves the socket open until quit(), another connect() or the destructor
    // closes it.
    return run(c);
}
