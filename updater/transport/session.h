// The download session of the update library: the source address in use, the
// FTP login, the entry being fetched and its target, the host cache and the
// network time-out; the table of download facilities; and the remote get that
// hands a file of an HTTP source (or an FTP source behind a proxy) to the HTTP
// facility.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "base/authorization.h"
#include "base/fileinfo.h"
#include "base/hostinterfaces.h"
#include "base/hostnames.h"
#include "base/settings.h"
#include "base/sources.h"
#include "base/url.h"

namespace VXUPD {

class TcpSocket;
class CNetFacility;
class SignatureChecker;

enum Transport {
    TRANSPORT_NONE = 0,
    TRANSPORT_HTTP = 1,
    TRANSPORT_FTP = 2,
    TRANSPORT_FOLDER = 3,
    TRANSPORT_CASTELLAN = 4,
};

// The address of the source the session talks to.
struct SourceAddress {
    SourceAddress() = default;
    ~SourceAddress() { clear(); }
    SourceAddress(const SourceAddress&) = delete;
    SourceAddress& operator=(const SourceAddress&) = delete;

    // Empties every field; closes and deletes both sockets.
    void clear();
    std::string toString() const;

    int32_t mode = 0;  // 0 not defined, 1 active FTP, 2 passive FTP, 3 file protocol
    std::string url;   // the URL last set; empty: no source
    std::string host;
    uint32_t address = 0;  // network order
    std::string relativePath;
    uint16_t port = 0;
    std::string userAgent;
    TcpSocket* controlSocket = nullptr;  // owned
    TcpSocket* dataSocket = nullptr;     // owned
};

// The most bytes taken for a file whose size the index does not give, by
// every transport.
constexpr uint32_t kDefaultUnknownLengthBodyCap = 256u * 1024 * 1024;

class DownloadSession {
public:
    DownloadSession(CallbackInterface* callbacks, JournalInterface* journal, Log* log);
    ~DownloadSession();
    DownloadSession(const DownloadSession&) = delete;
    DownloadSession& operator=(const DownloadSession&) = delete;

    void setTimeout(uint32_t seconds) { m_Timeout = seconds; }
    uint32_t timeout() const { return m_Timeout; }
    void setCredentials(const STRING& user, const STRING& password);
    void setUserAgent(const std::string& text) { address.userAgent = text; }
    void setTargetPath(const std::string& path) { targetPath = path; }
    // Points the session at a URL; false (the stored URL cleared) when its host
    // is empty or cannot be resolved. Non-FTP URLs are kept whole as file protocol.
    bool setUrl(const Url& url, bool activeFtp);
    void setFile(const FileInfo& file);
    // Forgets the entry's name, relative URL and size; closes the output file.
    void reset();
    // Closes the output file: 0, or the result of the failed flush or close
    // (the last buffered bytes were not written).
    int closeOutput();
    // Fetches the entry through the FTP client or the folder transfer.
    int getFile();
    // Ends the FTP conversation with the current server (QUIT).
    void closeFtpSession();

    CallbackInterface* callbacks;
    JournalInterface* journal;
    Log* log;  // may be null
    SourceAddress address;
    Credentials login;
    FileInfo entry;
    std::string targetPath;
    HostCache hostCache;
    FILE* outputFile = nullptr;
    // A passive data connection failed on this server: active mode until the
    // URL changes, even when the same URL is set again.
    bool passiveFailed = false;
    // The cap on a file of unknown size (see kDefaultUnknownLengthBodyCap).
    uint32_t unknownSizeCap = kDefaultUnknownLengthBodyCap;

private:
    bool pointAt(const Url& url, bool activeFtp);

    uint32_t m_Timeout = 30;
};

// A proxy's address and port, with the IPv4 address (network order) the
// remote get resolves it to.
struct ProxyEndpoint {
    AddressPort proxy;
    uint32_t address = 0;
};


class NetFacilities {
public:
    NetFacilities(DownloadSession* session, Log* log);
    ~NetFacilities();
    NetFacilities(const NetFacilities&) = delete;
    NetFacilities& operator=(const NetFacilities&) = delete;

    void clear();
    // Only HTTP, and FTP through a proxy, have a facility (the HTTP one).
    bool activate(int transport, bool useProxy);
    CNetFacility* activeFacility() const;

    std::unique_ptr<CNetFacility> facilities[5];  // by transport number 1..4
    int32_t active = 0;
    Log* log;
    DownloadSession* session;
};

// 0 empty, 1 "http:", 2 "ftp:", 4 "cs:" (any case), else 3.
int transportFromUrl(const std::string& url);

// Fetches the entry from an HTTP source (or an FTP source through the proxy)
// to its local path; 0 when the file is there.
int getRemoteFile(NetFacilities& facilities, const Source& source, const FileInfo& entry,
                  const std::string& userAgent, const AuthorizationList& methods, ProxyEndpoint& proxy,
                  const Credentials& proxyCredentials, SignatureChecker* checker);

}  // namespace VXUPD
