// The client of remote scan daemons, through the session pool.
#ifndef ENGINEHOST_CONTROLLER_LYR_ENGINE_NETWORK_H
#define ENGINEHOST_CONTROLLER_LYR_ENGINE_NETWORK_H

#include <vector>

#include "enginehost/client/lyr_engine.h"
#include "enginehost/remote/scan_session.h"

class LyrEngine_Network : public LyrEngine {
public:
    // A second network client in the process: LyrEngineError 9.
    LyrEngine_Network(const std::vector<ScanServer>& servers, const ScanSessionSettings& settings);
    ~LyrEngine_Network() override;
    LyrEngine_Network(const LyrEngine_Network&) = delete;
    LyrEngine_Network& operator=(const LyrEngine_Network&) = delete;

    void connect() override;
    // The pool bounds the wait itself; seconds are not used.
    void scanSync(const char* path, EngineClient::ScanResult& result, uint32_t flags, int32_t seconds) override;
    void scanAsync(const char* path, int32_t id, uint32_t flags) override;
    void collectFds(int* maxFd, fd_set* readSet, fd_set* writeSet) override;
    void registerFds(LyrPoll* poll) override;
    bool cancel(int32_t id) override;
    int pendingCount() override;
};

#endif
