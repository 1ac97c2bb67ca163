/*
 * Writes messages as length-prefixed frames and cuts a received stream back into them. Both
 * readers append new bytes to m_Buffer, read a header when m_Expected is 0, and then wait for that
 * many body bytes. m_Start marks what is consumed; the bytes before it are erased at a later put.
 * Helper parses each frame at once and passes it to its action, while NAHelper holds one frame
 * until get takes it.
 */
#include "ipc/framing.h"

#include <stdexcept>

namespace ipc {

void frameText(const std::string& text, std::string& out) {
    std::string header = std::to_string(text.size());
    // Pads to the fixed width: a text of 123 bytes gets "123" and seven blanks.
    header.resize(kFrameHeaderLength, ' ');
    // Overwrites out before text is read, so the two must not be the same string.
    out = header;
    out += text;
}

namespace {

bool isFrameSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

// Needs 10 readable characters at header. length is written only when the result is HEADER_OK.
HeaderResult readFrameHeader(const char* header, uint32_t maxLength, uint32_t& length) {
    size_t begin = 0;
    size_t end = kFrameHeaderLength;
    while (begin < end && isFrameSpace(header[begin])) ++begin;
    while (end > begin && isFrameSpace(header[end - 1])) --end;
    if (begin == end) return HEADER_NOT_A_NUMBER;
    uint64_t value = 0;
    for (size_t i = begin; i < end; ++i) {
        const char c = header[i];
        if (c < '0' || c > '9') return HEADER_NOT_A_NUMBER;
        value = value * 10 + static_cast<unsigned>(c - '0');  // 10 digits cannot overflow
    }
    // A number beyond 32 bits, such as 4294967296, counts as no number, not as a bad size.
    if (value > UINT32_MAX) return HEADER_NOT_A_NUMBER;
    if (value == 0 || value > maxLength) return HEADER_BAD_SIZE;
    length = static_cast<uint32_t>(value);
    return HEADER_OK;
}

}  // namespace ipc

Helper::Helper(ipc::HelperAction* action, uint32_t maxFrameLength)
    : m_Action(action), m_Start(0), m_Expected(0), m_MaxLength(maxFrameLength) {
    if (action == nullptr) throw std::runtime_error("Null pointer as action in Helper::Helper(action)");
}

std::string Helper::buffer() const {
    return m_Buffer.substr(m_Start);
}

int Helper::put(const char* data, int length) {
    if (length < 0 || (data == nullptr && length > 0)) throw std::runtime_error("Helper::put wrong buffer size");
    // Erasing once per call, not after each frame, saves moving the remaining bytes again and
    // again when many frames arrive together.
    if (m_Start > 0) {
        m_Buffer.erase(0, m_Start);
        m_Start = 0;
    }
    m_Buffer.append(data ? data : "", static_cast<size_t>(length));
    try {
        for (;;) {
            const size_t buffered = m_Buffer.size() - m_Start;
            // 0 can stand for "header unread" because readFrameHeader refuses a declared length of
            // 0.
            if (m_Expected == 0) {
                if (buffered < ipc::kFrameHeaderLength) return 1;
                uint32_t declared = 0;
                // m_Start stays in front of the bad header, so the next call meets it again and
                // fails too.
                if (ipc::readFrameHeader(m_Buffer.data() + m_Start, m_MaxLength, declared) != ipc::HEADER_OK)
                    return 0;
                m_Expected = declared;
                m_Start += ipc::kFrameHeaderLength;
                continue;
            }
            if (buffered < m_Expected) return 1;
            // The frame leaves the buffer before it is handled: whatever
            // happens to it, the frames behind it are read next time.
            const std::string text = m_Buffer.substr(m_Start, m_Expected);
            m_Start += m_Expected;
            m_Expected = 0;
            Response message(text);
            m_Action->onMessage(message);
        }
    } catch (...) {
        // Frames behind the failed one stay buffered and are handled at the next put, even one of
        // length 0.
        return 0;
    }
}

NAHelper::NAHelper(uint32_t maxFrameLength)
    : m_Start(0), m_Ready(false), m_Expected(0), m_MaxLength(maxFrameLength) {}

int NAHelper::put(const char* data, int length) {
    if (length < 0 || (data == nullptr && length > 0)) throw std::runtime_error("NAHelper::put wrong buffer size");
    if (length > 0) {
        if (m_Start > 0) {
            m_Buffer.erase(0, m_Start);
            m_Start = 0;
        }
        m_Buffer.append(data, static_cast<size_t>(length));
    }
    // A frame is already waiting, so the new bytes are only stored; get looks at them later.
    if (m_Ready) return 1;
    const size_t buffered = m_Buffer.size() - m_Start;
    if (m_Expected == 0) {
        if (buffered < ipc::kFrameHeaderLength) return 0;
        uint32_t declared = 0;
        switch (ipc::readFrameHeader(m_Buffer.data() + m_Start, m_MaxLength, declared)) {
        case ipc::HEADER_NOT_A_NUMBER: throw std::runtime_error("NAHelper::put invalid header");
        case ipc::HEADER_BAD_SIZE: throw std::runtime_error("NAHelper::put invalid header size");
        case ipc::HEADER_OK: break;
        }
        m_Expected = declared;
        m_Start += ipc::kFrameHeaderLength;
        // Looks for the body in what is already buffered. m_Expected is now above 0, so the call
        // does not recurse again.
        return put(nullptr, 0);
    }
    if (buffered < m_Expected) return 0;
    m_Ready = true;
    return 1;
}

void NAHelper::get(Response& message) {
    if (!m_Ready) return;
    m_Ready = false;
    // Parsed before m_Start and m_Expected change. If this throws, the frame is still described by
    // them and a later put finds it complete.
    message.fromXml(m_Buffer.substr(m_Start, m_Expected));
    m_Start += m_Expected;
    m_Expected = 0;
    // Checks whether the next frame is already buffered. A bad header there throws from get,
    // although message has been filled by then.
    put(nullptr, 0);
}
