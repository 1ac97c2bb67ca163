/*
 * Gathers requests into one record per path and takes each record through new, waiting and running
 * to a single answer for all its clients. addFileRequest files a request and calls schedule, which
 * starts scans up to the limit or uses a cached result. onScanDone then starts an action, ended by
 * onActionDone, or goes straight to flush_av_file, which answers and erases the record. Finishing
 * a record does not call schedule, so the caller must do that to fill the freed place.
 */
#include "queue/queue.h"

#include <unistd.h>

#include <cstdarg>

#include "queue/pathdigest.h"
#include "queue/queueclock.h"

namespace {

const uint32_t TRACE = 9;

bool isUnlinkOrRename(int32_t op) { return op == OP_UNLINK || op == OP_RENAME; }

}  // namespace

// Any hashType other than CRC-32 becomes MD5, so newDigest cannot return null for m_Scratch, which
// the lookups dereference.
Queue::Queue(const SmartPtr<LyrLog>& log, int32_t checkLimit, int32_t fileCacheSize, int32_t hashType)
    : m_HashKind(hashType == Hash::KIND_CRC32 ? Hash::KIND_CRC32 : Hash::KIND_MD5),
      m_CheckLimit(checkLimit),
      m_Log(log) {
    if (fileCacheSize < 0 || fileCacheSize > FileCache::MAX_SIZE)
        throw Error(MonitorError::CONFIGURATION, "The maximal allowed size for file_cache_size is 2000000");
    m_Cache = new FileCache(fileCacheSize, m_HashKind);
    m_Scratch = newDigest(m_HashKind);
}

Queue::~Queue() = default;

void Queue::log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    m_Log->vwrite(true, TRACE, format, args);
    va_end(args);
}

bool Queue::tracing() const { return m_Log->getLevel() >= TRACE; }

uint32_t Queue::answerValue(int32_t code) {
    using namespace EngineClient;
    return code == STATUS_INFECTED || code == STATUS_CURE_FAILED || code == STATUS_WARNING ||
                   code == STATUS_SUSPICIOUS
               ? 1
               : 0;
}

// Compares digests first and paths second, since two paths can share a CRC-32. Each lookup refills
// m_Scratch, so its content must not be relied on past the next one.
std::list<Queue::FileRecord>::iterator Queue::findFile(const std::string& path) {
    digestPath(*m_Scratch, path);
    for (auto it = m_Files.begin(); it != m_Files.end(); ++it)
        if (it->digest->equals(*m_Scratch) && it->path == path) return it;
    return m_Files.end();
}

std::list<Queue::SignRecord>::iterator Queue::findSignRequest(const std::string& path) {
    digestPath(*m_Scratch, path);
    for (auto it = m_SignRequests.begin(); it != m_SignRequests.end(); ++it)
        if (it->digest->equals(*m_Scratch) && it->path == path) return it;
    return m_SignRequests.end();
}

void Queue::addFileRequest(const FileRequest& request, const std::string& path) {
    // Unlinks and renames never enter the queue: the path's cached result is dropped and the
    // request gets 0 before checkPath is asked.
    if (isUnlinkOrRename(request.op)) {
        m_Cache->invalidate(path);
        answerRequest(request, 0);
        return;
    }
    // Dropping the cached result here keeps schedule from answering the CLOSE with it, so the file
    // is scanned.
    if (request.op == OP_CLOSE) m_Cache->invalidate(path);
    if (!checkPath(path)) {
        log("File %s op=%s has not been added to the check queue(checking is not needed)", path.c_str(),
            opName(request.op));
        answerRequest(request, 0);
        return;
    }
    const int32_t now = QueueClock::now();
    auto record = findFile(path);
    if (record != m_Files.end()) {
        if (request.op == OP_CLOSE) {
            // Only a scan under way is cancelled: the id of a record that
            // waits is no scan of its own and may be another file's.
            if (record->scanning) cancelScan(path, record->scanId);
            record->scanning = false;
            record->scanId = 0;
            record->visited = record->started = now;
            record->flags = STATE_NEW;
        }
    } else {
        m_Files.push_back(FileRecord{pathDigest(m_HashKind, path), now, now, 0, false, path, {}, ScanResult(), STATE_NEW});
        record = std::prev(m_Files.end());
    }
    // The client must be in the record before schedule runs, since a cache hit there can answer
    // and erase the record. The iterator is not used afterwards.
    record->clients.push_back(request);
    schedule();
}

