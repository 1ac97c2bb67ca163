// Mail samples: an mbox file of two messages, the second carrying a file
// as a base64 attachment (MIME, multipart/mixed).
#ifndef LYR_KIT_MBOX_H
#define LYR_KIT_MBOX_H

#include <string>

namespace lyrkit {

// Standard base64 (RFC 2045 alphabet and '=' padding) in lines of 76 characters.
std::string base64Lines(const std::string& data);

constexpr char kMailBoundary[] = "LYRKIT-BOUNDARY-0001";

std::string mboxWithAttachment(const std::string& fileName, const std::string& content);

}  // namespace lyrkit

#endif
