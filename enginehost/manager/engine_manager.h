// The engine manager: a forked server of the "manager" interface that owns
// the process's one NewLyrAvEngine, loads the bases into it and forks the
// local scan server from itself.
#ifndef LYR_MANAGER_ENGINE_MANAGER_H
#define LYR_MANAGER_ENGINE_MANAGER_H

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "manager_glue.h"

// Monitor side. Starts the manager once per process; throws LyrEngineError 3.
void startEngineManager();
// Stops a started manager and removes its socket file; safe when never started.
void stopEngineManager();
const std::string& engineManagerSocketPath();
// The started manager process, or 0.
pid_t engineManagerPid();
// False once the started manager process has ended (waits up to `graceMs`
// for one that is on its way out); false when none was started.
bool engineManagerAlive(int graceMs = 0);

// Server functions, run in the manager.
void managerInit(const char* backupFolder, const char* vetDbPath, int16_t days, int16_t mailFlag, int16_t* status);
void managerFinit(int16_t* status);
void managerLoadBases(const char* basesPath, int16_t setVariant, ManagerBasesRecord* bases, int32_t* status,
                      char** errorText, int16_t* replyStatus);
void managerGetLocalServer(char** socketPath, int32_t* status, char** text, int16_t* replyStatus);

// Reserves a free socket name "<tmp>/le<pid><random>"; false with the reason.
bool createSocketFile(char* buffer, size_t size, std::string& errorText);

#endif
