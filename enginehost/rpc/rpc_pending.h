// Asynchronous calls of the client half, pending until their reply is reaped.
#ifndef LYR_RPC_PENDING_H
#define LYR_RPC_PENDING_H

#include "rpc_types.h"

// Queues a call acknowledged by workerPid; the buffer now belongs to the
// call. Answers the call number (1 after RPC_InitTransports, rising), or -1.
int32_t RPC_QueueCall(RpcBuffer* request, uint32_t methodId, uint32_t interfaceId, RpcConnection* connection,
                      const pid_t* workerPid);
// Hands out the pending call of connection with its request and the number
// of bytes the request holds; 2 when none is pending.
int RPC_TakePending(RpcConnection* connection, uint32_t* methodId, uint32_t* interfaceId, RpcBuffer** request,
                    uint32_t* requestLength);
int RPC_PendingCount();
// Sends the cancel signal to the worker of that call; unknown numbers do nothing.
void RPC_CancelWorker(int32_t number);
// Tests only: the kill call RPC_CancelWorker uses (null restores kill).
void RPC_SetKillForTests(int (*killFn)(pid_t, int));

int32_t RPC_NewTicket(void* pointer);
int RPC_TakeTicket(int32_t number, void** pointer);

#endif
