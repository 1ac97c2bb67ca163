// The OXM base codec: unpacking and re-packing against bases written by the
// fixture kit, the short form, the delta coding of the signature tables, every
// failure text in its order, and headers claiming more than memory holds.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/digests.h"
#include "difffixtures.h"
#include "recordinghosts.h"
#include "testsupport/program.h"
#include "unpack/oxm.h"
#include "unpackfixtures.h"

namespace {

using VXUPD::Bytes;
using VXUPD::OxmBaseCodec;
using updkit::OxmForm;

// What one codec call left behind: its answer, the bytes it gave and the lines it logged. Tests
// compare the lines as a whole list, so an additional line fails a case just as a wrong text does.
struct Outcome {
    bool ok;
    Bytes output;
    std::vector<std::string> lines;
};

// The recorder lives for one call, so the lines belong to this run alone. Compress 0 unpacks and 1
// packs, and cap is the limit on the result that the huge-claim test lowers.
Outcome pack(const Bytes& input, int compress, uint32_t cap = VXUPD::kOxmDefaultCap) {
    updtest::Recorder recorder;
    updtest::RecordingLog log(recorder);
    Outcome run;
    run.ok = OxmBaseCodec::pack(input, run.output, compress, &log, cap);
    run.lines = recorder.lines();
    return run;
}

// The codec edits the base in place, so the base comes in by value: the caller's bytes stay as
// they were and can be compared afterwards. The edited copy is handed back on failure too. Restore
// 0 applies the delta coding and 1 undoes it.
Outcome prepare(Bytes base, int restore) {
    updtest::Recorder recorder;
    updtest::RecordingLog log(recorder);
    Outcome run;
    run.ok = OxmBaseCodec::prepareForDifference(base, restore, &log);
    run.output = std::move(base);
    run.lines = recorder.lines();
    return run;
}

uint32_t le32(const Bytes& bytes, size_t at) {
    // The casts come before the shifts because a byte of 0x80 or more shifted by 24 would not fit
    // a signed int. There is no bounds check: at + 3 has to lie inside the bytes.
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}
// The header holds the table's offset at 144 and the number of records at 148, and a record takes
// 36 bytes. With a table at 198, block 2 has its record at 198 + 72 = 270. Inside a record the
// tests use +4 for the data offset, +8 for the stored size, +12 for the unpacked size, +20 for the
// number of signature records and +24 for the hash.
size_t recordAt(const Bytes& base, size_t block) { return le32(base, 144) + block * 36; }

// A base of one block, with the block's record fields open to change.
updkit::OxmBase oneBlock(Bytes data) {
    updkit::OxmBase base;
    updkit::OxmBlock block;
    // Type 2 is no signature table: prepareForDifference passes over such a block, and the "no
    // record found" case relies on that.
    block.type = 2;
    block.data = std::move(data);
    base.blocks.push_back(block);
    return base;
}

// Rewrites one field of a block record and the record's hash stays as it was.
Bytes withRecordField(Bytes base, size_t block, size_t field, uint32_t value) {
    // The field is a byte offset within the record, not an index. The base is a copy, so one
    // fixture can serve many broken variants.
    updkit::putLe32(base, recordAt(base, block) + field, value);
    return base;
}

std::vector<std::string> lines(std::initializer_list<std::string> texts) {
    std::vector<std::string> out;
    // Recorded log lines carry this prefix, so the expected texts need it to compare equal.
    for (const std::string& text : texts) out.push_back("log: " + text);
    return out;
}

}  // namespace

