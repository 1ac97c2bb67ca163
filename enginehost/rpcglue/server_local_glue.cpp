/*
 * Carries the CheckFile call both ways: it serves the call in a server process and issues it from
 * a synchronous or an asynchronous client. On the server a request runs from the dispatcher
 * through the request reader to the function in the registered table, then back out through a
 * reply writer. Both clients write the request with one helper and decode the reply with another.
 * The server instance, the function table, the two client pools and the completion callback are
 * file-wide state, so a process has one of each. A client is created first and then attached to an
 * instance before it makes calls.
 */
#include "server_local_glue.h"

#include <cstdlib>

namespace {

const char INTERFACE[] = "server_local";

RpcInstance* g_serverInstance = nullptr;
LocalServerTable g_impl{};
RpcClientPool g_syncPool{nullptr};
RpcClientPool g_asyncPool{nullptr};
LocalCheckFileDone g_done = nullptr;
const RpcGlue::StopHandle g_stopHandle{LocalServer_StopServer};
const LocalServerClientOps g_syncOps{LocalServer_Attach, LocalServer_ReleaseClient};

// The order must mirror readRequest, which takes the items back by position.
void writeRequest(const RpcWriterOps* out, RpcBuffer* b, const char* path, int32_t reserved, int32_t flags,
                  int32_t alarmSeconds) {
    out->writeString(b, path);
    out->writeInt32s(b, &reserved, 1);
    out->writeInt32s(b, &flags, 1);
    out->writeInt32s(b, &alarmSeconds, 1);
}

// Mirrors the reply written in serveCheckFile: the record first, then the 16-bit status.
void readResult(const RpcReaderOps* in, RpcReadBuffer* r, ScanResultWire* result, int16_t* rpcStatus) {
    ScanResultWire_Read(in, r, result);
    in->readInt16s(r, rpcStatus, 1);
}

// The request items: path, reserved, flags, alarmSeconds; the path is a heap text.
struct CheckFileRequest {
    char* path = nullptr;
    int32_t reserved = 0;
    int32_t flags = 0;
    int32_t alarmSeconds = 0;
};

// The caller owns the returned path and has to release it with RPC_Free; the struct has no
// destructor, so copies share the pointer.
CheckFileRequest readRequest(const RpcReaderOps* in, RpcReadBuffer* request) {
    CheckFileRequest r;
    r.path = RpcGlue::readText(in, request);
    in->readInt32s(request, &r.reserved, 1);
    in->readInt32s(request, &r.flags, 1);
    in->readInt32s(request, &r.alarmSeconds, 1);
    return r;
}

void serveCheckFile(RpcConnection* connection, RpcReadBuffer* request) {
    CheckFileRequest r = readRequest(RPC_UnmarshalOps(connection), request);
    char* path = r.path;
    int32_t reserved = r.reserved, flags = r.flags, alarmSeconds = r.alarmSeconds;
    ScanResultWire result{};
    int16_t rpcStatus = 0;
    // Without a registered function the reply still goes out, with an empty record and status 0.
    if (g_impl.checkFile) g_impl.checkFile(path, reserved, flags, alarmSeconds, &result, &rpcStatus);
    // The writer captures result by reference, so its texts have to stay alive until sendReply
    // returns; they are freed only after that.
    RpcGlue::sendReply(connection, INTERFACE, RPC_NameId("CheckFile"), [&](const RpcWriterOps* out, RpcBuffer* b) {
        ScanResultWire_Write(out, b, result);
        out->writeInt16s(b, &rpcStatus, 1);
    });
    ScanResultWire_Free(&result);
    RPC_Free(path);
}

}  // namespace

void ScanResultWire_Free(ScanResultWire* result) {
    // The texts go to free, so a checkFile function must allocate them with malloc or strdup. Null
    // texts are harmless, and clearing the record makes a repeated call harmless too.
    for (char* text : {result->warnings, result->viruses, result->suspicious, result->cured}) std::free(text);
    *result = ScanResultWire{};
}

void ScanResultWire_Write(const RpcWriterOps* out, RpcBuffer* b, const ScanResultWire& result) {
    out->writeInt32s(b, &result.archive, 1);
    out->writeInt32s(b, &result.status, 1);
    for (const char* text : {result.warnings, result.viruses, result.suspicious, result.cured})
        out->writeString(b, text);
}

void ScanResultWire_Read(const RpcReaderOps* in, RpcReadBuffer* r, ScanResultWire* result) {
    in->readInt32s(r, &result->archive, 1);
    in->readInt32s(r, &result->status, 1);
    // The pointers are overwritten without being freed, so the record passed in must not own
    // texts.
    result->warnings = RpcGlue::readText(in, r);
    result->viruses = RpcGlue::readText(in, r);
    result->suspicious = RpcGlue::readText(in, r);
    result->cured = RpcGlue::readText(in, r);
}

