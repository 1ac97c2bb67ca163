/*
 * Turns the fields of each device message into one contiguous block and hands it to the device in
 * a single write. The Build functions size the payload, get a zeroed block with its header from
 * allocate(), and copy the fields to their offsets with put(). The Write functions pass such a
 * block to writeAndFree(), which owns it from then on; the close message has no payload and is
 * made on the stack instead. The Send functions write to the descriptor from Module_GetFd() and
 * discard the result, so Module_SetFd() has to come first.
 */
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "device/modulemessage.h"
#include "device/modulereader.h"

namespace {

// The largest value the header's 16-bit length field can carry.
const size_t MAX_PAYLOAD = 0xFFFF;

// Copies bytes because the fields are packed and may be unaligned, such as the queue id at offset
// 13. The argument's type sets how many bytes are written, so it must have the field's exact
// width; an int passed for a uint16 field would overwrite the two bytes after it. Bytes keep the
// host's order, which matches the layout on a little-endian machine.
template <class T>
void put(uint8_t* payload, size_t offset, T value) {
    std::memcpy(payload + offset, &value, sizeof value);
}

// A block with its header set and the payload zeroed; null when it cannot hold
// the payload.
ModuleMessage* allocate(size_t length, uint8_t type) {
    // Must come before the cast to uint16_t below, which would turn a length of 65536 into 0.
    if (length > MAX_PAYLOAD) return nullptr;
    auto* message = static_cast<ModuleMessage*>(std::calloc(1, MODULE_HEADER_SIZE + length));
    if (message != nullptr) Module_InitHeader(message, uint16_t(length), type);
    return message;
}

// The two messages of an id and a value byte.
ModuleMessage* buildIdValue(uint8_t type, uint16_t id, uint8_t value) {
    // Two bytes of id and one of value.
    ModuleMessage* message = allocate(3, type);
    if (message == nullptr) return nullptr;
    put(Module_Payload(message), ModuleLayout::ID, id);
    put(Module_Payload(message), ModuleLayout::ID_VALUE, value);
    return message;
}

// Writes the block and frees it.
int writeAndFree(int fd, ModuleMessage* message) {
    // A builder gives null for a text that is too long or a failed allocation; the caller sees -1
    // for both, as for a failed write.
    if (message == nullptr) return -1;
    const int written = Module_Write(fd, message);
    std::free(message);
    return written;
}

}  // namespace

const char* opName(int op) {
    // Indexed by the RequestOp values, so the order must follow that enum, and a new op needs a
    // name here and a new upper bound below.
    static const char* const NAMES[] = {"OPEN", "CLOSE", "EXEC", "UNLINK", "RENAME"};
    return op >= 0 && op <= OP_RENAME ? NAMES[op] : "UNKNOWN";
}

void Module_InitHeader(ModuleMessage* message, uint16_t length, uint8_t type) {
    message->type = type;
    message->version = MODULE_PROTOCOL_VERSION;
    message->length = length;
}

ModuleMessage* Module_BuildSignRequest(uint16_t id, const char* path) {
    using namespace ModuleLayout;
    // The terminating NUL is counted and sent: the reader drops a path that has none. The path
    // itself may not be null.
    const size_t pathSize = std::strlen(path) + 1;
    ModuleMessage* message = allocate(SIGN_PATH + pathSize, MODULE_SIGN_REQUEST);
    if (message == nullptr) return nullptr;
    put(Module_Payload(message), ID, id);
    std::memcpy(Module_Payload(message) + SIGN_PATH, path, pathSize);
    return message;
}

ModuleMessage* Module_BuildVerdict(uint16_t id, uint8_t value) { return buildIdValue(MODULE_VERDICT, id, value); }

ModuleMessage* Module_BuildFileRequest(uint32_t uid, uint32_t pid, uint16_t queueId, const char* path, uint8_t op,
                                       uint32_t spare) {
    using namespace ModuleLayout;
    const size_t pathSize = std::strlen(path) + 1;
    // The path size is also stored in a 16-bit field. allocate() then checks the sum with the 17
    // fixed bytes, so the longest path that fits is 65518 bytes with its NUL.
    if (pathSize > MAX_PAYLOAD) return nullptr;
    ModuleMessage* message = allocate(FILE_PATH + pathSize, MODULE_FILE_REQUEST);
    if (message == nullptr) return nullptr;
    uint8_t* payload = Module_Payload(message);
    put(payload, FILE_UID, uid);
    put(payload, FILE_PID, pid);
    put(payload, FILE_SPARE, spare);
    put(payload, FILE_OP, op);
    put(payload, FILE_QUEUE, queueId);
    put(payload, FILE_PATH_SIZE, uint16_t(pathSize));
    std::memcpy(payload + FILE_PATH, path, pathSize);
    return message;
}

