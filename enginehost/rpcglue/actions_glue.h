// The "actions" interface between the monitor and its actions server:
// Make_Action runs the action configured for a file's verdict, Check_Sign
// tells whether a file carries a valid signature. The monitor calls both
// asynchronously and learns the outcome through two callbacks.
#ifndef LYR_RPCGLUE_ACTIONS_GLUE_H
#define LYR_RPCGLUE_ACTIONS_GLUE_H

#include <poll.h>
#include <sys/select.h>

#include <cstdint>

#include "glue_calls.h"
#include "manager_glue.h"
#include "server_local_glue.h"

// Handlers run in a worker of the server; outputs are preset to 0.
struct ActionsServerTable {
    const RpcGlue::StopHandle* stopHandle;  // out
    void (*makeAction)(const char* path, const ScanResultWire* result, int16_t* replyStatus);
    void (*checkSign)(const char* path, int16_t* good, int16_t* status);
};

int Actions_RegisterServer(const RpcServerRegistration* registration, ActionsServerTable* table,
                           RpcServerHook childInit);
void Actions_UnregisterServer();
void Actions_Dispatch(RpcConnection* connection, uint32_t methodId, RpcReadBuffer* request);

// status 0 after a served request, 12 when no reply arrived. The path and
// the texts belong to the glue and are valid only during the call.
struct ActionsCallbacks {
    void (*actionDone)(const char* path, const ScanResultWire* result, int status);
    void (*signDone)(const char* path, int good, int status);
};

using ActionsClientOps = RpcGlue::AsyncClientOps;

struct ActionsClientHandle {
    const ActionsClientOps* ops;
    int (*makeAction)(const char* path, const ScanResultWire* result, int32_t* callNumber);
    int (*checkSign)(const char* path, int32_t* callNumber);
};

int Actions_CreateClient(const ActionsCallbacks& callbacks, const ActionsClientHandle** handle);
// Codes of the RPC library; 14 also when the call could not be queued. No
// completion follows a failed call.
int Actions_MakeAction(const char* path, const ScanResultWire* result, int32_t* callNumber);
int Actions_CheckSign(const char* path, int32_t* callNumber);
void Actions_OnReply(RpcConnection* connection, uint32_t methodId, RpcReadBuffer* request, RpcReadBuffer* reply);

#endif
