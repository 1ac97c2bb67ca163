/*
 * Unpacks a buffer or file that holds one raw LZMA stream behind a short header. The signature,
 * the sizes, the checksum of the packed bytes and the caller's limit are checked in that order
 * before decoding starts, so that damaged or oversized input is refused before memory is taken for
 * the output. The file function wraps the buffer function, which hands the packed bytes to the
 * decoder, and it writes a result only after exactly the declared number of bytes came out.
 */
#include "unpack/vxz.h"

#include <lzma.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "base/digests.h"
#include "base/hostinterfaces.h"
#include "base/results.h"

namespace VXUPD {

namespace {

// The first output step: small enough for a claim that the data does not keep.
constexpr size_t kLzmaFirstOutput = 1u << 20;

// Put together byte by byte, so alignment and the host's byte order do not matter. A set top bit
// gives a negative number, which unpackVxzBuffer refuses as a size.
int32_t readInt32(const unsigned char* p) {
    return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

}  // namespace

bool lzmaUnpackTo(const unsigned char* packed, size_t packedLength, size_t size, Bytes& output) {
    // Returns before output is cleared, so the caller's earlier content stays in this case.
    if (!packed || packedLength == 0 || size == 0) return false;
    output.clear();

    lzma_options_lzma options;
    // A raw stream carries no settings of its own: the preset fills in the remaining fields, and
    // the three values below must match those used for packing. The call returns true on failure.
    if (lzma_lzma_preset(&options, 6)) return false;
    options.lc = 3;
    options.lp = 0;
    options.pb = 2;
    // Every byte of the output may be referenced; the decoder raises small
    // sizes itself. Its window is only written as bytes are decoded.
    options.dict_size = size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
    if (options.dict_size < LZMA_DICT_SIZE_MIN) options.dict_size = LZMA_DICT_SIZE_MIN;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&stream, filters) != LZMA_OK) {
        lzma_end(&stream);
        return false;
    }
    stream.next_in = packed;
    stream.avail_in = packedLength;
    lzma_ret result = LZMA_OK;
    size_t produced = 0;
    // Decoding stops as soon as size bytes are out; an end marker is not
    // needed. The output doubles from a small start, never past size.
    while (produced < size) {
        // A size of 5 MiB grows in steps of 1, 2, 4 and 5 MiB, each taken only once the space
        // before it is full.
        if (output.size() == produced) {
            const size_t grown = std::min(size, std::max(kLzmaFirstOutput, produced * 2));
            try {
                output.resize(grown);
            } catch (const std::bad_alloc&) {
                break;
            }
        }
        // Set again in each round, because resize may have moved the buffer.
        stream.next_out = output.data() + produced;
        stream.avail_out = output.size() - produced;
        const size_t before = stream.avail_out + stream.avail_in;
        result = lzma_code(&stream, LZMA_RUN);
        produced = output.size() - stream.avail_out;
        if (result != LZMA_OK) break;
        if (stream.avail_out + stream.avail_in == before) break;  // input used up
    }
    lzma_end(&stream);
    // The end of the stream at the last byte is accepted, but a decoder error is not, even when
    // all the bytes are out.
    const bool full = produced == size && (result == LZMA_OK || result == LZMA_STREAM_END);
    // Swapping with an empty buffer gives the memory back, which clear would not have to do.
    if (!full) Bytes().swap(output);
    return full;
}

bool unpackVxzBuffer(const Bytes& vxz, Bytes& output, Log* log, uint32_t unpackedCap) {
    const int bufferSize = vxz.size() > INT32_MAX ? INT32_MAX : static_cast<int>(vxz.size());
    if (vxz.size() < kVxzHeaderSize) {
        if (log)
            log->print("Failed to unpack VXZ, buffer size %d is not enough to fit VXZ header %d", bufferSize,
                       int(kVxzHeaderSize));
        return false;
    }
    const unsigned char* data = vxz.data();
    if (std::memcmp(data, "VXZF", 4) != 0) {
        if (log) log->print("Failed to unpack VXZ, signature check failed");
        return false;
    }
    const int32_t unpackedSize = readInt32(data + 4);
    const int32_t packedSize = readInt32(data + 8);
    if (packedSize <= 0 || unpackedSize <= 0) {
        if (log) log->print("Failed to unpack VXZ, header is corrupted, psize %d, dsize %d", packedSize, unpackedSize);
        return false;
    }
    // A single byte, so the packed data starts at most 255 bytes in. Bytes left over behind the
    // packed data are accepted.
    const unsigned headerSize = data[16];
    // The packed bytes may not overlap the header's own 20 bytes.
    if (headerSize < kVxzHeaderSize || uint64_t(headerSize) + uint64_t(packedSize) > vxz.size()) {
        if (log)
            log->print("Failed to unpack VXZ, header is corrupted, original size %d, header size %d, psize %d",
                       bufferSize, int(headerSize), packedSize);
        return false;
    }
    const unsigned char* packed = data + headerSize;
    const uint32_t stored = static_cast<uint32_t>(readInt32(data + 12));
    const uint32_t computed = plainCrc32(packed, static_cast<size_t>(packedSize));
    if (computed != stored) {
        if (log)
            log->print("Failed to unpack VXZ, CRC %d check failed, expected %d", static_cast<int32_t>(computed),
                       static_cast<int32_t>(stored));
        return false;
    }
    // Both sizes are known to be positive by now, so the cast keeps the value.
    if (static_cast<uint32_t>(unpackedSize) > unpackedCap) {
        if (log)
            log->print("Failed to unpack VXZ, unpacked size %d exceeds the limit %u", unpackedSize, unpackedCap);
        return false;
    }
    if (!lzmaUnpackTo(packed, static_cast<size_t>(packedSize), static_cast<size_t>(unpackedSize), output)) {
        if (log)
            log->print("Failed to unpack VXZ, lzma unpack error, header compressed size %d, header decompressed size %d",
                       packedSize, unpackedSize);
        return false;
    }
    return true;
}

bool unpackVxzFile(const STRING& packedPath, const STRING& resultPath, Log* log, uint32_t unpackedCap) {
    Bytes result;
    {
        // Lives in its own block so that the packed bytes are released before the result is
        // written.
        Bytes packed;
        const int read = LocalFile(packedPath, nullptr).read(packed);
        if (!isSuccessResult(read) || packed.empty()) return false;
        if (!unpackVxzBuffer(packed, result, log, unpackedCap)) return false;
    }
    const int written = LocalFile(resultPath, nullptr).writeAtomic(result);
    if (!isSuccessResult(written)) {
        if (log)
            log->print("Failed to unpack single VXZ, write to result file '%s', error '%s'", resultPath.c_str(),
                       resultText(written).c_str());
        return false;
    }
    return true;
}

}  // namespace VXUPD
