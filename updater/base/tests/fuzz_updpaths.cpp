// Arbitrary text through the folder form, the URL cut and the path guard: no
// crash, and whatever the guard accepts holds no parent reference.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/pathguard.h"
#include "base/url.h"
#include "base/vxstring.h"
#include "recordinghosts.h"

namespace {
// Splits on both slash kinds, so "a\..\b" counts as climbing too. A component must equal ".."
// exactly; "a..b" is an ordinary name.
bool climbs(const std::string& path) {
    for (const std::string& component : VXUPD::splitStdString(path, "/\\"))
        if (component == "..") return true;
    return false;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Built once and reused by later inputs; clearing the recorder for each input keeps recorded
    // lines from piling up.
    static updtest::Recorder recorder;
    static updtest::RecordingCallbacks callbacks(recorder, nullptr);
    callbacks.settings.folderVariables = {{"%BaseFolder%", "/var/lib/bases"}};
    recorder.clear();

    // Even empty text must come out as a folder with a closing slash.
    VXUPD::STRING path(text);
    path.normalizePath();
    if (path.empty() || path.value().back() != '/') std::abort();

    VXUPD::Url url(text);
    if (url.path.empty() || url.path.value()[0] != '/' || url.path.value().back() != '/') std::abort();

    VXUPD::STRING expanded;
    // The 15 characters compared include the slash after "bases", so a sibling such as
    // /var/lib/bases2 does not pass as inside.
    if (VXUPD::isSafeLocalFolder("%BaseFolder%/" + text, callbacks, &expanded)) {
        if (climbs(expanded.str()) || expanded.str().compare(0, 15, "/var/lib/bases/") != 0) std::abort();
    }
    if (VXUPD::isSafeRelativeUrlPath(text)) {
        VXUPD::STRING normal(text);
        normal.normalizePath();
        if (climbs(normal.str())) std::abort();
    }
    if (VXUPD::isSafeFileName(text) && (text.find('/') != std::string::npos || climbs(text))) std::abort();
    return 0;
}
