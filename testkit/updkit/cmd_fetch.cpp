// fetch: files from HTTP sources (or FTP through the proxy) with one download
// session and one facility table, as the update pass fetches them.
//
//   fetch SETTINGS DEST [cancelAfter=MS] [bodyCap=N] URL[#SIZE]...
//
// FTP URLs without a proxy ("ftp://[user:pw@]host:port/...") and folder paths
// go through the run's one download session instead.
// Each URL is an entry named by its last path part (size SIZE or unknown)
// fetched from a user source at the URL's folder into DEST, through the
// settings' proxy when proxyHost is set. Prints "fetch NAME|RESULT" per URL and
// "bytes N" (all bytes received) at the end; exit 0 when every fetch succeeded.
#include <chrono>
#include <cstdlib>

#include "base/url.h"
#include "sig6.h"
#include "transport/httpclient.h"
#include "transport/session.h"
#include "sessionfetch.h"
#include "updkit.h"

namespace updkit {
namespace {

// The kit's host, cancelled from a moment on.
class FetchCallbacks : public KitCallbacks {
public:
    explicit FetchCallbacks(VXUPD::Log* log) : KitCallbacks(log) {}
    bool cancelled() override {
        return cancelAfterMs >= 0 && std::chrono::steady_clock::now() >= start + std::chrono::milliseconds(cancelAfterMs);
    }

    long long cancelAfterMs = -1;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

bool readNumber(const std::string& text, long long& out) {
    if (text.empty() || text[0] == '-') return false;
    char* end = nullptr;
    out = std::strtoll(text.c_str(), &end, 10);
    return *end == '\0';
}

int fetch(const std::vector<std::string>& args) {
    if (args.size() < 3) return usageError("fetch SETTINGS DEST [cancelAfter=MS] [bodyCap=N] URL[#SIZE]...");
    FetchCallbacks callbacks(&kitLog());
    const int status = readSettingsFile(args[0], callbacks.settings, &kitLog());
    if (status != 0) return status;
    VXUPD::UpdaterSettings& settings = callbacks.settings;
    VXUPD::STRING destination(args[1]);
    destination.normalizePath();

    uint32_t bodyCap = VXUPD::kDefaultUnknownLengthBodyCap;
    size_t next = 2;
    for (; next < args.size(); ++next) {
        long long value = 0;
        const std::string& arg = args[next];
        if (arg.compare(0, 12, "cancelAfter=") == 0 && readNumber(arg.substr(12), value)) callbacks.cancelAfterMs = value;
        else if (arg.compare(0, 8, "bodyCap=") == 0 && readNumber(arg.substr(8), value) && value <= 0xffffffffLL)
            bodyCap = uint32_t(value);
        else break;
    }
    if (next >= args.size()) return usageError("fetch: no URL");

    struct Job {
        std::string folder;
        VXUPD::FileInfo entry;
    };
    std::vector<Job> jobs;
    uint64_t expected = 0;
    for (; next < args.size(); ++next) {
        std::string url = args[next];
        int size = -1;
        const size_t hash = url.rfind('#');
        if (hash != std::string::npos) {
            long long value = 0;
            if (!readNumber(url.substr(hash + 1), value) || value > 0x7fffffffLL) return usageError("bad size in " + url);
            size = int(value);
            url.erase(hash);
        }
        const size_t slash = url.rfind('/');
        const bool folderPath = !url.empty() && url[0] == '/';
        if (slash == std::string::npos ||
            (!folderPath && (url.find("://") == std::string::npos || slash < url.find("://") + 3)))
            return usageError("bad URL " + url);
        Job job{url.substr(0, slash + 1), VXUPD::FileInfo(VXUPD::STRING(url.substr(slash + 1)), VXUPD::STRING("/"))};
        job.entry.size = size;
        job.entry.localPath = destination;
        if (size > 0) expected += uint64_t(size);
        jobs.push_back(job);
    }

    callbacks.phase = VXUPD::PHASE_DOWNLOAD;
    callbacks.expectedBytes = expected;
    VXUPD::DownloadSession session(&callbacks, &kitJournal(), &kitLog());
    session.setTimeout(uint32_t(settings.networkTimeout < 0 ? 0 : settings.networkTimeout));
    session.unknownSizeCap = bodyCap;
    VXUPD::NetFacilities facilities(&session, &kitLog());
    VXUPD::SignatureChecker checker(&kitLog());
    VXUPD::ProxyEndpoint proxy;
    proxy.proxy.set(settings.proxyHost, settings.proxyPort);
    const bool useProxy = !settings.proxyHost.empty();
    const std::string userAgent = settings.identityText();

    int failures = 0;
    for (const Job& job : jobs) {
        const VXUPD::Source source(VXUPD::STRING(job.folder), VXUPD::SOURCE_USER_URL, useProxy);
        const int result = fetchesThroughSession(job.folder, useProxy)
                               ? fetchThroughSession(session, settings, job.folder, job.entry)
                               : VXUPD::getRemoteFile(facilities, source, job.entry, userAgent, settings.authorizationMethods,
                                                proxy, settings.proxyCredentials, &checker);
        printLine("fetch", {job.entry.fileName.value(), std::to_string(result)});
        if (result != 0) ++failures;
    }
    printLine("bytes", {std::to_string(callbacks.receivedBytes)});
    return failures == 0 ? 0 : 1;
}

KitCommand fetchCommand("fetch", "SETTINGS DEST [cancelAfter=MS] [bodyCap=N] URL[#SIZE]...", fetch);

}  // namespace
}  // namespace updkit
