// The local scan server: forked from the engine manager with the bases
// loaded, it serves "server_local" CheckFile from one worker process per
// client connection.
#ifndef LYR_MANAGER_LOCAL_SERVER_H
#define LYR_MANAGER_LOCAL_SERVER_H

#include <cstdint>
#include <string>

#include "server_local_glue.h"

class NewLyrAvEngine;


// Manager side. 0 when the server runs at path, 6 when it could not be started.
int startLocalServer(NewLyrAvEngine* engine, const std::string& path);
// Stops a running server and removes its socket file.
void stopLocalServer();

// The CheckFile server function.
void localCheckFile(const char* path, int32_t reserved, int32_t flags, int32_t seconds, ScanResultWire* result,
                    int16_t* rpcStatus);

#endif
