// Selection of the current source and its proxy.
#include "base/hostnames.h"
#include "base/url.h"
#include "updater.h"

namespace VXUPD {

// Resets what is tracked per source, so call it whenever the current source changes. An operation
// that was not requested counts as done from the start. Without a current source only these flags
// are reset.
void Updater::selectSource() {
    triedFiles.clear();
    const UpdaterSettings& settings = callbacks->updaterSettings();
    // A retranslation refused by the preparation stays refused on every source.
    retranslationDone = !settings.retranslationRequested() || retranslationFolderFailed;
    updateDone = !settings.updateRequested();

    Source source;
    if (!sources.current(source)) return;

    if (source.useProxy && settings.detectProxy) {
        const Url url(source.url.str());
        uint32_t address = 0;
        resolveHostName(downloadSession.hostCache, url.host.str(), address, *journal, log);
        // Filled by the detector but not used: only the answer "direct connection" matters here,
        // and getFileByFacility detects the address again for each request.
        AddressPort noProxy(STRING(), 0);
        if (proxyDetector.detect(noProxy, displayUrl(source.url.str()), address, settings.bypassProxyForLocal)) {
            if (log)
                log->print("Automatic proxy server address detection result: direct connection for '%s'",
                           displayUrl(source.url.str()).c_str());
            sources.disableProxyForCurrent();
        }
    }

    if (log) log->print("Source selected %s", source.toString().c_str());
    if (source.type == SOURCE_CASTELLAN || source.type == SOURCE_CASTELLAN_MASTER)
        journal->event(101, STRING(), STRING());
    else
        journal->event(100, STRING(displayUrl(source.url.str())), STRING());
    // Forgetting the last proxy makes getFileByFacility report event 102 again for the first proxy
    // used with this source.
    proxyAddress.clear();
}

}  // namespace VXUPD
