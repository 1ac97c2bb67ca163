// Streaming decoder of the packer layer: restores the packed record format
// piece by piece inside a reading chain. It keeps the last window of decoded
// bytes for matches and the bytes decoded beyond a read for the next one.
//
// The stream is outside input: a match that reaches before the first decoded
// byte or further back than the window announced in the header fails the read.
#include <cstring>

#include "tree/packer_internal.h"

namespace {

// Decoding proceeds in steps of at most this many bytes, so a huge read does
// not need an output area of its size.
const int32_t kDecodeStep = 0x10000;

enum Status { kFailed = -1, kEnded = 0, kOk = 1 };

class Decoder {
public:
    Decoder(SW_Stage* stage, PackerParams* params, PackerDecoder* state, SW_Context* context)
        : m_stage(stage), m_p(params), m_d(state), m_context(context) {}

    // Decodes until want bytes wait for delivery or the stream ends.
    bool decode(int32_t want) {
        if (!m_d->started) {
            Status s = readControl();
            if (s != kOk) return ended(s);
            m_d->started = 1;
        }
        while (m_p->areaFill - m_p->deliverPos < want) {
            Status s = item();
            if (s != kOk) return ended(s);
        }
        return true;
    }

private:
    bool ended(Status s) {
        if (s == kFailed) return false;
        m_stage->done = 1;
        return true;
    }

    Status fetch(uint8_t& b) {
        if (m_stage->cursor >= m_stage->buffer + m_stage->fill) {
            int32_t got = 0;
            if (!m_stage->next(m_stage->buffer, m_stage->capacity, &got, m_context)) return kFailed;
            if (got <= 0) return kEnded;
            if (got > m_stage->capacity) return kFailed;
            m_stage->fill = got;
            m_stage->cursor = m_stage->buffer;
        }
        b = *m_stage->cursor++;
        return kOk;
    }

    Status readControl() {
        uint8_t low = 0, high = 0;
        Status s = fetch(low);
        if (s == kOk) s = fetch(high);
        if (s != kOk) return s;
        m_d->control = uint16_t(low | (high << 8));
        m_d->bitsLeft = 16;
        return kOk;
    }

    Status takeBit(unsigned& bit) {
        bit = m_d->control & 1u;
        if (--m_d->bitsLeft == 0) return readControl();
        m_d->control = uint16_t(m_d->control >> 1);
        return kOk;
    }

    // Decodes one item; kEnded at the end item or the end of the input.
    Status item() {
        unsigned bit = 0;
        uint8_t byte = 0;
        Status s = takeBit(bit);
        if (s != kOk) return s;
        if (bit) {
            if ((s = fetch(byte)) != kOk) return s;
            m_p->area[m_p->areaFill++] = byte;
            return kOk;
        }
        if ((s = takeBit(bit)) != kOk) return s;
        int32_t back = 0;
        int32_t length = 0;
        if (bit) {
            uint8_t low = 0, high = 0;
            if ((s = fetch(low)) != kOk || (s = fetch(high)) != kOk) return s;
            back = 8192 - ((high >> 3) * 256 + low);
            length = (high & 7) + 2;
            if ((high & 7) == 0) {
                if ((s = fetch(byte)) != kOk) return s;
                if (byte == 0) return kEnded;
                if (byte == 1) return kOk;
                length = byte + 1;
            }
        } else {
            unsigned a = 0, b = 0;
            if ((s = takeBit(a)) != kOk || (s = takeBit(b)) != kOk || (s = fetch(byte)) != kOk) return s;
            length = int32_t(2 * a + b + 2);
            back = 256 - byte;
        }
        if (uint32_t(back) > m_p->window || back > m_p->areaFill) return kFailed;
        if (length > m_p->areaCapacity - m_p->areaFill) return kFailed;
        uint8_t* out = m_p->area + m_p->areaFill;
        const uint8_t* from = out - back;
        for (int32_t k = 0; k < length; ++k) out[k] = from[k];
        m_p->areaFill += length;
        return kOk;
    }

    SW_Stage* m_stage;
    PackerParams* m_p;
    PackerDecoder* m_d;
    SW_Context* m_context;
};

// Makes room for want more bytes and a whole item behind them, keeping the
// last window of decoded bytes. Called when nothing is pending.
bool prepareArea(PackerParams* p, int32_t want) {
    int32_t window = int32_t(p->window);
    if (p->areaFill + want + kPackerMaxMatch > p->areaCapacity) {
        int32_t keep = p->areaFill < window ? p->areaFill : window;
        if (keep > 0) std::memmove(p->area, p->area + p->areaFill - keep, size_t(keep));
        p->areaFill = p->deliverPos = keep;
    }
    int32_t need = window + want + gnGetOutSize;
    if (p->areaCapacity < need) {
        uint8_t* area = static_cast<uint8_t*>(swRealloc(p->area, size_t(p->areaFill), size_t(need)));
        if (area == nullptr) return false;
        p->area = area;
        p->areaCapacity = need;
    }
    return true;
}

}  // namespace

extern "C" int SW_PackDecode(void* data, int32_t length, int32_t* count, SW_Context* context) {
    *count = 0;
    SwStageScope scope(context, SW_PACKER_ID);
    SW_Stage* stage = scope.stage();
    if (stage == nullptr) return 0;
    if (data == nullptr || length <= 0) return 1;
    PackerParams* params = static_cast<PackerParams*>(stage->params);
    if (params->window > kPackerMaxWindow) return 0;
    if (params->codec == nullptr) {
        params->codec = swAlloc(sizeof(PackerDecoder));
        if (params->codec == nullptr) return 0;
        std::memset(params->codec, 0, sizeof(PackerDecoder));
    }
    Decoder decoder(stage, params, static_cast<PackerDecoder*>(params->codec), context);
    uint8_t* out = static_cast<uint8_t*>(data);
    while (*count < length) {
        int32_t pending = params->areaFill - params->deliverPos;
        if (pending > 0) {
            int32_t take = pending < length - *count ? pending : length - *count;
            std::memcpy(out + *count, params->area + params->deliverPos, size_t(take));
            params->deliverPos += take;
            *count += take;
            continue;
        }
        if (stage->done) break;
        int32_t want = length - *count < kDecodeStep ? length - *count : kDecodeStep;
        if (!prepareArea(params, want) || !decoder.decode(want)) return 0;
    }
    return 1;
}
