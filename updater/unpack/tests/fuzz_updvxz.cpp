// Arbitrary bytes as a VXZ buffer, and a valid file with bytes of the fuzz
// input written over its packed stream: false with a line or the exact size,
// nothing read outside the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/digests.h"
#include "base/hostinterfaces.h"
#include "unpack/vxz.h"
#include "unpackfixtures.h"

namespace {

class CountingLog : public VXUPD::Log {
public:
    void print(const char*, ...) override { ++lines; }
    int lines = 0;
};

void check(const VXUPD::Bytes& vxz) {
    CountingLog log;
    VXUPD::Bytes out;
    // A small cap keeps every run fast and bounded.
    const bool ok = VXUPD::unpackVxzBuffer(vxz, out, &log, 1u << 20);
    if (ok != (log.lines == 0)) std::abort();
    if (ok && (vxz.size() < 20 || out.size() != size_t(uint32_t(vxz[4] | vxz[5] << 8 | vxz[6] << 16 | vxz[7] << 24))))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check(VXUPD::Bytes(data, data + size));

    static const VXUPD::Bytes plain = updkit::baseLikeBytes(3000, 1);
    static const VXUPD::Bytes valid = updkit::makeVxz(plain);
    VXUPD::Bytes vxz = valid;
    for (size_t i = 0; i + 1 < size; i += 2) vxz[20 + data[i] % (vxz.size() - 20)] = data[i + 1];
    // Keep the CRC right so that the stream reaches the decoder.
    const uint32_t crc = VXUPD::plainCrc32(vxz.data() + 20, vxz.size() - 20);
    for (int i = 0; i < 4; ++i) vxz[12 + i] = static_cast<unsigned char>(crc >> (8 * i));
    if (size > 0) {
        const int32_t unpacked = 1 + int32_t(data[0]) * 16;  // also sizes around the real one
        for (int i = 0; i < 4; ++i) vxz[4 + i] = static_cast<unsigned char>(uint32_t(unpacked) >> (8 * i));
    }
    check(vxz);
    return 0;
}
