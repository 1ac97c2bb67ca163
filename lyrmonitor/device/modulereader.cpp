/*
 * Takes messages off one device descriptor and passes their fields to the registered callbacks.
 * Module_Poll() waits briefly and calls Module_ReadMessage(), which reads a header and then the
 * payload it announces; Module_Dispatch() checks that the fields are present and picks the
 * callback by type. The descriptor and the callback table are process-wide and unlocked, and both
 * must be set before polling for a message to get through. Device trouble is reported by raising
 * signals: SIGALRM for a cut message or a failed device, SIGTERM for a failed wait.
 */
#include "device/modulereader.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// -1 means no device. ppoll() ignores a negative descriptor, so Module_Poll() then just waits out
// its time and gives 1.
int g_Fd = -1;
ModuleHandlerTable g_Handlers = {};

const int WAIT_MICROSECONDS = 100;

// Copies because packed fields may be unaligned. It checks no bounds: the caller must know that
// the payload reaches past the field.
template <class T>
T get(const uint8_t* payload, size_t offset) {
    T value;
    std::memcpy(&value, payload + offset, sizeof value);
    return value;
}

// The NUL-terminated text at the offset, or null when the payload holds no
// NUL from there on.
const char* textAt(const ModuleMessage* message, size_t offset) {
    // Also protects the subtraction below, which is unsigned: length 10 with offset 17 would wrap
    // to a huge count. A non-null result therefore proves that the fixed fields before the offset
    // are present too.
    if (offset >= message->length) return nullptr;
    const uint8_t* start = Module_Payload(message) + offset;
    return std::memchr(start, 0, message->length - offset) != nullptr ? reinterpret_cast<const char*>(start)
                                                                      : nullptr;
}

}  // namespace

void Module_SetFd(int fd) { g_Fd = fd; }
int Module_GetFd() { return g_Fd; }

void Module_SetHandlers(const ModuleHandlers& handlers) {
    g_Handlers = ModuleHandlerTable{};
    g_Handlers.fileRequest = handlers.fileRequest;
    g_Handlers.close = handlers.close;
    g_Handlers.signRequest = handlers.signRequest;
    g_Handlers.type4 = handlers.type4;
    ::signal(SIGCHLD, SIG_IGN);
}

ModuleHandlerTable& Module_HandlerTable() { return g_Handlers; }

int Module_Dispatch(int, int, const ModuleMessage* message) {
    using namespace ModuleLayout;
    const uint8_t* payload = Module_Payload(message);
    const size_t length = message->length;
    switch (message->type) {
    case MODULE_FILE_REQUEST: {
        // A path found at offset 17 means bytes 0 to 16 exist, so the fields below need no length
        // check of their own. The path ends at its first NUL; the path size field is not
        // consulted.
        const char* path = textAt(message, FILE_PATH);
        if (!g_Handlers.fileRequest || path == nullptr) return 0;
        const uint8_t op = payload[FILE_OP];
        if (op > OP_RENAME) return 0;
        g_Handlers.fileRequest(get<uint32_t>(payload, FILE_UID), get<uint32_t>(payload, FILE_PID),
                               get<uint16_t>(payload, FILE_QUEUE), path, op, get<uint32_t>(payload, FILE_SPARE));
        return 0;
    }
    case MODULE_SIGN_REQUEST: {
        const char* path = textAt(message, SIGN_PATH);
        if (g_Handlers.signRequest && path != nullptr) g_Handlers.signRequest(get<uint16_t>(payload, ID), path);
        return 0;
    }
    case MODULE_STATUS: {
        if (!g_Handlers.status || length < STATUS_TEXT) return 0;
        const char* text = nullptr;
        // Length 6 is a status without text and passes null on. Anything longer must contain a NUL
        // from offset 6 on, or the whole message is dropped.
        if (length > STATUS_TEXT && (text = textAt(message, STATUS_TEXT)) == nullptr) return 0;
        g_Handlers.status(get<uint16_t>(payload, ID), get<uint32_t>(payload, STATUS_VALUE), text);
        return 0;
    }
    case MODULE_VERDICT:
    case MODULE_TYPE5: {
        ModuleIdValueHandler handler = message->type == MODULE_VERDICT ? g_Handlers.verdict : g_Handlers.type5;
        // More than 2 bytes means that the value at offset 2, and so the id before it, is there.
        if (handler && length > ID_VALUE) handler(get<uint16_t>(payload, ID), payload[ID_VALUE]);
        return 0;
    }
    case MODULE_TYPE4: {
        const char* text = textAt(message, T4_TEXT);
        if (g_Handlers.type4 && text != nullptr)
            g_Handlers.type4(get<uint32_t>(payload, T4_FIRST), get<uint32_t>(payload, T4_SECOND),
                             get<uint16_t>(payload, T4_SHORT), payload[T4_BYTE], text);
        return 0;
    }
    case MODULE_CLOSE:
        if (!g_Handlers.close) return 0;
        g_Handlers.close();
        return 1;
    default:
        return 0;
    }
}

