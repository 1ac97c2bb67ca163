// Device requests (ioctl) that a caller could not make itself and handed to
// the stand-in with its descriptor of the device: where qemu-user runs the
// caller, it refuses every request it does not know before the kernel sees
// it. Each one is made here on the caller's own descriptor, so it reaches
// the device through the kernel with the caller's handle, and its real
// result goes back; the device sees the caller's pid, not the thread's.
//
// A request waits for the device to answer, which this process's own loop
// does: each one is made on a thread of its own.
#ifndef LYRKIT_DEVICE_REQUESTFORWARDER_H
#define LYRKIT_DEVICE_REQUESTFORWARDER_H

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lyrkit {

class RequestForwarder {
public:
    struct Done {
        unsigned ticket;
        int result;  // what ioctl returned
        int error;   // its errno when it returned -1, else 0
    };

    RequestForwarder();
    // Waits for the requests still on their way; the device must be gone or
    // still served by then.
    ~RequestForwarder();
    RequestForwarder(const RequestForwarder&) = delete;
    RequestForwarder& operator=(const RequestForwarder&) = delete;

    // Readable when a request has its result.
    int fd() const { return m_Wake[0]; }

    // Makes the request on the descriptor (taken over, closed when done) with
    // `in` as the bytes it carries, on behalf of the caller's pid.
    void start(unsigned ticket, int deviceFd, uint32_t request, const std::string& in, uint32_t caller);
    // The results that came since the last call.
    std::vector<Done> takeDone();
    // The pid a request seen from `pid` is made for: a forwarding thread's
    // caller, else `pid` itself.
    uint32_t callerOf(uint32_t pid) const;

private:
    void run(unsigned ticket, int deviceFd, uint32_t request, std::string in, uint32_t caller);

    int m_Wake[2] = {-1, -1};
    mutable std::mutex m_Mutex;
    std::map<uint32_t, uint32_t> m_Callers;  // thread id: caller's pid
    std::vector<Done> m_Done;
    std::map<unsigned, std::thread> m_Threads;  // by ticket, until their result is taken
};

}  // namespace lyrkit

#endif
