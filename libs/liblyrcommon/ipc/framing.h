// Frames of messages on a stream: a 10-character length header (decimal
// digits, left-aligned, filled with blanks) followed by the XML text. Two
// readers cut a byte stream back into messages: Helper pushes each one to
// an action, NAHelper keeps one for the caller to take.
//
// Both refuse a declared length above their maximum (64 MiB unless set
// otherwise) as a bad header, so a client cannot make them reserve memory
// for a frame that will never fit.
#ifndef LYR_IPC_FRAMING_H
#define LYR_IPC_FRAMING_H

#include <cstdint>
#include <string>

#include "ipc/response.h"

namespace ipc {

const size_t kFrameHeaderLength = 10;
const uint32_t kDefaultMaxFrameLength = 64u * 1024 * 1024;

// Replaces out with the text behind its length header.
void frameText(const std::string& text, std::string& out);

enum HeaderResult { HEADER_OK, HEADER_NOT_A_NUMBER, HEADER_BAD_SIZE };

// Reads the first 10 characters at header: white space is trimmed at both
// ends and the rest must be decimal digits only, fitting in 32 bits. A
// length of 0 or above maxLength is a bad size.
HeaderResult readFrameHeader(const char* header, uint32_t maxLength, uint32_t& length);

class HelperAction {
public:
    virtual void onMessage(Response& message) = 0;
    virtual ~HelperAction() {}
};

}  // namespace ipc

class Helper {
public:
    // The action belongs to the caller and must outlive the helper.
    explicit Helper(ipc::HelperAction* action, uint32_t maxFrameLength = ipc::kDefaultMaxFrameLength);

    // Takes received bytes and hands every completed message to the action.
    // Returns 1 when all is handled and more bytes are awaited, 0 on a bad
    // header (for good: every later call fails too), a message that does not
    // parse or an action that throws (that frame alone is lost).
    int put(const char* data, int length);

    // The received bytes not yet consumed.
    std::string buffer() const;

    void setMaxFrameLength(uint32_t maxLength) { m_MaxLength = maxLength; }
    uint32_t maxFrameLength() const { return m_MaxLength; }

private:
    ipc::HelperAction* m_Action;
    std::string m_Buffer;
    size_t m_Start;     // bytes at the head of m_Buffer already consumed
    uint32_t m_Expected;  // body length, 0 while the header is unread
    uint32_t m_MaxLength;
};

class NAHelper {
public:
    explicit NAHelper(uint32_t maxFrameLength = ipc::kDefaultMaxFrameLength);

    // Appends the bytes (none for a null pointer with length 0) and returns
    // 1 when a complete frame is ready, 0 when more bytes are needed. Throws
    // std::runtime_error for a negative length or a bad header.
    int put(const char* data, int length);

    bool empty() const { return !m_Ready; }

    // Parses the ready frame, if any, into message and makes the next one
    // ready. When the text does not parse the exception leaves the frame in
    // place; the next put makes it ready again.
    void get(Response& message);

    void setMaxFrameLength(uint32_t maxLength) { m_MaxLength = maxLength; }
    uint32_t maxFrameLength() const { return m_MaxLength; }

private:
    std::string m_Buffer;
    size_t m_Start;  // bytes at the head of m_Buffer already taken
    bool m_Ready;
    uint32_t m_Expected;
    uint32_t m_MaxLength;
};

#endif
