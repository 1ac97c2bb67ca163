// Dispatches arbitrary bytes as one device message, as Module_ReadMessage
// hands them over: the header's length is what was read after it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "device/modulereader.h"

namespace {

volatile size_t g_Seen = 0;

void onFile(uint32_t, uint32_t, uint16_t, const char* path, uint8_t, uint32_t) { g_Seen += std::strlen(path); }
void onClose() { ++g_Seen; }
void onSign(uint16_t, const char* path) { g_Seen += std::strlen(path); }
void onType4(uint32_t, uint32_t, uint16_t, uint8_t, const char* text) { g_Seen += std::strlen(text); }
void onIdValue(uint16_t, uint8_t) { ++g_Seen; }
void onStatus(uint16_t, uint32_t, const char* text) { g_Seen += text != nullptr ? std::strlen(text) : 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Module_HandlerTable() = ModuleHandlerTable{onFile, onStatus, onClose, onSign, onIdValue, onType4, onIdValue};
    if (size < MODULE_HEADER_SIZE || size > MODULE_HEADER_SIZE + 0xFFFF) return 0;
    // An exact-size block, so that a read past the payload is caught.
    auto* message = static_cast<ModuleMessage*>(std::malloc(size));
    std::memcpy(message, data, size);
    message->length = uint16_t(size - MODULE_HEADER_SIZE);
    Module_Dispatch(-1, -1, message);
    std::free(message);
    return 0;
}
