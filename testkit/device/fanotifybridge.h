// The stand-in's second event source: real opens in a watched tree (a small
// tmpfs it mounts there) become file requests on the device through
// fanotify, and the monitor's answers allow or deny them.
//
// Like the module, it remembers the files the monitor allowed, up to the
// count the monitor set on the device (its kernel cache size), until they are
// modified: an ignore mark on the file's inode for the kind of open that was
// allowed, which the kernel clears on the next write. Later opens of such a
// file, by anyone, go by without a request. When the count is reached, or the
// monitor sets a new count or lets go of the device, everything is forgotten.
#ifndef LYRKIT_DEVICE_FANOTIFYBRIDGE_H
#define LYRKIT_DEVICE_FANOTIFYBRIDGE_H

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

#include <sys/stat.h>
#include <sys/types.h>

#include "devicefile.h"

namespace lyrkit {

class FanotifyBridge {
public:
    FanotifyBridge(DeviceFile& device, std::string folder, int timeoutSeconds);
    // Allows every open still waiting and unmounts the tree.
    ~FanotifyBridge();
    FanotifyBridge(const FanotifyBridge&) = delete;
    FanotifyBridge& operator=(const FanotifyBridge&) = delete;

    // Mounts the tree and marks it; false with the reason.
    bool start(std::string& error);
    int fd() const { return m_Fanotify; }

    // Takes the waiting events; true when requests were queued on the device.
    bool handleEvents();
    // Answers opens whose verdict came, or whose time ran out, or all of them
    // once no read-write opener holds the device. The milliseconds until the
    // next time-out, -1 when none waits.
    int settle();

private:
    struct Pending {
        int fd;
        std::string path;
        std::chrono::steady_clock::time_point deadline;
        uint64_t kind;  // FAN_OPEN_PERM or FAN_OPEN_EXEC_PERM
        struct stat seen;
    };
    bool exempt(uint32_t pid);
    void respond(int fd, bool allow);
    unsigned nextQueueId();
    void remember(const Pending& open);
    void forgetAll();

    DeviceFile& m_Device;
    std::string m_Folder;
    std::chrono::seconds m_Timeout;
    int m_Fanotify = -1;
    bool m_Mounted = false;
    unsigned m_LastId = 0;
    std::map<unsigned, Pending> m_Pending;  // by queue id
    std::set<std::pair<dev_t, ino_t>> m_Remembered;
};

}  // namespace lyrkit

#endif
