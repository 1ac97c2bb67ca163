// Differences of base files: OXM, SQZE and raw bases rebuilt with every flag,
// the record chosen for the local base, every failure text in its order, the
// bounds the records do not guarantee, and the result file.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/digests.h"
#include "difffixtures.h"
#include "recordinghosts.h"
#include "testsupport/program.h"
#include "testsupport/tempdir.h"
#include "unpack/basediff.h"
#include "unpackfixtures.h"

namespace {

using VXUPD::Bytes;
using updkit::OxmForm;

// The result of one call under test: its return value, the bytes it produced and the log lines it
// wrote. A silent failure shows as ok false with no lines, which several cases below expect.
struct Outcome {
    bool ok;
    Bytes output;
    std::vector<std::string> lines;
};

// Each call gets its own recorder and an empty output, so the lines and bytes compared afterwards
// belong to this call alone. The cap can be lowered by the caller; the tests here use the default.
Outcome applyDiff(const Bytes& oldFile, const Bytes& difference, uint32_t cap = VXUPD::kBaseDifferenceDefaultCap) {
    updtest::Recorder recorder;
    updtest::RecordingLog log(recorder);
    Outcome run;
    run.ok = VXUPD::applyBinaryDifference(oldFile, difference, run.output, &log, cap);
    run.lines = recorder.lines();
    return run;
}

// Adds the "log: " prefix that recorded log lines carry, so a case can list the bare message
// texts. An empty list therefore means that nothing may be logged.
std::vector<std::string> lines(std::initializer_list<std::string> texts) {
    std::vector<std::string> out;
    for (const std::string& text : texts) out.push_back("log: " + text);
    return out;
}

// The first argument is taken by value and extended, so the caller's bytes stay as they were.
Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Each byte is widened to uint32_t before its shift, because shifting a promoted int by 24 could
// reach the sign bit. There is no bounds check: the caller must have at least at + 4 bytes.
uint32_t le32(const Bytes& bytes, size_t at) {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

// The messages print checksums as signed decimals, so a CRC of 0xFFFFFFFF is expected as "-1".
std::string signedText(uint32_t value) { return std::to_string(int32_t(value)); }

// One local base in its delivered and prepared forms and a new version of it.
struct Pair {
    const char* name;
    // The delivered form is what applyDiff receives. The record is built from the prepared form
    // instead, because the applier compares a record with the base after preparing it.
    Bytes oldDelivered;
    Bytes oldPrepared;
    Bytes newResult;     // what the table must produce
    Bytes newDelivered;  // what the application must give (without a trailer)
    // As the rows of pairs() show, 1 asks for an OXM result with packed blocks, 2 says that the
    // table produces the prepared form, which has to be restored, 4 marks an LZMA-packed table and
    // 8 appends the record's trailer to the result.
    uint16_t flags;
};

// The fixed seed makes the trailer in the record and the one in the expected output the same 64
// bytes.
const Bytes kTrailer = updkit::randomBytes(64, 77);

// Builds the rows for the rebuild test. Every row must agree with its flags: without 2 an OXM
// table has to produce the plain form, and without 1 the delivered result stays plain.
std::vector<Pair> pairs() {
    const updkit::OxmBase oldBase = updkit::sampleOxmBase(21), newBase = updkit::changedOxmBase(oldBase, 22);
    // The 64 bytes added to the packed old file come from a different seed than kTrailer, and
    // oldPrepared does not contain them. Preparation has to drop them or the record would not
    // match the base.
    const Bytes oldPacked = concat(updkit::oxmBase(oldBase, OxmForm::Packed), updkit::randomBytes(64, 1));
    const Bytes oldPrepared = updkit::oxmBase(oldBase, OxmForm::Prepared);
    const Bytes newPrepared = updkit::oxmBase(newBase, OxmForm::Prepared);
    const Bytes newPlain = updkit::oxmBase(newBase, OxmForm::Plain);
    const Bytes newPacked = updkit::oxmBase(newBase, OxmForm::Packed);
    const Bytes rawOld = updkit::baseLikeBytes(60000, 23), rawNew = updkit::baseLikeBytes(64000, 24);
    const Bytes sqOld = updkit::baseLikeBytes(50000, 25);
    Bytes sqNew = sqOld;
    // The insertion makes 53000 bytes out of 50000 and moves everything after offset 20000 by
    // 3000, so the two images no longer line up from there on.
    sqNew.insert(sqNew.begin() + 20000, 3000, 'q');
    return {
        {"oxm 1|2|4|8", oldPacked, oldPrepared, newPrepared, newPacked, 1 | 2 | 4 | 8},
        {"oxm 1|2", oldPacked, oldPrepared, newPrepared, newPacked, 1 | 2},
        {"oxm 1|2|8", oldPacked, oldPrepared, newPrepared, newPacked, 1 | 2 | 8},
        {"oxm 1|4", oldPacked, oldPrepared, newPlain, newPacked, 1 | 4},
        {"oxm 2|4", oldPacked, oldPrepared, newPrepared, newPlain, 2 | 4},
        {"raw 0", rawOld, rawOld, rawNew, rawNew, 0},
        {"raw 4|8", rawOld, rawOld, rawNew, rawNew, 4 | 8},
        {"raw 8", rawOld, rawOld, rawNew, rawNew, 8},
        {"sqze 0", updkit::sqzeData(sqOld, 24), updkit::sqzuData(sqOld, 24), updkit::sqzuData(sqNew, 24),
         updkit::sqzeData(sqNew, 24), 0},
        {"sqze 4|8, long header", updkit::sqzeData(sqOld, 40, 3), updkit::sqzuData(sqOld, 40, 3),
         updkit::sqzuData(sqNew, 40, 3), updkit::sqzeData(sqNew, 40, 3), 4 | 8},
    };
}

// Every record is given kTrailer, also when flag 8 is clear; the rebuild test then expects a
// result without it.
Bytes recordFor(const Pair& pair) { return updkit::diffRecord(pair.oldPrepared, pair.newResult, pair.flags, kTrailer, 1500); }

}  // namespace

// Each pair is applied twice, once as a bare record and once as the only record of a container.
// Both ways must give the same bytes, and the bare run must log nothing.
TEST(UpdBaseDiff, DifferencesRebuildTheDeliveredFile) {
    for (const Pair& pair : pairs()) {
        const Outcome run = applyDiff(pair.oldDelivered, recordFor(pair));
        EXPECT_TRUE(run.ok) << pair.name;
        EXPECT_TRUE(run.lines.empty()) << pair.name << ": " << (run.lines.empty() ? "" : run.lines[0]);
        const Bytes expected = (pair.flags & 8) ? concat(pair.newDelivered, kTrailer) : pair.newDelivered;
        EXPECT_TRUE(run.output == expected) << pair.name;
        // A failed run may leave an output shorter than the header, so run.ok is tested before the
        // field at 140 is read. That field counts 64 trailer bytes even when flag 8 is clear and
        // none are appended: a packed result of 5000 bytes must say 5064.
        if ((pair.flags & 1) && run.ok) {
            EXPECT_EQ(le32(run.output, 140), pair.newDelivered.size() + 64) << pair.name;
        }
        // The same record inside a container.
        const Outcome boxed = applyDiff(pair.oldDelivered, updkit::bdifContainer({recordFor(pair)}));
        EXPECT_TRUE(boxed.ok && boxed.output == expected) << pair.name;
    }
}

// The four records differ from the local base in size, differ in digest, match, and match again.
// Choosing by size alone would stop at index 1 and choosing the last match would give index 3;
// both lead to the unwanted result.
TEST(UpdBaseDiff, AContainerGivesTheFirstRecordMadeForTheLocalBase) {
    const Bytes local = updkit::baseLikeBytes(20000, 31), other = updkit::baseLikeBytes(21000, 32);
    const Bytes wanted = updkit::baseLikeBytes(22000, 33), unwanted = updkit::baseLikeBytes(23000, 34);
    // Same size as the local base, other digest; the local base; the local base again, later.
    Bytes sameSize = local;
    // One flipped bit keeps the size at 20000, so only the digest can tell this base from the
    // local one.
    sameSize[100] ^= 1;
    const Bytes container = updkit::bdifContainer({updkit::diffRecord(other, unwanted, 0),
                                                   updkit::diffRecord(sameSize, unwanted, 4),
                                                   updkit::diffRecord(local, wanted, 4, kTrailer, 700),
                                                   updkit::diffRecord(local, unwanted, 0)});
    updtest::Recorder recorder;
    updtest::RecordingLog log(recorder);
    // The applier is driven by hand here to see the chosen index, which applyDiff hides. The
    // prepared base and its digest have to be set before findCompatibleIndex, since those are what
    // the records are compared with.
    VXUPD::DifferenceApplier applier;
    applier.preparedBase = local;
    VXUPD::foldedMd5(local, applier.baseDigest);
    ASSERT_TRUE(applier.preload(container, &log));
    // The count is asserted first, because index 2 only means the third record if all four were
    // loaded.
    ASSERT_EQ(applier.records.size(), 4u);
    EXPECT_EQ(applier.findCompatibleIndex(), 2);
    const Outcome run = applyDiff(local, container);
    EXPECT_TRUE(run.ok);
    EXPECT_TRUE(run.output == wanted);

    // This base has the local base's size but another seed, so no digest fits. The container loads
    // without complaint and the only line comes from the search.
    const Outcome none = applyDiff(updkit::baseLikeBytes(20000, 35), container);
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.lines, lines({"Failed to apply binary difference, compatible index is not found"}));
    EXPECT_TRUE(none.output.empty());
}

