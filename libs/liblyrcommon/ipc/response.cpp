/*
 * Gives a message its constructors, checked access to its values, and its text and frame forms.
 * Parsing and writing are left to the ipc functions. Both frame methods first let the plain writer
 * put the text behind a blank header and fill in the length afterwards; when it declines, they go
 * through toXml and frameText.
 */
#include "ipc/response.h"

#include "ipc/framing.h"
#include "ipc/xmlreader.h"
#include "ipc/xmlwriter.h"

Response::Response() : kind(KIND_REQUEST), pid(NO_PID), uid(NO_UID), gid(NO_GID) {}

Response::Response(int kind_, const std::string& name_, const std::string& error_)
    : kind(kind_), name(name_), error(error_), pid(NO_PID), uid(NO_UID), gid(NO_GID) {}

Response::Response(const std::string& xml) : Response() {
    fromXml(xml);
}

ipc::Value& Response::operator[](unsigned pos) {
    if (pos >= values.size()) throw ipc::Exception("Response::operator[] out of range");
    return values[pos];
}

const ipc::Value& Response::operator[](unsigned pos) const {
    if (pos >= values.size()) throw ipc::Exception("Response::operator[] out of range");
    return values[pos];
}

void Response::toXml(std::string& out) const {
    ipc::writeXml(out, *this, kind);
}

void Response::fromXml(const std::string& xml) {
    ipc::parseMessage(xml, *this);
}

void Response::fromXml(const char* text, size_t size) {
    ipc::parseMessage(text, size, *this);
}

void Response::toFrame(std::string& out) const {
    // A plain text is written behind room for its header, in one string.
    std::string frame(ipc::kFrameHeaderLength, ' ');
    frame.reserve(128);
    if (ipc::appendPlainXml(frame, *this, kind)) {
        // The header counts the text alone: a frame of 133 characters gets "123" over its first
        // three blanks.
        const std::string length = std::to_string(frame.size() - ipc::kFrameHeaderLength);
        frame.replace(0, length.size(), length);
        out.swap(frame);
        return;
    }
    std::string xml;
    toXml(xml);
    ipc::frameText(xml, out);
}

void Response::appendFrame(std::string& out) const {
    // A plain text is written straight behind room for its header.
    const size_t start = out.size();
    out.append(ipc::kFrameHeaderLength, ' ');
    if (ipc::appendPlainXml(out, *this, kind)) {
        // The length's digits, left-aligned over the blanks.
        char digits[ipc::kFrameHeaderLength];
        size_t count = 0;
        // Digits come out lowest first, so 123 is stored as 3, 2, 1 and copied back reversed; the
        // count test gives a zero length its one digit.
        for (size_t length = out.size() - start - ipc::kFrameHeaderLength; length != 0 || count == 0; length /= 10)
            digits[count++] = static_cast<char>('0' + length % 10);
        for (size_t i = 0; i < count; ++i) out[start + i] = digits[count - 1 - i];
        return;
    }
    // Takes back the blanks and anything added behind them before toXml, which may throw.
    out.resize(start);
    std::string xml;
    toXml(xml);
    // frameText replaces its output, so it cannot write to out directly.
    std::string frame;
    ipc::frameText(xml, frame);
    out += frame;
}
