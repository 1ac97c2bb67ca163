/*
 * Carries four synchronous calls between a client and a server process, with the code of both
 * ends. Each client call clears its outputs, then gives callSync one function that writes the
 * request and one that reads the reply. On the server, Manager_Dispatch picks the serve function
 * by method id; it runs the handler in g_impl, if there is one, and sends the results. The client
 * calls share g_pool, so Manager_CreateClient and then Manager_Attach come before them. The two
 * ends agree only by field order, so a change on one side needs the same on the other.
 */
#include "manager_glue.h"

#include <cstdlib>
#include <cstring>

namespace {

const char* const INTERFACE = "manager";
// The statuses of a request that does not parse whole.
const int16_t MALFORMED_INIT = 1;
const int32_t MALFORMED_LOAD_BASES = 4;

RpcInstance* g_serverInstance = nullptr;
// Empty until registration; each handler is tested before use, so a server may leave some null.
ManagerServerTable g_impl{};
RpcClientPool g_pool{nullptr};
const RpcGlue::StopHandle g_stopHandle{Manager_StopServer};
const ManagerClientOps g_clientOps{Manager_Attach, Manager_ReleaseClient};

// The order here is the wire format and has to match readBases. 5 March 2024 goes out as 2024, 5,
// 3; reading month before day would give 3 May without any error.
void writeBases(const RpcWriterOps* out, RpcBuffer* b, const ManagerBasesRecord& bases) {
    out->writeString(b, bases.text);
    out->writeInt32s(b, &bases.namesCount, 1);
    out->writeInt32s(b, &bases.recordsCount, 1);
    out->writeInt16s(b, &bases.year, 1);
    out->writeInt16s(b, &bases.day, 1);
    out->writeInt16s(b, &bases.month, 1);
}

void readBases(const RpcReaderOps* in, RpcReadBuffer* r, ManagerBasesRecord* bases) {
    bases->text = RpcGlue::readText(in, r);
    in->readInt32s(r, &bases->namesCount, 1);
    in->readInt32s(r, &bases->recordsCount, 1);
    in->readInt16s(r, &bases->year, 1);
    in->readInt16s(r, &bases->day, 1);
    in->readInt16s(r, &bases->month, 1);
}

int serveFinit(RpcConnection* connection) {
    int16_t status = 0;
    if (g_impl.finit) g_impl.finit(&status);
    return RpcGlue::sendReply(connection, INTERFACE, RPC_NameId("Finit"),
                              [&](const RpcWriterOps* out, RpcBuffer* b) { out->writeInt16s(b, &status, 1); });
}

}  // namespace

int Manager_RegisterServer(const RpcServerRegistration* registration, ManagerServerTable* table, RpcServerHook hook) {
    return RpcGlue::registerServer(registration, &g_serverInstance, INTERFACE, Manager_Dispatch, &g_stopHandle,
                                   &table->stopHandle, [&] { g_impl = *table; }, hook);
}

void Manager_Dispatch(RpcConnection* connection, uint32_t methodId, RpcReadBuffer* request) {
    // The name has to equal the one the client passes to callSync, because both sides derive the
    // id from it.
    if (methodId == RPC_NameId("Init"))
        Manager_ServeInit(connection, request);
    else if (methodId == RPC_NameId("Finit"))
        serveFinit(connection);
    else if (methodId == RPC_NameId("LoadBases"))
        Manager_ServeLoadBases(connection, request);
    else if (methodId == RPC_NameId("GetLocalServer"))
        Manager_ServeGetLocalServer(connection, request);
}

int Manager_ServeInit(RpcConnection* connection, RpcReadBuffer* request) {
    const RpcReaderOps* in = RPC_UnmarshalOps(connection);
    char* backupFolder = nullptr;
    char* vetDbPath = nullptr;
    // status starts at MALFORMED_INIT, so a request that fails the check below is answered with 1
    // and needs no branch of its own.
    int16_t days = 0, mailFlag = 0, status = MALFORMED_INIT;
    // The chain stops at the first failed read, and the variables after it keep their null or 0.
    // One int16 has to report 2, and no bytes may remain: with length 42 and position 40 after
    // mailFlag the request is refused.
    const bool whole = in->readString(request, &backupFolder) > 0 && in->readString(request, &vetDbPath) > 0 &&
                       in->readInt16s(request, &days, 1) == 2 && in->readInt16s(request, &mailFlag, 1) == 2 &&
                       RpcGlue::readToTheEnd(request);
    // A request that does not parse whole changes nothing.
    if (whole && g_impl.init) g_impl.init(backupFolder, vetDbPath, days, mailFlag, &status);
    int rc = RpcGlue::sendReply(connection, INTERFACE, RPC_NameId("Init"),
                                [&](const RpcWriterOps* out, RpcBuffer* b) { out->writeInt16s(b, &status, 1); });
    RPC_Free(backupFolder);
    RPC_Free(vetDbPath);
    return rc;
}

