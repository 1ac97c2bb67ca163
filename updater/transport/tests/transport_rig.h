// What the transport tests share: recording hosts with a cancellable
// callback, one download session with its facility table, and a fetch of one
// entry the way the update pass asks for it.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "base/settings.h"
#include "recordinghosts.h"
#include "sig6.h"
#include "transport/httpclient.h"
#include "transport/session.h"

namespace transporttest {

// Cancelled once the deadline (if any) has passed.
class CancellableCallbacks : public updtest::RecordingCallbacks {
public:
    CancellableCallbacks(updtest::Recorder& recorder, VXUPD::Log* log) : updtest::RecordingCallbacks(recorder, log) {}
    bool cancelled() override { return cancelAt && std::chrono::steady_clock::now() >= *cancelAt; }
    void cancelAfter(int ms) {
        cancelAt.reset(new std::chrono::steady_clock::time_point(std::chrono::steady_clock::now() +
                                                                  std::chrono::milliseconds(ms)));
    }

    std::unique_ptr<std::chrono::steady_clock::time_point> cancelAt;
};

struct Rig {
    Rig() : log(recorder), journal(recorder), callbacks(recorder, &log), session(&callbacks, &journal, &log),
            facilities(&session, &log), checker(&log) {
        session.setTimeout(10);
    }

    // Fetches folderUrl + name into dest, through the proxy when it is set.
    int fetch(const std::string& folderUrl, const std::string& name, const std::string& dest, int size = -1,
              int transferForm = 0) {
        VXUPD::FileInfo entry{VXUPD::STRING(name), VXUPD::STRING("/")};
        entry.size = size;
        entry.transferForm = transferForm;
        VXUPD::STRING local(dest);
        local.normalizePath();
        entry.localPath = local;
        return fetchEntry(folderUrl, entry);
    }
    int fetchEntry(const std::string& folderUrl, const VXUPD::FileInfo& entry) {
        const bool useProxy = !proxy.proxy.address.empty();
        const VXUPD::Source source(VXUPD::STRING(folderUrl), VXUPD::SOURCE_USER_URL, useProxy);
        return VXUPD::getRemoteFile(facilities, source, entry, userAgent, methods, proxy, credentials, &checker);
    }
    void useProxy(const std::string& host, int port) { proxy.proxy.set(VXUPD::STRING(host), uint32_t(port)); }
    VXUPD::CNetFacilityHTTP* http() const {
        return static_cast<VXUPD::CNetFacilityHTTP*>(facilities.facilities[VXUPD::TRANSPORT_HTTP].get());
    }
    bool traced(const std::string& text) const { return recorder.contains(text); }
    // Every line the log received, joined.
    std::string trace() const {
        std::string all;
        for (const std::string& line : recorder.lines()) all += line + "\n";
        return all;
    }

    updtest::Recorder recorder;
    updtest::RecordingLog log;
    updtest::RecordingJournal journal;
    CancellableCallbacks callbacks;
    VXUPD::DownloadSession session;
    VXUPD::NetFacilities facilities;
    VXUPD::SignatureChecker checker;
    VXUPD::ProxyEndpoint proxy;
    VXUPD::AuthorizationList methods;
    VXUPD::Credentials credentials;
    std::string userAgent = "lyrtest";
};

inline std::string stubProgram() { return std::string(LYR_BINARY_DIR) + "/testkit/updkit/httpstub/lyrkit_httpstub"; }
inline std::string kitProgram() { return std::string(LYR_BINARY_DIR) + "/testkit/updkit/lyrkit_upd"; }

}  // namespace transporttest