void Queue::addSignRequest(uint16_t id, const std::string& path) {
    auto record = findSignRequest(path);
    if (record == m_SignRequests.end()) {
        m_SignRequests.push_back(SignRecord{pathDigest(m_HashKind, path), path, {}, 0});
        record = std::prev(m_SignRequests.end());
    }
    record->clients.push_back(id);
    schedule();
}

// Recounts the running records on each call, so there is no counter to keep in step. With a limit
// of 2 and two running, 2 < 2 fails; a limit of 0 means no limit.
bool Queue::canStart() {
    int32_t running = 0, waiting = 0;
    countChecks(running, waiting);
    return m_CheckLimit == 0 || running < m_CheckLimit;
}

// startScan fills in the id and start time through its references. The scan counts as under way
// only after it returns, so a result delivered from inside startScan would be dropped by
// onScanDone.
void Queue::start(FileRecord& record) {
    startScan(record.path, record.scanId, record.started);
    record.scanning = true;
    record.flags = STATE_RUNNING;
}

void Queue::startOrWait(FileRecord& record) {
    if (record.flags == STATE_RUNNING) {
        log("Warning file %s has been already checking", record.path.c_str());
        return;
    }
    if (canStart()) {
        start(record);
    } else {
        record.flags = STATE_WAITING;
    }
}

// Walks the records in arrival order, so an older waiting record gets a free place before a newer
// one. Under a hold nothing starts, but records keep gathering.
void Queue::schedule() {
    if (m_Hold) return;
    auto it = m_Files.begin();
    while (it != m_Files.end()) {
        m_Restart = false;
        FileRecord& record = *it;
        record.visited = QueueClock::now();
        if (record.flags == STATE_WAITING) {
            if (canStart()) start(record);
        } else if (record.flags == STATE_NEW) {
            CacheResult* cached = nullptr;
            if (m_Cache->lookup(record.path, cached)) {
                record.result = *cached;
                if (hasActionFor(record.result)) {
                    // STATE_RUNNING makes the action count against the limit like a scan and keeps
                    // later passes from starting it again.
                    record.flags = STATE_RUNNING;
                    makeAction(record.path, record.result);
                } else {
                    // flush_av_file erases the record, so it gets a copy of the path, and the walk
                    // starts over because the iterator can no longer be advanced.
                    const std::string path = record.path;
                    flush_av_file(path);
                    m_Restart = true;
                }
            } else {
                startOrWait(record);
            }
        }
        it = m_Restart ? m_Files.begin() : std::next(it);
    }
    for (auto& sign : m_SignRequests) {
        // A path whose check is already submitted is not submitted again; clients that joined
        // later share the pending answer. The scan limit does not apply here.
        if (sign.flags & SIGN_SUBMITTED) continue;
        checkSignature(sign.path);
        sign.flags = SIGN_SUBMITTED;
    }
}

void Queue::countChecks(int32_t& running, int32_t& waiting) {
    running = waiting = 0;
    for (const auto& record : m_Files) {
        if (record.flags == STATE_RUNNING) {
            ++running;
            if (m_Log->getLevel() > 8) log("PROCESS pid = %d File %s is checking", int(::getpid()), record.path.c_str());
        } else if (record.flags == STATE_WAITING) {
            ++waiting;
        }
    }
    log("Files are checking: total=%d waiting for checking=%d", running, waiting);
}

