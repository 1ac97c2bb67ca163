// Byte streams from any local client, cut into chunks at places the input
// chooses, through both frame readers.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "ipc/framing.h"

namespace {

class Count : public ipc::HelperAction {
public:
    void onMessage(Response& message) override {
        ++messages;
        if (message.name == "throw") throw std::exception();
    }
    size_t messages = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first byte picks the chunk size, the second a small frame limit.
    const size_t chunk = 1 + data[0] % 64;
    const uint32_t limit = data[1] % 2 ? ipc::kDefaultMaxFrameLength : 64u + data[1];
    const char* stream = reinterpret_cast<const char*>(data + 2);
    size -= 2;

    Count action;
    Helper helper(&action, limit);
    NAHelper polled(limit);
    bool polledBroken = false;
    for (size_t at = 0; at < size; at += chunk) {
        const int n = static_cast<int>(size - at < chunk ? size - at : chunk);
        helper.put(stream + at, n);
        if (polledBroken) continue;
        try {
            polled.put(stream + at, n);
            while (!polled.empty()) {
                Response message;
                try {
                    polled.get(message);
                } catch (const std::exception&) {
                    polledBroken = true;  // the frame stays; a caller would close
                    break;
                }
            }
        } catch (const std::runtime_error&) {
            polledBroken = true;
        }
    }
    return 0;
}
