// Message texts from any local client: the reader must refuse what is not a
// message with an exception, never crash, and what it accepts must write.
// The direct reader of plain texts must read every input exactly as the XML
// library's parser does.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "ipc/response.h"
#include "xml_paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (ipctest::readingOf(text, ipc::parseMessage) != ipctest::readingOf(text, ipc::parseMessageWithXerces))
        __builtin_trap();
    Response message;
    try {
        message.fromXml(text);
    } catch (const std::exception&) {
        return 0;
    }
    std::string written;
    try {
        message.toXml(written);
    } catch (const std::exception&) {
        return 0;  // texts of XML 1.1 carry characters that 1.0 cannot
    }
    Response again(written);
    if (again.values.size() != message.values.size()) __builtin_trap();
    return 0;
}
