// The device served over the kernel's FUSE protocol: a file system with one
// entry, "lyrmonitor", mounted on ROOT/dev.
#ifndef LYRKIT_DEVICE_FUSESERVER_H
#define LYRKIT_DEVICE_FUSESERVER_H

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "devicefile.h"

namespace lyrkit {

class FuseServer {
public:
    explicit FuseServer(DeviceFile& device) : m_Device(device) {}
    ~FuseServer();

    // Opens /dev/fuse and mounts the file system; false with errno set.
    bool mount(const std::string& mountPoint);
    void unmount();
    int fd() const { return m_Fd; }
    bool initialised() const { return m_Initialised; }

    // Handles one request; false when the connection is gone.
    bool handleRequest();
    // Tells the kernel that pollers of the device may read now.
    void notifyReadable();
    // Who the device is told made a request (ioctl) seen from a pid.
    void onCaller(std::function<uint32_t(uint32_t)> callerOf) { m_CallerOf = std::move(callerOf); }

private:
    struct Node {
        bool device;  // the node a mknod made, until it is looked up again
        uint32_t mode;
        uint32_t rdev;
    };

    void reply(uint64_t unique, int error, const void* data = nullptr, size_t size = 0);
    void replyEntry(uint64_t unique, const Node& node);
    void fillAttributes(uint64_t nodeid, void* attributes);
    void dispatch(const uint8_t* request, size_t size);

    DeviceFile& m_Device;
    int m_Fd = -1;
    std::string m_MountPoint;
    bool m_Mounted = false;
    bool m_Initialised = false;
    bool m_Present = true;  // whether the entry "lyrmonitor" exists
    uint64_t m_NextNode = 2;
    uint64_t m_NextHandle = 1;
    std::map<uint64_t, Node> m_Nodes;
    std::set<uint64_t> m_PollHandles;
    std::vector<uint8_t> m_Buffer;
    std::function<uint32_t(uint32_t)> m_CallerOf;
};

}  // namespace lyrkit

#endif
