// The HTTP download facility: HTTP/1.0 with keep-alive over one kept socket,
// resuming a partial file with a byte range, through an HTTP proxy when the
// source asks for one (FTP files too), negotiating the proxy's authorization.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/authorization.h"
#include "base/fileinfo.h"
#include "base/settings.h"
#include "httpresponse.h"
#include "session.h"
#include "tcpsocket.h"

namespace VXUPD {

class SignatureChecker;

// What getRemoteFile asks the facility to fetch from.
struct RequestTarget {
    int32_t transport = TRANSPORT_HTTP;  // 1 HTTP, 2 FTP (through a proxy)
    std::string host;
    uint32_t address = 0;  // network order
    uint16_t port = 80;
    std::string path;
    std::string userAgent;
    SignatureChecker* checker = nullptr;
};

class CNetFacility {
public:
    explicit CNetFacility(Log* log) : log(log) {}
    virtual ~CNetFacility() = default;
    virtual void setAuthorizationMethods(const AuthorizationList& /*methods*/) {}
    virtual int getFile(const RequestTarget& target, bool useProxy, const ProxyEndpoint& proxy,
                        const Credentials& proxyCredentials, int authorizationType, const FileInfo& entry) = 0;

    bool connected = false;
    Log* log;
};

// The state of one HTTP transfer.
class CHTTPData {
public:
    explicit CHTTPData(Log* log) : entry(STRING(), STRING("/")), log(log) {}
    virtual ~CHTTPData() = default;

    void clear();
    bool init(const FileInfo& file, const RequestTarget& target, bool useProxy, const ProxyEndpoint& proxy,
              const Credentials& credentials, int type, int phase);
    // The request text, ending in an empty line; traced with the proxy
    // authorization value left out.
    std::string buildRequest(bool useProxy) const;
    // The path the request names: the source path, the entry's relative URL
    // and its name, blanks as "%20".
    std::string requestPath() const;
    bool makeProxyAuthorization(int type, int phase, const std::string& challenge);
    std::string localFilePath() const { return entry.localPath.str() + entry.fileName.str(); }

    uint32_t address = 0;  // where to connect: the proxy, else the server
    uint16_t port = 0;
    std::string scheme;  // "http" or "ftp", with a proxy only
    std::string proxyAuthorization;
    FileInfo entry;
    int32_t resumeOffset = 0;
    std::string host;
    std::string path;
    Credentials proxyCredentials;
    std::string userAgent;
    Log* log;
    uint16_t targetPort = 80;  // the server's port, named in a proxied request
};

class CNetFacilityHTTP : public CNetFacility {
public:
    explicit CNetFacilityHTTP(DownloadSession* session);
    ~CNetFacilityHTTP() override;

    void setAuthorizationMethods(const AuthorizationList& methods) override { authorizationMethods = methods; }
    int getFile(const RequestTarget& target, bool useProxy, const ProxyEndpoint& proxy,
                const Credentials& proxyCredentials, int authorizationType, const FileInfo& entry) override;

    int request(CHTTPData& data, bool useProxy, SignatureChecker* checker);
    // reused: the open connection to the same peer was kept.
    int connect(CHTTPData& data, bool useProxy, bool& reused);
    void closeConnection();
    int sendRequest(const std::string& text);
    // received: bytes that came from the peer. bodyCut: the answer's header
    // came with a body that ended before it was whole.
    int receiveResponse(CHTTPData& data, HttpResponse& response, bool useProxy, SignatureChecker* checker,
                        size_t& received, bool& bodyCut);
    int saveData(const char* bytes, size_t count, bool append, FILE** file, const FileInfo& entry);
    int resultFromStatus(int status, int receiveResult);
    bool isConnectionClosing(bool useProxy, const HttpResponse& response) const;
    void resetPhase();

    // Proxy authorization negotiation.
    bool negotiateProxyAuthorization(HttpResponse& response, CHTTPData& data, bool useProxy);
    bool advancePhase(bool useProxy);
    bool continueAuthorization(HttpResponse& response, CHTTPData& data);
    bool continueBasic(HttpResponse& response, CHTTPData& data);
    bool continueNtlm(HttpResponse& response, CHTTPData& data);

    uint32_t connectedAddress = 0;
    uint32_t connectedPort = 0;
    TcpSocket socket;
    int32_t authorizationType = AUTHORIZATION_NONE;
    int32_t authorizationPhase = 0;
    std::vector<std::string> offeredMethods;
    AuthorizationList authorizationMethods;
    DownloadSession* session;
};

// The most body bytes read of an answer that is not saved (an error page):
// past them the connection is closed rather than drained.
constexpr size_t kUnsavedBodyBound = 65536;

// The index of the first offered value that begins with the name, any case.
bool findOfferedMethod(const std::string& name, const std::vector<std::string>& offered, size_t& index);
// base64 of user ":" password.
std::string basicCredentials(const Credentials& credentials);

}  // namespace VXUPD
