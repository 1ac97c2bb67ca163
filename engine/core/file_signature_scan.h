// The search of a whole file for file signatures at any position. The file
// passes through a 32 KB window (the work area's page C) in steps of 16 KB;
// each position's first two bytes select one of 4096 buckets of candidate
// entries, so the work per position stays small.
#ifndef LYR_CORE_FILE_SIGNATURE_SCAN_H
#define LYR_CORE_FILE_SIGNATURE_SCAN_H

#include <cstddef>
#include <cstdint>

class PtrArray;

constexpr size_t kScanWindowSize = 0x8000;
constexpr size_t kScanStep = 0x4000;
constexpr size_t kScanBucketCount = 4096;

// A bucket holds its candidates as pairs of slots: the table-4 key, then its
// rest. Candidates are tried from the last added.
bool addScanCandidate(PtrArray& bucket, const uint8_t* key, const uint8_t* rest);
// The bucket a signature's first word (the key's value) falls in.
inline size_t scanBucketOf(uint16_t value) { return value & 0xFFFu; }

// Where the scanned bytes come from.
class ScanSource {
public:
    virtual ~ScanSource() = default;
    // Reads up to count bytes at the file's current position into buffer;
    // returns the bytes delivered.
    virtual uint32_t read(uint8_t* buffer, uint32_t count) = 0;
    // Called after every window step; true stops the search.
    virtual bool stepDone() = 0;
    // True when the search must stop now.
    virtual bool cancelled() = 0;
};

struct ScanHit {
    const uint8_t* key;
    const uint8_t* rest;
    uint32_t position;  // file offset of the signature's first byte
};

// buckets is an array of kScanBucketCount buckets.
// Searches fileLength bytes from the source's current position through
// window (kScanWindowSize bytes). A candidate matches at a position when the
// word there equals its value, the check value of its kind bytes there
// equals sum 1, and that of its length-2 bytes at the position moved by
// offset 2 - offset 1 equals sum 2. Every byte a check reads must be a byte
// of the file inside the window; a candidate reaching elsewhere does not
// match. Returns true with the hit filled on the first match.
bool scanForSignatures(const PtrArray* buckets, uint8_t* window, uint32_t fileLength, ScanSource& source,
                       ScanHit* hit);

#endif
