// Answer headers as a peer may send them: the parser never reads outside the
// text and keeps its limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "transport/httpresponse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    VXUPD::HttpResponse response;
    if (response.parse(text)) {
        if (response.contentLength < -1) std::abort();
        if (response.status < 0 || response.status > 999) std::abort();
    }
    VXUPD::isFtpFileNotFound(text.data(), text.size());
    return 0;
}
