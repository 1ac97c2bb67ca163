// The messages of the on-access kernel module's device: a 4-byte header (type,
// protocol version, payload length) and a packed little-endian payload.
#ifndef LYRMONITOR_DEVICE_MODULEMESSAGE_H
#define LYRMONITOR_DEVICE_MODULEMESSAGE_H

#include <cstddef>
#include <cstdint>

enum ModuleMessageType : uint8_t {
    MODULE_SIGN_REQUEST = 0,  // read: uint16 id, path
    MODULE_VERDICT = 1,       // written: uint16 id, uint8 value
    MODULE_FILE_REQUEST = 2,  // read: uid, pid, spare, op, queue id, path size, path
    MODULE_STATUS = 3,        // written: uint16 id, uint32 value, optional text
    MODULE_TYPE4 = 4,
    MODULE_TYPE5 = 5,
    MODULE_CLOSE = 6,  // written: no payload
};

enum RequestOp : uint8_t { OP_OPEN = 0, OP_CLOSE = 1, OP_EXEC = 2, OP_UNLINK = 3, OP_RENAME = 4 };

const uint8_t MODULE_PROTOCOL_VERSION = 14;
const size_t MODULE_HEADER_SIZE = 4;

// Payload offsets of the fixed fields.
namespace ModuleLayout {
const size_t FILE_UID = 0, FILE_PID = 4, FILE_SPARE = 8, FILE_OP = 12, FILE_QUEUE = 13, FILE_PATH_SIZE = 15,
             FILE_PATH = 17;
const size_t ID = 0, ID_VALUE = 2, STATUS_VALUE = 2, STATUS_TEXT = 6, SIGN_PATH = 2;
const size_t T4_FIRST = 0, T4_SECOND = 4, T4_SHORT = 8, T4_BYTE = 10, T4_TEXT = 11;
}  // namespace ModuleLayout

#pragma pack(push, 1)
struct ModuleMessage {
    uint8_t type;
    uint8_t version;
    uint16_t length;  // payload bytes, the header not counted
};
#pragma pack(pop)
static_assert(sizeof(ModuleMessage) == MODULE_HEADER_SIZE, "the header is 4 packed bytes");

inline uint8_t* Module_Payload(ModuleMessage* message) { return reinterpret_cast<uint8_t*>(message + 1); }
inline const uint8_t* Module_Payload(const ModuleMessage* message) {
    return reinterpret_cast<const uint8_t*>(message + 1);
}
inline size_t Module_Size(const ModuleMessage* message) { return MODULE_HEADER_SIZE + message->length; }

// "OPEN", "CLOSE", "EXEC", "UNLINK", "RENAME", else "UNKNOWN".
const char* opName(int op);

void Module_InitHeader(ModuleMessage* message, uint16_t length, uint8_t type);

// Builders: one block from malloc, header and payload filled; the caller
// frees it with free(). Null when a text does not fit a message.
ModuleMessage* Module_BuildSignRequest(uint16_t id, const char* path);
ModuleMessage* Module_BuildVerdict(uint16_t id, uint8_t value);
ModuleMessage* Module_BuildFileRequest(uint32_t uid, uint32_t pid, uint16_t queueId, const char* path, uint8_t op,
                                       uint32_t spare);
ModuleMessage* Module_BuildStatus(uint16_t id, uint32_t value, const char* text);
ModuleMessage* Module_BuildType4(uint32_t first, uint32_t second, uint16_t third, uint8_t fourth, const char* text);
ModuleMessage* Module_BuildType5(uint16_t id, uint8_t value);

// One write of header and payload; gives what write gave.
int Module_Write(int fd, const ModuleMessage* message);
int Module_WriteSignRequest(int fd, uint16_t id, const char* path);
int Module_WriteVerdict(int fd, uint16_t id, uint8_t value);
int Module_WriteFileRequest(int fd, uint32_t uid, uint32_t pid, uint16_t queueId, const char* path, uint8_t op,
                            uint32_t spare);
int Module_WriteStatus(int fd, uint16_t id, uint32_t value, const char* text);
int Module_WriteType4(int fd, uint32_t first, uint32_t second, uint16_t third, uint8_t fourth, const char* text);
int Module_WriteType5(int fd, uint16_t id, uint8_t value);
int Module_WriteClose(int fd);

// The same on the descriptor set with Module_SetFd. Only the close message
// checks that a descriptor is set.
void Module_SendVerdict(uint16_t id, uint8_t value);
void Module_SendStatus(uint16_t id, uint32_t value);
void Module_SendType5(uint16_t id, uint8_t value);
void Module_SendClose();

#endif