int Manager_ServeLoadBases(RpcConnection* connection, RpcReadBuffer* request) {
    const RpcReaderOps* in = RPC_UnmarshalOps(connection);
    char* basesPath = nullptr;
    int16_t variant = 0;
    const bool whole = in->readString(request, &basesPath) > 0 && in->readInt16s(request, &variant, 1) == 2 &&
                       RpcGlue::readToTheEnd(request);
    ManagerBasesRecord bases{};
    int32_t status = 0;
    char* errorText = nullptr;
    int16_t replyStatus = 0;
    if (!whole) {
        // The loaded bases stay: the load would drop them first.
        status = MALFORMED_LOAD_BASES;
        errorText = strdup("Malformed request");
    } else if (g_impl.loadBases) {
        g_impl.loadBases(basesPath, variant, &bases, &status, &errorText, &replyStatus);
    }
    int rc = RpcGlue::sendReply(connection, INTERFACE, RPC_NameId("LoadBases"),
                                [&](const RpcWriterOps* out, RpcBuffer* b) {
                                    // A malformed request gets the full layout too, with zeroed
                                    // bases, status 4 and replyStatus 0, because the client reads
                                    // the same fields in either case.
                                    writeBases(out, b, bases);
                                    out->writeInt32s(b, &status, 1);
                                    out->writeString(b, errorText);
                                    out->writeInt16s(b, &replyStatus, 1);
                                });
    // Texts from the handler or strdup go to std::free, the path read from the request to
    // RPC_Free; all wait until the reply is sent.
    std::free(bases.text);
    std::free(errorText);
    RPC_Free(basesPath);
    return rc;
}

int Manager_ServeGetLocalServer(RpcConnection* connection, RpcReadBuffer*) {
    char* socketPath = nullptr;
    char* text = nullptr;
    int32_t status = 0;
    int16_t replyStatus = 0;
    // Both texts have to be heap texts or null, as they are freed after the reply; a string
    // literal would break std::free.
    if (g_impl.getLocalServer) g_impl.getLocalServer(&socketPath, &status, &text, &replyStatus);
    int rc = RpcGlue::sendReply(connection, INTERFACE, RPC_NameId("GetLocalServer"),
                                [&](const RpcWriterOps* out, RpcBuffer* b) {
                                    out->writeString(b, socketPath);
                                    out->writeInt32s(b, &status, 1);
                                    out->writeString(b, text);
                                    out->writeInt16s(b, &replyStatus, 1);
                                });
    std::free(socketPath);
    std::free(text);
    return rc;
}

void Manager_StopServer() { RpcGlue::stopServer(&g_serverInstance, INTERFACE); }

int Manager_CreateClient(const ManagerClientOps** handle) {
    *handle = nullptr;
    int rc = RpcGlue::createClient(&g_pool, INTERFACE, nullptr);
    if (rc == RPC_OK) *handle = &g_clientOps;
    return rc;
}

int Manager_Attach(RpcInstance* instance) { return RpcGlue::attachPool(&g_pool, INTERFACE, instance); }

void Manager_ReleaseClient() { RpcGlue::releasePool(&g_pool, INTERFACE); }

int Manager_Init(const char* backupFolder, const char* vetDbPath, int16_t days, int16_t mailFlag, int16_t* status) {
    *status = 0;
    // The return value tells whether the exchange worked, *status what the server answered. A
    // malformed request gives RPC_OK with *status 1, and a failed exchange leaves *status at 0, so
    // both have to be checked.
    return RpcGlue::callSync(
        &g_pool, INTERFACE, "Init",
        [&](const RpcWriterOps* out, RpcBuffer* b) {
            out->writeString(b, backupFolder);
            out->writeString(b, vetDbPath);
            out->writeInt16s(b, &days, 1);
            out->writeInt16s(b, &mailFlag, 1);
        },
        [&](const RpcReaderOps* in, RpcReadBuffer* r) { in->readInt16s(r, status, 1); });
}

int Manager_Finit(int16_t* status) {
    *status = 0;
    return RpcGlue::callSync(
        &g_pool, INTERFACE, "Finit", [](const RpcWriterOps*, RpcBuffer*) {},
        [&](const RpcReaderOps* in, RpcReadBuffer* r) { in->readInt16s(r, status, 1); });
}

int Manager_LoadBases(const char* basesPath, int16_t setVariant, ManagerBasesRecord* bases, int32_t* status,
                      char** errorText, int16_t* replyStatus) {
    *bases = ManagerBasesRecord{};
    *status = 0;
    *errorText = nullptr;
    *replyStatus = 0;
    // callSync runs the reading function only on success, so after a failed call the outputs keep
    // the cleared values set above and there is no text to free.
    return RpcGlue::callSync(
        &g_pool, INTERFACE, "LoadBases",
        [&](const RpcWriterOps* out, RpcBuffer* b) {
            out->writeString(b, basesPath);
            out->writeInt16s(b, &setVariant, 1);
        },
        [&](const RpcReaderOps* in, RpcReadBuffer* r) {
            readBases(in, r, bases);
            in->readInt32s(r, status, 1);
            *errorText = RpcGlue::readText(in, r);
            in->readInt16s(r, replyStatus, 1);
        });
}

int Manager_GetLocalServer(char** socketPath, int32_t* status, char** text, int16_t* replyStatus) {
    *socketPath = nullptr;
    *status = 0;
    *text = nullptr;
    *replyStatus = 0;
    return RpcGlue::callSync(
        &g_pool, INTERFACE, "GetLocalServer", [](const RpcWriterOps*, RpcBuffer*) {},
        [&](const RpcReaderOps* in, RpcReadBuffer* r) {
            *socketPath = RpcGlue::readText(in, r);
            // status is 32 bits and replyStatus 16, the widths Manager_ServeGetLocalServer writes;
            // another width would shift the fields after it.
            in->readInt32s(r, status, 1);
            *text = RpcGlue::readText(in, r);
            in->readInt16s(r, replyStatus, 1);
        });
}
