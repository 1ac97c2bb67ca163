// LyrEngine: a client that hands files to a scan engine living elsewhere (the
// local scan server, remote scan daemons) and brings back one ScanResult per
// file. Every operation but the destructor throws LyrEngineError on failure.
#ifndef ENGINEHOST_CLIENT_LYR_ENGINE_H
#define ENGINEHOST_CLIENT_LYR_ENGINE_H

#include <sys/select.h>

#include <cstdint>

#include "enginehost/client/client_scan_result.h"
#include "enginehost/client/engine_error.h"
#include "net/lyr_poll.h"

class LyrEngine {
public:
    virtual ~LyrEngine() = default;

    virtual void connect() = 0;
    // Scans one file and waits. flags are the engine's scan options; seconds
    // limits the scan (0: no limit) where the client can.
    virtual void scanSync(const char* path, EngineClient::ScanResult& result, uint32_t flags, int32_t seconds) = 0;
    // Submits one file; its result reaches the result callback under id.
    virtual void scanAsync(const char* path, int32_t id, uint32_t flags) = 0;
    // Adds the client's descriptors to the sets and raises *maxFd to the
    // highest one added.
    virtual void collectFds(int* maxFd, fd_set* readSet, fd_set* writeSet) = 0;
    // Calls poll->addFd once per descriptor the client wants watched.
    virtual void registerFds(LyrPoll* poll) = 0;
    // Abandons the running request id; false when this client does not have it.
    virtual bool cancel(int32_t id) = 0;
    // Completes the requests whose answers have arrived, without waiting, and
    // answers how many are still running.
    virtual int pendingCount() = 0;
};

#endif
