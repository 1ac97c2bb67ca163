// Shared between the library's own files; not for callers.
#ifndef LYR_RPC_INTERNAL_H
#define LYR_RPC_INTERNAL_H

#include <sys/time.h>

#include <cstddef>

#include "rpc_types.h"

extern const RpcWriterOps g_rpcWriters[2];
extern const RpcReaderOps g_rpcReaders[2];

bool RPC_FdInRange(int fd);
int RPC_ForEachSelector(int (*fn)(const RpcSelectorOps* ops, RpcDescSet* readSet, RpcDescSet* writeSet,
                                  void* context),
                        void* context);

// The process-wide instance list, newest first.
RpcInstance* RPC_FirstInstance();

// A connection record in state 0 with both descriptors -1 and a zeroed
// private block of the given size (null when memory fails);
// RPC_FreeConnection frees both.
RpcConnection* RPC_AllocConnection(int type, size_t privateSize);
void RPC_FreeConnection(RpcConnection* connection);

// Closes a descriptor the library made that lies beyond its sets; 14.
int RPC_RefuseFd(int fd);

// The next request of a connection an in-loop server accepted, read with
// one read per call: RPC_OK with *whole set once it is complete (the
// acknowledgement sent, request filled), RPC_OK with *whole 0 while parts are
// missing, an error (and the parts forgotten) for a closed connection or a
// refused header.
int RPC_ReadRequestPiece(RpcConnection* connection, uint32_t interfaceId, uint32_t* methodId, RpcReadBuffer* request,
                         int* whole);
void RPC_ForgetRequest(const RpcConnection* connection);
unsigned RPC_RequestLimit();
// 1 when the connection's request began longer ago than the limit.
int RPC_RequestStalled(const RpcConnection* connection);
// 1 while some connection holds part of a request.
int RPC_RequestsPending();
// Takes the connection's entries off the list (freed).
void RPC_Unwatch(RpcWatchList* list, const RpcConnection* connection);

// One read of what has arrived on the connection, up to size bytes; it waits
// (within *left when given, counted down) only while nothing has. The count,
// or -1 for a failure, the end of the stream, a stop or the end of the time.
int RPC_ReadSome(RpcConnection* connection, void* buffer, size_t size, struct timeval* left);
// The limit RPC_SetTransferLimit set (0: none).
unsigned RPC_TransferLimit();

// Bytes of a served connection read past the request being served (a
// client that sent its next request early); the next request starts there.
struct RpcReadAhead {
    char bytes[sizeof(RpcMessageHeader) + 4096];
    size_t have;
};

// RPC_ReadMessageAck for a connection served request after request: the
// request is taken with as few reads as what has arrived allows, and the
// acknowledgement names self (the caller's pid). Same checks and codes.
int RPC_ReadRequestAhead(RpcConnection* connection, uint32_t interfaceId, uint32_t* methodId, RpcReadBuffer* request,
                         RpcReadAhead* ahead, pid_t self);

// Empties the transport list (RPC_InitTransports starts from here).
void RPC_ClearTransports();

#endif