int LocalServer_RegisterServer(const RpcServerRegistration* registration, LocalServerTable* table,
                               RpcServerHook hook) {
    // The lambda copies the caller's table into g_impl, which is what serveCheckFile consults;
    // later changes to the caller's table do not reach it.
    return RpcGlue::registerServer(registration, &g_serverInstance, INTERFACE, LocalServer_Dispatch, &g_stopHandle,
                                   &table->stopHandle, [&] { g_impl = *table; }, hook);
}

void LocalServer_Dispatch(RpcConnection* connection, uint32_t methodId, RpcReadBuffer* request) {
    // A request for another method falls through without a reply from here.
    if (methodId == RPC_NameId("CheckFile")) serveCheckFile(connection, request);
}

void LocalServer_StopServer() { RpcGlue::stopServer(&g_serverInstance, INTERFACE); }

int LocalServer_CreateClient(const LocalServerClientOps** handle) {
    *handle = nullptr;
    // The synchronous client passes no completion function; the asynchronous one passes
    // LocalServer_OnReply.
    int rc = RpcGlue::createClient(&g_syncPool, INTERFACE, nullptr);
    if (rc == RPC_OK) *handle = &g_syncOps;
    return rc;
}

int LocalServer_Attach(RpcInstance* instance) { return RpcGlue::attachPool(&g_syncPool, INTERFACE, instance); }

void LocalServer_ReleaseClient() { RpcGlue::releasePool(&g_syncPool, INTERFACE); }

int LocalServer_CheckFile(const char* path, int32_t reserved, int32_t flags, int32_t alarmSeconds,
                          ScanResultWire* result, int16_t* rpcStatus) {
    *result = ScanResultWire{};
    *rpcStatus = 0;
    // The outputs are cleared beforehand without freeing, so texts from an earlier call must be
    // released before the same record is used again.
    return RpcGlue::callSync(
        &g_syncPool, INTERFACE, "CheckFile",
        [&](const RpcWriterOps* out, RpcBuffer* b) { writeRequest(out, b, path, reserved, flags, alarmSeconds); },
        [&](const RpcReaderOps* in, RpcReadBuffer* r) { readResult(in, r, result, rpcStatus); });
}

int LocalServer_CreateAsyncClient(const LocalServerCallbacks& callbacks, const LocalServerAsyncOps** handle) {
    *handle = nullptr;
    int rc = RpcGlue::createClient(&g_asyncPool, INTERFACE, LocalServer_OnReply);
    if (rc != RPC_OK) return rc;
    // Set only after success, so a failed creation keeps the earlier callback, while a second
    // successful one replaces it for the whole process.
    g_done = callbacks.checkFileDone;
    *handle = &RpcGlue::AsyncPool<&g_asyncPool, INTERFACE>::ops;
    return RPC_OK;
}

void LocalServer_Cancel(int32_t callNumber) { RPC_CancelWorker(callNumber); }

int LocalServer_CheckFileAsync(const char* path, int32_t reserved, int32_t flags, int32_t alarmSeconds,
                               int32_t* callNumber) {
    return RpcGlue::callAsync(
        &g_asyncPool, INTERFACE, "CheckFile",
        [&](const RpcWriterOps* out, RpcBuffer* b) { writeRequest(out, b, path, reserved, flags, alarmSeconds); },
        callNumber);
}

void LocalServer_OnReply(RpcConnection* connection, uint32_t methodId, RpcReadBuffer* request, RpcReadBuffer* reply) {
    if (methodId != RPC_NameId("CheckFile")) return;
    const RpcReaderOps* in = RPC_UnmarshalOps(connection);
    // The arguments for the callback are decoded from the request itself, so no per-call copy of
    // them is kept here.
    CheckFileRequest r = readRequest(in, request);
    ScanResultWire result{};
    int16_t rpcStatus = 0;
    // A null reply means that none arrived: the callback then gets an empty record and
    // RPC_NO_REPLY.
    if (reply != nullptr)
        readResult(in, reply, &result, &rpcStatus);
    else
        rpcStatus = RPC_NO_REPLY;
    if (g_done) g_done(r.path, r.reserved, r.flags, r.alarmSeconds, &result, rpcStatus);
    ScanResultWire_Free(&result);
    RPC_Free(r.path);
    RPC_PoolRelease(&g_asyncPool, connection);
}
