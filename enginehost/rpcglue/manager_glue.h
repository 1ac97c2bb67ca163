// The "manager" interface between the monitor's engine controller and the
// engine manager process: Init, Finit, LoadBases and GetLocalServer.
#ifndef LYR_RPCGLUE_MANAGER_GLUE_H
#define LYR_RPCGLUE_MANAGER_GLUE_H

#include <cstdint>

#include "glue_calls.h"

// The bases record of a LoadBases reply. On the wire the date travels as
// year, day, month.
struct ManagerBasesRecord {
    char* text;
    int32_t namesCount;
    int32_t recordsCount;
    int16_t year;
    int16_t day;
    int16_t month;
};

struct RpcServerRegistration {
    RpcInstance* instance;  // bound by the caller
    int32_t mode;
};

// Implementations run in the server process; every output is zeroed before
// the call and texts handed back are heap texts (RPC_Alloc or malloc) that
// the skeleton frees after marshalling.
struct ManagerServerTable {
    const RpcGlue::StopHandle* stopHandle;  // out
    void (*init)(const char* backupFolder, const char* vetDbPath, int16_t days, int16_t mailFlag, int16_t* status);
    void (*finit)(int16_t* status);
    void (*loadBases)(const char* basesPath, int16_t setVariant, ManagerBasesRecord* bases, int32_t* status,
                      char** errorText, int16_t* replyStatus);
    void (*getLocalServer)(char** socketPath, int32_t* status, char** text, int16_t* replyStatus);
};

int Manager_RegisterServer(const RpcServerRegistration* registration, ManagerServerTable* table, RpcServerHook hook);
void Manager_Dispatch(RpcConnection* connection, uint32_t methodId, RpcReadBuffer* request);
int Manager_ServeInit(RpcConnection* connection, RpcReadBuffer* request);
int Manager_ServeLoadBases(RpcConnection* connection, RpcReadBuffer* request);
int Manager_ServeGetLocalServer(RpcConnection* connection, RpcReadBuffer* request);
void Manager_StopServer();

struct ManagerClientOps {
    int (*attach)(RpcInstance* instance);
    void (*release)();
};

int Manager_CreateClient(const ManagerClientOps** handle);
int Manager_Attach(RpcInstance* instance);
void Manager_ReleaseClient();
int Manager_Init(const char* backupFolder, const char* vetDbPath, int16_t days, int16_t mailFlag, int16_t* status);
int Manager_Finit(int16_t* status);
// Texts handed out are heap texts of the caller (free with RPC_Free).
int Manager_LoadBases(const char* basesPath, int16_t setVariant, ManagerBasesRecord* bases, int32_t* status,
                      char** errorText, int16_t* replyStatus);
int Manager_GetLocalServer(char** socketPath, int32_t* status, char** text, int16_t* replyStatus);

#endif