// Covers the checks made before a table is applied, for a bare record and for a container. Each
// input has one defect and valid checksums elsewhere, so the line logged belongs to the check
// named by the case.
TEST(UpdBaseDiff, PreloadAndLoadFailuresWithTheirTexts) {
    const Bytes local = updkit::baseLikeBytes(5000, 41), next = updkit::baseLikeBytes(5200, 42);
    const Bytes record = updkit::diffRecord(local, next, 8);
    // Works on a copy, so record and container stay intact for the next case. The 16-bit form is
    // for the record's version at offset 12, where a 32-bit write would also overwrite the two
    // bytes behind it.
    auto edited = [&](Bytes bytes, size_t at, uint32_t value, bool width16 = false) {
        if (width16)
            updkit::putLe16(bytes, at, static_cast<uint16_t>(value));
        else
            updkit::putLe32(bytes, at, value);
        return bytes;
    };
    // The checksum is renewed after the edit; otherwise the CRC check could fail in place of the
    // check that the case is about.
    auto diffWith = [&](size_t at, uint32_t value, bool width16 = false) {
        Bytes bytes = edited(record, at, value, width16);
        updkit::refreshDiffCrc(bytes);
        return bytes;
    };
    // The same for a container: 8 holds its version, 12 the loaded size and 16 the first entry of
    // the record size list. With one record the terminator is at 20 and the record begins at 24.
    auto bdifWith = [&](Bytes container, size_t at, uint32_t value) {
        container = edited(container, at, value);
        updkit::refreshBdifCrc(container);
        return container;
    };
    const Bytes container = updkit::bdifContainer({record});
    Bytes terminatorOnly = updkit::bdifContainer({});
    Bytes badCrc = record;
    // The last byte is changed and the checksum left alone. The CRC covers everything from offset
    // 8 to the end, so the message shows the newly computed value first and the stored one second.
    badCrc.back() ^= 1;
    Bytes badBdifCrc = container;
    badBdifCrc.back() ^= 1;
    Bytes noTerminator = bdifWith(container, 20, record.size());  // the terminator becomes a size
    // Cutting at 24 leaves the 16 header bytes and two list entries, neither of them a terminator.
    // The loaded size is set to match before the checksum is renewed, so the walk through the list
    // is the step that fails.
    noTerminator.resize(24);
    updkit::putLe32(noTerminator, 12, 24);
    updkit::refreshBdifCrc(noTerminator);
    noTerminator.resize(60, 0);  // past the loaded size, never read
    // The record starts at 24 and fills the rest of the container, so a list entry one byte larger
    // is enough to run past the loaded size.
    const Bytes recordPastEnd = bdifWith(container, 16, uint32_t(record.size()) + 1);
    // The record was made with flag 8, so it needs 48 header bytes and a 64-byte trailer. A size
    // field of 100 is below that 112.
    Bytes trailerCut = diffWith(8, 100);
    const std::string pre = "Failed to preload difference, ";
    const std::string load = "Failed to load difference, ";

    struct Case {
        const char* name;
        Bytes difference;
        std::vector<std::string> lines;
    };
    // The first two cases fix the lower limit: 48 bytes are refused as too short, while 49 get
    // through to the checks of the record itself. An input with neither magic fails without any
    // line.
    const std::vector<Case> cases = {
        {"48 bytes", Bytes(record.begin(), record.begin() + 48),
         lines({pre + "buffer size 48 is not enough to fit binary difference header (sizes 20, 48)"})},
        {"49 bytes reach the record checks", Bytes(record.begin(), record.begin() + 49),
         lines({load + "difference buffer size 49, is not expected. Expected " + std::to_string(record.size())})},
        {"neither DIFF nor BDIF", bytesOf("PATCH" + std::string(60, '\0')), {}},
        {"record version", diffWith(12, 3, true), lines({"Failed to load difference version 3, expected version 2"})},
        {"record CRC", badCrc,
         lines({load + "CRC " + signedText(VXUPD::standardCrc32(badCrc.data() + 8, badCrc.size() - 8)) +
                " check failed, expected " + signedText(le32(record, 4))})},
        {"record shorter than its header and trailer", trailerCut,
         lines({load + "record size 100 is below its header size 112"})},
        {"container version", bdifWith(container, 8, 2), lines({"Failed to preload difference version 2, expected version 1"})},
        {"loaded size past the buffer", bdifWith(container, 12, uint32_t(container.size()) + 1),
         lines({pre + "buffer size " + std::to_string(container.size()) + " is not enough to fit loaded size " +
                std::to_string(container.size() + 1)})},
        {"container CRC", badBdifCrc,
         lines({pre + "CRC " +
                signedText(VXUPD::standardCrc32(badBdifCrc.data() + 8, badBdifCrc.size() - 8)) +
                " check failed, expected " + signedText(le32(container, 4))})},
        {"loaded size below the least container", bdifWith(container, 12, 19),
         lines({pre + "loaded size 19 is below the least container size 20"})},
        {"list without its terminator", noTerminator,
         lines({pre + "the record size list runs past the loaded size 24"})},
        {"record past the loaded size", recordPastEnd,
         lines({pre + "record 0 of " + std::to_string(record.size() + 1) + " bytes runs past the loaded size " +
                std::to_string(container.size())})},
    };
    // Whole line lists are compared, so a second message after the expected one would fail the
    // case too.
    for (const Case& test : cases) {
        const Outcome run = applyDiff(local, test.difference);
        EXPECT_FALSE(run.ok) << test.name;
        EXPECT_EQ(run.lines, test.lines) << test.name;
    }
    // A list holding only its terminator: -1 and -1 (padded past 48 bytes).
    terminatorOnly.resize(60, 0);
    // Sixty bytes are enough to pass the minimum checked in the first case, so the message comes
    // from the empty record list.
    const Outcome run = applyDiff(local, terminatorOnly);
    EXPECT_EQ(run.lines, lines({pre + "bind latency check failed -1, expected -1"}));
}

