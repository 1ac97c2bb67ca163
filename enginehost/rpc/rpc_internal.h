// Shared between the library's own files; not for callers.
#ifndef LYR_RPC_INTERNAL_H
#define LYR_RPC_INTERNAL_H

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

// Empties the transport list (RPC_InitTransports starts from here).
void RPC_ClearTransports();

#endif