TEST(UpdOxm, PackedBasesUnpackAndRepackToIdenticalBytes) {
    for (uint32_t seed : {1u, 2u}) {
        const updkit::OxmBase base = updkit::sampleOxmBase(seed, seed == 1 ? 40 : 400);
        const Bytes packed = updkit::oxmBase(base, OxmForm::Packed);
        const Bytes plain = updkit::oxmBase(base, OxmForm::Plain);
        Bytes delivered = packed;
        delivered.insert(delivered.end(), 64, 0x77);  // the trailer is not read

        const Outcome unpacked = pack(delivered, 0);
        ASSERT_TRUE(unpacked.ok) << seed;
        EXPECT_TRUE(unpacked.lines.empty());
        EXPECT_TRUE(unpacked.output == plain) << seed;
        EXPECT_EQ(le32(unpacked.output, 140), plain.size());

        // Packing starts from the codec's own unpacked output, not from the fixture, so stored
        // sizes, offsets and hashes must all be rebuilt exactly as the packed fixture has them.
        const Outcome repacked = pack(unpacked.output, 1);
        ASSERT_TRUE(repacked.ok);
        EXPECT_TRUE(repacked.lines.empty());
        EXPECT_TRUE(repacked.output == packed) << seed;
        // The size field of a packed base counts 64 bytes more than the output holds: the place of
        // the trailer, which the codec does not write. In the unpacked form above, the field
        // equals the plain size with nothing added.
        EXPECT_EQ(le32(repacked.output, 140), packed.size() + 64);

        // The empty block keeps its record, data offset and hash included, and adds no data.
        const size_t empty = recordAt(repacked.output, 3);
        EXPECT_EQ(le32(repacked.output, empty + 4), 0x12345u);
        EXPECT_EQ(le32(repacked.output, empty + 8), 0u);
        EXPECT_EQ(le32(repacked.output, empty + 24), 0xCAFEu);
    }
}

TEST(UpdOxm, TheShortFormIsReadAndWrittenInTheFullLayout) {
    updkit::OxmBase base = updkit::sampleOxmBase(3);
    const Bytes shortPacked = updkit::oxmShortForm(base, OxmForm::Packed);
    // Makes sure the fixture really is the short form, with its magic at 64, before the layouts
    // are compared.
    ASSERT_EQ(std::memcmp(shortPacked.data() + 64, "QJ.8", 4), 0);
    // The working header repeats the base header's first 64 bytes as its leading block.
    updkit::OxmBase full = base;
    full.leading.assign(base.baseHeader.begin(), base.baseHeader.begin() + 64);
    const Outcome unpacked = pack(shortPacked, 0);
    ASSERT_TRUE(unpacked.ok);
    EXPECT_TRUE(unpacked.output == updkit::oxmBase(full, OxmForm::Plain));
    // The same widening has to happen when packing, so a short plain base also comes out in the
    // full layout.
    const Outcome packed = pack(updkit::oxmShortForm(base, OxmForm::Plain), 1);
    ASSERT_TRUE(packed.ok);
    EXPECT_TRUE(packed.output == updkit::oxmBase(full, OxmForm::Packed));
}

TEST(UpdOxm, PrepareAndRestoreDeltaCodeTheSignatureTables) {
    // Three RMemory records whose fields are 100, 150, 170.
    updkit::OxmBase base;
    base.blocks.push_back(updkit::signatureTable(2, 3, 9));
    // An RMemory record is 25 bytes with its coded field at 13, so the three values sit at 13, 38
    // and 63 within the table.
    for (uint32_t r = 0; r < 3; ++r) updkit::putLe32(base.blocks[0].data, r * 25 + 13, r == 0 ? 100 : r == 1 ? 150 : 170);
    const Bytes plain = updkit::oxmBase(base, OxmForm::Plain);
    const size_t data = le32(plain, recordAt(plain, 0) + 4);
    // A field becomes its difference from the record before: 100 stays, 150 - 100 = 50 and 170 -
    // 150 = 20. The subtraction needs the predecessor's original value; taking the already coded
    // 50 would give 170 - 50 = 120. Restoring adds up from the front instead: 100, 100 + 50 = 150,
    // 150 + 20 = 170.
    const Outcome prepared = prepare(plain, 0);
    ASSERT_TRUE(prepared.ok);
    EXPECT_EQ(le32(prepared.output, data + 13), 100u);
    EXPECT_EQ(le32(prepared.output, data + 25 + 13), 50u);
    EXPECT_EQ(le32(prepared.output, data + 50 + 13), 20u);
    const Outcome restored = prepare(prepared.output, 1);
    ASSERT_TRUE(restored.ok);
    EXPECT_TRUE(restored.output == plain);

    // Every kind at its own offset, modulo 2^32; a kind-1 table and other types stay as they are.
    const updkit::OxmBase sample = updkit::sampleOxmBase(4);
    const Bytes samplePlain = updkit::oxmBase(sample, OxmForm::Plain);
    const Outcome samplePrepared = prepare(samplePlain, 0);
    ASSERT_TRUE(samplePrepared.ok);
    EXPECT_TRUE(samplePrepared.output == updkit::oxmBase(sample, OxmForm::Prepared));
    EXPECT_TRUE(prepare(samplePrepared.output, 1).output == samplePlain);
    EXPECT_TRUE(samplePrepared.lines.empty());
}

