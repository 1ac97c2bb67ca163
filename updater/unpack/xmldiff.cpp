/*
 * Rebuilds a new index text from an old one and a difference set. The date in the old text gives
 * its version, and the set's records are walked in order until one covers it. A full record's
 * script of copies, skips and inserts edits the old index directly; incremental records instead
 * edit the script of the last full record before them, and the outcome edits the index. The
 * scripts of one set share a work budget, and the result is checked against the set's digest where
 * it has one.
 */
#include "unpack/xmldiff.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "base/digests.h"
#include "base/hostinterfaces.h"
#include "base/results.h"

namespace VXUPD {

namespace {

constexpr size_t kVersionWindow = 511;
constexpr size_t kMaxLengthGroups = 4;
constexpr uint32_t kIndexCap = 1024u * 1024u * 1024u;
// Work allowed per byte of old index and set, and beyond that in any case:
// an honest set reads each script once and writes each text a few times.
constexpr uint64_t kWorkPerInputByte = 16;
constexpr uint64_t kWorkFloor = 4u * 1024 * 1024;

uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
int asInt(uint64_t value) { return value > uint64_t(INT32_MAX) ? INT32_MAX : static_cast<int>(value); }

// Decimal digits; a field holding anything else counts as 0.
uint32_t decimalField(const unsigned char* text, size_t length) {
    uint32_t value = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return 0;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// Both ends belong to the range, and the bounds may come in either order. The comparison has to be
// unsigned: the end of 2036 gives 2153519940, which is above INT32_MAX.
bool covers(const XmlDifferenceHeader& header, uint32_t version) {
    const uint32_t low = std::min(header.boundA, header.boundB), high = std::max(header.boundA, header.boundB);
    return version >= low && version <= high;
}

// The record at the position and the start and end of its body (the end may lie past the set).
struct RecordAt {
    XmlDifferenceHeader header;
    uint64_t body = 0;
    uint64_t end = 0;
};

// Does not demand that the body fits in the set; callers that need this compare end themselves. A
// position past the set leaves 0 bytes available and the pointer at the set's end, so the header
// reader refuses it.
bool readRecordAt(const Bytes& set, uint64_t position, RecordAt& record, Log* log) {
    size_t headerLength = 0;
    const size_t available = position < set.size() ? set.size() - size_t(position) : 0;
    if (!readXmlDifferenceHeader(set.data() + std::min<uint64_t>(position, set.size()), available, record.header,
                                 headerLength, log))
        return false;
    record.body = position + headerLength;
    record.end = record.body + record.header.length;
    return true;
}

// The bytes of script read and of text produced over one set. Incremental
// records each get the rest of the set as their script, so a small set can
// otherwise ask for work that grows with the cube of its size.
struct WorkBudget {
    explicit WorkBudget(uint64_t limit) : left(limit) {}
    // Compares before subtracting, so left cannot wrap below zero.
    bool spend(uint64_t bytes, Log* log) {
        if (bytes <= left) {
            left -= bytes;
            return true;
        }
        if (log) log->print("Failed apply XML difference set, work passes its bound");
        return false;
    }
    uint64_t left;
};

// The work a set may ask for: a multiple of what it and the old index hold.
uint64_t workBoundFor(const Bytes& oldIndex, const Bytes& set) {
    // The floor is added, not taken as a minimum: 30000 bytes of index and 2000 of set give 16 *
    // 32000 + 4194304 = 4706304.
    return kWorkPerInputByte * (uint64_t(oldIndex.size()) + set.size()) + kWorkFloor;
}

bool applyScriptCounted(const Bytes& oldText, const unsigned char* script, size_t available, Bytes& output, Log* log,
                        size_t& consumed);

// The script may read from the record's body up to the end of the set, whatever length the header
// gives, and ends by its own zero triple. The budget is charged for a failed script too, because
// spend is called before applied is looked at.
bool applyScriptAt(const Bytes& oldText, const Bytes& set, uint64_t body, Bytes& output, Log* log,
                   WorkBudget& budget) {
    const size_t from = size_t(std::min<uint64_t>(body, set.size()));
    const size_t before = output.size();
    size_t consumed = 0;
    const bool applied = applyScriptCounted(oldText, set.data() + from, set.size() - from, output, log, consumed);
    return budget.spend(uint64_t(consumed) + (output.size() - before), log) && applied;
}

// The incremental records from the one after the last full record up to the
// matching one edit the full record's script in order; the outcome edits the old index.
bool applyIncremental(const Bytes& oldIndex, const Bytes& set, uint64_t fullPosition, uint64_t matchPosition,
                      uint64_t matchBody, Bytes& output, Log* log, WorkBudget& budget) {
    RecordAt full;
    if (!readRecordAt(set, fullPosition, full, log)) {
        if (log) log->print("Failed apply XML difference set, unable to read incremental XML header");
        return false;
    }
    // The body is copied out as a whole below, so it must lie inside the set.
    if (full.end > set.size()) {
        if (log)
            log->print("Failed apply XML difference set, unable to fit incremental header, difference size %d, current "
                       "position %d, header size %d",
                       asInt(set.size()), asInt(full.body), int(full.header.length));
        return false;
    }
    Bytes script(set.begin() + full.body, set.begin() + full.end);
    // applySet finds the matching record at or after the end of the full one, with its body later
    // still. The loop below relies on that order.
    if (full.end >= matchBody) {
        if (log)
            log->print("Failed apply XML incremental difference set, current position %d exceeded difference buffer size "
                       "%d",
                       asInt(matchBody), asInt(full.end));
        return false;
    }
    uint64_t position = full.end;
    // Moves by the same ends as the walk in applySet, so it lands on the matching record and
    // includes it. A full record at 8 with a 100-byte body ends at 8 + 10 + 100 = 118; a 30-byte
    // step there ends at 158, and if the match is at 158 the loop runs for 118 and 158.
    while (position <= matchPosition) {
        RecordAt step;
        if (!readRecordAt(set, position, step, log)) {
            if (log) log->print("Failed apply XML incremental difference set, unable to read XML header");
            return false;
        }
        Bytes edited;
        if (!applyScriptAt(script, set, step.body, edited, log, budget)) return false;
        // Scripts that end within their records never edit the full one into
        // more than the set holds.
        if (edited.size() > set.size()) {
            if (log)
                log->print("Failed apply XML incremental difference set, script of %d bytes passes the set's %d bytes",
                           asInt(edited.size()), asInt(set.size()));
            return false;
        }
        script.swap(edited);
        position = step.end;
    }
    // The finished script now stops being the text that is edited and is run on the index itself.
    size_t consumed = 0;
    const size_t before = output.size();
    const bool applied = applyScriptCounted(oldIndex, script.data(), script.size(), output, log, consumed);
    return budget.spend(uint64_t(consumed) + (output.size() - before), log) && applied;
}

// Appends to output and may leave part of a text there on failure, so the caller must look at the
// return value before using it.
bool applySet(const Bytes& oldIndex, const Bytes& set, Bytes& output, Log* log) {
    const uint32_t oldVersion = indexVersion(oldIndex);
    if (oldVersion == 0) {
        if (log) log->print("Failed apply XML difference set, old version is not parsed");
        return false;
    }
    if (set.size() <= 3) {
        if (log) log->print("Failed apply XML difference set, buffer is not enough %d to fit signature", asInt(set.size()));
        return false;
    }
    static const unsigned char kVxd1[4] = {'V', 'X', 'D', '1'}, kVxd2[4] = {'V', 'X', 'D', '2'};
    const bool withDigest = std::memcmp(set.data(), kVxd2, 4) == 0;
    if (!withDigest && std::memcmp(set.data(), kVxd1, 4) != 0) {
        if (log)
            log->print("Failed apply XML difference set, signature does not suit %d, expected %d or %d",
                       int32_t(le32(set.data())), int32_t(le32(kVxd1)), int32_t(le32(kVxd2)));
        return false;
    }
    // Signature and version take 8 bytes; asking for 12 leaves at least 4 for the reads that start
    // at byte 8.
    if (set.size() < 12) {
        if (log)
            log->print("Failed apply XML difference set, buffer size %d is not enough to get index file version",
                       asInt(set.size()));
        return false;
    }
    const uint32_t newVersion = le32(set.data() + 4);
    uint64_t position = 8;
    unsigned char digest[16] = {};
    if (withDigest) {
        uint32_t extended = 0;
        size_t length = 0;
        if (!readVarint(set.data() + 8, set.size() - 8, extended, length)) {
            if (log) log->print("Failed apply XML difference set, failed to get extended header size");
            return false;
        }
        if (set.size() - 8 - length < sizeof digest) {
            if (log)
                log->print("Failed apply XML difference set, buffer size %d is not enough to get md5 size, current "
                           "position %d",
                           asInt(set.size()), asInt(8 + length));
            return false;
        }
        std::memcpy(digest, set.data() + 8 + length, sizeof digest);
        // The extended size counts the digest too, and what it has beyond those 16 bytes is
        // stepped over. With a one-byte size field holding 16, the first record starts at 8 + 1 +
        // 16 = 25.
        position = 8 + length + uint64_t(extended);
    }
    // An index that is already current is its own result; neither the records nor the digest are
    // consulted.
    if (oldVersion == newVersion) {
        output.insert(output.end(), oldIndex.begin(), oldIndex.end());
        return true;
    }

    WorkBudget budget(workBoundFor(oldIndex, set));
    bool haveFull = false;
    uint64_t fullPosition = 0;
    for (;;) {
        // A position equal to the size passes here and fails in the record reader, so a set that
        // ends right after a skipped record gives another message than one whose last length
        // reaches beyond it.
        if (position > set.size()) {
            if (log)
                log->print("Warining: unable to apply XML difference set, no more records. Original file may be too much "
                           "obsolete");
            return false;
        }
        RecordAt record;
        if (!readRecordAt(set, position, record, log)) {
            if (log) log->print("Unable to apply XML difference set, failed to read XML header");
            return false;
        }
        // Tested before the bounds, so an empty record ends the walk even when it is for another
        // version.
        if (record.header.length == 0) {
            if (log)
                log->print("Warining: unable to apply XML difference set, record is empty. Original file may be too much "
                           "obsolete");
            return false;
        }
        // Noted before the bounds are tested, because a full record for another version is still
        // the base of the incremental ones after it. A later full record takes its place.
        if (!record.header.incremental) {
            haveFull = true;
            fullPosition = position;
        }
        if (!covers(record.header, oldVersion)) {
            position = record.end;
            continue;
        }
        if (!record.header.incremental) {
            if (!applyScriptAt(oldIndex, set, record.body, output, log, budget)) return false;
            break;
        }
        if (!haveFull) {
            if (log) log->print("Failed apply XML difference set, non last incremental difference");
            return false;
        }
        if (!applyIncremental(oldIndex, set, fullPosition, position, record.body, output, log, budget)) return false;
        break;
    }
    if (withDigest) {
        unsigned char computed[16];
        // Taken over the whole output, so the caller has to pass an empty buffer; earlier content
        // would be hashed with it.
        calculateBufferMd5(output.data(), output.size(), computed);
        if (std::memcmp(computed, digest, sizeof digest) != 0) {
            if (log) log->print("Failed apply XML difference, result signature check failed");
            return false;
        }
    }
    return true;
}

}  // namespace

// The result only serves for comparing. Months count 31 days and years 372, which keeps later
// dates higher without a calendar, and 0 means that no date was found.
uint32_t indexVersion(const Bytes& index) {
    static const char kKey[] = "UpdateDate=\"";
    const size_t keyLength = sizeof kKey - 1;
    const size_t window = std::min(index.size(), kVersionWindow);
    const unsigned char* begin = index.data();
    const unsigned char* end = begin + window;
    const unsigned char* found = std::search(begin, end, kKey, kKey + keyLength);
    if (found == end) return 0;
    const unsigned char* value = found + keyLength;
    // The value is 13 characters, as in 15122026 2206, with the closing quote at index 13. The
    // length is tested first, so both positions are read inside the window.
    if (end - value < 14 || value[8] != ' ' || value[13] != '"') return 0;
    const uint32_t day = decimalField(value, 2), month = decimalField(value + 2, 2), year = decimalField(value + 4, 4),
                   hour = decimalField(value + 9, 2), minute = decimalField(value + 11, 2);
    // Unsigned, so years after 2036 still fit and a field that counted as 0 wraps in a defined
    // way: a month of 0 takes 2678400 off the sum.
    const uint32_t version = (year - 1970u) * 32140800u + (month - 1u) * 2678400u + day * 86400u + hour * 3600u +
                             minute * 60u;
    return version == 0xFFFFFFFFu ? 0 : version;
}

bool readVarint(const unsigned char* bytes, size_t available, uint32_t& value, size_t& length) {
    uint32_t result = 0;
    for (size_t i = 0; i < available; ++i) {
        // A sixth group would need a shift by 35, which is undefined for 32 bits. Later groups are
        // therefore passed over, though they still count in length.
        if (i < 5) result |= uint32_t(bytes[i] & 0x7F) << (7 * i);
        if (!(bytes[i] & 0x80)) {
            value = result;
            length = i + 1;
            return true;
        }
    }
    return false;
}

bool readXmlDifferenceHeader(const unsigned char* record, size_t available, XmlDifferenceHeader& header,
                             size_t& headerLength, Log* log) {
    if (available < kXmlDifferenceHeaderLeast) {
        if (log)
            log->print("Failed to read difference for XML header, buffer size %d is not enought to fit XML difference "
                       "header %d bytes",
                       asInt(available), int(kXmlDifferenceHeaderLeast));
        return false;
    }
    uint32_t length = 0;
    size_t lengthSize = 0;
    // Four groups limit a length to 268435455. They also keep the reads within the bytes checked
    // above, as bounds, length and flag take at most 8 + 4 + 1 = 13.
    if (!readVarint(record + 8, kMaxLengthGroups, length, lengthSize)) {
        if (log) log->print("Failed to read difference for XML header, failed to get header size");
        return false;
    }
    header.boundA = le32(record);
    header.boundB = le32(record + 4);
    header.length = length;
    header.incremental = record[8 + lengthSize];
    // Bounds, length field and flag byte. A length of 100 fits in one byte, so that body starts 10
    // bytes into the record.
    headerLength = 9 + lengthSize;
    return true;
}

bool applyDifferenceScript(const Bytes& oldText, const unsigned char* script, size_t available, Bytes& output,
                           Log* log) {
    size_t consumed = 0;
    return applyScriptCounted(oldText, script, available, output, log, consumed);
}

namespace {

// consumed: the script bytes read, also when the script fails.
bool applyScriptCounted(const Bytes& oldText, const unsigned char* script, size_t available, Bytes& output, Log* log,
                        size_t& consumed) {
    static const char* const kOrdinals[] = {"first", "second", "third"};
    const size_t startSize = output.size();
    // In 64 bits, because skips are not checked against the old text and can add up past 32 bits.
    uint64_t oldPosition = 0;
    size_t position = 0;
    // The destructor stores the position on each way out, error returns included, so that the
    // budget can charge for a script that stopped halfway.
    struct Report {
        ~Report() { consumed = position; }
        size_t& consumed;
        const size_t& position;
    } report{consumed, position};
    for (;;) {
        uint32_t counts[3];
        for (int k = 0; k < 3; ++k) {
            size_t length = 0;
            if (!readVarint(script + position, available - position, counts[k], length)) {
                if (log)
                    log->print("Failed to read single difference for XML header, failed to get header %s number",
                               kOrdinals[k]);
                return false;
            }
            position += length;
        }
        const uint32_t copy = counts[0], skip = counts[1], insert = counts[2];
        if (copy) {
            // A skip may have moved oldPosition past the end, so that is tested before the
            // subtraction, which would wrap. With 6 bytes and a position of 5, a copy of 2 is
            // refused because 1 byte is left.
            if (oldPosition > oldText.size() || copy > oldText.size() - oldPosition) {
                if (log)
                    log->print("Failed to read single difference for XML header, original buffer %d is not enought to "
                               "fit first chunk %d bytes, current offset %d",
                               asInt(oldText.size()), int(copy), asInt(oldPosition));
                return false;
            }
            output.insert(output.end(), oldText.begin() + size_t(oldPosition), oldText.begin() + size_t(oldPosition + copy));
            oldPosition += copy;
        }
        // Going beyond the old text is an error only when another copy follows.
        oldPosition += skip;
        if (insert) {
            if (insert > available - position) {
                if (log)
                    log->print("Failed to read single difference for XML header, original buffer %d is not enought to "
                               "fit third chunk %d bytes, current offset %d",
                               asInt(oldText.size()), int(insert), asInt(oldPosition));
                return false;
            }
            output.insert(output.end(), script + position, script + position + insert);
            position += insert;
        }
        // Using up the bytes ends a script as well, but one inside a set needs the three zeros, or
        // it would read the next record as further counts.
        if ((copy == 0 && skip == 0 && insert == 0) || position >= available) break;
    }
    if (output.size() == startSize) {
        if (log) log->print("Failed to read single difference for XML header, result buffer is empty");
        return false;
    }
    return true;
}

}  // namespace

// Counts in the set decide how far buffers grow, so running out of memory or passing a vector's
// largest size becomes an ordinary false here and does not reach the caller as an exception.
bool applyXmlDifferenceSet(const Bytes& oldIndex, const Bytes& set, Bytes& output, Log* log) {
    try {
        return applySet(oldIndex, set, output, log);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    if (log) log->print("Failed apply XML difference set, not enough memory");
    return false;
}

bool applyIndexDifference(const STRING& oldPath, const STRING& differencePath, const STRING& resultPath, Log* log) {
    Bytes result;
    {
        // Both inputs are released at the end of this block, before the result is written.
        Bytes oldIndex, set;
        // Read without a log, so an unreadable or empty file gives false with no message from this
        // function.
        int read = LocalFile(oldPath, nullptr).read(oldIndex, kIndexCap);
        if (!isSuccessResult(read) || oldIndex.empty()) return false;
        read = LocalFile(differencePath, nullptr).read(set, kIndexCap);
        if (!isSuccessResult(read) || set.empty()) return false;
        if (!applyXmlDifferenceSet(oldIndex, set, result, log)) return false;
    }
    // Reached only with a complete result, and the old index has been read in full by then, so
    // oldPath and resultPath may name the same file.
    const int written = LocalFile(resultPath, log).writeAtomic(result);
    if (!isSuccessResult(written)) {
        if (log)
            log->print("Failed to apply difference file on index, failed to write to '%s', result '%s'",
                       resultPath.c_str(), resultText(written).c_str());
        return false;
    }
    return true;
}

}  // namespace VXUPD
