/*
 * Slides a window over the file and tests each position against the candidates in the bucket its
 * first word selects. Positions are tested only in the window's lower half, so a full window
 * leaves at least 16 KB ahead of each for the checks. At the half-way mark the upper half moves
 * down and the source refills the space behind it. The window, its valid byte count and its start
 * offset must therefore change together.
 */
#include "core/file_signature_scan.h"

#include <cstring>

#include "core/calc_sum.h"
#include "core/ptr_array.h"
#include "core/signature_fields.h"

bool addScanCandidate(PtrArray& bucket, const uint8_t* key, const uint8_t* rest) {
    int32_t count = bucket.getSize();
    if (!bucket.setSize(count + 2)) return false;
    // The slots keep the pointers themselves, so key and rest must outlive the bucket's use.
    bucket.setAt(count, const_cast<uint8_t*>(key));
    bucket.setAt(count + 1, const_cast<uint8_t*>(rest));
    return true;
}

namespace {

// Does the candidate match at window offset at, with valid file bytes in the
// window?
bool candidateMatches(const uint8_t* key, const uint8_t* rest, const uint8_t* window, size_t valid, size_t at,
                      uint16_t word) {
    // A bucket shares only the low 12 bits: 0x1234 and 0x5234 both fall in 0x234, so the whole
    // word is compared.
    if (readU16(key + sig::kValue) != word) return false;
    sig::Bytes bytes{window, valid};
    size_t kind = key[sig::kKind];
    if (!sig::sumMatches(bytes, at, kind, readU32(rest + sig::file::kSum1), nullptr)) return false;
    // The second range, relative to the position; it may lie before it.
    int64_t second = static_cast<int64_t>(at) + readU16(rest + sig::file::kOffset2) - readU16(key + sig::kOffset1);
    if (second < 0) return false;
    return sig::sumMatches(bytes, static_cast<size_t>(second), rest[sig::file::kLength2],
                           readU32(rest + sig::file::kSum2), nullptr);
}

}  // namespace

bool scanForSignatures(const PtrArray* buckets, uint8_t* window, uint32_t fileLength, ScanSource& source,
                       ScanHit* hit) {
    size_t valid = source.read(window, kScanWindowSize);
    if (valid > kScanWindowSize) valid = kScanWindowSize;
    uint32_t windowStart = 0;
    for (uint32_t position = 0; position < fileLength; ++position) {
        size_t at = position - windowStart;
        if (at == kScanStep) {
            if (valid <= kScanStep) return false;  // the file ended early
            std::memmove(window, window + kScanStep, kScanStep);
            // A window that was not full means the source had run out, so no further read is made.
            // With 0x5000 valid bytes, 0x1000 remain after the move.
            uint32_t added = valid == kScanWindowSize ? source.read(window + kScanStep, kScanStep) : 0;
            if (added > kScanStep) added = kScanStep;
            valid = valid - kScanStep + added;
            windowStart += kScanStep;
            at = 0;
            if (source.stepDone()) return false;
        }
        if (source.cancelled()) return false;
        // No word fits here, but the loop goes on until the step check or the file length ends it.
        if (at + 2 > valid) continue;
        uint16_t word = readU16(window + at);
        const PtrArray& bucket = buckets[scanBucketOf(word)];
        // Starts at the key slot of the last pair.
        for (int32_t i = bucket.getSize() - 2; i >= 0; i -= 2) {
            const uint8_t* key = static_cast<const uint8_t*>(bucket.getAt(i));
            const uint8_t* rest = static_cast<const uint8_t*>(bucket.getAt(i + 1));
            if (candidateMatches(key, rest, window, valid, at, word)) {
                hit->key = key;
                hit->rest = rest;
                hit->position = position;
                return true;
            }
        }
    }
    return false;
}