TEST(UpdOxm, PackFailuresInOrderWithTheirTexts) {
    const updkit::OxmBase sample = updkit::sampleOxmBase(5);
    const Bytes packed = updkit::oxmBase(sample, OxmForm::Packed);
    const Bytes plain = updkit::oxmBase(sample, OxmForm::Plain);
    const std::string u = "Failed to uncompress OXM base, ";
    const std::string c = "Failed to compress OXM base, ";
    const size_t first = recordAt(packed, 0);
    const uint32_t firstOffset = le32(packed, first + 4), firstStored = le32(packed, first + 8);
    const uint32_t firstHash = le32(packed, first + 24);

    Bytes flipped = packed;
    flipped[firstOffset + 5] ^= 1;
    // The hash covers the stored, still compressed bytes. The record keeps the old hash, so the
    // codec must report both, and the expected text prints them as signed numbers.
    const uint32_t flippedHash = VXUPD::blockHash(&flipped[firstOffset], firstStored);
    // A corrupt stream whose hash is right: the block's stored bytes replaced by other LZ bytes.
    Bytes otherStream = updkit::oxmBase(oneBlock(updkit::baseLikeBytes(1000, 6)), OxmForm::Packed);
    // The stream still yields 1000 bytes while the record now claims 900, and the decompressor
    // runs out of room and answers -1. The hash covers the stored bytes alone, so it still matches
    // and the block gets as far as decompression.
    otherStream = withRecordField(otherStream, 0, 12, 900);
    Bytes cutTable = packed;
    // Ends 20 bytes into the 36 of record 8, so records 0 to 7 are whole and number 8 is the one
    // reported.
    cutTable.resize(recordAt(packed, 8) + 20);
    Bytes blockPastEnd = withRecordField(packed, 1, 4, uint32_t(packed.size()) - 10);
    // The unpacked size becomes the stored size plus one, the smallest claim a plain block cannot
    // meet.
    Bytes plainShort = withRecordField(plain, 0, 12, le32(plain, recordAt(plain, 0) + 8) + 1);

    struct Case {
        const char* name;
        Bytes input;
        int compress;
        std::vector<std::string> lines;
    };
    // The expected texts are exact, numbers included, so a changed message in the codec has to be
    // changed here too. One byte below the header size gives a line, while 198 bytes without the
    // magic are refused silently: an empty list demands that nothing was logged.
    const std::vector<Case> cases = {
        {"197 bytes", Bytes(packed.begin(), packed.begin() + 197), 0,
         lines({u + "buffer size 197 is not enough to fit OXR Base header 198"})},
        {"198 bytes without magic", Bytes(198, 0x41), 0, {}},
        {"table cut short", cutTable, 0,
         lines({u + "buffer size " + std::to_string(cutTable.size()) +
                " is not enough to fit OXR header block number 8 (size 36)"})},
        {"unpacking a plain base", plain, 0, lines({u + "compressed flag check failed"})},
        {"packing a packed base", packed, 1, lines({c + "compressed flag check failed"})},
        {"one size zero", withRecordField(packed, 0, 12, 0), 0,
         lines({u + "empty check failed. Compressed size " + std::to_string(firstStored) + ", uncompressed size 0"})},
        {"block past the end", blockPastEnd, 0,
         lines({u + "failed to read block, because buffer is not enough. Total size " + std::to_string(packed.size()) +
                ", block offset " + std::to_string(packed.size() - 10) + ", compressed size " +
                std::to_string(le32(packed, recordAt(packed, 1) + 8))})},
        {"flipped stored byte", flipped, 0,
         lines({u + "CRC check failed. Block header CRC " + std::to_string(int32_t(firstHash)) + ", compressed CRC " +
                std::to_string(int32_t(flippedHash))})},
        {"stream longer than its unpacked size", otherStream, 0,
         lines({u + "failed to decompress block. Bytes read -1, expected 900"})},
        {"plain block shorter than its unpacked size", plainShort, 1,
         lines({c + "plain block 0 holds " + std::to_string(le32(plain, recordAt(plain, 0) + 8)) +
                " bytes, fewer than its unpacked size " + std::to_string(le32(plain, recordAt(plain, 0) + 8) + 1)})},
    };
    for (const Case& test : cases) {
        const Outcome run = pack(test.input, test.compress);
        EXPECT_FALSE(run.ok) << test.name;
        EXPECT_EQ(run.lines, test.lines) << test.name;
    }
    // A count other than the unpacked size is reported.
    Bytes shortStream = updkit::oxmBase(oneBlock(updkit::baseLikeBytes(1000, 6)), OxmForm::Packed);
    shortStream = withRecordField(shortStream, 0, 12, 1001);
    EXPECT_EQ(pack(shortStream, 0).lines, lines({u + "failed to decompress block. Bytes read 1000, expected 1001"}));
    // With 995 claimed the decompressor still returns all 1000 bytes, whereas 900 above gave -1.
    // The output buffer therefore has a little slack beyond the claimed size, and the count must
    // be compared with the claim even when decompression succeeds.
    shortStream = withRecordField(shortStream, 0, 12, 995);
    EXPECT_EQ(pack(shortStream, 0).lines, lines({u + "failed to decompress block. Bytes read 1000, expected 995"}));
}

