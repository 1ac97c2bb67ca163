// The state of the stand-in device: the stream of queued messages that reads
// take from, what openers did, and the answers the monitor wrote.
#ifndef LYRKIT_DEVICE_DEVICEFILE_H
#define LYRKIT_DEVICE_DEVICEFILE_H

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace lyrkit {

struct Answer {
    int type;  // 1 verdict, 3 status
    unsigned id;
    unsigned value;
};

class DeviceFile {
public:
    // Queues bytes for the readers of the device.
    void queue(const std::string& bytes);
    bool hasData() const;
    // Takes exactly `count` queued bytes, or fewer when fewer are queued.
    std::string take(size_t count);

    // Checks a message written by an opener as the module would; gives the
    // error number to answer (0 when accepted) and records it.
    int write(uint64_t handle, const std::string& bytes);

    void opened(uint64_t handle, uint32_t pid, uint32_t flags);
    void released(uint64_t handle);
    // An ioctl on an open handle, with the bytes the caller passed in; the
    // result to answer (0 or an error number).
    int control(uint64_t handle, uint32_t pid, uint32_t command, const std::string& in);
    void record(const std::string& line) { m_Records.push_back(line); }

    // The pid of the read-write opener (0 when none), and of every process
    // that registered itself with a read-only open and still lives (a scan
    // server registers, closes, and then opens files).
    uint32_t readWriteOpener() const;
    std::vector<uint32_t> registeredOpeners();
    // The process groups led by a process when it registered, while any
    // member lives: a forked server's acceptor and workers stay registered
    // after the process that registered has ended.
    std::set<uint32_t> registeredGroups();

    // How many allowed files may be remembered, as the read-write opener set
    // it (0, off, until it does and again once it lets go). The listener is
    // called whenever what was remembered must be forgotten, before the
    // caller that caused it hears back: a new size, or the opener gone.
    unsigned cacheSize() const { return m_CacheSize; }
    void onForget(std::function<void()> listener) { m_OnForget = std::move(listener); }

    // The first answer written for the id, taken off the list.
    bool takeAnswer(unsigned id, Answer& answer);
    const std::vector<std::string>& records() const { return m_Records; }

    // Every request refused with ENOTTY, as by a device that knows none.
    bool refuseRequests = false;

private:
    std::string m_Stream;
    size_t m_Consumed = 0;
    std::deque<Answer> m_Answers;
    std::map<uint64_t, bool> m_CloseSent;
    std::map<uint64_t, std::pair<uint32_t, uint32_t>> m_Openers;  // handle: pid, flags
    std::vector<uint32_t> m_Registered;
    std::set<uint32_t> m_RegisteredGroups;
    std::vector<std::string> m_Records;
    unsigned m_CacheSize = 0;
    std::function<void()> m_OnForget;
};

// The process group of a live process, 0 when it cannot be read.
uint32_t processGroupOf(uint32_t pid);

std::string toHex(const std::string& bytes);
bool fromHex(const std::string& text, std::string& bytes);

}  // namespace lyrkit

#endif
