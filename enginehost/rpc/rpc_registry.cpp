// The process-wide interface registry: one server and one client
// registration per interface, newest first.
#include "rpc.h"

namespace {

// An interface can have two records here, one for each role, told apart by role and interfaceId
// together. A server record has a null completion and a client record a null dispatch.
struct Registration {
    Registration* next;
    int role;  // 1 server, 0 client
    uint32_t interfaceId;
    RpcDispatchFn dispatch;
    RpcCompletionFn completion;
};

Registration* g_registry = nullptr;

Registration* find(int role, uint32_t id) {
    for (Registration* r = g_registry; r != nullptr; r = r->next)
        if (r->role == role && r->interfaceId == id) return r;
    return nullptr;
}

int add(int role, uint32_t id, RpcDispatchFn dispatch, RpcCompletionFn completion) {
    Registration* r = static_cast<Registration*>(RPC_Alloc(sizeof(Registration)));
    if (r == nullptr) return RPC_SYSTEM;
    *r = Registration{g_registry, role, id, dispatch, completion};
    g_registry = r;
    return RPC_OK;
}

}  // namespace

int RPC_RegisterServer(const char* name, RpcDispatchFn dispatch) {
    uint32_t id = RPC_NameId(name);
    RPC_BlockSignals(0);
    int rc = find(1, id) ? RPC_ALREADY : add(1, id, dispatch, nullptr);
    RPC_BlockSignals(1);
    return rc;
}

// A client may register more than once. A first call with a null completion leaves the slot open
// and a later one fills it, while repeating the same function or passing null changes nothing. A
// different function gives RPC_ALREADY and keeps the first.
int RPC_RegisterClient(const char* name, RpcCompletionFn completion) {
    uint32_t id = RPC_NameId(name);
    RPC_BlockSignals(0);
    int rc = RPC_OK;
    if (Registration* r = find(0, id)) {
        if (completion != nullptr && r->completion == nullptr)
            r->completion = completion;
        else if (completion != nullptr && completion != r->completion)
            rc = RPC_ALREADY;
    } else {
        rc = add(0, id, nullptr, completion);
    }
    RPC_BlockSignals(1);
    return rc;
}

int RPC_Unregister(const char* name) {
    uint32_t id = RPC_NameId(name);
    RPC_BlockSignals(0);
    // link points at the pointer that leads to the current record, so the head needs no case of
    // its own. It moves on just when a record is kept, and the walk goes to the end because a
    // server and a client record can share the id. A name without records also gives RPC_OK.
    for (Registration** link = &g_registry; *link != nullptr;) {
        Registration* r = *link;
        if (r->interfaceId == id) {
            *link = r->next;
            RPC_Free(r);
        } else {
            link = &r->next;
        }
    }
    RPC_BlockSignals(1);
    return RPC_OK;
}

RpcDispatchFn RPC_FindDispatch(uint32_t interfaceId) {
    Registration* r = find(1, interfaceId);
    return r ? r->dispatch : nullptr;
}

RpcCompletionFn RPC_FindCompletion(uint32_t interfaceId) {
    Registration* r = find(0, interfaceId);
    return r ? r->completion : nullptr;
}