// These records load correctly and fail only while being applied. Offset 24 lies in the result
// digest, 36 is the result size, 40 the table size, 44 the table's CRC, and the table begins at
// 48.
TEST(UpdBaseDiff, ApplicationFailuresWithTheirTexts) {
    const Bytes local = updkit::baseLikeBytes(6000, 51), next = updkit::baseLikeBytes(6400, 52);
    const std::string a = "Failed to apply difference, ";
    // Renewing the record's checksum lets the edited record pass loading, so the application step
    // has to notice the wrong field.
    auto rewritten = [](Bytes record, size_t at, uint32_t value) {
        updkit::putLe32(record, at, value);
        updkit::refreshDiffCrc(record);
        return record;
    };
    const Bytes lzmaRecord = updkit::diffRecord(local, next, 4);
    const Bytes rawRecord = updkit::diffRecord(local, next, 0);
    // Built again to learn the size and CRC that the messages quote. This works only while the
    // builder gives the same table for the same two images.
    const Bytes table = updkit::buildDifferenceTable(local, next);  // as diffRecord builds it
    Bytes badLzma = lzmaRecord;
    badLzma[48] = 0xFF;  // a raw LZMA stream begins with a zero byte
    updkit::refreshDiffCrc(badLzma);

    struct Case {
        const char* name;
        Bytes record;
        std::vector<std::string> lines;
    };
    // The last two cases share one text. With 6401 in the header the two numbers differ; with a
    // changed digest both read 6400, and equal numbers then mean that the content did not match.
    const std::vector<Case> cases = {
        {"lzma error", badLzma,
         lines({a + "lzma unpack error (size " + std::to_string(badLzma.size() - 48) + ", unpack difference size " +
                std::to_string(table.size()) + ")"})},
        {"raw table past the record", rewritten(rawRecord, 40, uint32_t(table.size()) + 1),
         lines({a + "difference table size " + std::to_string(table.size() + 1) + " does not fit the record's " +
                std::to_string(table.size()) + " bytes"})},
        {"table CRC", rewritten(rawRecord, 44, 12345),
         lines({a + "CRC " + signedText(VXUPD::standardCrc32(table.data(), table.size())) +
                " check error, expected 12345"})},
        {"table size over the limit", rewritten(lzmaRecord, 40, 0xC0000000u),
         lines({a + "difference table size 3221225472 exceeds the limit 1073741824"})},
        {"result size differs", rewritten(rawRecord, 36, 6401), lines({a + "buffer size 6400, code size 6401"})},
        {"result digest differs", rewritten(rawRecord, 24, 7), lines({a + "buffer size 6400, code size 6400"})},
    };
    for (const Case& test : cases) {
        const Outcome run = applyDiff(local, test.record);
        EXPECT_FALSE(run.ok) << test.name;
        EXPECT_EQ(run.lines, test.lines) << test.name;
        // A failed application must not hand out bytes, not even when the table itself was applied
        // and only the final size or digest check failed.
        EXPECT_TRUE(run.output.empty()) << test.name;
    }

    updtest::Recorder recorder;
    updtest::RecordingLog log(recorder);
    VXUPD::DifferenceApplier applier;
    applier.preparedBase = local;
    // Loads one record straight into slot 0, without a container. The upper number in the range
    // text is the record count, so with one record index 1 is already outside "0 - 1".
    ASSERT_TRUE(applier.loadDifference(0, rawRecord, &log));
    Bytes out;
    EXPECT_FALSE(VXUPD::applyDifference(applier, 1, out, &log));
    EXPECT_FALSE(VXUPD::applyDifference(applier, -1, out, &log));
    EXPECT_EQ(recorder.lines(), lines({a + "index 1 out of range 0 - 1", a + "index -1 out of range 0 - 1"}));
}

