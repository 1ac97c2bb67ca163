// The monitor's request queue: every kernel request still waiting for its
// answer, grouped per file. It decides what needs a scan, an action or
// nothing, limits the scans that run at once, and answers every waiting
// request of a file together. Its input and output are the pure operations a
// monitor implements.
#ifndef LYRMONITOR_QUEUE_QUEUE_H
#define LYRMONITOR_QUEUE_QUEUE_H

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "common/monitorerror.h"
#include "device/modulemessage.h"
#include "log/lyrlog.h"
#include "queue/filecache.h"
#include "smartptr"

using ScanResult = EngineClient::ScanResult;

// One file request of the kernel module; the path travels beside it.
struct FileRequest {
    uint32_t uid;
    uint32_t pid;
    uint16_t queueId;
    int32_t op;  // RequestOp
};

class Queue : public VXSmartObject {
public:
    using Error = MonitorError;

    enum FileState : int32_t { STATE_NEW = 0, STATE_WAITING = 4, STATE_RUNNING = 8 };
    enum SignState : int32_t { SIGN_SUBMITTED = 2 };

    // fileCacheSize above FileCache::MAX_SIZE: Error code 5.
    Queue(const SmartPtr<LyrLog>& log, int32_t checkLimit, int32_t fileCacheSize, int32_t hashType);
    virtual ~Queue();

    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    // What the monitor does for the queue.
    virtual bool checkPath(const std::string& path) = 0;
    virtual bool hasActionFor(const ScanResult& result) = 0;
    virtual void startScan(const std::string& path, uint16_t& scanId, int32_t& started) = 0;
    virtual void cancelScan(const std::string& path, uint16_t scanId) = 0;
    virtual void checkSignature(const std::string& path) = 0;
    virtual void answerSignRequest(uint16_t id, uint8_t value) = 0;
    virtual void answerRequest(const FileRequest& request, uint32_t value) = 0;
    virtual void makeAction(const std::string& path, const ScanResult& result) = 0;
    virtual void reportScanResult(const std::string& path, const FileRequest& request, const ScanResult& result) = 0;

    // What the monitor feeds in.
    void addFileRequest(const FileRequest& request, const std::string& path);
    void addSignRequest(uint16_t id, const std::string& path);
    // A scan ended. Only the result of the record's current scan counts: one
    // of a scan that a CLOSE replaced is dropped.
    void onScanDone(const std::string& path, uint16_t scanId, const ScanResult& result, bool cancelled);
    void onSignDone(const std::string& path, uint8_t value);
    void onActionDone(const std::string& path);
    void schedule();
    void setHold(bool hold) { m_Hold = hold; }
    bool hold() const { return m_Hold; }
    void countChecks(int32_t& running, int32_t& waiting);
    // Answers everything at shut-down: file clients and check-sign clients 0.
    void flush();
    void flush_av_file(const std::string& path);

    // 1 for infected, cure failed, warning and suspicion; else 0.
    static uint32_t answerValue(int32_t code);

    size_t fileCount() const { return m_Files.size(); }
    size_t signRequestCount() const { return m_SignRequests.size(); }
    const SmartPtr<FileCache>& fileCache() const { return m_Cache; }

private:
    struct FileRecord {
        SmartPtr<Hash> digest;
        int32_t visited;
        int32_t started;
        uint16_t scanId;
        bool scanning;  // a scan of the record is under way and may be cancelled
        std::string path;
        std::vector<FileRequest> clients;
        ScanResult result;
        int32_t flags;
    };
    struct SignRecord {
        SmartPtr<Hash> digest;
        std::string path;
        std::vector<uint16_t> clients;
        int32_t flags;
    };

    // Records are found by digest; a digest match must also be the same path.
    std::list<FileRecord>::iterator findFile(const std::string& path);
    std::list<SignRecord>::iterator findSignRequest(const std::string& path);
    bool canStart();
    void start(FileRecord& record);
    void startOrWait(FileRecord& record);
    void log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool tracing() const;

    int32_t m_HashKind;
    bool m_Hold = false;
    bool m_Restart = false;
    int32_t m_CheckLimit;
    SmartPtr<LyrLog> m_Log;
    SmartPtr<FileCache> m_Cache;
    std::list<FileRecord> m_Files;
    std::list<SignRecord> m_SignRequests;
    SmartPtr<Hash> m_Scratch;
};

#endif
