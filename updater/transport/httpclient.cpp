/*
 * Fetches one file over HTTP, directly or through a proxy, and continues a partial local file with
 * a range request. getFile settles the authorization type, fills a CHTTPData and hands it to
 * request, which connects, sends and receives, and goes round again while a proxy still asks for
 * authorization. The connection and the authorization type and phase are members that outlive a
 * call, so one connection can serve several files. receiveResponse writes the body to disk as it
 * arrives and marks in the response's close flags that the connection cannot carry another answer;
 * request acts on them once the status is judged.
 */
#include "httpclient.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "base/errors.h"
#include "base/localfile.h"
#include "base/results.h"
#include "base/url.h"
#include "deadline.h"
#include "filechecks.h"
#include "peertext.h"

namespace VXUPD {

namespace {

// The buffer made from this is one byte longer, so that a header can still be ended with a zero
// when the buffer is full.
constexpr size_t kReceiveBufferSize = 65536;
// A header that reaches this length without its closing blank line is refused, although the larger
// receive buffer could hold it; body bytes often arrive in the same read.
constexpr size_t kHeaderBufferSize = 8192;
// Bounds the rounds in request. The repeat on a new connection within a round is not counted, so
// more requests than this can go out.
constexpr int kMaxAttempts = 10;

// For log text alone: what is sent and what is parsed keep their carriage returns.
std::string withoutCarriageReturns(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r') out += c;
    return out;
}

// Bytes below 0x20 and 0x7F would change what the request says.
bool holdsControlByte(const std::string& text) {
    // The bytes are taken as unsigned, since with a signed char those from 0x80 up would be
    // negative and count as below 0x20.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// Keeps the text a finished header after each call: the blank line of the previous call is taken
// off and put back behind the new line. "A\r\n\r\n" plus "B" gives "A\r\nB\r\n\r\n". The last two
// bytes go unchecked, so the text must be empty or come from this function.
void appendLine(std::string& text, const std::string& line) {
    if (text.size() >= 2) text.erase(text.size() - 2);
    text += line;
    text += "\r\n\r\n";
}

int firstPhaseOf(int type) {
    switch (type) {
    case AUTHORIZATION_NONE: return 1;
    case AUTHORIZATION_BASIC: return 2;
    case AUTHORIZATION_NTLM:
    case AUTHORIZATION_NTLM_WITH_CREDENTIALS: return 3;
    default: return 0;
    }
}

// The output file of one answer; closed on every way out.
struct OutputFile {
    // A destructor cannot report a failed flush; a caller that needs the result has to call
    // close() beforehand.
    ~OutputFile() { close(); }
    // The result of closing: a failed flush is a failed write.
    int close() {
        if (!file) return 0;
        // The handle is invalid after fclose even when that fails, so it is cleared either way and
        // a second close does nothing.
        const int closed = std::fclose(file);
        file = nullptr;
        return closed == 0 ? 0 : errnoToResult(errno);
    }
    FILE* file = nullptr;
};

}  // namespace

// Clears only a part: init overwrites entry, targetPort and resumeOffset, sets scheme only for a
// proxy, and leaves path to the caller.
void CHTTPData::clear() {
    address = 0;
    port = 0;
    proxyAuthorization.clear();
    host.clear();
    userAgent.clear();
    proxyCredentials.clear();
}

// The address and port become those of the peer to connect to, proxy or server, while host and
// targetPort go on naming the target. Only the proxy case can fail: on a transport other than HTTP
// or FTP, or when no authorization phrase can be made.
bool CHTTPData::init(const FileInfo& file, const RequestTarget& target, bool useProxy, const ProxyEndpoint& proxy,
                     const Credentials& credentials, int type, int phase) {
    clear();
    entry = file;
    if (useProxy) {
        if (target.transport == TRANSPORT_HTTP) scheme = "http";
        else if (target.transport == TRANSPORT_FTP) scheme = "ftp";
        else {
            if (log) log->print("Failed to initialize HTTP date, invalid server type %d", int(target.transport));
            return false;
        }
    }
    host = target.host;
    userAgent = target.userAgent;
    targetPort = target.port;
    if (useProxy) {
        proxyCredentials = credentials;
        if (!makeProxyAuthorization(type, phase, std::string())) {
            if (log) log->print("Failed to initialize HTTP date, unable to construct proxy authorization phrase");
            return false;
        }
        address = proxy.address;
        port = uint16_t(proxy.proxy.port);
    } else {
        address = target.address;
        port = target.port;
    }
    // What is already on disk decides where the download goes on: 1000 bytes lead to "Range:
    // bytes=1000-", while 0 asks for the whole file without a range.
    resumeOffset = int32_t(LocalFile(STRING(localFilePath()), log).size());
    return true;
}

// Joins the parts with one slash where both sides bring one: "/a/", "/b/" and "c d.txt" give
// "/a/b/c%20d.txt". No slash is added where both sides lack it.
std::string CHTTPData::requestPath() const {
    std::string joined = path;
    const std::string relative = pathOrEmptyIfRoot(entry.relativeUrlPath).str();
    if (!joined.empty() && joined.back() == '/' && !relative.empty() && relative.front() == '/')
        joined += relative.substr(1);
    else joined += relative;
    joined += entry.fileName.str();
    std::string encoded;
    // A bare space would end the path within the request line. Nothing else is encoded, so percent
    // escapes already in the path stay as they are.
    for (char c : joined) {
        if (c == ' ') encoded += "%20";
        else encoded += c;
    }
    return encoded;
}

// Builds two texts side by side, the one to send and the one for the log, which leaves out the
// value of Proxy-Authorization. It is called anew in each round of request, because the resume
// offset can have moved since the last.
std::string CHTTPData::buildRequest(bool useProxy) const {
    std::string origin;
    if (useProxy) {
        origin = scheme + "://" + host;
        const uint16_t defaultPort = scheme == "ftp" ? 21 : 80;
        if (targetPort != 0 && targetPort != defaultPort) origin += ":" + std::to_string(targetPort);
    }
    std::string text;
    std::string traced;
    const auto add = [&](const std::string& line, const std::string& shown) {
        appendLine(text, line);
        appendLine(traced, shown);
    };
    // Under HTTP/1.0 a server may not answer in chunks, which receiveResponse would write to the
    // file as they come.
    const std::string first = "GET " + origin + requestPath() + " HTTP/1.0";
    add(first, first);
    add("Host: " + host, "Host: " + host);
    add("Pragma: no-cache", "Pragma: no-cache");
    add("Cache-Control: no-cache", "Cache-Control: no-cache");
    if (useProxy) add("Proxy-Connection: keep-alive", "Proxy-Connection: keep-alive");
    // An HTTP/1.0 connection ends after one answer unless the request asks to keep it.
    add("Connection: keep-alive", "Connection: keep-alive");
    if (!userAgent.empty()) add("User-Agent: " + userAgent, "User-Agent: " + userAgent);
    if (useProxy && !proxyAuthorization.empty())
        add("Proxy-Authorization: " + proxyAuthorization, "Proxy-Authorization: ");
    if (resumeOffset != 0) {
        const std::string range = "Range: bytes=" + std::to_string(resumeOffset) + "-";
        add(range, range);
    }
    if (log) {
        std::string shown = withoutCarriageReturns(traced);
        // Without carriage returns the text ends in two line feeds, the last line's own and the
        // blank line's.
        for (int i = 0; i < 2 && !shown.empty() && shown.back() == '\n'; ++i) shown.pop_back();
        log->print("Sending HTTP request\n%s", shown.c_str());
    }
    return text;
}

// The session may be null: the methods here test it before each use and then do without journal
// and callbacks and take the default size cap.
CNetFacilityHTTP::CNetFacilityHTTP(DownloadSession* session)
    : CNetFacility(session ? session->log : nullptr), socket(session), session(session) {}

CNetFacilityHTTP::~CNetFacilityHTTP() {
    // closeConnection acts only on an established connection, so the socket is closed separately
    // after it.
    closeConnection();
    socket.close();
}

int CNetFacilityHTTP::getFile(const RequestTarget& target, bool useProxy, const ProxyEndpoint& proxy,
                              const Credentials& proxyCredentials, int type, const FileInfo& entry) {
    // The type is taken over only while none is settled. Later calls keep the type and phase
    // reached so far, whatever they pass in.
    if (authorizationType == AUTHORIZATION_UNDEFINED) {
        if (type < 0 || type > AUTHORIZATION_NTLM_WITH_CREDENTIALS) {
            if (log)
                log->print("Failed to get file, un-expected HTTP authorization type '%s'",
                           authorizationTypeName(type).c_str());
            return 27;
        }
        authorizationType = type;
        authorizationPhase = firstPhaseOf(type);
    }
    if (log)
        log->print("HTTP get file: authorization type: %s (phase: %s)", authorizationTypeName(authorizationType).c_str(),
                   authorizationPhaseName(authorizationPhase).c_str());
    CHTTPData data(log);
    if (!data.init(entry, target, useProxy, proxy, proxyCredentials, authorizationType, authorizationPhase)) {
        if (log) log->print("Failed to get file, failed to prepare data for HTTP header");
        return 27;
    }
    data.path = target.path;
    // Checked before request is called, so a refused name opens no connection.
    for (const std::string& part :
         {data.path, entry.relativeUrlPath.str(), entry.fileName.str(), data.host}) {
        if (holdsControlByte(part)) {
            if (log)
                log->print("Failed to get file, control character in request '%s'",
                           traceablePeerText(part, std::string::npos).c_str());
            return 28;
        }
    }
    const int result = request(data, useProxy, target.checker);
    // The authorization was turned down. The type becomes NONE, not UNDEFINED, so a later call
    // does not take up its own type argument again.
    if (result == 32) {
        authorizationType = AUTHORIZATION_NONE;
        authorizationPhase = 0;
    }
    return result;
}

// Keeps the open connection when address and port match. These are the proxy's when one is used,
// so files from different servers can share it. Another peer means a new connection, and
// authorization starts again from its first phase. reused tells request that a failure may only
// mean the peer dropped an idle connection.
int CNetFacilityHTTP::connect(CHTTPData& data, bool useProxy, bool& reused) {
    reused = false;
    if (connected && connectedAddress == data.address && connectedPort == data.port) {
        reused = true;
        return 0;
    }
    if (connected) {
        closeConnection();
        resetPhase();
    }
    if (!socket.create()) {
        if (log) log->print("Failed to connect to HTTP source, unable to create socket");
        return 28;
    }
    const int result = socket.connect(data.address, data.port, useProxy);
    if (result != 0) {
        socket.close();
        return result;
    }
    if (log) log->print("Connected successfully to '%s'", dottedAddress(data.address).c_str());
    connectedAddress = data.address;
    connectedPort = data.port;
    connected = true;
    return 0;
}

void CNetFacilityHTTP::closeConnection() {
    if (!connected) return;
    if (log) log->print("Connection to HTTP server is closed by updater");
    socket.close();
    connectedAddress = 0;
    connectedPort = 0;
    connected = false;
}

void CNetFacilityHTTP::resetPhase() { authorizationPhase = firstPhaseOf(authorizationType); }

int CNetFacilityHTTP::sendRequest(const std::string& text) {
    if (!connected) {
        if (log) log->print("Internale error, unable to send HTTP request, because no connection");
        return 28;
    }
    if (text.empty()) {
        if (log) log->print("Internale error, unable to send HTTP request, invalid parameter");
        return 28;
    }
    return socket.send(text.data(), text.size());
}

// Through a proxy the connection is the proxy's, so only its flag counts. receiveResponse sets
// both flags, so its verdict holds either way.
bool CNetFacilityHTTP::isConnectionClosing(bool useProxy, const HttpResponse& response) const {
    return useProxy ? response.proxyConnectionClose != 0 : response.connectionClose != 0;
}

// A known status outweighs the receive result: 404 gives 6 even if the peer closed while sending.
// For other codes a receive error is returned as it is, and 28 if there was none.
int CNetFacilityHTTP::resultFromStatus(int status, int receiveResult) {
    switch (status) {
    case 200:
    case 206: return 0;
    case 401:
    case 407: return 32;
    case 404: return 6;
    case 503: return 38;
    default:
        if (receiveResult != 0) return receiveResult;
        if (log) log->print("Unexpected HTTP resonse code '%d'. Processing this code is not implemented", status);
        return 28;
    }
}

// Each round sends a request and reads its answer. Another round follows only when a proxy's
// answer came to 32 and authorizationMethods is valid; after kMaxAttempts rounds the result is 27.
int CNetFacilityHTTP::request(CHTTPData& data, bool useProxy, SignatureChecker* checker) {
    bool done = false;
    int result = 0;
    for (int attempt = 1;; ++attempt) {
        if (attempt > kMaxAttempts) {
            if (log) log->print("Failed to get file from HTTP Server, guard against cycling signaled");
            return 27;
        }
        bool reused = false;
        int sent = connect(data, useProxy, reused);
        if (sent != 0) {
            if (log) log->print("Failed to setup connection to HTTP Server, result '%s'", resultText(sent).c_str());
            return sent;
        }
        const std::string text = data.buildRequest(useProxy);
        HttpResponse response;
        size_t received = 0;
        bool bodyCut = false;
        int r = 0;
        sent = sendRequest(text);
        if (sent == 0) r = receiveResponse(data, response, useProxy, checker, received, bodyCut);
        // With no byte received, nothing of an answer has been used or saved, so the request can
        // be repeated. On a new connection the same failure is final.
        const bool dropped = sent == 28 || sent == 29 || ((r == 28 || r == 29) && received == 0);
        if (reused && dropped) {
            // The peer ended the kept connection while it was idle: once more on a new one.
            if (log) log->print("Kept connection was closed by the peer, connecting again");
            closeConnection();
            sent = connect(data, useProxy, reused);
            if (sent != 0) {
                if (log)
                    log->print("Failed to setup connection to HTTP Server, result '%s'", resultText(sent).c_str());
                return sent;
            }
            // The second try starts with a clean response and result. The same text still fits,
            // since the resume offset cannot have moved without received data.
            response = HttpResponse();
            r = 0;
            sent = sendRequest(text);
            if (sent == 0) r = receiveResponse(data, response, useProxy, checker, received, bodyCut);
        }
        if (sent != 0) {
            if (log) log->print("Failed to send HTTP request, error %s", resultText(sent).c_str());
            closeConnection();
            return sent;
        }
        const bool closing = isConnectionClosing(useProxy, response) || r == 29;
        // An error that cut a body being saved ends the call even if the connection is closing. A
        // 29 before the header was complete goes on, and resultFromStatus returns it when no known
        // status was read.
        if (r != 0 && (!closing || bodyCut)) {
            if (log) log->print("Response has not been received from server, result %s", resultText(r).c_str());
            closeConnection();
            resetPhase();
            return r;
        }
        // A false is taken as 32 and leaves done false, which lets the loop go round again.
        if (negotiateProxyAuthorization(response, data, useProxy)) {
            result = resultFromStatus(response.status, r);
            if (result == 0) done = true;
            else if (result != 32) {
                if (log) log->print("Analyze proxy authorization request failed, error '%s'", resultText(result).c_str());
                closeConnection();
                resetPhase();
                return result;
            }
        } else {
            result = 32;
        }
        // The phase is reset only when the file is done: during a negotiation the next round still
        // needs the phase reached, even on a new connection.
        if (closing) {
            closeConnection();
            if (done) resetPhase();
        }
        // A server (not a proxy) that asks for credentials gets none from us.
        if (!useProxy && result == 32) return result;
        if (!done && authorizationMethods.valid()) continue;
        return result;
    }
}

// Opens the file on the first call, even with count 0, so an empty answer still creates the file.
// append matters only for that opening; later calls write on through *file, which the caller has
// to close.
int CNetFacilityHTTP::saveData(const char* bytes, size_t count, bool append, FILE** file, const FileInfo& entry) {
    const std::string path = entry.localPath.str() + entry.fileName.str();
    JournalInterface* journal = session ? session->journal : nullptr;
    int result = 0;
    if (!bytes || !file) {
        if (log) log->print("Failed to save data to file, invalid parameter, for file '%s'", entry.fileName.c_str());
        result = 18;
    } else if (!*file) {
        *file = std::fopen(path.c_str(), append ? "a+be" : "wbe");
        if (!*file) {
            // errno is taken at once, because the log call could change it.
            const int error = errno;
            if (log)
                log->print("Failed to save data, unable to open file '%s', last error '%s'", path.c_str(),
                           errnoText(error).c_str());
            result = errnoToResult(error);
        }
    }
    if (result == 0 && count > 0 && std::fwrite(bytes, 1, count, *file) != count) {
        const int error = errno;
        if (log)
            log->print("Failed to save data, unable to write to file '%s', last error '%s'", path.c_str(),
                       errnoText(error).c_str());
        result = errnoToResult(error);
    }
    if (result != 0 && journal) journal->event(result, STRING(path), STRING());
    return result;
}

// A 0 means that an answer was taken, not that the file was fetched: a 404 gives 0 too, and the
// caller judges the status. received counts header bytes as well. bodyCut marks an error that
// struck a body being saved.
int CNetFacilityHTTP::receiveResponse(CHTTPData& data, HttpResponse& response, bool useProxy,
                                      SignatureChecker* checker, size_t& received, bool& bodyCut) {
    received = 0;
    bodyCut = false;
    JournalInterface* journal = session ? session->journal : nullptr;
    CallbackInterface* callbacks = session ? session->callbacks : nullptr;
    const std::string localPath = data.localFilePath();

    // The partial file, for deciding when a body of unknown length is whole.
    Bytes copy;
    if (data.resumeOffset != 0) {
        int read = LocalFile(STRING(localPath), log).read(copy, uint64_t(data.resumeOffset));
        // The range starts at the length found in init; if the file has changed since, the new
        // bytes would join at the wrong place.
        if (isSuccessResult(read) && copy.size() != size_t(data.resumeOffset)) read = 18;
        if (!isSuccessResult(read)) {
            if (log)
                log->print("Unable to read local HTTP file part for regetting feature '%s', regetting position is %d, "
                           "result '%s'",
                           localPath.c_str(), int(data.resumeOffset), resultText(read).c_str());
            if (journal) journal->event(read, STRING(localPath), STRING());
            return read;
        }
    }
    // Counted apart from copy, which may be released below while the size cap still needs the
    // length.
    uint64_t copySize = copy.size();

    std::vector<char> buffer(kReceiveBufferSize + 1);
    size_t held = 0;
    bool headerDone = false;
    bool saving = false;
    bool append = data.resumeOffset != 0;
    bool keepCopy = false;
    bool ftpChecked = false;
    uint64_t cap = 0;
    uint64_t sizeBeforeBody = 0;
    int64_t bodyReceived = 0;
    OutputFile output;
    // The whole header, not each read of it, must come within the time-out.
    // A time-out of 0 still waits one round, as every socket wait does.
    const Deadline headerDeadline(std::max(1u, session ? unsigned(session->timeout()) : 0u));

    for (;;) {
        int r = 0;
        // Once the header is in, this stays -1 and the header's deadline no longer applies to the
        // body.
        int seconds = -1;
        if (!headerDone) {
            seconds = headerDeadline.secondsLeft();
            if (seconds == 0) {
                if (log) log->print("HTTP response header not received within %u seconds", headerDeadline.seconds());
                return 30;
            }
        }
        // Until the header is complete, each read lands behind the bytes held; afterwards held is
        // 0 and reads start at the front. A full buffer returns below, so the room left here is at
        // least one byte.
        const size_t got = socket.receive(buffer.data() + held, int(kReceiveBufferSize - held), r, seconds);
        if (r != 0) {
            output.close();
            if (!headerDone) return r;
            // Whatever stays unread makes the connection unusable.
            response.connectionClose = response.proxyConnectionClose = 1;
            // The status is known and the body was not wanted, so losing the rest is no error.
            if (!saving) return 0;
            if (response.contentLength == -1 && r == 29) {
                // A body delimited by the close.
                if (log) log->print("HTTP message successfully received, content length = %d", int(bodyReceived));
                return 0;
            }
            // With 1000 bytes announced and a close after 600, request returns 29 despite status
            // 200. The 600 bytes stay in the file, and a later getFile can continue from them.
            bodyCut = true;
            return r;
        }
        received += got;
        const char* body = buffer.data();
        size_t bodyLength = got;
        if (!headerDone) {
            held += got;
            buffer[held] = 0;
            // Searches all bytes held, not just the new ones, because the blank line may be split
            // between two reads.
            const void* end = ::memmem(buffer.data(), held, "\r\n\r\n", 4);
            if (!end) {
                if (held >= kReceiveBufferSize) {
                    if (log)
                        log->print("Failed to get response, internal error. Bytes in buffer %d, local buffer size %d",
                                   int(held), int(kReceiveBufferSize));
                    return 27;
                }
                continue;
            }
            const size_t headerLength = size_t(static_cast<const char*>(end) - buffer.data());
            if (headerLength >= kHeaderBufferSize) {
                if (log)
                    log->print("Failed to get response, internal error. HTTP header lenght %d, buffer size %d",
                               int(headerLength), int(kHeaderBufferSize));
                return 27;
            }
            const std::string header(buffer.data(), headerLength);
            if (log) {
                std::string shown = withoutCarriageReturns(header);
                if (!shown.empty() && shown.back() == '\n') shown.pop_back();
                log->print("HTTP response received:\n%s", shown.c_str());
            }
            if (!response.parse(header)) {
                if (log) log->print("Failed to get response, internal error. failed to load HTTP header");
                return 27;
            }
            headerDone = true;
            // The read that completes the header may already hold body bytes: 300 held with a
            // header of 196 leave 300 - 196 - 4 = 100. They are used up in this round, before the
            // next read overwrites the buffer.
            body = buffer.data() + headerLength + 4;
            bodyLength = held - headerLength - 4;
            held = 0;
            // Other answers are read but not saved, so that the connection is free for the next
            // request, as after a 407.
            saving = response.status == 200 || response.status == 206;
            if (response.status == 200 && data.resumeOffset != 0) {
                // The whole file instead of the range: it replaces the partial one.
                append = false;
                data.resumeOffset = 0;
                copy.clear();
                copySize = 0;
            }
            // The copy is needed only where no length is given and the checker has to tell whether
            // the file is whole. The use of *checker below relies on this test.
            keepCopy = saving && response.contentLength == -1 && data.entry.transferForm == 0 && checker;
            if (!keepCopy) Bytes().swap(copy);
            // A negative size in the entry means unknown, and the session's cap or the default
            // applies.
            cap = data.entry.size >= 0 ? uint64_t(data.entry.size)
                                       : (session ? session->unknownSizeCap : kDefaultUnknownLengthBodyCap);
            sizeBeforeBody = copySize;
        }
        // A proxy can deliver an FTP error as the text of a 200 answer. The first body bytes are
        // looked at once, before they are written, and the changed status makes resultFromStatus
        // return 6.
        if (!ftpChecked && bodyLength > 0) {
            ftpChecked = true;
            if (response.status == 200 && useProxy && data.scheme == "ftp" && isFtpFileNotFound(body, bodyLength)) {
                response.status = 404;
                saving = false;
                if (log) log->print("FTP code 550 detected: file is not found");
            }
        }
        if (response.contentLength != -1) {
            // With 1000 bytes announced, 900 taken and 150 just read, 100 are used and 50 dropped.
            const int64_t remaining = int64_t(response.contentLength) - bodyReceived;
            if (int64_t(bodyLength) > remaining) {
                // Bytes past the length belong to no answer we asked for.
                bodyLength = size_t(remaining);
                response.connectionClose = response.proxyConnectionClose = 1;
            }
        }
        bodyReceived += int64_t(bodyLength);
        if (saving) {
            // An announced length is held to the cap before a byte is written.
            const bool announced = response.contentLength != -1;
            // With a length, this is the final file size and the same in each round; without one,
            // it grows with the data. A partial file of 400 bytes and 600 announced just fit a cap
            // of 1000, while 601 are refused.
            const uint64_t promised =
                announced ? sizeBeforeBody + uint64_t(response.contentLength) : copySize + bodyLength;
            if (promised > cap) {
                if (log)
                    log->print("HTTP message body is longer than %llu bytes",
                               static_cast<unsigned long long>(cap));
                output.close();
                response.connectionClose = response.proxyConnectionClose = 1;
                bodyCut = true;
                // A file the index gives another size is no download failure
                // but a damaged or changed file, as its check would find.
                return announced && data.entry.size >= 0 ? 17 : 28;
            }
            const int saved = saveData(body, bodyLength, append, &output.file, data.entry);
            if (saved != 0) {
                output.close();
                if (log) log->print("Failed to write data obtained from HTTP Server to file '%s'", data.entry.fileName.c_str());
                bodyCut = true;
                return saved;
            }
            // Follows the file, so that a request built later asks for what is still lacking.
            // append is already settled and does not change with it.
            data.resumeOffset = int32_t(std::min<int64_t>(INT32_MAX, int64_t(data.resumeOffset) + int64_t(bodyLength)));
            copySize += bodyLength;
            if (keepCopy) copy.insert(copy.end(), body, body + bodyLength);
            if (callbacks && bodyLength > 0) callbacks->addDownloadedBytes(bodyLength);
        }
        if (!saving && bodyReceived > int64_t(kUnsavedBodyBound)) {
            // Nothing of it is kept: the rest is not worth waiting for.
            if (log)
                log->print("HTTP answer %d not saved, its body passes %u bytes: connection closed", int(response.status),
                           unsigned(kUnsavedBodyBound));
            response.connectionClose = response.proxyConnectionClose = 1;
            return 0;
        }
        bool complete = false;
        // An announced length of 0 is complete at once, without another read. With neither a
        // length nor a copy, only the peer's close ends the body.
        if (response.contentLength != -1) complete = bodyReceived >= response.contentLength;
        else if (keepCopy && isDownloadComplete(copy, *checker, data.entry)) {
            // Nothing says where this answer ends: the connection cannot carry another.
            complete = true;
            response.connectionClose = response.proxyConnectionClose = 1;
        }
        if (complete) {
            // Closed before success is reported, because buffered bytes may fail to reach the disk
            // only now. bodyCut then makes request return the error even if the connection is
            // closing.
            const int closed = output.close();
            if (closed != 0) {
                if (log) log->print("Failed to write data obtained from HTTP Server to file '%s'", data.entry.fileName.c_str());
                if (journal) journal->event(closed, STRING(localPath), STRING());
                bodyCut = true;
                return closed;
            }
            if (log) log->print("HTTP message successfully received, content length = %d", int(response.contentLength));
            return 0;
        }
    }
}

}  // namespace VXUPD