// First the unpacking of an SQZE base is checked on its own, then the packing of a rebuilt SQZU
// result, where the header made by the difference has to agree with the newly packed bytes.
TEST(UpdBaseDiff, SqzeDataIsCheckedBothWays) {
    const Bytes data = updkit::baseLikeBytes(30000, 61);
    const Bytes sqze = updkit::sqzeData(data, 32, 4);
    const std::string u = "Failed to uncompress SQZE, ";
    // Calls the unpacker directly, because applyDiff would go on with the base as it is after a
    // failure and add lines of its own.
    auto uncompress = [](const Bytes& input) {
        updtest::Recorder recorder;
        updtest::RecordingLog log(recorder);
        Outcome run;
        run.ok = VXUPD::uncompressSqze(input, run.output, &log);
        run.lines = recorder.lines();
        return run;
    };
    // No checksum has to be renewed after a header edit: the CRC at offset 20 covers only the
    // packed bytes behind the header.
    auto field = [&](size_t at, uint32_t value) {
        Bytes bytes = sqze;
        updkit::putLe32(bytes, at, value);
        return bytes;
    };
    const Outcome good = uncompress(sqze);
    ASSERT_TRUE(good.ok);
    // Unpacking keeps the header length, so the result equals the SQZU form built with the same
    // 32-byte header.
    EXPECT_TRUE(good.output == updkit::sqzuData(data, 32, 4));

    const uint32_t packed = le32(sqze, 16);
    Bytes flipped = sqze;
    // Changes the last packed byte, which the CRC covers, while all sizes stay right.
    flipped.back() ^= 2;
    struct Case {
        const char* name;
        Bytes input;
        std::vector<std::string> lines;
    };
    // The data unpacks to 30000 bytes. A header claiming 30001 is reported with the real size, but
    // one claiming 29999 leaves no room for the last byte and is reported as -1. A wrong magic or
    // version fails without a line.
    const std::vector<Case> cases = {
        {"23 bytes", Bytes(sqze.begin(), sqze.begin() + 23), lines({u + "buffer size 23 is not enough to fit SQZE header 24"})},
        {"magic", bytesOf("SQZX" + text(Bytes(sqze.begin() + 4, sqze.end()))), {}},
        {"version", field(4, 2), {}},
        {"header size below 24", field(8, 20),
         lines({u + "header size 20 and packed size " + std::to_string(packed) + " do not fit the buffer size " +
                std::to_string(sqze.size())})},
        {"packed bytes past the end", field(16, packed + 1),
         lines({u + "header size 32 and packed size " + std::to_string(packed + 1) + " do not fit the buffer size " +
                std::to_string(sqze.size())})},
        {"CRC", flipped,
         lines({u + "CRC " + signedText(VXUPD::standardCrc32(flipped.data() + 32, packed)) + " check failed, expected " +
                signedText(le32(sqze, 20))})},
        {"3 GB unpacked", field(12, 0xC0000000u),
         lines({u + "unpacked size 3221225472 cannot come from " + std::to_string(packed) + " packed bytes"})},
        {"one byte more", field(12, 30001), lines({u + "size 30000 check failed, expected 30001"})},
        {"one byte less", field(12, 29999), lines({u + "size -1 check failed, expected 29999"})},
    };
    for (const Case& test : cases) {
        const Outcome run = uncompress(test.input);
        EXPECT_FALSE(run.ok) << test.name;
        EXPECT_EQ(run.lines, test.lines) << test.name;
    }

    // Re-packing must give the header's packed size and CRC; the CRC line keeps the stored value first.
    const Bytes sqOld = updkit::sqzuData(data, 24), changed = updkit::baseLikeBytes(31000, 62);
    // The packed size is one too high, so the message must show the real size, the header's size
    // and the real size again.
    Bytes wrongSize = updkit::sqzuData(changed, 24);
    updkit::putLe32(wrongSize, 16, le32(wrongSize, 16) + 1);
    Bytes wrongCrc = updkit::sqzuData(changed, 24);
    updkit::putLe32(wrongCrc, 20, 99);
    // Packed by the fixture's own packer to get the expected size and CRC. The expected texts hold
    // only if the application packs the same bytes in the same way.
    const Bytes packedChanged = updkit::lzPack(changed);
    // The delivered file is SQZE, but the record is built from sqOld, its unpacked SQZU form,
    // because that is what preparation turns the file into.
    Outcome run = applyDiff(updkit::sqzeData(data, 24), updkit::diffRecord(sqOld, wrongSize, 0));
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.lines, lines({"Failed to apply difference, difference file corrupted, compressed size " +
                                std::to_string(packedChanged.size()) + ", size from header " +
                                std::to_string(packedChanged.size() + 1) + ", result size " +
                                std::to_string(packedChanged.size())}));
    run = applyDiff(updkit::sqzeData(data, 24), updkit::diffRecord(sqOld, wrongCrc, 0));
    EXPECT_EQ(run.lines, lines({"Failed to apply difference, CRC 99 check failed, expected " +
                                signedText(VXUPD::standardCrc32(packedChanged.data(), packedChanged.size()))}));
    // A result of exactly 24 bytes is not re-packed.
    const Bytes header24(updkit::sqzuData(Bytes(), 24));
    run = applyDiff(updkit::sqzeData(data, 24), updkit::diffRecord(sqOld, header24, 0));
    EXPECT_TRUE(run.ok);
    EXPECT_TRUE(run.output == header24);
}

