/*
 * Pools client connections to scan daemons and turns their verdicts into EngineClient results.
 * scanAsync and scanSync both take a client from getSession. Asynchronous requests then wait in
 * m_Requests until poll() steps their sockets and complete() hands the result over, while scanSync
 * drives its own client in a loop. A session goes back to the pool after REMOTE_OK and is closed
 * after any other outcome, so a server's active count covers open sessions, idle ones included.
 * Nothing here locks, so calls on one object must not overlap.
 */
#include "enginehost/remote/scan_session.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace {

// Returns a reference so that setClock can replace the clock, which all session objects in the
// process share.
std::function<time_t()>& clockFunction() {
    static std::function<time_t()> clock = [] { return std::time(nullptr); };
    return clock;
}

time_t now() { return clockFunction()(); }

// Indexed by DaemonScanResult::resultClass, so the order is fixed; a new class goes at the end and
// the upper bound in convert() moves with it.
const int32_t STATUS_OF_CLASS[] = {
    EngineClient::STATUS_CLEAN,          // 0: 220
    EngineClient::STATUS_INFECTED,       // 1: 230
    EngineClient::STATUS_CURED,          // 2: 221
    EngineClient::STATUS_CURE_FAILED,    // 3: 231
    EngineClient::STATUS_WARNING,        // 4: 233
    EngineClient::STATUS_SUSPICIOUS,     // 5: 232
    EngineClient::STATUS_PROTECTED,      // 6: 240
    EngineClient::STATUS_CORRUPTED,      // 7: 234
    EngineClient::STATUS_NO_VERDICT,     // 8
    EngineClient::STATUS_ERROR,          // 9: 241
    EngineClient::STATUS_CURE_IO_ERROR,  // 10: the cured copy could not replace the file
};

short pollEvents(const ScanClient* client) {
    return client->direction == ScanClient::RECEIVING ? short(POLLIN | POLLRDNORM | POLLERR | POLLHUP)
                                                      : short(POLLOUT | POLLWRNORM | POLLERR | POLLHUP);
}

}  // namespace

void ScanSession::setClock(std::function<time_t()> clock) {
    clockFunction() = clock ? std::move(clock) : [] { return std::time(nullptr); };
}

// Servers start out both full and down, so chooseServer passes them over until a probe in
// connect() has answered. The std::list keeps the Server pointers held by sessions valid.
ScanSession::ScanSession(const std::vector<ScanServer>& servers, const ScanSessionSettings& settings)
    : m_Settings(settings) {
    if (servers.empty()) throw LyrEngineError(13);
    for (const auto& config : servers) {
        Server server;
        server.config = config;
        m_Servers.push_back(server);
    }
}

// Requests still running are dropped without a call to the result function; their clients are also
// in m_Sessions and go with it.
ScanSession::~ScanSession() {
    for (auto& request : m_Requests) freeDaemonScanResult(request.record.get());
    for (auto& session : m_Sessions) {
        ScanClient::quit(session.client);
        ScanClient::destroy(session.client);
    }
}

void ScanSession::connect() {
    const time_t t = now();
    // After a refresh at 100, a call at 109 returns here and one at 110 probes. The initial
    // m_LastRefresh of 0 lets the first call probe under a real clock.
    if (t - m_LastRefresh < REFRESH_SECONDS) return;
    ScanClient* probe =
        ScanClient::create(size_t(std::max(m_Settings.bufferSize, 0)), m_Settings.firstLimit, m_Settings.secondLimit, 0);
    if (probe == nullptr) throw LyrEngineError(16);
    m_LastRefresh = t;
    for (auto& server : m_Servers) {
        if (!server.down) continue;
        if (ScanClient::connect(server.config.address.c_str(), m_Settings.connectLimit, probe) != REMOTE_OK) continue;
        server.down = false;
        server.full = false;
        ScanClient::quit(probe);
    }
    // A server that turned a session away as full did answer, so it needs no probe and is simply
    // offered again after each refresh.
    for (auto& server : m_Servers)
        if (!server.down) server.full = false;
    ScanClient::quit(probe);
    ScanClient::destroy(probe);
}

// Returns null when each server is full or down. At equal load and priority the earlier server
// stays the candidate.
ScanSession::Server* ScanSession::chooseServer() {
    Server* candidate = nullptr;
    for (auto& server : m_Servers) {
        if (server.full || server.down) continue;
        if (candidate == nullptr || server.active < candidate->active || server.config.priority > candidate->config.priority)
            candidate = &server;
    }
    return candidate;
}

