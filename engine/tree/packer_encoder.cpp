// Streaming encoder of the packer layer. It writes the packed record format
// of the engine: control words whose bits are taken from the lowest upwards,
// each written where the decoder reads it (after the 16th bit of the previous
// word has been taken), literals, short matches up to 255 bytes back and long
// matches up to the window back, and the end item.
//
// Matches are found through chains of earlier positions. Only a match of at
// least two bytes can ever be chosen, so the chains link positions by their
// first two bytes: walking them, nearest first, visits exactly the candidates
// that a walk over all positions with the same first byte could choose, and
// gives the same matches at a fraction of the cost. The working buffer
// keeps the bytes of earlier calls so matches reach across calls; it slides by
// a window whenever encoding passes two windows, which keeps positions within
// the 16-bit tables.
#include <cstring>

#include "tree/packer_internal.h"

namespace {

const int32_t kWorkSlack = 1024;  // beyond two windows: one match and its look-ahead
const size_t kHeads = 65536;      // one chain per pair of bytes

int32_t chainSize(int32_t window) { return 2 * window + window / 4; }

// to[k] = from[k] - w, or -1 where that falls below 0 (-1 stays -1).
void rebase(int16_t* to, const int16_t* from, int32_t n, int32_t w) {
    for (int32_t k = 0; k < n; ++k) {
        int32_t v = from[k] - w;
        to[k] = int16_t(v < 0 ? -1 : v);
    }
}

// Length of the common run of a and b up to n, the first two bytes being
// equal; compares four bytes at a time (the machine is little-endian).
int32_t matchLength(const uint8_t* a, const uint8_t* b, int32_t n) {
    int32_t length = 2;
    while (length + 4 <= n) {
        uint32_t x, y;
        std::memcpy(&x, a + length, 4);
        std::memcpy(&y, b + length, 4);
        if (x != y) return length + (__builtin_ctz(x ^ y) >> 3);
        length += 4;
    }
    while (length < n && a[length] == b[length]) ++length;
    return length;
}

PackerEncoder* newEncoder(int32_t window) {
    PackerEncoder* e = static_cast<PackerEncoder*>(swAlloc(sizeof(PackerEncoder)));
    if (e == nullptr) return nullptr;
    std::memset(e, 0, sizeof *e);
    e->workCapacity = 2 * window + kWorkSlack;
    e->head = static_cast<int16_t*>(swAlloc(kHeads * sizeof(int16_t)));
    e->chain = static_cast<int16_t*>(swAlloc(size_t(chainSize(window)) * sizeof(int16_t)));
    e->work = static_cast<uint8_t*>(swAlloc(size_t(e->workCapacity)));
    if (e->head == nullptr || e->chain == nullptr || e->work == nullptr) {
        packerFreeEncoder(e);
        return nullptr;
    }
    std::memset(e->head, 0xFF, kHeads * sizeof(int16_t));
    std::memset(e->chain, 0xFF, size_t(chainSize(window)) * sizeof(int16_t));
    return e;
}

void freeTables(PackerEncoder* e) {
    swFree(e->head);
    swFree(e->chain);
    swFree(e->work);
    e->head = e->chain = nullptr;
    e->work = nullptr;
}

class Encoder {
public:
    Encoder(SW_Stage* stage, PackerParams* params, SW_Context* context)
        : m_stage(stage), m_e(static_cast<PackerEncoder*>(params->codec)), m_context(context),
          m_window(int32_t(params->window)) {}

    bool writeHeader(const PackerParams* params) {
        uint8_t header[kSwHeaderSize + 6];
        swPutHeader(header, SW_PACKER_ID);
        writeU32(header + kSwHeaderSize, params->window);
        writeU16(header + kSwHeaderSize + 4, params->reserved);
        for (uint8_t b : header)
            if (!outByte(b)) return false;
        return true;
    }

    bool feed(const uint8_t* data, int32_t length) {
        for (;;) {
            int32_t take = m_e->workCapacity - m_e->workEnd;
            if (take > length) take = length;
            if (take > 0) std::memcpy(m_e->work + m_e->workEnd, data, size_t(take));
            m_e->workEnd += take;
            data += take;
            length -= take;
            bool final = length == 0;
            // Encode only where a full match could be measured, so the result
            // does not depend on how much of the call's data is in the buffer.
            while (m_e->pos < m_e->workEnd && (final || m_e->workEnd - m_e->pos >= kPackerMaxMatch)) {
                if (!encodeItem()) return false;
            }
            if (final) break;
        }
        // Between calls at most the bytes after the first window are kept.
        if (m_e->workEnd > m_window) slide();
        return true;
    }

    bool finish() {
        if (!putBit(0) || !putBit(1)) return false;
        pend(0xFF);
        pend(0);
        pend(0);
        uint16_t word = m_e->bits == 0 ? 0 : uint16_t(m_e->control >> (16 - m_e->bits));
        if (!flushWord(word) || !flushBlock()) return false;
        freeTables(m_e);
        return true;
    }

private:
    bool flushBlock() {
        if (!swWriteNext(m_stage, m_stage->buffer, m_e->outPos, m_context)) return false;
        m_e->outPos = 0;
        return true;
    }

    bool outByte(uint8_t b) {
        m_stage->buffer[m_e->outPos++] = b;
        return m_e->outPos < m_stage->capacity || flushBlock();
    }