TEST(UpdOxm, PrepareFailuresInOrderWithTheirTexts) {
    const std::string p = "Failed to prepare base for difference, ";
    const updkit::OxmBase sample = updkit::sampleOxmBase(6);
    const Bytes plain = updkit::oxmBase(sample, OxmForm::Plain);
    Bytes noBlocks = plain;
    // With a count of zero the walk over the records finds nothing. The check below passes restore
    // 1, which also shows that the message changes from "prepare" to "restore".
    updkit::putLe32(noBlocks, 148, 0);
    // Two blocks of another type are passed over before the third record is found cut.
    updkit::OxmBase cut = oneBlock(updkit::baseLikeBytes(300, 2));
    cut.blocks.push_back(cut.blocks[0]);
    cut.blocks.push_back(updkit::signatureTable(2, 3, 3));
    Bytes cutTable = updkit::oxmBase(cut, OxmForm::Plain);
    // 35 of the 36 bytes remain, one too few. The "2-block" in the expected text is the index of
    // the block, not a number of blocks.
    cutTable.resize(recordAt(cutTable, 2) + 35);

    EXPECT_EQ(prepare(Bytes(plain.begin(), plain.begin() + 197), 0).lines,
              lines({p + "base buffer size 197 is not enough to fit base header 198"}));
    Outcome run = prepare(updkit::oxmShortForm(sample, OxmForm::Plain), 0);  // only the codec's own output
    EXPECT_FALSE(run.ok);
    EXPECT_TRUE(run.lines.empty());
    EXPECT_EQ(prepare(noBlocks, 1).lines, lines({"Failed to restore base for difference, no record found"}));
    EXPECT_EQ(prepare(cutTable, 0).lines,
              lines({p + "base buffer size " + std::to_string(cutTable.size()) +
                     " is not enough to fit 2-block header 36"}));
    EXPECT_EQ(prepare(updkit::oxmBase(sample, OxmForm::Packed), 0).lines,
              lines({p + "can not prepare compressed data"}));

    // Records past the end name their kind.
    const char* const names[] = {"RMemory", "RSector", "RFile", "RCA", "RUnpack", "RExtract"};
    for (uint16_t kind = 2; kind <= 7; ++kind) {
        updkit::OxmBase base;
        base.blocks.push_back(updkit::signatureTable(1, 2, 1));
        base.blocks.push_back(updkit::signatureTable(kind, 5, kind));
        // Field 20 is the number of signature records. For RMemory the claim is 268435456 * 25 =
        // 6710886400 bytes, more than 32 bits can hold. The kind-1 table in front is passed
        // without complaint, so the failure must name block 1.
        Bytes bytes = withRecordField(updkit::oxmBase(base, OxmForm::Plain), 1, 20, 0x10000000u);
        EXPECT_EQ(prepare(bytes, 0).lines,
                  lines({p + "base buffer size " + std::to_string(bytes.size()) + " is not enough to fit 1-block " +
                         std::to_string(0x10000000) + " " + names[kind - 2] + " record(s) of " +
                         std::to_string(updkit::oxmRecordSize(kind)) + " bytes"}))
            << kind;
    }
    // Without a type-0 block holding records nothing is prepared; a kind-1 table with records counts.
    updkit::OxmBase other = oneBlock(updkit::baseLikeBytes(500, 1));
    EXPECT_EQ(prepare(updkit::oxmBase(other, OxmForm::Plain), 0).lines, lines({p + "no record found"}));
    updkit::OxmBase kindOne;
    // A kind-1 table has no delta coding, yet its records are enough for success: the answer is
    // true and the bytes stay the same.
    kindOne.blocks.push_back(updkit::signatureTable(1, 4, 2));
    const Bytes kindOnePlain = updkit::oxmBase(kindOne, OxmForm::Plain);
    run = prepare(kindOnePlain, 0);
    EXPECT_TRUE(run.ok);
    EXPECT_TRUE(run.output == kindOnePlain);
}

