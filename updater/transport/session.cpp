/*
 * Keeps the address and file a download session works on, and starts fetches that go over HTTP.
 * DownloadSession::setUrl() fills the SourceAddress and resolves its host, while setFile() stores
 * the entry to fetch. getRemoteFile() takes a separate path: it turns a Source into a
 * RequestTarget, lets NetFacilities create or reuse the HTTP facility, resolves either the proxy
 * or the source host, and hands everything to that facility. Both paths use the session's host
 * cache and journal, and neither resolves a name when the journal is null.
 */
#include "session.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>

#include "base/errors.h"
#include "base/results.h"
#include "httpclient.h"
#include "tcpsocket.h"

namespace VXUPD {

// The pointers are nulled after deletion, so a repeated call finds nothing to delete. Repeats do
// happen: ~DownloadSession() clears the address, then the member's own destructor clears it again.
void SourceAddress::clear() {
    mode = 0;
    url.clear();
    host.clear();
    address = 0;
    relativePath.clear();
    port = 0;
    userAgent.clear();
    for (TcpSocket** socket : {&controlSocket, &dataSocket}) {
        if (*socket) {
            (*socket)->close();
            delete *socket;
            *socket = nullptr;
        }
    }
}

std::string SourceAddress::toString() const {
    return "protocol " + protocolName(mode) + ", host " + host + ", IP address " + dottedAddress(address) +
           ", relative path on source " + relativePath + ", port " + std::to_string(port);
}

DownloadSession::DownloadSession(CallbackInterface* callbacks, JournalInterface* journal, Log* log)
    : callbacks(callbacks), journal(journal), log(log), entry(STRING(), STRING("/")) {}

DownloadSession::~DownloadSession() {
    closeFtpSession();
    reset();
    address.clear();
}

void DownloadSession::setCredentials(const STRING& user, const STRING& password) { login.set(user, password); }

// The stored URL also serves pointAt() as the mark of a source already set up. It must be emptied
// on failure; otherwise setting the same URL again would match it and return true without another
// attempt to resolve the host.
bool DownloadSession::setUrl(const Url& url, bool activeFtp) {
    if (pointAt(url, activeFtp)) return true;
    address.url.clear();
    return false;
}

bool DownloadSession::pointAt(const Url& url, bool activeFtp) {
    const int mode = protocolFromUrl(url, !activeFtp);
    if (mode == PROTOCOL_FILE) {
        address.mode = PROTOCOL_FILE;
        address.relativePath = url.text.str();
        return true;
    }
    if (url.host.empty()) {
        if (log) log->print("Failed to resolve empty address '%s'", displayUrl(url.text.str()).c_str());
        return false;
    }
    // The same URL needs no new lookup; just the mode is chosen again. Once passiveFailed is set,
    // a call with activeFtp false still yields PROTOCOL_ACTIVE_FTP.
    if (url.text.str() == address.url) {
        address.mode = activeFtp || passiveFailed ? PROTOCOL_ACTIVE_FTP : PROTOCOL_PASSIVE_FTP;
        return true;
    }
    address.mode = mode;
    if (!address.host.empty()) closeFtpSession();
    // The failure was a trait of the previous server, so a new URL may try passive mode again.
    passiveFailed = false;
    address.url = url.text.str();
    address.port = url.port;
    address.relativePath = url.path.str();
    normalizePathString(address.relativePath);
    address.host = url.host.str();
    if (!journal || !resolveHostName(hostCache, address.host, address.address, *journal, log)) {
        if (log) log->print("Unable to resolve address '%s'", address.host.c_str());
        return false;
    }
    if (log) log->print("URL is set to: %s", address.toString().c_str());
    return true;
}

// reset() has to come first: run after the copy, it would blank the new entry's name, path and
// size.
void DownloadSession::setFile(const FileInfo& file) {
    reset();
    entry = file;
}

void DownloadSession::reset() {
    entry.fileName = STRING();
    entry.relativeUrlPath = STRING();
    entry.size = -1;
    // The result is dropped here. A caller that must know whether the last bytes were written
    // calls closeOutput() itself before reset().
    closeOutput();
}

int DownloadSession::closeOutput() {
    if (!outputFile) return 0;
    const bool flushed = std::fflush(outputFile) == 0;
    // Saved at once because fclose() may change errno. A failed flush keeps its own error, and
    // fclose()'s error counts only if the flush succeeded. The pointer is nulled either way, since
    // a stream may not be used again after fclose(), even a failed one.
    int error = errno;
    const bool closed = std::fclose(outputFile) == 0;
    if (flushed && !closed) error = errno;
    outputFile = nullptr;
    return flushed && closed ? 0 : errnoToResult(error);
}

NetFacilities::NetFacilities(DownloadSession* session, Log* log) : log(log), session(session) {}

// Defined here because destroying the unique_ptr slots needs the complete CNetFacility type, which
// the header merely forward-declares.
NetFacilities::~NetFacilities() { clear(); }

void NetFacilities::clear() {
    for (int transport = 1; transport <= 4; ++transport) facilities[transport].reset();
    active = 0;
}

// FTP through a proxy also uses the HTTP slot, so transport 2 with useProxy sets active to 1. The
// facility is built on first use and kept until clear(). A refused transport leaves active as it
// was, so check the result before asking for activeFacility().
bool NetFacilities::activate(int transport, bool useProxy) {
    if (!(transport == TRANSPORT_HTTP || (transport == TRANSPORT_FTP && useProxy))) {
        if (log) log->print("Failed to activate facility, unexpected source type %d", transport);
        return false;
    }
    if (!facilities[TRANSPORT_HTTP]) facilities[TRANSPORT_HTTP].reset(new CNetFacilityHTTP(session));
    active = TRANSPORT_HTTP;
    return true;
}

CNetFacility* NetFacilities::activeFacility() const {
    return active >= 1 && active <= 4 ? facilities[active].get() : nullptr;
}

int transportFromUrl(const std::string& url) {
    if (url.empty()) return TRANSPORT_NONE;
    if (::strncasecmp(url.c_str(), "http:", 5) == 0) return TRANSPORT_HTTP;
    if (::strncasecmp(url.c_str(), "ftp:", 4) == 0) return TRANSPORT_FTP;
    if (::strncasecmp(url.c_str(), "cs:", 3) == 0) return TRANSPORT_CASTELLAN;
    return TRANSPORT_FOLDER;
}

int getRemoteFile(NetFacilities& facilities, const Source& source, const FileInfo& entry,
                  const std::string& userAgent, const AuthorizationList& methods, ProxyEndpoint& proxy,
                  const Credentials& proxyCredentials, SignatureChecker* checker) {
    Log* log = facilities.log;
    // The source type takes precedence over the URL. Such a source is then refused by activate()
    // and the get ends with 28, even if its URL starts with "http:".
    const int transport = (source.type == SOURCE_CASTELLAN || source.type == SOURCE_CASTELLAN_MASTER)
                              ? int(TRANSPORT_CASTELLAN)
                              : transportFromUrl(source.url.str());
    if (!facilities.activate(transport, source.useProxy)) {
        if (log) log->print("Failed to get file, unable activate facility");
        return 28;
    }
    CNetFacility* facility = facilities.activeFacility();
    facility->setAuthorizationMethods(methods);

    int authorizationType = AUTHORIZATION_NONE;
    const Url url(source.url.str());
    RequestTarget target;
    target.transport = transport;
    target.host = url.host.str();
    // An FTP URL through the proxy keeps FTP's own default port.
    target.port = url.port != 0 ? url.port : (transport == TRANSPORT_FTP ? 21 : 80);
    target.path = url.path.str();
    target.userAgent = userAgent.empty() ? std::string("Updater") + "1.3.100" : userAgent;
    target.checker = checker;

    DownloadSession* session = facilities.session;
    JournalInterface* journal = session ? session->journal : nullptr;
    if (!session || !journal) return 27;
    // With a proxy, just the proxy's name is resolved, into the caller's endpoint, and the source
    // host is passed on as a name. Without one, the source host is resolved and authorizationType
    // stays AUTHORIZATION_NONE, whatever methods holds.
    if (source.useProxy) {
        if (!resolveHostName(session->hostCache, proxy.proxy.address.str(), proxy.address, *journal, session->log))
            return 42;
        // An empty list means no authorization is wanted. A filled list without a current method
        // means the choices are used up, which ends the get with 32.
        if (!methods.empty()) {
            AuthorizationMethod method;
            if (!methods.current(method)) {
                if (log) log->print("Failed to get file, no more authorization methods");
                return 32;
            }
            authorizationType = method.type;
        }
    } else if (!resolveHostName(session->hostCache, target.host, target.address, *journal, session->log)) {
        return 33;
    }
    return facility->getFile(target, source.useProxy, proxy, proxyCredentials, authorizationType, entry);
}

}  // namespace VXUPD
