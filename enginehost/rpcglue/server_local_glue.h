// The "server_local" interface between the monitor's local engine client and
// the local scan server: CheckFile, called synchronously or asynchronously.
#ifndef LYR_RPCGLUE_SERVER_LOCAL_GLUE_H
#define LYR_RPCGLUE_SERVER_LOCAL_GLUE_H

#include <poll.h>
#include <sys/select.h>

#include <cstdint>

#include "glue_calls.h"
#include "manager_glue.h"

// The verdict on one file as it travels: each list is one text of names
// joined by single blanks (null or empty for none).
struct ScanResultWire {
    int32_t archive;
    int32_t status;
    char* warnings;
    char* viruses;
    char* suspicious;
    char* cured;
};

// Frees the four texts and clears the record.
void ScanResultWire_Free(ScanResultWire* result);

// The record's items as every interface carries them: archive, status and
// the four texts. Read texts are heap texts of the caller, null when empty.
void ScanResultWire_Write(const RpcWriterOps* out, RpcBuffer* b, const ScanResultWire& result);
void ScanResultWire_Read(const RpcReaderOps* in, RpcReadBuffer* r, ScanResultWire* result);

struct LocalServerTable {
    const RpcGlue::StopHandle* stopHandle;  // out
    void (*checkFile)(const char* path, int32_t reserved, int32_t flags, int32_t alarmSeconds,
                      ScanResultWire* result, int16_t* rpcStatus);
};

int LocalServer_RegisterServer(const RpcServerRegistration* registration, LocalServerTable* table,
                               RpcServerHook hook);
void LocalServer_Dispatch(RpcConnection* connection, uint32_t methodId, RpcReadBuffer* request);
void LocalServer_StopServer();

struct LocalServerClientOps {
    int (*attach)(RpcInstance* instance);
    void (*release)();
};

// Completion of an asynchronous CheckFile; runs inside poll(). The path and
// the texts are valid only during the call. rpcStatus 12: no reply arrived.
typedef void (*LocalCheckFileDone)(const char* path, int32_t reserved, int32_t flags, int32_t alarmSeconds,
                                   const ScanResultWire* result, int rpcStatus);
struct LocalServerCallbacks {
    LocalCheckFileDone checkFileDone;
};

using LocalServerAsyncOps = RpcGlue::AsyncClientOps;

int LocalServer_CreateClient(const LocalServerClientOps** handle);
int LocalServer_Attach(RpcInstance* instance);
void LocalServer_ReleaseClient();
// The texts of result are heap texts of the caller (ScanResultWire_Free).
int LocalServer_CheckFile(const char* path, int32_t reserved, int32_t flags, int32_t alarmSeconds,
                          ScanResultWire* result, int16_t* rpcStatus);

int LocalServer_CreateAsyncClient(const LocalServerCallbacks& callbacks, const LocalServerAsyncOps** handle);
void LocalServer_Cancel(int32_t callNumber);
int LocalServer_CheckFileAsync(const char* path, int32_t reserved, int32_t flags, int32_t alarmSeconds,
                               int32_t* callNumber);
void LocalServer_OnReply(RpcConnection* connection, uint32_t methodId, RpcReadBuffer* request, RpcReadBuffer* reply);

#endif
