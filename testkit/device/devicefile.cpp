/*
 * Keeps the device's state in memory and logs what is done to it as text records. Messages flow
 * one way through queue() and take(), and verdicts and statuses come back through write(), which
 * checks them and stores them until takeAnswer() picks them up by id. opened() and released()
 * track handles, which decide who counts as the read-write opener and who is registered. The cache
 * size depends on that opener: control() sets it only through a read-write handle, and released()
 * resets it when no such handle is left.
 */
#include "devicefile.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace lyrkit {

namespace {

const uint8_t VERSION = 14;
// _IOW('K', 0x21, int): the number of allowed files to remember.
const uint32_t SET_CACHE_SIZE = 0x40044B21;

template <class T>
T field(const std::string& bytes, size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// Whether a written message is one the module takes: a verdict, a status or a
// close, version 14, its length field matching what was written.
bool wellFormed(const std::string& bytes) {
    if (bytes.size() < 4 || uint8_t(bytes[1]) != VERSION) return false;
    const size_t length = field<uint16_t>(bytes, 2);
    if (length + 4 != bytes.size()) return false;
    switch (bytes[0]) {
    case 1:
        // Two bytes of id and one of value, so a verdict is 7 bytes with its header.
        return length == 3;
    case 3:
        // Two bytes of id and four of value, then optionally a text from offset 10 whose only zero
        // byte is the last one. With the text "hi" the length is 9, the message 13 bytes and the
        // zero byte sits at 12.
        return length == 6 || (length > 6 && bytes.back() == '\0' && bytes.find('\0', 10) == bytes.size() - 1);
    case 6:
        return length == 0;
    default:
        return false;
    }
}

}  // namespace

std::string toHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

bool fromHex(const std::string& text, std::string& bytes) {
    auto value = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (text.size() % 2 != 0) return false;
    bytes.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = value(text[i]), low = value(text[i + 1]);
        // The bytes decoded so far stay in the output on failure, so callers may use it only when
        // the result is true.
        if (high < 0 || low < 0) return false;
        bytes += char(high * 16 + low);
    }
    return true;
}

void DeviceFile::queue(const std::string& bytes) { m_Stream += bytes; }

std::string DeviceFile::take(size_t count) {
    const size_t available = m_Stream.size() - m_Consumed;
    const std::string taken = m_Stream.substr(m_Consumed, count < available ? count : available);
    // Reading moves an offset instead of shifting the string, and message borders are not kept.
    // With 10 bytes queued, take(4) leaves the offset at 4; take(100) then gives the other 6 and
    // resets both.
    m_Consumed += taken.size();
    if (m_Consumed == m_Stream.size()) {
        m_Stream.clear();
        m_Consumed = 0;
    }
    return taken;
}

bool DeviceFile::hasData() const { return m_Stream.size() > m_Consumed; }

int DeviceFile::write(uint64_t handle, const std::string& bytes) {
    if (!wellFormed(bytes)) {
        record("refused " + std::to_string(handle) + " " + toHex(bytes));
        return EINVAL;
    }
    record("write " + std::to_string(handle) + " " + toHex(bytes));
    if (bytes[0] == 6) {
        m_CloseSent[handle] = true;
    } else {
        const unsigned id = field<uint16_t>(bytes, 4);
        // The id is at offset 4 in both kinds; the value at 6 is one byte in a verdict and four in
        // a status. A status text is kept only in the record.
        const unsigned value = bytes[0] == 1 ? uint8_t(bytes[6]) : field<uint32_t>(bytes, 6);
        m_Answers.push_back(Answer{bytes[0], id, value});
    }
    return 0;
}

void DeviceFile::opened(uint64_t handle, uint32_t pid, uint32_t flags) {
    char mode[16];
    std::snprintf(mode, sizeof mode, "%o", flags);
    record("open " + std::to_string(handle) + " pid=" + std::to_string(pid) + " flags=" + mode);
    // The module's registration requests cannot be relied on to arrive; a
    // read-only open stands for one.
    if ((flags & O_ACCMODE) == O_RDONLY) {
        record("registration pid=" + std::to_string(pid));
        m_Registered.push_back(pid);
        // Read now, while the opener waits for this open to finish.
        if (processGroupOf(pid) == pid) m_RegisteredGroups.insert(pid);
    }
    m_CloseSent[handle] = false;
    m_Openers[handle] = {pid, flags};
}

uint32_t DeviceFile::readWriteOpener() const {
    for (const auto& opener : m_Openers)
        if ((opener.second.second & O_ACCMODE) == O_RDWR) return opener.second.first;
    return 0;
}

std::vector<uint32_t> DeviceFile::registeredOpeners() {
    std::vector<uint32_t> alive;
    // Signal 0 only tests whether the process exists, and EPERM means that it does but belongs to
    // another user. A pid found dead is removed for good.
    for (uint32_t pid : m_Registered)
        if (::kill(pid_t(pid), 0) == 0 || errno == EPERM) alive.push_back(pid);
    m_Registered = alive;
    return alive;
}

std::set<uint32_t> DeviceFile::registeredGroups() {
    for (auto it = m_RegisteredGroups.begin(); it != m_RegisteredGroups.end();)
        if (::kill(-pid_t(*it), 0) == 0 || errno == EPERM) ++it;
        else it = m_RegisteredGroups.erase(it);
    return m_RegisteredGroups;
}

uint32_t processGroupOf(uint32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name in parentheses may itself hold blanks or parentheses, so fields are counted from
    // the last one: "42 (a) b) S 1 40" gives state S, parent 1 and group 40.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    uint32_t parent = 0, group = 0;
    rest >> state >> parent >> group;
    return group;
}

int DeviceFile::control(uint64_t handle, uint32_t pid, uint32_t command, const std::string& in) {
    char line[96];
    std::snprintf(line, sizeof line, "ioctl %llu cmd=%x pid=%u", (unsigned long long)handle, command, pid);
    if (refuseRequests) {
        record(std::string(line) + " refused");
        return ENOTTY;
    }
    if (command != SET_CACHE_SIZE) {
        record(line);
        return 0;
    }
    auto opener = m_Openers.find(handle);
    if (in.size() != sizeof(int32_t) || opener == m_Openers.end() || (opener->second.second & O_ACCMODE) != O_RDWR) {
        record(std::string(line) + " refused");
        return EINVAL;
    }
    const int32_t size = field<int32_t>(in, 0);
    m_CacheSize = size > 0 ? unsigned(size) : 0;
    // Called with the new size already set and before the record below, so the listener's own
    // records come first.
    if (m_OnForget) m_OnForget();
    record(std::string(line) + " cachesize=" + std::to_string(m_CacheSize));
    return 0;
}

void DeviceFile::released(uint64_t handle) {
    record("release " + std::to_string(handle) + " closefirst=" + (m_CloseSent[handle] ? "1" : "0"));
    m_CloseSent.erase(handle);
    // Must precede the readWriteOpener() check, or the handle being released would still count as
    // held.
    m_Openers.erase(handle);
    // The monitor is gone: what it allowed is no longer vouched for.
    if (readWriteOpener() == 0 && m_CacheSize != 0) {
        m_CacheSize = 0;
        if (m_OnForget) m_OnForget();
    }
}

bool DeviceFile::takeAnswer(unsigned id, Answer& answer) {
    for (auto it = m_Answers.begin(); it != m_Answers.end(); ++it)
        if (it->id == id) {
            answer = *it;
            m_Answers.erase(it);
            return true;
        }
    return false;
}

}  // namespace lyrkit
