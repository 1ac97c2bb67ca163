/*
 * Masks control bytes in peer text after cutting it, so a cut result is limit plus three
 * characters long.
 */
#include "peertext.h"

namespace VXUPD {

std::string traceablePeerText(const std::string& text, size_t limit) {
    const bool cut = text.size() > limit;
    std::string out = cut ? text.substr(0, limit) : text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    if (cut) out += "...";
    return out;
}

}  // namespace VXUPD
