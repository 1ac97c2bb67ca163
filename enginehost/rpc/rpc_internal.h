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

// Empties the transport list (RPC_InitTransports starts from here).
void RPC_ClearTransports();

#endif
