// liblyrkit_requestbridge.so: preloaded into the suite's i386 programs in test
// runs where qemu-user runs them. qemu-user refuses every device request
// (ioctl) it does not know with ENOSYS before the kernel sees it, and the
// monitor device's two are such requests. When one of them fails so on the
// stand-in's device, it is handed with the descriptor to the stand-in, which
// makes it through the kernel for the caller; its result, success or
// refusal, is what the caller gets. Nothing is answered here: a request the
// stand-in cannot be asked about keeps the failure qemu-user gave.
//
// qemu-user sets it for the programs it runs (QEMU_SET_ENV=LD_PRELOAD=...),
// so programs the kernel runs itself never load it; it takes itself off
// LD_PRELOAD at once, so that native programs started from an emulated one
// are not asked to preload an i386 library.
#include <dlfcn.h>
#include <errno.h>
#include <poll.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "testsupport/descriptor_passing.h"

// Its presence tells tests that device requests reach the stand-in here.
extern "C" __attribute__((visibility("default"))) const int lyrkit_device_requests_bridged = 1;

namespace {

const unsigned long KERNEL_CACHE_SIZE = 0x40044B21;  // _IOW('K', 0x21, int)
const unsigned long IGNORE_CALLER = 0x4B11;          // _IO('K', 0x11)
const char DEVICE_SUFFIX[] = "/dev/lyrmonitor";
const char SOCKET_SUFFIX[] = "/run/lyrkit_device.sock";
const int ANSWER_LIMIT_MS = 30000;

using IoctlFunction = int (*)(int, unsigned long, ...);

__attribute__((constructor)) void leaveThePreloadList() {
    const char* list = ::getenv("LD_PRELOAD");
    if (list != nullptr && std::strstr(list, "liblyrkit_requestbridge.so") != nullptr) ::unsetenv("LD_PRELOAD");
}

// The stand-in's control socket beside the device the descriptor is open on;
// empty when it is not open on a stand-in's device.
std::string controlSocketOf(int fd) {
    char path[4096];
    const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
    if (length <= 0) return std::string();
    std::string device(path, size_t(length));
    // The stand-in gives each lookup of the name a new node, so the entry an
    // earlier open went through may show as deleted once the name is looked
    // up again.
    const std::string deleted = " (deleted)";
    if (device.size() > deleted.size() && device.compare(device.size() - deleted.size(), deleted.size(), deleted) == 0)
        device.resize(device.size() - deleted.size());
    const size_t suffix = sizeof DEVICE_SUFFIX - 1;
    if (device.size() <= suffix || device.compare(device.size() - suffix, suffix, DEVICE_SUFFIX) != 0)
        return std::string();
    return device.substr(0, device.size() - suffix) + SOCKET_SUFFIX;
}

// The reply up to its closing line, or empty.
std::string readReply(int socket) {
    std::string reply;
    while (reply.size() < 4096) {
        if (reply == ".\n" || (reply.size() >= 3 && reply.compare(reply.size() - 3, 3, "\n.\n") == 0)) return reply;
        pollfd p{socket, POLLIN, 0};
        const int ready = ::poll(&p, 1, ANSWER_LIMIT_MS);
        if (ready < 0 && errno == EINTR) continue;
        char chunk[256];
        const ssize_t got = ready > 0 ? ::read(socket, chunk, sizeof chunk) : 0;
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        reply.append(chunk, size_t(got));
    }
    return std::string();
}

// Asks the stand-in to make the request; false when it could not be asked
// or gave no result.
bool forward(int fd, unsigned long request, const void* argument, int& result, int& error) {
    const std::string socketPath = controlSocketOf(fd);
    sockaddr_un address{};
    if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);

    std::string hex = "-";
    const size_t size = (_IOC_DIR(request) & _IOC_WRITE) ? _IOC_SIZE(request) : 0;
    if (size > 0) {
        if (argument == nullptr) return false;
        hex.clear();
        for (size_t i = 0; i < size; ++i) {
            char digits[3];
            std::snprintf(digits, sizeof digits, "%02x", static_cast<const unsigned char*>(argument)[i]);
            hex += digits;
        }
    }
    char number[16];
    std::snprintf(number, sizeof number, "%lx", request);

    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) return false;
    bool answered = false;
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        testsupport::sendWithDescriptor(socket, std::string("ioctl ") + number + " " + hex + "\n", fd)) {
        answered = std::sscanf(readReply(socket).c_str(), "result %d %d", &result, &error) == 2;
    }
    ::close(socket);
    return answered;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    static const IoctlFunction next = reinterpret_cast<IoctlFunction>(::dlsym(RTLD_NEXT, "ioctl"));
    if (next == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    const int result = next(fd, request, argument);
    if (result != -1 || errno != ENOSYS || (request != KERNEL_CACHE_SIZE && request != IGNORE_CALLER)) return result;
    const int refusal = errno;
    int forwardedResult = -1, forwardedError = 0;
    if (!forward(fd, request, argument, forwardedResult, forwardedError)) {
        errno = refusal;
        return -1;
    }
    if (forwardedResult == -1) errno = forwardedError != 0 ? forwardedError : refusal;
    return forwardedResult;
}