// Returns a client already marked busy, or throws: 16 when no client can be created, 15 when no
// server accepts it.
ScanClient* ScanSession::getSession() {
    connect();
    for (auto& session : m_Sessions) {
        if (session.busy) continue;
        session.busy = true;
        return session.client;
    }
    ScanClient* client = ScanClient::create(size_t(std::max(m_Settings.bufferSize, 0)), m_Settings.firstLimit,
                                            m_Settings.secondLimit, ScanClient::ASYNC);
    if (client == nullptr) throw LyrEngineError(16, "get_session");
    // Tries each server at most once, because a failed one is marked full or down below and
    // chooseServer then skips it.
    for (;;) {
        Server* server = chooseServer();
        if (server == nullptr) {
            ScanClient::destroy(client);
            throw LyrEngineError(15, "there are no free servers");
        }
        const uint32_t answer = ScanClient::connect(server->config.address.c_str(), m_Settings.connectLimit, client);
        if (answer == REMOTE_OK) {
            server->active++;
            m_Sessions.push_back(Session{client, true, server});
            return client;
        }
        if (answer == REMOTE_SERVER_FULL)
            server->full = true;
        else
            server->down = true;
    }
}

// The client pointer is dead after this call, so callers read resultCode first.
void ScanSession::closeSession(ScanClient* client) {
    for (auto it = m_Sessions.begin(); it != m_Sessions.end(); ++it) {
        if (it->client != client) continue;
        it->server->active--;
        m_Sessions.erase(it);
        break;
    }
    ScanClient::quit(client);
    ScanClient::destroy(client);
}

void ScanSession::releaseSession(ScanClient* client) {
    for (auto& session : m_Sessions)
        if (session.client == client) session.busy = false;
}

// KEPT_OPTIONS adds up to 0x1FF6, which drops the caller's bits 0x1 and 0x8: 0xB becomes 0x2, and
// with ALWAYS_OPTIONS the client gets 0x3FE002.
uint32_t ScanSession::startScan(ScanClient* client, const char* path, DaemonScanResult* record, uint32_t options) {
    return ScanClient::scan(client, path, record, (options & KEPT_OPTIONS) | ALWAYS_OPTIONS, ScanNoticeFunction());
}

void ScanSession::scanAsync(const char* path, int32_t id, uint32_t options) {
    ScanClient* client = getSession();
    // On the heap because the client writes into the record during later steps; moving the
    // unique_ptr into the Request leaves its address unchanged.
    auto record = std::make_unique<DaemonScanResult>();
    const uint32_t answer = startScan(client, path, record.get(), options);
    // A scan finished at once (an empty file over TCP) is delivered by the
    // next poll, like any other.
    if (answer != REMOTE_IN_PROGRESS && answer != REMOTE_OK) {
        freeDaemonScanResult(record.get());
        closeSession(client);
        throw LyrEngineError(11);
    }
    m_Requests.push_back(Request{path ? path : "", id, options, client, std::move(record)});
}

void ScanSession::scanSync(const char* path, EngineClient::ScanResult& result, uint32_t options) {
    ScanClient* client = getSession();
    DaemonScanResult record;
    const uint32_t answer = startScan(client, path, &record, options);
    if (answer != REMOTE_IN_PROGRESS && answer != REMOTE_OK) {
        freeDaemonScanResult(&record);
        closeSession(client);
        throw LyrEngineError(11);
    }
    // Each wait is bounded by the session's time limits.
    const int limitMs = std::max(m_Settings.firstLimit, m_Settings.secondLimit) * 1000;
    while (client->busy()) {
        pollfd watch{client->fd, pollEvents(client), 0};
        int ready = ::poll(&watch, 1, limitMs);
        if (ready <= 0) {
            freeDaemonScanResult(&record);
            closeSession(client);
            throw LyrEngineError(11);
        }
        ScanClient::step(client);
    }
    // A failing code does not throw here; the caller sees it as the status that convert() sets.
    const uint32_t code = client->resultCode;
    result = convert(record, code);
    freeDaemonScanResult(&record);
    if (code == REMOTE_OK)
        releaseSession(client);
    else
        closeSession(client);
}

