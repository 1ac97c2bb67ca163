// The monitor's remote-procedure-call library: messages, transports,
// instances and server processes. A plain C-style interface: records,
// function tables and small integer return codes (rpc_types.h).
#ifndef LYR_RPC_H
#define LYR_RPC_H

#include "rpc_types.h"

// ---- ids, memory and process-wide flags -------------------------------------

uint32_t RPC_NameId(const char* name);

void* RPC_Alloc(size_t size);
void* RPC_Realloc(void* pointer, size_t size);
void RPC_Free(void* pointer);
void RPC_EnterCritical();
void RPC_LeaveCritical();
int RPC_InCritical();

void RPC_RequestStop();  // async-signal-safe
int RPC_StopRequested();
void RPC_ClearFlags();  // stop and critical-section flags back to 0

// Seconds since the epoch, from a clock a test can replace (null: time()).
time_t RPC_Now();
void RPC_SetClockForTests(time_t (*clock)());

// Largest payload RPC_ReadMessage accepts (16 MiB unless changed).
const uint32_t RPC_DEFAULT_MAX_PAYLOAD = 16u * 1024 * 1024;
void RPC_SetMaxPayload(uint32_t bytes);
uint32_t RPC_MaxPayload();

// Signal numbers: SIGRTMIN+3 stops a server group, SIGRTMIN+4 cancels a call.
int RPC_StopSignal();
int RPC_CancelSignal();
void RPC_BlockSignals(int how);  // 0 blocks both, anything else unblocks both

// ---- transports ---------------------------------------------------------------

int RPC_RegisterTransport(int type, const RpcTransportOps* operations);
int RPC_InitTransports();
const RpcTransportOps* RPC_TransportOf(const RpcConnection* connection);
const RpcTransportOps* RPC_TransportByType(int type);
const RpcWriterOps* RPC_MarshalOps(const RpcConnection* connection);
const RpcReaderOps* RPC_UnmarshalOps(const RpcConnection* connection);
// The selector list, first selector first (null when none).
const RpcSelectorOps* RPC_SelectorForType(int type, RpcDescSet** readSet, RpcDescSet** writeSet);

// The three built-in transports and the default selector (for tests and
// for transports that borrow slots).
const RpcTransportOps* RPC_BaseTransport();
const RpcTransportOps* RPC_PipeTransport();
const RpcTransportOps* RPC_UnixTransport();

// ---- exact I/O and messages ---------------------------------------------------

int RPC_ReadFull(RpcConnection* connection, void* buffer, size_t n);
int RPC_WriteFull(RpcConnection* connection, const void* buffer, size_t n);
void RPC_SwapHeaderIn(RpcMessageHeader* header, int type);
void RPC_SwapHeaderOut(RpcMessageHeader* header, int type);
int RPC_SendMessage(RpcConnection* connection, uint32_t interfaceId, uint32_t methodId, RpcBuffer* buffer);
int RPC_ReadMessage(RpcConnection* connection, uint32_t* interfaceId, uint32_t* methodId, RpcReadBuffer* reader);
int RPC_ReadMessageAck(RpcConnection* connection, uint32_t* interfaceId, uint32_t* methodId,
                       RpcReadBuffer* reader);
// The acknowledgement of a request: an empty message naming this process.
int RPC_SendAck(RpcConnection* connection, uint32_t interfaceId, uint32_t methodId);
int RPC_Call(RpcConnection* connection, uint32_t interfaceId, uint32_t methodId, RpcBuffer* buffer,
             pid_t* pid);
// RPC_Call and then RPC_ReadMessage of the call's reply (same bytes, checks
// and codes) on a connection that carries nothing else meanwhile: what has
// arrived is taken in as few reads as it allows, the acknowledgement and the
// reply together when both are there. *acknowledged: the acknowledgement
// came (the request was taken by the server); *trailing: bytes followed the
// reply, so the connection is unfit for another call. The reply's payload
// belongs to the caller.
int RPC_CallForReply(RpcConnection* connection, uint32_t interfaceId, uint32_t methodId, RpcBuffer* buffer,
                     pid_t* pid, RpcReadBuffer* reply, int* acknowledged, int* trailing);

// Marshalling buffers (null when memory fails); freeing releases data and record.
RpcBuffer* RPC_NewBuffer();
void RPC_FreeBuffer(RpcBuffer* buffer);
RpcReadBuffer* RPC_NewReader();
void RPC_FreeReader(RpcReadBuffer* reader);  // also the payload

// ---- registry, instances and servers ------------------------------------------

int RPC_RegisterServer(const char* name, RpcDispatchFn dispatch);
int RPC_RegisterClient(const char* name, RpcCompletionFn completion);
int RPC_Unregister(const char* name);
RpcDispatchFn RPC_FindDispatch(uint32_t interfaceId);
RpcCompletionFn RPC_FindCompletion(uint32_t interfaceId);

int RPC_NewInstance(RpcInstance** out);
int RPC_BindInstance(RpcInstance* instance, int type, int maxConnections, const void* address);
int RPC_DestroyInstance(RpcInstance* instance, int removeFromList);
int RPC_RemoveConnection(RpcConnection* connection, RpcInstance* instance);
int RPC_DetachConnection(RpcConnection* connection, RpcInstance* instance);
int RPC_InstanceUsesFd(const RpcInstance* instance, int fd);

typedef void (*RpcServerHook)();
int RPC_RunServer(RpcInstance* instance, const char* name, int mode, RpcServerHook hook);
void RPC_ServeInProcess(RpcInstance* instance);
void RPC_StopServer(RpcInstance* instance);
[[noreturn]] void RPC_Fatal();
pid_t RPC_Fork();
// 1 while a process of the group other than except runs (not yet ended).
int RPC_GroupRuns(pid_t group, pid_t except);
void RPC_CloseOthers(RpcInstance* instance);

// The handler a server hook installs for the stop signal.
void RPC_OnStopSignal(int signal);

// Seconds RPC_StopServer waits after the last reap before it kills the
// group (120 unless a test shortens it).
const unsigned RPC_DEFAULT_STOP_LIMIT = 120;
void RPC_SetStopLimit(unsigned seconds);

// Seconds an in-loop server waits for the rest of a request before it closes
// the connection (5 unless changed).
const unsigned RPC_DEFAULT_REQUEST_LIMIT = 5;
void RPC_SetRequestLimit(unsigned seconds);

// A worker process of a mode 1 server: at most this many at once (64); one
// whose client sends nothing for the idle limit (300 s) ends, and so does one
// whose request or reply does not pass whole within the request limit.
const unsigned RPC_DEFAULT_WORKER_LIMIT = 64;
const unsigned RPC_DEFAULT_IDLE_LIMIT = 300;
void RPC_SetWorkerLimit(unsigned workers);
void RPC_SetIdleLimit(unsigned seconds);
// Each RPC_ReadFull and RPC_WriteFull of this process must end within the
// limit (0: no limit, the default outside workers).
void RPC_SetTransferLimit(unsigned seconds);

// ---- serving internals (also used by the client half) ---------------------------

int RPC_WatchListInit(RpcWatchList** out);
void RPC_WatchListFree(RpcWatchList* list);
int RPC_Watch(RpcWatchList* list, RpcConnection* connection, int direction, RpcWatchCallback callback,
              void* argument);
void RPC_DispatchOnce(RpcWatchList* list, struct timeval* timeout);
int RPC_ServeConnection(RpcConnection* connection, uint32_t interfaceId, int wait, int loop);

// Pending calls of the client half: dropped with their connection.
void RPC_DropPending(RpcConnection* connection);
void RPC_ResetCalls();

#endif
