// Asynchronous calls waiting for their reply, process-wide and shared by
// every client pool, and the call counter that numbers them.
#include <csignal>
#include <ctime>

#include "rpc.h"
#include "rpc_pending.h"

namespace {

// Owns request but only refers to connection, so the entry has to go before the connection is
// freed; dropRecord sees to that. requestLength keeps the payload size because request->used is
// zeroed on queueing.
struct PendingCall {
    PendingCall* next;
    RpcBuffer* request;
    uint32_t requestLength;
    uint32_t methodId;
    uint32_t interfaceId;
    RpcConnection* connection;
    time_t queued;
    int32_t number;
    pid_t workerPid;
};

// Numbers a pointer without owning it. Tickets and calls draw on the same counter, so their
// numbers interleave.
struct Ticket {
    Ticket* next;
    void* pointer;
    int32_t number;
    time_t made;
};

// RPC_QueueCall, RPC_TakePending and RPC_DropPending change this list between RPC_BlockSignals(0)
// and RPC_BlockSignals(1), so an early return added there must still make the second call.
PendingCall* g_pending = nullptr;
Ticket* g_tickets = nullptr;
int32_t g_counter = 0;
int (*g_kill)(pid_t, int) = ::kill;

// Removes the newest match, as new calls go in front, and leaves freeing it to the caller. Walking
// the links rather than the nodes makes removing the head no special case.
PendingCall* unlinkPending(RpcConnection* connection) {
    for (PendingCall** link = &g_pending; *link != nullptr; link = &(*link)->next)
        if ((*link)->connection == connection) {
            PendingCall* call = *link;
            *link = call->next;
            return call;
        }
    return nullptr;
}

}  // namespace

// Frees the queued requests, but neither the connections nor what the tickets point to. The next
// number handed out is 1 again.
void RPC_ResetCalls() {
    while (PendingCall* call = g_pending) {
        g_pending = call->next;
        RPC_FreeBuffer(call->request);
        RPC_Free(call);
    }
    while (Ticket* ticket = g_tickets) {
        g_tickets = ticket->next;
        RPC_Free(ticket);
    }
    g_counter = 0;
}

// On -1 the request is left unchanged and still belongs to the caller; the number drawn for it is
// skipped.
int32_t RPC_QueueCall(RpcBuffer* request, uint32_t methodId, uint32_t interfaceId, RpcConnection* connection,
                      const pid_t* workerPid) {
    RPC_BlockSignals(0);
    int32_t number = ++g_counter;
    PendingCall* call = static_cast<PendingCall*>(RPC_Alloc(sizeof(PendingCall)));
    if (call == nullptr) {
        RPC_BlockSignals(1);
        return -1;
    }
    *call = PendingCall{g_pending, request, request->used, methodId, interfaceId, connection, RPC_Now(), number, *workerPid};
    g_pending = call;
    request->used = 0;  // read back from the start by the completion
    RPC_BlockSignals(1);
    return number;
}

// Ownership of *request passes to the caller. Its used count is 0 by now, so *requestLength is the
// only record of how much it holds.
int RPC_TakePending(RpcConnection* connection, uint32_t* methodId, uint32_t* interfaceId, RpcBuffer** request,
                    uint32_t* requestLength) {
    RPC_BlockSignals(0);
    PendingCall* call = unlinkPending(connection);
    RPC_BlockSignals(1);
    if (call == nullptr) return RPC_NO_ENTRY;
    *methodId = call->methodId;
    *interfaceId = call->interfaceId;
    *request = call->request;
    *requestLength = call->requestLength;
    RPC_Free(call);
    return RPC_OK;
}

void RPC_DropPending(RpcConnection* connection) {
    RPC_BlockSignals(0);
    // Each turn unlinks one entry, so a connection with several queued calls loses them all.
    while (PendingCall* call = unlinkPending(connection)) {
        RPC_FreeBuffer(call->request);
        RPC_Free(call);
    }
    RPC_BlockSignals(1);
}

int RPC_PendingCount() {
    int count = 0;
    for (PendingCall* call = g_pending; call != nullptr; call = call->next) ++count;
    return count;
}

// The call stays queued after the signal; its entry goes only when the reply is taken or the
// connection dropped.
void RPC_CancelWorker(int32_t number) {
    for (PendingCall* call = g_pending; call != nullptr; call = call->next)
        if (call->number == number) {
            // The pid came from the peer: 0, -1 or init would reach a whole
            // group or every process.
            if (call->workerPid > 1) g_kill(call->workerPid, RPC_CancelSignal());
            return;
        }
}

void RPC_SetKillForTests(int (*killFn)(pid_t, int)) { g_kill = killFn ? killFn : ::kill; }

int32_t RPC_NewTicket(void* pointer) {
    RPC_BlockSignals(0);
    int32_t number = ++g_counter;
    Ticket* ticket = static_cast<Ticket*>(RPC_Alloc(sizeof(Ticket)));
    if (ticket != nullptr) {
        *ticket = Ticket{g_tickets, pointer, number, RPC_Now()};
        g_tickets = ticket;
    }
    RPC_BlockSignals(1);
    return ticket ? number : -1;
}

// A ticket works once: its entry is freed here, and a second take of the number answers
// RPC_NO_ENTRY with *pointer untouched.
int RPC_TakeTicket(int32_t number, void** pointer) {
    for (Ticket** link = &g_tickets; *link != nullptr; link = &(*link)->next)
        if ((*link)->number == number) {
            Ticket* ticket = *link;
            *link = ticket->next;
            *pointer = ticket->pointer;
            RPC_Free(ticket);
            return RPC_OK;
        }
    return RPC_NO_ENTRY;
}