ModuleMessage* Module_BuildStatus(uint16_t id, uint32_t value, const char* text) {
    using namespace ModuleLayout;
    // A null text adds nothing and gives a payload of 6 bytes, while an empty one adds its NUL and
    // gives 7. The reader tells the two apart by that length.
    const size_t textSize = text != nullptr ? std::strlen(text) + 1 : 0;
    ModuleMessage* message = allocate(STATUS_TEXT + textSize, MODULE_STATUS);
    if (message == nullptr) return nullptr;
    put(Module_Payload(message), ID, id);
    put(Module_Payload(message), STATUS_VALUE, value);
    // memcpy may not be given a null pointer, even for zero bytes.
    if (textSize != 0) std::memcpy(Module_Payload(message) + STATUS_TEXT, text, textSize);
    return message;
}

ModuleMessage* Module_BuildType4(uint32_t first, uint32_t second, uint16_t third, uint8_t fourth, const char* text) {
    using namespace ModuleLayout;
    // Unlike in a status, the text is mandatory here; an empty one still sends its NUL.
    const size_t textSize = std::strlen(text) + 1;
    ModuleMessage* message = allocate(T4_TEXT + textSize, MODULE_TYPE4);
    if (message == nullptr) return nullptr;
    uint8_t* payload = Module_Payload(message);
    put(payload, T4_FIRST, first);
    put(payload, T4_SECOND, second);
    put(payload, T4_SHORT, third);
    put(payload, T4_BYTE, fourth);
    std::memcpy(payload + T4_TEXT, text, textSize);
    return message;
}

ModuleMessage* Module_BuildType5(uint16_t id, uint8_t value) { return buildIdValue(MODULE_TYPE5, id, value); }

int Module_Write(int fd, const ModuleMessage* message) {
    // The size comes from the message's own length field, so the block must really hold that many
    // payload bytes. A short write is returned as it is, not continued.
    return int(::write(fd, message, Module_Size(message)));
}

int Module_WriteSignRequest(int fd, uint16_t id, const char* path) {
    return writeAndFree(fd, Module_BuildSignRequest(id, path));
}

int Module_WriteVerdict(int fd, uint16_t id, uint8_t value) { return writeAndFree(fd, Module_BuildVerdict(id, value)); }

int Module_WriteFileRequest(int fd, uint32_t uid, uint32_t pid, uint16_t queueId, const char* path, uint8_t op,
                            uint32_t spare) {
    return writeAndFree(fd, Module_BuildFileRequest(uid, pid, queueId, path, op, spare));
}

int Module_WriteStatus(int fd, uint16_t id, uint32_t value, const char* text) {
    return writeAndFree(fd, Module_BuildStatus(id, value, text));
}

int Module_WriteType4(int fd, uint32_t first, uint32_t second, uint16_t third, uint8_t fourth, const char* text) {
    return writeAndFree(fd, Module_BuildType4(first, second, third, fourth, text));
}

int Module_WriteType5(int fd, uint16_t id, uint8_t value) { return writeAndFree(fd, Module_BuildType5(id, value)); }

int Module_WriteClose(int fd) {
    ModuleMessage message;
    Module_InitHeader(&message, 0, MODULE_CLOSE);
    return Module_Write(fd, &message);
}

void Module_SendVerdict(uint16_t id, uint8_t value) { Module_WriteVerdict(Module_GetFd(), id, value); }

void Module_SendStatus(uint16_t id, uint32_t value) { Module_WriteStatus(Module_GetFd(), id, value, nullptr); }

void Module_SendType5(uint16_t id, uint8_t value) { Module_WriteType5(Module_GetFd(), id, value); }

void Module_SendClose() {
    if (Module_GetFd() != -1) Module_WriteClose(Module_GetFd());
}
