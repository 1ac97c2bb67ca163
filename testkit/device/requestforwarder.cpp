/*
 * Makes each blocking ioctl on its own thread and hands the result to a poll loop through a pipe.
 * start() launches run(), which maps its thread id to the caller, makes the request, queues the
 * outcome and then writes a wake-up byte; takeDone() collects the queue and joins those threads.
 * m_Mutex guards m_Callers and m_Done but not m_Threads, so start() and takeDone() must not run at
 * the same time.
 */
#include "requestforwarder.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace lyrkit {

RequestForwarder::RequestForwarder() {
    if (::pipe2(m_Wake, O_CLOEXEC | O_NONBLOCK) != 0) m_Wake[0] = m_Wake[1] = -1;
}

RequestForwarder::~RequestForwarder() {
    for (auto& thread : m_Threads) thread.second.join();
    for (int fd : m_Wake)
        if (fd >= 0) ::close(fd);
}

void RequestForwarder::start(unsigned ticket, int deviceFd, uint32_t request, const std::string& in,
                             uint32_t caller) {
    m_Threads[ticket] = std::thread(&RequestForwarder::run, this, ticket, deviceFd, request, in, caller);
}

void RequestForwarder::run(unsigned ticket, int deviceFd, uint32_t request, std::string in, uint32_t caller) {
    const uint32_t self = uint32_t(::syscall(SYS_gettid));
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Callers[self] = caller;
    }
    // A request without data carries no argument, as the caller made it.
    const int result = ::ioctl(deviceFd, request, in.empty() ? nullptr : &in[0]);
    // Taken before close(), which may change errno.
    const int error = result == -1 ? errno : 0;
    ::close(deviceFd);
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Callers.erase(self);
        m_Done.push_back(Done{ticket, result, error});
    }
    const char wake = 1;
    if (::write(m_Wake[1], &wake, 1) < 0) {
        // The pipe is full: the loop wakes for the earlier bytes anyway.
    }
}

std::vector<RequestForwarder::Done> RequestForwarder::takeDone() {
    char drain[64];
    // Emptied before the queue is taken: a result is queued before its byte is written, so a byte
    // read here has its result in the swap below. In the other order a byte could be swallowed
    // while its result stayed queued.
    while (::read(m_Wake[0], drain, sizeof drain) > 0) {
    }
    std::vector<Done> done;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        done.swap(m_Done);
    }
    // Each of these has only its wake-up byte left to write, if that.
    for (const Done& d : done) {
        const auto thread = m_Threads.find(d.ticket);
        if (thread == m_Threads.end()) continue;
        thread->second.join();
        m_Threads.erase(thread);
    }
    return done;
}

uint32_t RequestForwarder::callerOf(uint32_t pid) const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto found = m_Callers.find(pid);
    return found == m_Callers.end() ? pid : found->second;
}

}  // namespace lyrkit
