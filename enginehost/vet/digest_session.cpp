/*
 * Moves file bytes into the running MD5 for the detectors. readStart comes first and fills the
 * buffer and the byte count they examine; after that readHead and feedRead replace the buffer,
 * while digestRange feeds straight from the reader's windows and copies only its last pieces back.
 */
#include "vet/digest_session.h"

#include <algorithm>
#include <cstring>

namespace ContentDigest {

namespace {
constexpr int64_t SAMPLE_STRIDE = 1024;
constexpr int64_t SAMPLE_LENGTH = 256;
}  // namespace

int DigestSession::readStart() {
    uint32_t count = 0;
    int rc = readHead(count, 0, READ_SIZE);
    if (rc < 0) return rc;
    m_BytesRead = count;
    // An empty file also ends here, with a count of 0, because END_OF_FILE is positive.
    return DigestResult::OK;
}

int DigestSession::readHead(uint32_t& count, int64_t offset, uint32_t length) {
    length = std::min(length, BUFFER_SIZE);
    int rc = m_Reader.readAt(count, offset, m_Buffer, length);
    std::memset(m_Buffer + count, 0, BUFFER_SIZE - count);
    return rc;
}

bool DigestSession::feedRead(int64_t offset, uint32_t length) {
    uint32_t count = 0;
    if (readHead(count, offset, length) < 0) return false;
    feed(m_Buffer, count);
    return true;
}

int DigestSession::digestRange(uint32_t preLength, int64_t from, int64_t to) {
    feed(m_Buffer, std::min(preLength, BUFFER_SIZE));
    // The pieces are fed where the reader holds them; the buffer is left as
    // reading each piece into it would have left it: the last piece over
    // the one before.
    const unsigned char* previous = nullptr;
    const unsigned char* last = nullptr;
    uint32_t lastCount = 0;
    for (int64_t offset = from; offset < to;) {
        uint32_t count = 0;
        uint32_t want = static_cast<uint32_t>(std::min<int64_t>(READ_SIZE, to - offset));
        const unsigned char* piece = nullptr;
        int rc = m_Reader.view(count, offset, want, piece);
        if (rc < 0) {
            // The pieces before the failed read stay in the buffer.
            placeRangeEnd(previous, last, lastCount);
            return rc;
        }
        // The file ended before `to`; what was fed so far stands.
        if (count == 0) break;
        feed(piece, count);
        previous = last;
        last = piece;
        lastCount = count;
        offset += count;
    }
    placeRangeEnd(previous, last, lastCount);
    return DigestResult::OK;
}

void DigestSession::placeRangeEnd(const unsigned char* previous, const unsigned char* last,
                                  uint32_t lastCount) {
    // A piece followed by another is a full READ_SIZE. A range of 5000 bytes comes as 4096 and
    // 904, so the buffer ends up with the last 904 bytes followed by bytes 904 to 4095 of the
    // first piece.
    if (previous != nullptr) std::memcpy(m_Buffer, previous, READ_SIZE);
    if (last != nullptr) std::memcpy(m_Buffer, last, lastCount);
}

int DigestSession::digestSampled(int64_t from, int64_t to) {
    for (int64_t offset = from; offset < to; offset += SAMPLE_STRIDE) {
        uint32_t count = 0;
        // The last sample is cut at `to`: a range from 0 to 2100 feeds 256 bytes at 0 and at 1024,
        // then 52 at 2048.
        uint32_t want = static_cast<uint32_t>(std::min(SAMPLE_LENGTH, to - offset));
        int rc = m_Reader.readAt(count, offset, m_Buffer, want);
        if (rc < 0) return rc;
        if (count == 0) break;
        feed(m_Buffer, count);
    }
    return DigestResult::OK;
}

}  // namespace ContentDigest
