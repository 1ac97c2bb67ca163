// A pool of sessions with remote scan daemons: it keeps track of which
// servers answer, opens sessions on the least loaded one, reuses idle
// sessions, runs many scans at once without blocking, and hands each verdict
// to one result function. Nothing configures remote daemons by default: the
// pool exists only when a caller names servers.
#ifndef ENGINEHOST_REMOTE_SCAN_SESSION_H
#define ENGINEHOST_REMOTE_SCAN_SESSION_H

#include <sys/select.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "enginehost/client/lyr_engine.h"
#include "enginehost/remote/scan_client.h"

struct ScanServer {
    std::string address;   // "/unix/socket" or "host[:port]"
    int32_t priority = 0;  // higher is preferred
};

struct ScanSessionSettings {
    int32_t firstLimit = 30;    // seconds
    int32_t secondLimit = 30;   // seconds
    int32_t connectLimit = 30;  // seconds
    int32_t bufferSize = 8192;  // bytes
};

class ScanSession {
public:
    // status 0: a finished scan; 1: a cancelled one (the result is empty).
    using ResultFunction = std::function<void(const char* path, int32_t id, EngineClient::ScanResult* result,
                                              int32_t status)>;

    // Servers are probed again at most this often.
    static constexpr int REFRESH_SECONDS = 10;
    // Bits of the caller's options that reach the daemon, and those always added.
    static constexpr uint32_t KEPT_OPTIONS = 0x2 | 0x4 | 0x10 | 0x20 | 0x40 | 0x80 | 0x100 | 0x200 | 0x400 | 0x800 | 0x1000;
    static constexpr uint32_t ALWAYS_OPTIONS = 0x3FE000;

    explicit ScanSession(const std::vector<ScanServer>& servers,
                         const ScanSessionSettings& settings = ScanSessionSettings());
    ~ScanSession();
    ScanSession(const ScanSession&) = delete;
    ScanSession& operator=(const ScanSession&) = delete;

    void setResultCallback(ResultFunction function) { m_Result = std::move(function); }
    // Probes the servers that are down (at most every REFRESH_SECONDS).
    void connect();
    void scanAsync(const char* path, int32_t id, uint32_t options);
    void scanSync(const char* path, EngineClient::ScanResult& result, uint32_t options);
    bool cancel(int32_t id);
    // Steps the requests whose sockets are ready, without waiting; answers the
    // number still running.
    int poll();
    void registerFds(LyrPoll* sink);
    void collectFds(int* maxFd, fd_set* readSet, fd_set* writeSet);

    // The time source of the refresh; tests move it on.
    static void setClock(std::function<time_t()> clock);

    static EngineClient::ScanResult convert(const DaemonScanResult& record, uint32_t resultCode);

private:
    struct Server {
        ScanServer config;
        int active = 0;
        bool full = true;
        bool down = true;
    };
    struct Session {
        ScanClient* client;
        bool busy;
        Server* server;
    };
    struct Request {
        std::string path;
        int32_t id;
        uint32_t options;
        ScanClient* client;
        std::unique_ptr<DaemonScanResult> record;
    };

    ScanClient* getSession();
    Server* chooseServer();
    uint32_t startScan(ScanClient* client, const char* path, DaemonScanResult* record, uint32_t options);
    void complete(std::list<Request>::iterator it);
    void closeSession(ScanClient* client);
    void releaseSession(ScanClient* client);

    std::list<Session> m_Sessions;
    std::list<Server> m_Servers;
    std::list<Request> m_Requests;
    ScanSessionSettings m_Settings;
    ResultFunction m_Result;
    time_t m_LastRefresh = 0;
};

#endif