void Module_ReadMessage() {
    ModuleMessage header;
    const ssize_t got = ::read(g_Fd, &header, sizeof header);
    // End of data and a failed read both count as nothing to do and raise no signal.
    if (got <= 0) return;
    if (size_t(got) < sizeof header) {
        ::raise(SIGALRM);
        return;
    }
    // The header alone is the whole message here. Passing it on works because Module_Dispatch()
    // checks the length before it touches a payload field.
    if (header.length == 0) {
        Module_Dispatch(g_Fd, g_Fd, &header);
        return;
    }
    std::unique_ptr<ModuleMessage, void (*)(void*)> message(
        static_cast<ModuleMessage*>(std::malloc(MODULE_HEADER_SIZE + header.length)), std::free);
    if (!message) return;
    *message = header;
    // The rest must arrive in this one read; a shorter result is not continued but treated as a
    // cut message.
    const ssize_t payload = ::read(g_Fd, Module_Payload(message.get()), header.length);
    if (payload != ssize_t(header.length)) {
        ::raise(SIGALRM);
        return;
    }
    Module_Dispatch(g_Fd, g_Fd, message.get());
}

int Module_Poll() {
    // poll() rather than a descriptor set: the device may be numbered above 1023.
    pollfd device{g_Fd, POLLIN, 0};
    // The field is in nanoseconds: 100 microseconds become 100000.
    const timespec wait{0, WAIT_MICROSECONDS * 1000L};
    const int ready = ::ppoll(&device, 1, &wait, nullptr);
    // A descriptor that is not open fails the wait, as a descriptor set would.
    if (ready < 0 || (ready > 0 && (device.revents & POLLNVAL))) {
        // A signal cut the wait short, which is no failure; the caller can simply poll again.
        if (ready < 0 && errno == EINTR) return 1;
        ::raise(SIGTERM);
        return 0;
    }
    // A device in error or hung up with nothing to read has failed: the
    // pass restarts as for a bad message, instead of the loop spinning.
    if (ready > 0 && (device.revents & (POLLERR | POLLHUP)) != 0 && (device.revents & POLLIN) == 0) {
        ::raise(SIGALRM);
        return 1;
    }
    // A device that has hung up but still has data gets here, so its queued messages are read
    // before the hang-up counts as a failure.
    if (ready > 0) Module_ReadMessage();
    return 1;
}

void Module_InjectFileRequest(uint32_t uid, uint32_t pid, uint16_t queueId, const char* path, uint8_t op,
                              uint32_t spare) {
    // Skips the checks of Module_Dispatch(): the op and the path reach the handler as given.
    if (g_Handlers.fileRequest) g_Handlers.fileRequest(uid, pid, queueId, path, op, spare);
}
