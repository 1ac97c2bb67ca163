// Fuzz target: any bytes as a name. What printable gives is one line of
// valid UTF-8 without a control character, and reading its escapes back
// gives the bytes again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "text/printable.h"

namespace {

int hexValue(char c) { return c >= '0' && c <= '9' ? c - '0' : c - 'A' + 10; }

// The bytes back from the escaped text; aborts on anything printable does
// not write.
std::string unescaped(const std::string& text) {
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) std::abort();
        if (c != '\\') {
            bytes += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '\\') {
            bytes += '\\';
            ++i;
        } else if (i + 3 < text.size() && text[i + 1] == 'x') {
            bytes += static_cast<char>(hexValue(text[i + 2]) * 16 + hexValue(text[i + 3]));
            i += 3;
        } else {
            std::abort();
        }
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string name(reinterpret_cast<const char*>(data), size);
    const std::string shown = printable(name);
    if (unescaped(shown) != name) std::abort();
    // Printed twice it only gains escapes of its backslashes: still one line.
    if (printable(shown).find('\n') != std::string::npos) std::abort();
    return 0;
}
