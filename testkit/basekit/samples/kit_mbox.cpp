/*
 * Writes a two-message mbox as plain text, with the given content base64-encoded into the second
 * message. The encoder also stands alone and ends each line it writes with a newline, which the
 * mail builder relies on when it places the closing boundary.
 */
#include "kit_mbox.h"

#include <algorithm>
#include <cstdint>

namespace lyrkit {

std::string base64Lines(const std::string& data) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out, line;
    for (size_t at = 0; at < data.size(); at += 3) {
        const size_t n = std::min<size_t>(3, data.size() - at);
        // Bytes are made unsigned before shifting, since a negative char would set the bits of its
        // neighbours.
        uint32_t v = uint32_t(uint8_t(data[at])) << 16;
        if (n > 1) v |= uint32_t(uint8_t(data[at + 1])) << 8;
        if (n > 2) v |= uint8_t(data[at + 2]);
        line += kAlphabet[(v >> 18) & 63];
        line += kAlphabet[(v >> 12) & 63];
        // Missing input bytes become padding: the single byte "M" gives 19 and 16, so "TQ==".
        line += n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
        line += n > 2 ? kAlphabet[v & 63] : '=';
        // Lines grow by four characters and so reach 76 exactly, after 57 input bytes. Full lines
        // are flushed here, so input ending on that limit leaves no blank line, and empty input
        // gives an empty string.
        if (line.size() == 76) {
            out += line + "\n";
            line.clear();
        }
    }
    if (!line.empty()) out += line + "\n";
    return out;
}

std::string mboxWithAttachment(const std::string& fileName, const std::string& content) {
    const std::string boundary = kMailBoundary;
    std::string mbox;
    mbox += "From lyrkit@example.invalid Thu Jan  1 12:00:00 2026\n"
            "From: Lyr test kit <lyrkit@example.invalid>\n"
            "To: scanner@example.invalid\n"
            "Subject: Lyr kit clean message\n"
            "Date: Thu, 01 Jan 2026 12:00:00 +0000\n"
            "Message-ID: <clean-0001@lyrkit.example.invalid>\n"
            "\n"
            "A plain message without attachments.\n"
            "\n";
    // The blank line before this separates the two messages. fileName goes into both headers
    // exactly as given, so it must hold no quotes or line breaks.
    mbox += "From lyrkit@example.invalid Thu Jan  1 12:05:00 2026\n"
            "From: Lyr test kit <lyrkit@example.invalid>\n"
            "To: scanner@example.invalid\n"
            "Subject: Lyr kit message with an attachment\n"
            "Date: Thu, 01 Jan 2026 12:05:00 +0000\n"
            "Message-ID: <attachment-0002@lyrkit.example.invalid>\n"
            "MIME-Version: 1.0\n"
            "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\n"
            "\n"
            "This is a multi-part message in MIME format.\n"
            "\n"
            "--" + boundary + "\n"
            "Content-Type: text/plain; charset=us-ascii\n"
            "\n"
            "The attached file is a harmless anti-virus test sample.\n"
            "\n"
            "--" + boundary + "\n"
            "Content-Type: application/octet-stream; name=\"" + fileName + "\"\n"
            "Content-Transfer-Encoding: base64\n"
            "Content-Disposition: attachment; filename=\"" + fileName + "\"\n"
            "\n";
    mbox += base64Lines(content);
    // The two trailing dashes end the multipart body. Base64 text has no dash, so the attachment
    // cannot contain the boundary by accident.
    mbox += "\n--" + boundary + "--\n\n";
    return mbox;
}

}  // namespace lyrkit