void Queue::onScanDone(const std::string& path, uint16_t scanId, const ScanResult& result, bool cancelled) {
    auto record = findFile(path);
    if (record == m_Files.end()) {
        log("There is no file %s in the check queue", path.c_str());
        return;
    }
    // Only the scan under way answers: after a close the record's id is
    // kept but no longer its own (any id, 0 included, may come back).
    if (!record->scanning || record->scanId != scanId) {
        log("Result of an earlier scan of file %s has been dropped", path.c_str());
        return;
    }
    log("AV scanning has been done, file=%s time=%d sec", path.c_str(), int(QueueClock::now() - record->started));
    // Once this is cleared, a repeated result with the same id is dropped and a CLOSE during the
    // action cancels nothing. The flags stay STATE_RUNNING, so the record holds its place until it
    // is flushed.
    record->scanning = false;
    record->result = result;
    if (m_Cache->isEnabled()) {
        if (cancelled) {
            // The clients of a cancelled scan get its reported status, but the result neither
            // enters the cache nor starts an action.
            flush_av_file(path);
            return;
        }
        CacheResult* cached = nullptr;
        if (m_Cache->lookup(path, cached)) {
            *cached = result;
            log("File %s was found in the cache", path.c_str());
        } else {
            bool closed = false;
            for (const auto& client : record->clients) closed = closed || client.op == OP_CLOSE;
            // One CLOSE among the clients is enough to keep the result out of the cache, even if
            // the others only opened the file.
            if (!closed && result.status != EngineClient::STATUS_CURED) {
                m_Cache->insert(path, CacheItem{record->digest, path, result});
                log("File %s has been added to the cache", path.c_str());
            }
        }
    }
    if (!cancelled && hasActionFor(record->result)) {
        makeAction(path, record->result);
        return;
    }
    flush_av_file(path);
}

void Queue::onActionDone(const std::string& path) {
    if (findFile(path) != m_Files.end()) flush_av_file(path);
}

// Answers the clients in arrival order, each answer before its report. The record is erased last
// because the loop still reads its clients and result.
void Queue::flush_av_file(const std::string& path) {
    log("Sending answers to clients for file %s", path.c_str());
    auto record = findFile(path);
    if (record == m_Files.end()) return;
    if (tracing())
        log("PROCESS pid = %d %s SCAN TIME=%d sec", int(::getpid()), path.c_str(),
            int(QueueClock::now() - record->visited));
    const uint32_t value = answerValue(record->result.status);
    for (const auto& client : record->clients) {
        if (tracing())
            log("PROCESS pid = %d %s: queue_id=%d file=%s", int(::getpid()), "flush_av_file", int(client.queueId),
                path.c_str());
        answerRequest(client, value);
        if (!isUnlinkOrRename(client.op)) reportScanResult(path, client, record->result);
    }
    m_Files.erase(record);
}

void Queue::onSignDone(const std::string& path, uint8_t value) {
    log("Sending sign answers to clients for file %s", path.c_str());
    auto record = findSignRequest(path);
    if (record == m_SignRequests.end()) return;
    for (uint16_t id : record->clients) answerSignRequest(id, value);
    m_SignRequests.erase(record);
}

void Queue::flush() {
    log("Flushing queue has been started");
    while (!m_Files.empty()) {
        // Taken off the list before its clients are answered, so each pass shortens the list.
        // Scans are not cancelled here; a result that still arrives finds no record and is only
        // logged.
        FileRecord record = std::move(m_Files.front());
        m_Files.pop_front();
        for (const auto& client : record.clients) {
            log("Flush %s", record.path.c_str());
            answerRequest(client, 0);
            if (!isUnlinkOrRename(client.op)) {
                record.result.status = EngineClient::STATUS_CLEAN;
                reportScanResult(record.path, client, record.result);
            }
        }
    }
    // The device stays open across a restart: nothing else would answer them.
    while (!m_SignRequests.empty()) {
        SignRecord record = std::move(m_SignRequests.front());
        m_SignRequests.pop_front();
        for (uint16_t id : record.clients) answerSignRequest(id, 0);
    }
    log("Flushing queue has been done");
}