// A failed preparation is not a failed application. The codec's line stays in the log, the
// delivered bytes serve as the base, and a record built from those bytes still applies.
TEST(UpdBaseDiff, PreparationFallsBackAndKeepsTheCodecsLines) {
    // A small raw base logs the OXM header-size line, then is used as it is.
    const Bytes small = updkit::baseLikeBytes(150, 71), smallNext = updkit::baseLikeBytes(170, 72);
    // At 150 bytes the base is too short for the 198-byte header and that is logged, while the raw
    // bases of 60000 bytes in pairs() must leave the log empty.
    Outcome run = applyDiff(small, updkit::diffRecord(small, smallNext, 0));
    EXPECT_TRUE(run.ok);
    EXPECT_TRUE(run.output == smallNext);
    EXPECT_EQ(run.lines, lines({"Failed to uncompress OXM base, buffer size 150 is not enough to fit OXR Base header 198"}));
    // An OXM base with no compressed block is not prepared: the codec says why, the base is taken as it is.
    const Bytes plain = updkit::oxmBase(updkit::sampleOxmBase(73), OxmForm::Plain);
    const Bytes plainNext = updkit::baseLikeBytes(9000, 74);
    // The record is built from the plain file itself, not from its prepared form, since the plain
    // file is what the search will see.
    run = applyDiff(plain, updkit::diffRecord(plain, plainNext, 0));
    EXPECT_TRUE(run.ok);
    EXPECT_TRUE(run.output == plainNext);
    EXPECT_EQ(run.lines, lines({"Failed to uncompress OXM base, compressed flag check failed"}));
    // The second argument is no difference at all. Only its size of 9000 appears in the message,
    // as an empty old file is refused before the difference is parsed.
    EXPECT_EQ(applyDiff(Bytes(), plainNext).lines,
              lines({"Failed to apply binary difference, invalid parameter original size 0, difference size 9000"}));
}

