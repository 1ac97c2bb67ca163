// LyrEngine_Manager: the monitor's single handle on scanning. It drives the
// engine manager process, owns the local and the network engine clients,
// submits files under the monitor's request numbers and hands every verdict
// to one result callback. A forked child that uses it rebuilds its own
// connections first.
#ifndef ENGINEHOST_CONTROLLER_LYR_ENGINE_MANAGER_H
#define ENGINEHOST_CONTROLLER_LYR_ENGINE_MANAGER_H

#include <sys/select.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "enginehost/client/lyr_engine.h"
#include "enginehost/remote/scan_session.h"

class LyrEngine_Local;
class LyrEngine_Network;

class LyrEngine_Manager {
public:
    enum Mode : int32_t { LOCAL_ONLY = 0, NETWORK_ONLY = 1, LOCAL_AND_NETWORK = 3 };

    // Runs inside pendingCount, once per submission of a request; the result
    // is valid during the call only.
    typedef void (*ResultCallback)(const char* path, int32_t id, const EngineClient::ScanResult* result,
                                   bool communicationError);

    struct BasesInfo {
        std::string text;
        int32_t namesCount = 0;
        int32_t recordsCount = 0;
        int16_t year = 0;
        int16_t day = 0;
        int16_t month = 0;
    };

    LyrEngine_Manager(int32_t mode, int32_t maxConnections, const std::string& basesPath);
    LyrEngine_Manager(int32_t mode, const std::vector<ScanServer>& servers, const ScanSessionSettings& settings);
    LyrEngine_Manager(int32_t mode, int32_t maxConnections, const std::string& basesPath,
                      const std::vector<ScanServer>& servers, const ScanSessionSettings& settings);
    ~LyrEngine_Manager();
    LyrEngine_Manager(const LyrEngine_Manager&) = delete;
    LyrEngine_Manager& operator=(const LyrEngine_Manager&) = delete;

    void setBackupPath(const std::string& folder) { backupFolder = folder; }
    void setVetter(const std::string& dbPath, int16_t days, bool mail) {
        vetDbPath = dbPath;
        vetDays = days;
        mailFlag = mail;
    }
    void setResultCallback(ResultCallback callback) { m_Callback = callback; }
    ResultCallback resultCallback() const { return m_Callback; }

    // Connects to the engine manager and sends Init (once).
    void init();
    // Loads the bases (basesPath null: the stored path) and connects the
    // local client; refused with 15 while requests run.
    void reload(const char* basesPath, int16_t setVariant);
    BasesInfo basesInfo() const;

    void scan(const char* path, int32_t id, uint32_t flags);
    void scanSync(const char* path, EngineClient::ScanResult& result, uint32_t flags, int32_t seconds);
    void cancel(int32_t id);
    void registerFds(LyrPoll* poll);
    void collectFds(int* maxFd, fd_set* readSet, fd_set* writeSet);
    // Completes the answers that arrived; the number of requests still running.
    int pendingCount();

    void connectLocal();
    // In a forked child: the parent's connections are dropped and made anew.
    void checkPid();
    void reset();
    bool isBusy();

    // The controller of this process, or null.
    static LyrEngine_Manager* current();

    LyrEngine_Local* local = nullptr;
    LyrEngine_Network* network = nullptr;
    BasesInfo bases;
    std::string basesPath;
    std::string backupFolder;
    std::string vetDbPath;
    int16_t vetDays = 0;
    bool mailFlag = false;
    int32_t mode = LOCAL_ONLY;
    pid_t pid = 0;
    int32_t maxConnections = 0;
    int32_t busy = 0;

private:
    void begin(int32_t mode, int32_t accepted, int32_t refused);
    void finish(const std::vector<ScanServer>* servers, const ScanSessionSettings* settings);
    void requireCallback() const;
    void destroyClients();

    ResultCallback m_Callback = nullptr;
};

#endif
