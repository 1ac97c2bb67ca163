// The source list of an operation and the remote get of one file from the
// current source, through the download session or the network facility.
#include "base/hostnames.h"
#include "base/results.h"
#include "base/url.h"
#include "transport/sites.h"
#include "updater.h"

namespace VXUPD {

namespace {

// The entry's local path with its folder variables expanded, plus its file
// name; empty when the host names no file.
STRING productFilePathOf(const FileInfo& entry, CallbackInterface& callbacks) {
    // Without this test a nameless entry would yield the bare folder, and the empty() checks in
    // readSitesConfiguration would take it for a file.
    if (entry.fileName.empty()) return STRING();
    STRING folder = entry.localPath;
    expandPathVariables(folder, callbacks);
    return folder + entry.fileName;
}

void appendUrls(std::vector<STRING>& urls, const std::vector<STRING>& more) {
    urls.insert(urls.end(), more.begin(), more.end());
}

// Only a proxy that answers with 32 again after this many prompts ends the rounds.
constexpr int kMaxCredentialPrompts = 3;

}  // namespace

// Rebuilds the operation's list from the configured one in the same order and discards its earlier
// content. One configured source can become several: a vendor entry for which four URLs are found
// adds four sources, all with that entry's proxy flag and difference folder.
bool Updater::buildSourceList(const SourceList& configured, SourceList& operationSources) {
    operationSources.sources.clear();
    operationSources.cursor = 0;
    for (const Source& source : configured.sources) {
        switch (source.type) {
        case SOURCE_CASTELLAN:
        case SOURCE_CASTELLAN_MASTER:
            // These sources get no URL and no proxy, whatever the configuration says.
            operationSources.add(source.type, STRING(), false, source.differenceFolder);
            break;
        case SOURCE_VENDOR: {
            std::vector<STRING> urls;
            readSitesConfiguration(urls);
            for (const STRING& url : urls)
                operationSources.add(SOURCE_VENDOR, url, source.useProxy, source.differenceFolder);
            break;
        }
        // Any other type is treated as a user URL. The variables are expanded in a copy, so the
        // configured text keeps them for the next operation.
        default: {
            STRING url = source.url;
            expandPathVariables(url, *callbacks);
            operationSources.add(SOURCE_USER_URL, url, source.useProxy, source.differenceFolder);
            break;
        }
        }
    }
    operationSources.rewind(false);
    return true;
}

// Collects vendor URLs in order of preference: the product's sites file, then the updater
// configuration, then the hardcoded choice. The URLs are appended to what the caller passes in. A
// file that is not provided or cannot be read is only logged, so the result is true in every case.
bool Updater::readSitesConfiguration(std::vector<STRING>& urls) {
    const UpdaterSettings& settings = callbacks->updaterSettings();
    const std::string region = settings.region.str();
    const STRING sitesPath = productFilePathOf(callbacks->sitesFile(), *callbacks);
    const STRING configurationPath = productFilePathOf(callbacks->updaterConfigurationFile(), *callbacks);

    if (sitesPath.empty()) {
        if (log) log->print("Additional sources information file has not been provided by product");
    } else {
        if (log) log->print("Getting user defined sites information from file '%s' (using <site2> tag)", sitesPath.c_str());
        std::vector<SiteInfo> sites;
        if (!getSites(sites, sitesPath, false, log, false)) {
            if (log) log->print("Failed to get user defined sites information from file %s", sitesPath.c_str());
        } else {
            std::vector<STRING> ordered;
            selectSites(sites, region, ordered, log);
            appendUrls(urls, ordered);
            if (log)
                log->print("%d user defined sites list are read successfully from file '%s'", int(sites.size()),
                           sitesPath.c_str());
        }
    }

    if (configurationPath.empty()) {
        if (log) log->print("Warning: updater configuration file has not been provided by product");
    } else {
        if (log)
            log->print("Getting user defined sites information from file '%s' (using <site2> tag)",
                       configurationPath.c_str());
        std::vector<SiteInfo> sites;
        // The list, not the return value, decides what follows: an unreadable file and one without
        // <site2> entries both lead to the second attempt, which passes true to read the older
        // <site> tag.
        getSites(sites, configurationPath, false, log, true);
        if (sites.empty()) {
            if (log)
                log->print("Getting user defined sites information from file '%s' (using <site> tag)",
                           configurationPath.c_str());
            getSites(sites, configurationPath, true, log, true);
            if (log)
                log->print("Successfully got %d sites in old format (using tag <site>) from '%s'", int(sites.size()),
                           configurationPath.c_str());
        }
        std::vector<STRING> ordered;
        // Sites are selected for each file separately, so the region affects the order within a
        // file but cannot move a configuration site ahead of one from the sites file.
        selectSites(sites, region, ordered, log);
        appendUrls(urls, ordered);
    }

    // Runs even when both files gave nothing, and comes last so that configured sites are tried
    // first.
    addRandomHardcodedSite(urls);
    return true;
}

// Gets one file through the shared download session. The session keeps its settings between calls,
// so target folder, credentials, URL, user agent and file are all set again before the transfer
// starts. Returns 33 if the URL cannot be set up, otherwise the session's own result.
int Updater::getFile(const FileInfo& entry, const STRING& relativePath, const STRING& targetFolder,
                     const Source& source) {
    const UpdaterSettings& settings = callbacks->updaterSettings();
    downloadSession.setTargetPath(targetFolder.str());
    // The source URL can carry a user name and password, which are taken from it below, so log
    // lines should use this display form and not the raw URL.
    const std::string shownUrl = displayUrl(source.url.str());
    if (log)
        log->print("Copying remote file '%s%s%s' -> '%s'", shownUrl.c_str(), pathOrEmptyIfRoot(relativePath).c_str(),
                   entry.fileName.c_str(), targetFolder.c_str());

    const Url url(source.url.str());
    downloadSession.setCredentials(url.user, url.password);
    if (!downloadSession.setUrl(url, !settings.passiveFtp)) {
        if (log) log->print("Unable to resolve server name URL: '%s'", shownUrl.c_str());
        return 33;
    }
    downloadSession.setUserAgent(settings.identityText());

    // The server path may differ from the entry's own, so it is set in a copy and the caller's
    // entry stays as it is.
    FileInfo copy = entry;
    copy.relativeUrlPath = relativePath;
    downloadSession.setFile(copy);
    const int result = downloadSession.getFile();
    // 2, 3 and 6 are left out of the log because a missing file can be normal: isMissingFileResult
    // accepts them, and the caller decides whether the file was mandatory.
    if (result != 0 && result != 2 && result != 3 && result != 6 && log)
        log->print("Failed to get file '%s', result '%s'", entry.fileName.c_str(), resultText(result).c_str());
    return result;
}

// Gets one file through the network facility and repeats the request while the proxy answers with
// 32 and the product supplies credentials. The settings are held by reference, so credentials
// entered here also serve the requests that follow.
int Updater::getFileByFacility(const FileInfo& entry, const STRING& relativePath, const STRING& targetFolder,
                               const Source& source, SignatureChecker& checker) {
    UpdaterSettings& settings = callbacks->updaterSettings();
    // The proxy may be switched off for a single request, so this is done in a copy and the source
    // itself keeps its flag.
    Source target = source;
    FileInfo copy = entry;
    copy.relativeUrlPath = relativePath;
    copy.localPath = targetFolder;
    bool obtainedCredentials = false;
    int prompts = 0;
    AuthorizationList methods = settings.authorizationMethods;
    const std::string shownUrl = displayUrl(source.url.str());

    int result = 0;
    for (;;) {
        AddressPort proxy(STRING(), 0);
        // Set again in each round, because detection in the previous one may have turned it off.
        target.useProxy = source.useProxy;
        if (source.useProxy) {
            if (settings.detectProxy) {
                const Url url(source.url.str());
                uint32_t address = 0;
                resolveHostName(downloadSession.hostCache, url.host.str(), address, *journal, log);
                // True means a direct connection. The address is cleared as well, so that the
                // endpoint passed on names no proxy.
                if (proxyDetector.detect(proxy, shownUrl, address, settings.bypassProxyForLocal)) {
                    if (log) log->print("Direct connection without proxy for '%s'", shownUrl.c_str());
                    target.useProxy = false;
                    proxy.clear();
                } else if (log) {
                    log->print("Proxy server address '%s' detected automatically for '%s'", proxy.toString().c_str(),
                               shownUrl.c_str());
                }
            } else {
                proxy.set(settings.proxyHost, settings.proxyPort);
            }
            // Event 102 is sent when the proxy differs from the last one used, not for every file.
            if (target.useProxy && proxy != proxyAddress) {
                journal->event(102, STRING(proxy.toString()), STRING());
                proxyAddress = proxy;
            }
        }

        ProxyEndpoint endpoint;
        endpoint.proxy = proxy;
        result = getRemoteFile(facilities, target, copy, settings.identityText(), methods, endpoint,
                               settings.proxyCredentials, &checker);
        // Only 32 leads to another round; success and all other failures leave the loop here.
        if (result != 32) break;

        // Narrows the methods according to whether a user name is already known. If none is left,
        // asking would not help, and 32 is returned.
        methods.keepFlagged();
        methods.reset(!settings.proxyCredentials.userName.empty());
        if (methods.empty()) break;
        // Three prompts allow up to four requests: the first one and one after each prompt. If the
        // fourth also gets 32, the loop ends without asking again.
        if (prompts == kMaxCredentialPrompts) {
            if (log) log->print("Credentials to authenticate on proxy were refused %d times, giving up", prompts);
            break;
        }
        // Names the proxy in event 32, preceded by the user name and "@" when a name has already
        // been tried.
        STRING who = proxyAddress.toString();
        if (!settings.proxyCredentials.userName.empty()) who = settings.proxyCredentials.userName + "@" + who;
        journal->event(32, relativePath + entry.fileName, who);
        ++prompts;
        if (!callbacks->askProxyCredentials(settings.proxyCredentials)) break;
        // Result is still 32 at this point, so leaving the loop here reports the refusal and does
        // not confirm the credentials below.
        if (settings.proxyCredentials.userName.empty()) {
            if (log)
                log->print("Credentials to authenticate on proxy were asked, but not obtained from Product: user name is "
                           "empty");
            break;
        }
        if (log)
            log->print("Credentials to authenticate on proxy were asked, user name provided is '%s'",
                       settings.proxyCredentials.userName.c_str());
        // Remembers that the credentials came from a prompt in this call; those already present in
        // the settings are not confirmed again.
        obtainedCredentials = true;
        methods.keepFlagged();
        methods.reset(true);
    }

    // The transfer itself need not have succeeded: a missing file, for example, shows that the
    // proxy let the request through. 32 means that the credentials were refused, and 19 that the
    // request was cancelled before it could prove anything.
    if (obtainedCredentials && result != 32 && result != 19) callbacks->proxyCredentialsAccepted(settings.proxyCredentials);
    // A cancellation overrides whatever the transfer returned, even success.
    if (callbacks->cancelled()) return 19;
    if ((result == 41 || result == 42) && settings.detectProxy) {
        if (log)
            log->print("Proxy server '%s:%d' is not reachable, all sources with proxy server will be skipped",
                       settings.proxyHost.c_str(), int(settings.proxyPort));
        proxyUsable = false;
    }
    return result;
}

}  // namespace VXUPD