bool ScanSession::cancel(int32_t id) {
    for (auto it = m_Requests.begin(); it != m_Requests.end(); ++it) {
        if (it->id != id) continue;
        // Off the list before the callback runs, so a call made from inside it does not meet this
        // request again.
        Request request = std::move(*it);
        m_Requests.erase(it);
        EngineClient::ScanResult empty;
        if (m_Result) m_Result(request.path.c_str(), request.id, &empty, 1);
        // The daemon may still be answering, so the connection is given up, and the client goes
        // before the record it writes into.
        closeSession(request.client);
        freeDaemonScanResult(request.record.get());
        return true;
    }
    return false;
}

// The session is released before the result function runs, so a scan started from inside it can
// take the same connection.
void ScanSession::complete(std::list<Request>::iterator it) {
    Request request = std::move(*it);
    m_Requests.erase(it);
    ScanClient* client = request.client;
    const uint32_t code = client->resultCode;
    EngineClient::ScanResult result = convert(*request.record, code);
    freeDaemonScanResult(request.record.get());
    // A session that failed mid-exchange is not reused.
    if (code == REMOTE_OK)
        releaseSession(client);
    else
        closeSession(client);
    if (m_Result) m_Result(request.path.c_str(), request.id, &result, 0);
}

int ScanSession::poll() {
    if (!m_Result) throw LyrEngineError(12);
    // Delivers requests that finished without a socket event. The successor is taken first because
    // complete() erases the current entry.
    for (auto it = m_Requests.begin(); it != m_Requests.end();) {
        auto next = std::next(it);
        if (!it->client->busy()) complete(it);
        it = next;
    }
    if (m_Requests.empty()) return 0;
    std::vector<pollfd> records;
    for (const auto& request : m_Requests) records.push_back(pollfd{request.client->fd, pollEvents(request.client), 0});
    int ready;
    do {
        ready = ::poll(records.data(), records.size(), 0);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return int(m_Requests.size());
    // Matched by descriptor, not position, because complete() shortens m_Requests and the result
    // function may cancel requests while this snapshot is walked.
    for (const auto& record : records) {
        if (!(record.revents & (POLLIN | POLLOUT | POLLERR | POLLHUP | POLLRDNORM | POLLWRNORM))) continue;
        auto it = std::find_if(m_Requests.begin(), m_Requests.end(),
                               [&](const Request& r) { return r.client->fd == record.fd; });
        if (it == m_Requests.end()) continue;
        ScanClient::step(it->client);
        if (!it->client->busy()) complete(it);
    }
    return int(m_Requests.size());
}

void ScanSession::registerFds(LyrPoll* sink) {
    for (const auto& request : m_Requests) {
        if (!request.client->busy()) continue;
        const short events = request.client->direction == ScanClient::RECEIVING ? POLLRDNORM : POLLWRNORM;
        sink->addFd(pollfd{request.client->fd, events, 0});
    }
}

// The caller clears both sets and initialises *maxFd. FD_SET is undefined from FD_SETSIZE upwards,
// so such sockets are left out here, though poll() still serves them.
void ScanSession::collectFds(int* maxFd, fd_set* readSet, fd_set* writeSet) {
    for (const auto& request : m_Requests) {
        const int fd = request.client->fd;
        if (!request.client->busy() || fd < 0 || fd >= FD_SETSIZE) continue;
        FD_SET(fd, request.client->direction == ScanClient::RECEIVING ? readSet : writeSet);
        if (*maxFd < fd) *maxFd = fd;
    }
}

EngineClient::ScanResult ScanSession::convert(const DaemonScanResult& record, uint32_t resultCode) {
    EngineClient::ScanResult result;
    result.archive = 0;
    const int32_t cls = record.resultClass;
    // A connection lost before the final line leaves class 0, which the table maps to clean; the
    // next check turns that into STATUS_ERROR. Class 10 arrives with a failing code too, but keeps
    // its more exact status.
    result.status = cls >= 0 && cls <= CLASS_CURE_IO_ERROR ? STATUS_OF_CLASS[cls] : EngineClient::STATUS_CLEAN;
    // An exchange that failed before its verdict is an error, never clean.
    if (resultCode != REMOTE_OK && cls != CLASS_CURE_IO_ERROR) result.status = EngineClient::STATUS_ERROR;
    result.warnings = EngineClient::splitNames(record.texts[NOTICE_WARNING]);
    result.viruses = EngineClient::splitNames(record.texts[NOTICE_VIRUS]);
    result.suspicious = EngineClient::splitNames(record.texts[NOTICE_SUSPICIOUS]);
    result.cured = EngineClient::splitNames(record.texts[NOTICE_CURED]);
    return result;
}