// Headers claiming gigabytes fail before allocating, also in a 256 MB address space.
TEST(UpdBaseDiff, HugeClaimsFailBeforeAllocating) {
    const Bytes local = updkit::baseLikeBytes(3000, 81), next = updkit::baseLikeBytes(3000, 82);
    // Only the record's table size claims 3 GB; the packed table behind it is unchanged.
    Bytes hugeTable = updkit::diffRecord(local, next, 4);
    updkit::putLe32(hugeTable, 40, 0xC0000000u);
    updkit::refreshDiffCrc(hugeTable);
    // A table whose new size (and the record's result size) is 3 GB.
    Bytes table = updkit::buildDifferenceTable(local, next, 1000);
    // The table stores its numbers with the highest byte first, so C0 00 00 00 at offset 4 is a
    // new size of 3221225472.
    table[4] = 0xC0;
    table[5] = table[6] = table[7] = 0;
    Bytes hugeResult = updkit::diffRecord(local, next, 0);
    // Keeps the 48-byte header and puts the edited table behind it. Record size, result size,
    // table size and table CRC are then all made to agree, so that the table's own new size is the
    // first thing refused. The record's checksum comes last because it covers these fields.
    hugeResult.resize(48);
    hugeResult.insert(hugeResult.end(), table.begin(), table.end());
    updkit::putLe32(hugeResult, 8, uint32_t(hugeResult.size()));
    updkit::putLe32(hugeResult, 36, 0xC0000000u);
    updkit::putLe32(hugeResult, 40, uint32_t(table.size()));
    updkit::putLe32(hugeResult, 44, VXUPD::standardCrc32(table.data(), table.size()));
    updkit::refreshDiffCrc(hugeResult);
    Bytes hugeSqze = updkit::sqzeData(local, 24);
    updkit::putLe32(hugeSqze, 12, 0xC0000000u);

    // The address space limit could not be raised again in the test process, so it is set in a
    // child.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
#ifndef LYR_SANITIZE
        // Sets the soft and the hard limit to 268435456 bytes. A 3 GB allocation then cannot
        // succeed, and a thrown bad_alloc would end the child with something other than 0.
        rlimit limit{256u << 20, 256u << 20};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(10);
#endif
        Outcome run = applyDiff(local, hugeTable);
        // Each step has its own exit code, so the number the parent reports tells which claim was
        // handled wrongly. _exit leaves without running the exit handlers and stream flushes
        // copied from the parent.
        if (run.ok || run.lines.size() != 1 || run.lines[0].find("exceeds the limit") == std::string::npos) _exit(11);
        run = applyDiff(local, hugeResult);
        if (run.ok || run.lines.size() != 1 || run.lines[0].find("exceeds the limit") == std::string::npos) _exit(12);
        run = applyDiff(hugeSqze, updkit::diffRecord(local, next, 0));
        // Two lines are expected: the refused unpacking does not end the run, and the application
        // then fails as well. Only the text of the first is checked.
        if (run.ok || run.lines.size() != 2 || run.lines[0].find("cannot come from") == std::string::npos) _exit(13);
        _exit(0);
    }
    EXPECT_EQ(testsupport::reapWithin(child, 30000), 0);
}

