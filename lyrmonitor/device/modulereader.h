// Reading the kernel module's device: one message at a time, dispatched by
// type to the callbacks the daemon registered. One device per process.
#ifndef LYRMONITOR_DEVICE_MODULEREADER_H
#define LYRMONITOR_DEVICE_MODULEREADER_H

#include <cstdint>

#include "device/modulemessage.h"

typedef void (*ModuleFileRequestHandler)(uint32_t uid, uint32_t pid, uint16_t queueId, const char* path, uint8_t op,
                                         uint32_t spare);
typedef void (*ModuleCloseHandler)();
typedef void (*ModuleSignRequestHandler)(uint16_t id, const char* path);
typedef void (*ModuleType4Handler)(uint32_t first, uint32_t second, uint16_t third, uint8_t fourth,
                                   const char* text);
typedef void (*ModuleIdValueHandler)(uint16_t id, uint8_t value);
typedef void (*ModuleStatusHandler)(uint16_t id, uint32_t value, const char* text);

// What the daemon registers.
struct ModuleHandlers {
    ModuleFileRequestHandler fileRequest;
    ModuleCloseHandler close;
    ModuleSignRequestHandler signRequest;
    ModuleType4Handler type4;
};

// One slot per type that is dispatched.
struct ModuleHandlerTable {
    ModuleFileRequestHandler fileRequest;  // type 2
    ModuleStatusHandler status;            // type 3
    ModuleCloseHandler close;              // type 6
    ModuleSignRequestHandler signRequest;  // type 0
    ModuleIdValueHandler verdict;          // type 1
    ModuleType4Handler type4;              // type 4
    ModuleIdValueHandler type5;            // type 5
};

void Module_SetFd(int fd);
int Module_GetFd();
// Fills the slots of types 2, 6, 0 and 4 and empties those of 1, 3 and 5, so
// that those are always dropped; then lets the system reap child processes.
void Module_SetHandlers(const ModuleHandlers& handlers);
// The table itself, for tests that need the slots registration empties.
ModuleHandlerTable& Module_HandlerTable();

// Waits up to 100 microseconds for the device and handles one message when
// it is readable. 1, or 0 after a failed wait (which also raises SIGTERM).
int Module_Poll();
// Reads one message and dispatches it; a cut header or payload raises SIGALRM.
void Module_ReadMessage();
// Calls the handler of the message's type; 1 only for a close message that
// has a handler. The descriptors are not used.
int Module_Dispatch(int fdIn, int fdOut, const ModuleMessage* message);
void Module_InjectFileRequest(uint32_t uid, uint32_t pid, uint16_t queueId, const char* path, uint8_t op,
                              uint32_t spare);

#endif