    bool flushWord(uint16_t word) {
        if (!outByte(uint8_t(word)) || !outByte(uint8_t(word >> 8))) return false;
        for (uint8_t i = 0; i < m_e->pendingCount; ++i)
            if (!outByte(m_e->pending[i])) return false;
        m_e->pendingCount = 0;
        m_e->control = 0;
        m_e->bits = 0;
        return true;
    }

    // The item whose bit completes a word puts its bytes behind that word's
    // successor, where the decoder looks for them.
    bool putBit(unsigned bit) {
        m_e->control = uint16_t((m_e->control >> 1) | (bit << 15));
        if (++m_e->bits < 16) return true;
        return flushWord(m_e->control);
    }

    void pend(uint8_t b) { m_e->pending[m_e->pendingCount++] = b; }

    // Position i joins the search once its second byte is known: linking i
    // chains up i - 1 under the pair of bytes starting there.
    void link(int32_t i) {
        if (i == 0) return;
        int32_t p = i - 1;
        uint32_t key = uint32_t(m_e->work[p]) | (uint32_t(m_e->work[i]) << 8);
        m_e->chain[p] = m_e->head[key];
        m_e->head[key] = int16_t(p);
    }

    bool encodeItem() {
        int32_t i = m_e->pos;
        link(i);
        int32_t length = 1;
        int32_t best = -1;
        if (m_e->started) findMatch(i, length, best);
        m_e->started = 1;
        int32_t d = best - i;
        bool match = best >= 0 && ((length >= 2 && d >= -255) || (length >= 3 && d < -255));
        if (!match) {
            if (!putBit(1)) return false;
            pend(m_e->work[i]);
            length = 1;
        } else {
            for (int32_t p = i + 1; p < i + length; ++p) link(p);
            if (!putMatch(d, length)) return false;
        }
        m_e->pos = i + length;
        if (m_e->pos - 1 > 2 * m_window) slide();
        return true;
    }

    void findMatch(int32_t i, int32_t& bestLength, int32_t& best) {
        int32_t n = m_e->workEnd - i;
        if (n > kPackerMaxMatch) n = kPackerMaxMatch;
        if (n < 2) return;
        int32_t lowest = i > m_window ? i - m_window : 0;
        const uint8_t* here = m_e->work + i;
        uint32_t key = uint32_t(here[0]) | (uint32_t(here[1]) << 8);
        for (int32_t c = m_e->head[key]; c >= lowest; c = m_e->chain[c]) {
            const uint8_t* there = m_e->work + c;
            // Only a strictly longer match counts, so a candidate that differs
            // at the best length so far cannot win.
            if (bestLength > 1 && there[bestLength] != here[bestLength]) continue;
            int32_t length = matchLength(there, here, n);
            if (length > bestLength) {
                bestLength = length;
                best = c;
                if (length == n) break;
            }
        }
    }

    bool putMatch(int32_t d, int32_t length) {
        uint32_t back = uint32_t(d);  // two's complement of the negative distance
        if (length <= 5 && d >= -255) {
            unsigned extra = unsigned(length - 2);
            if (!putBit(0) || !putBit(0) || !putBit(extra >> 1) || !putBit(extra & 1)) return false;
            pend(uint8_t(back));
            return true;
        }
        if (!putBit(0) || !putBit(1)) return false;
        pend(uint8_t(back));
        uint8_t high = uint8_t((back >> 5) & 0xF8);
        if (length <= 9) {
            pend(uint8_t(high | (length - 2)));
        } else {
            pend(high);
            pend(uint8_t(length - 1));
        }
        return true;
    }

    // Drops the first window of the working buffer; positions move down by
    // a window and those that fall off are forgotten.
    void slide() {
        int32_t w = m_window;
        rebase(m_e->head, m_e->head, int32_t(kHeads), w);
        int32_t size = chainSize(w);
        rebase(m_e->chain, m_e->chain + w, size - w, w);
        for (int32_t p = size - w; p < size; ++p) m_e->chain[p] = -1;
        std::memmove(m_e->work, m_e->work + w, size_t(m_e->workEnd - w));
        m_e->workEnd -= w;
        m_e->pos -= w;
    }

    SW_Stage* m_stage;
    PackerEncoder* m_e;
    SW_Context* m_context;
    int32_t m_window;
};

}  // namespace

void packerFreeEncoder(PackerEncoder* encoder) {
    if (encoder == nullptr) return;
    freeTables(encoder);
    swFree(encoder);
}

extern "C" int SW_PackEncode(void* data, int32_t length, int32_t* count, SW_Context* context) {
    *count = 0;
    SwStageScope scope(context, SW_PACKER_ID);
    SW_Stage* stage = scope.stage();
    if (stage == nullptr) return 0;
    if (stage->done) return stage->next(data, length, count, context);
    bool end = swIsEndNotification(data, length);
    if (!end && (data == nullptr || length < 0)) return 0;
    PackerParams* params = static_cast<PackerParams*>(stage->params);
    if (params->codec == nullptr) {
        params->codec = newEncoder(int32_t(params->window));
        if (params->codec == nullptr) return 0;
        params->codecIsEncoder = 1;
    }
    Encoder encoder(stage, params, context);
    if (!stage->headerDone) {
        if (!encoder.writeHeader(params)) return 0;
        stage->headerDone = 1;
    }
    if (end) {
        if (!encoder.finish()) return 0;
        stage->done = 1;
        return swNotifyEndNext(stage, context);
    }
    if (!encoder.feed(static_cast<const uint8_t*>(data), length)) return 0;
    *count = length;
    return 1;
}