// Applies a difference from file to file, with the result path equal to the old file's path in the
// first two calls. The old bytes must survive a failure and be replaced on success.
TEST(UpdBaseDiff, TheResultFileIsWrittenOnlyOnSuccess) {
    testsupport::TempDir dir;
    const Bytes local = updkit::baseLikeBytes(8000, 91), next = updkit::baseLikeBytes(8100, 92);
    const std::string base = dir.file("base.avc"), diff = dir.file("base.dif");
    testsupport::writeFile(base, text(local));
    Bytes bad = updkit::diffRecord(local, next, 4);
    // The record's checksum is not renewed, so loading fails and logs its single line before there
    // is any result to write.
    bad[60] ^= 1;
    testsupport::writeFile(diff, text(bad));
    updtest::Recorder recorder;
    updtest::RecordingLog log(recorder);
    // The result path is the old file's: a failure leaves the old bytes.
    EXPECT_FALSE(VXUPD::applyFileDifference(base, diff, base, &log));
    EXPECT_EQ(testsupport::readFile(base), text(local));
    EXPECT_EQ(recorder.lines().size(), 1u);
    testsupport::writeFile(diff, text(updkit::diffRecord(local, next, 4)));
    EXPECT_TRUE(VXUPD::applyFileDifference(base, diff, base, &log));
    EXPECT_EQ(testsupport::readFile(base), text(next));

    // One recorder serves the whole test, so its lines have to be cleared before the next call is
    // judged.
    recorder.clear();
    // An old file that cannot be read gives false and no log line.
    EXPECT_FALSE(VXUPD::applyFileDifference(dir.file("missing"), diff, dir.file("out"), &log));
    EXPECT_TRUE(recorder.lines().empty());
    // The successful call replaced the base with the new version. The old bytes have to be back
    // for the record to match, so that writing is the only step left to fail.
    testsupport::writeFile(base, text(local));
    const std::string unwritable = dir.file("no/such/folder/out");
    EXPECT_FALSE(VXUPD::applyFileDifference(base, diff, unwritable, &log));
    ASSERT_EQ(recorder.lines().size(), 1u);
    // rfind with position 0 tests for a prefix: the line must begin with the three paths, and what
    // follows "result '" is not compared.
    EXPECT_EQ(recorder.lines()[0].rfind("log: Failed to apply difference on '" + base + "', difference file '" + diff +
                                            "', unable to write to result file '" + unwritable + "', result '",
                                        0),
              0u);
    EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
}
