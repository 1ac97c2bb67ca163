/*
 * Carries two asynchronous calls from a client to a server process and holds the code of both
 * ends. On the server, Actions_Dispatch picks a serve function by method id; it reads the request,
 * runs the handler kept in g_impl and sends the reply. On the client, a call sends its request and
 * stays queued; Actions_OnReply later reads that request again together with the reply and runs a
 * callback from g_callbacks. Actions_CreateClient comes before the calls, as it registers the
 * completion and sets up g_pool.
 */
#include "actions_glue.h"

namespace {

// An array, not a pointer like the names below: its address is a template argument of AsyncPool,
// and a pointer to a string literal is not allowed there.
const char INTERFACE[] = "actions";
const char* const MAKE_ACTION = "Make_Action";
const char* const CHECK_SIGN = "Check_Sign";

RpcInstance* g_serverInstance = nullptr;
ActionsServerTable g_impl{};
RpcClientPool g_pool{nullptr};
ActionsCallbacks g_callbacks{};
const RpcGlue::StopHandle g_stopHandle{Actions_UnregisterServer};

using ClientPool = RpcGlue::AsyncPool<&g_pool, INTERFACE>;
const ActionsClientHandle g_handle{&ClientPool::ops, Actions_MakeAction, Actions_CheckSign};

// The Make_Action request: path, then the verdict record.
void writeMakeAction(const RpcWriterOps* out, RpcBuffer* b, const char* path, const ScanResultWire& result) {
    out->writeString(b, path);
    ScanResultWire_Write(out, b, result);
}

// Texts are heap texts of the caller (RPC_Free); an empty text reads null.
char* readMakeAction(const RpcReaderOps* in, RpcReadBuffer* r, ScanResultWire* result) {
    // Reads in the order writeMakeAction wrote. Both ends use it: the server for the incoming
    // request, Actions_OnReply for the client's own one.
    char* path = RpcGlue::readText(in, r);
    ScanResultWire_Read(in, r, result);
    return path;
}

void freeTexts(char* path, ScanResultWire* result) {
    for (char* text : {path, result->warnings, result->viruses, result->suspicious, result->cured}) RPC_Free(text);
    *result = ScanResultWire{};
}

void serveMakeAction(RpcConnection* connection, uint32_t methodId, RpcReadBuffer* request) {
    ScanResultWire result{};
    char* path = readMakeAction(RPC_UnmarshalOps(connection), request, &result);
    int16_t replyStatus = 0;
    if (g_impl.makeAction) g_impl.makeAction(path, &result, &replyStatus);
    RpcGlue::sendReply(connection, INTERFACE, methodId,
                       [&](const RpcWriterOps* out, RpcBuffer* b) { out->writeInt16s(b, &replyStatus, 1); });
    // Freed only after the handler and the reply are done, so a handler that needs a text longer
    // has to copy it.
    freeTexts(path, &result);
}

void serveCheckSign(RpcConnection* connection, uint32_t methodId, RpcReadBuffer* request) {
    char* path = RpcGlue::readText(RPC_UnmarshalOps(connection), request);
    int16_t good = 0, status = 0;
    if (g_impl.checkSign) g_impl.checkSign(path, &good, &status);
    RpcGlue::sendReply(connection, INTERFACE, methodId, [&](const RpcWriterOps* out, RpcBuffer* b) {
        // good goes before status, the order in which Actions_OnReply reads them; both are int16,
        // so a swap would go unnoticed.
        out->writeInt16s(b, &good, 1);
        out->writeInt16s(b, &status, 1);
    });
    RPC_Free(path);
}

}  // namespace

int Actions_RegisterServer(const RpcServerRegistration* registration, ActionsServerTable* table,
                           RpcServerHook childInit) {
    // registerServer fills table->stopHandle before it runs the lambda, so the copy in g_impl
    // holds it too, and dispatch does not need the caller's table afterwards.
    return RpcGlue::registerServer(registration, &g_serverInstance, INTERFACE, Actions_Dispatch, &g_stopHandle,
                                   &table->stopHandle, [&] { g_impl = *table; }, childInit);
}

void Actions_UnregisterServer() { RpcGlue::stopServer(&g_serverInstance, INTERFACE); }

void Actions_Dispatch(RpcConnection* connection, uint32_t methodId, RpcReadBuffer* request) {
    if (methodId == RPC_NameId(MAKE_ACTION))
        serveMakeAction(connection, methodId, request);
    else if (methodId == RPC_NameId(CHECK_SIGN))
        serveCheckSign(connection, methodId, request);
}

int Actions_CreateClient(const ActionsCallbacks& callbacks, const ActionsClientHandle** handle) {
    *handle = nullptr;
    int rc = RpcGlue::createClient(&g_pool, INTERFACE, Actions_OnReply);
    if (rc != RPC_OK) return rc;
    g_callbacks = callbacks;
    *handle = &g_handle;
    return RPC_OK;
}

int Actions_MakeAction(const char* path, const ScanResultWire* result, int32_t* callNumber) {
    // The lambda holds references, which is enough because callAsync runs it before returning,
    // once per sending attempt; path and result need not outlive this call.
    return RpcGlue::callAsync(
        &g_pool, INTERFACE, MAKE_ACTION,
        [&](const RpcWriterOps* out, RpcBuffer* b) { writeMakeAction(out, b, path, *result); }, callNumber);
}

int Actions_CheckSign(const char* path, int32_t* callNumber) {
    return RpcGlue::callAsync(
        &g_pool, INTERFACE, CHECK_SIGN, [&](const RpcWriterOps* out, RpcBuffer* b) { out->writeString(b, path); },
        callNumber);
}

void Actions_OnReply(RpcConnection* connection, uint32_t methodId, RpcReadBuffer* request, RpcReadBuffer* reply) {
    const RpcReaderOps* in = RPC_UnmarshalOps(connection);
    if (methodId == RPC_NameId(MAKE_ACTION)) {
        ScanResultWire result{};
        char* path = readMakeAction(in, request, &result);
        int16_t status = RPC_NO_REPLY;
        if (reply != nullptr) in->readInt16s(reply, &status, 1);
        if (g_callbacks.actionDone) g_callbacks.actionDone(path, &result, status);
        freeTexts(path, &result);
    } else if (methodId == RPC_NameId(CHECK_SIGN)) {
        char* path = RpcGlue::readText(in, request);
        int16_t good = 0, status = RPC_NO_REPLY;
        if (reply != nullptr) {
            in->readInt16s(reply, &good, 1);
            in->readInt16s(reply, &status, 1);
        }
        if (g_callbacks.signDone) g_callbacks.signDone(path, good, status);
        RPC_Free(path);
    } else {
        return;
    }
    // callAsync leaves the connection lent when it succeeds, so it goes back here, after the last
    // read through its reader operations.
    RPC_PoolRelease(&g_pool, connection);
}