// Headers claiming gigabytes fail before anything is allocated, also where the
// address space is 256 MB; the stored bytes bound what a block can unpack to.
TEST(UpdOxm, HugeClaimsFailBeforeAllocating) {
    Bytes packed = updkit::oxmBase(oneBlock(updkit::baseLikeBytes(4000, 7)), OxmForm::Packed);
    const uint32_t stored = le32(packed, recordAt(packed, 0) + 8);
    const Bytes hugeBlock = withRecordField(packed, 0, 12, 0xC0000000u);
    // This claim has to meet the cap text, not the "cannot unpack" one. It exceeds the 100000 used
    // below only if at least 1266 bytes are stored, since 1266 * 79 = 100014; keep that in mind
    // when changing the fixture's size.
    const Bytes underCap = withRecordField(packed, 0, 12, stored * 79);
    Bytes hugeCount = packed;
    // 4294967295 records of 36 bytes would take about 154 GB, so neither the table's size nor an
    // allocation for it may be derived from the count alone.
    updkit::putLe32(hugeCount, 148, 0xFFFFFFFFu);

    // The address space limit would stay with the process, so a child takes it and the later tests
    // run without it. The child reports through its exit code, not through gtest: 10 for the limit
    // itself, 11 to 13 for the three claims, 0 when all held. It leaves by _exit, so it does not
    // go on into the parent's remaining tests.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
#ifndef LYR_SANITIZE
        // Left out of sanitizer builds, since AddressSanitizer reserves far more address space
        // than 256 MB for itself.
        rlimit limit{256u << 20, 256u << 20};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(10);
#endif
        Outcome run = pack(hugeBlock, 0);
        // The number of lines is tested before lines[0] is read, so a silent failure ends in exit
        // code 11 and not in an access past the vector.
        if (run.ok || run.lines.size() != 1 || run.lines[0].find("cannot unpack to 3221225472 bytes") == std::string::npos)
            _exit(11);
        run = pack(underCap, 0, 100000);
        if (run.ok || run.lines.size() != 1 || run.lines[0].find("exceeds the limit 100000") == std::string::npos)
            _exit(12);
        run = pack(hugeCount, 0);
        // Number of the first record that does not fit, counted in 36-byte slots after the
        // 198-byte header, with the block's data counted as records too. A file of 1000 bytes
        // would give 802 / 36 = 22: records 0 to 21 fit and 22 does not. The space at the end
        // keeps 22 from matching 220.
        const std::string cutAt = "OXR header block number " + std::to_string((hugeCount.size() - 198) / 36) + " ";
        if (run.ok || run.lines.size() != 1 || run.lines[0].find(cutAt) == std::string::npos) _exit(13);
        _exit(0);
    }
    EXPECT_EQ(testsupport::reapWithin(child, 30000), 0);

    // The cap bounds the whole unpacked base, header and table included, not only each block.
    const Bytes sample = updkit::oxmBase(updkit::sampleOxmBase(8), OxmForm::Packed);
    // Built from the same seed as the packed sample, so this is the exact size it unpacks to. The
    // cap is inclusive: that size passes and one byte less fails.
    const size_t unpackedSize = updkit::oxmBase(updkit::sampleOxmBase(8), OxmForm::Plain).size();
    EXPECT_TRUE(pack(sample, 0, uint32_t(unpackedSize)).ok);
    const Outcome over = pack(sample, 0, uint32_t(unpackedSize) - 1);
    EXPECT_FALSE(over.ok);
    ASSERT_EQ(over.lines.size(), 1u);
    EXPECT_NE(over.lines[0].find("unpacked size"), std::string::npos) << over.lines[0];
    EXPECT_NE(over.lines[0].find("exceeds the limit " + std::to_string(unpackedSize - 1)), std::string::npos);
}
