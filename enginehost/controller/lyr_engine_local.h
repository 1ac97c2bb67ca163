// The client of the local scan server: files go to the server's workers as
// asynchronous CheckFile calls over the "server_local" interface.
#ifndef ENGINEHOST_CONTROLLER_LYR_ENGINE_LOCAL_H
#define ENGINEHOST_CONTROLLER_LYR_ENGINE_LOCAL_H

#include <string>

#include "enginehost/client/lyr_engine.h"

class LyrEngine_Local : public LyrEngine {
public:
    // A second local client in the process: LyrEngineError 5.
    LyrEngine_Local(const std::string& socketPath, int32_t maxConnections);
    ~LyrEngine_Local() override;
    LyrEngine_Local(const LyrEngine_Local&) = delete;
    LyrEngine_Local& operator=(const LyrEngine_Local&) = delete;

    void connect() override;
    void scanSync(const char* path, EngineClient::ScanResult& result, uint32_t flags, int32_t seconds) override;
    // A busy server (no free connection): LyrEngineError 15.
    void scanAsync(const char* path, int32_t id, uint32_t flags) override;
    void collectFds(int* maxFd, fd_set* readSet, fd_set* writeSet) override;
    void registerFds(LyrPoll* poll) override;
    bool cancel(int32_t id) override;
    int pendingCount() override;

    std::string socketPath;
    int32_t maxConnections;

private:
    void releaseClients();
};

#endif
