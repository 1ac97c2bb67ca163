// XML difference sets: index versions, numbers, edit scripts, full and
// incremental records, the digest, every failure text, and the result file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "difffixtures.h"
#include "recordinghosts.h"
#include "testsupport/program.h"
#include "testsupport/tempdir.h"
#include "unpack/xmldiff.h"

namespace {

using VXUPD::Bytes;
using updkit::ScriptOp;
using updkit::VxdRecord;

// One run's return value, output and log lines, so that a case can demand both the failure and its
// exact text.
struct Outcome {
    bool ok;
    Bytes output;
    std::vector<std::string> lines;
};

// Starts with an empty output on each call, which matters because the code under test appends to
// it and takes the digest over all of it.
Outcome applySet(const Bytes& oldIndex, const Bytes& set) {
    updtest::Recorder recorder;
    updtest::RecordingLog log(recorder);
    Outcome run;
    run.ok = VXUPD::applyXmlDifferenceSet(oldIndex, set, run.output, &log);
    run.lines = recorder.lines();
    return run;
}

Outcome applyScript(const Bytes& oldText, const Bytes& script) {
    updtest::Recorder recorder;
    updtest::RecordingLog log(recorder);
    Outcome run;
    run.ok = VXUPD::applyDifferenceScript(oldText, script.data(), script.size(), run.output, &log);
    run.lines = recorder.lines();
    return run;
}

// The recorder puts "log: " before each message, so the expected texts get the same prefix and the
// tables can quote messages as the code prints them.
std::vector<std::string> lines(std::initializer_list<std::string> texts) {
    std::vector<std::string> out;
    for (const std::string& text : texts) out.push_back("log: " + text);
    return out;
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }
std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

Bytes withDate(const std::string& date) { return updkit::indexText(date, 2000, 1); }

// Lines are compared character by character, so this keeps the exact spelling that applySet
// prints.
const std::string kNoMoreRecords =
    "Warining: unable to apply XML difference set, no more records. Original file may be too much obsolete";

// Three old indexes of a series and the new one, with the scripts that turn each into the new one.
struct Series {
    Bytes oldest, older, old, newest;
    // These must match the dates inside the texts: the code reads the old version from the text
    // and looks for a record whose bounds take it in.
    uint32_t vOldest, vOlder, vOld, vNew;
    Bytes sOldest, sOlder, sOld;  // scripts of each old index
};

// Where the UpdateDate value of an index text begins.
size_t dateAt(const Bytes& index) {
    const std::string key = "UpdateDate=\"";
    return text(index).find(key) + key.size();
}

// Builds the chain the set tests share, each text made from the one before it. All three scripts
// lead to the same newest text, and this is what lets an incremental record turn one index's
// script into the next one's.
Series series() {
    Series s;
    s.oldest = updkit::indexText("01122026 0400", 30000, 11);
    s.vOldest = updkit::versionOf(1, 12, 2026, 4, 0);
    s.older = updkit::applyEdits(s.oldest, {{dateAt(s.oldest), 13, "07122026 0930"}, {900, 50, "<File Name=\"a\"/>"}}, nullptr);
    s.vOlder = updkit::versionOf(7, 12, 2026, 9, 30);
    s.old = updkit::applyEdits(s.older, {{dateAt(s.older), 13, "15122026 2206"}, {5000, 0, "<File Name=\"b\"/>\n"}}, nullptr);
    s.vOld = updkit::versionOf(15, 12, 2026, 22, 6);
    s.newest = updkit::applyEdits(s.old, {{dateAt(s.old), 13, "18122026 0101"}, {12000, 300, ""}, {29000, 10, "tail"}}, nullptr);
    s.vNew = updkit::versionOf(18, 12, 2026, 1, 1);
    s.sOldest = updkit::scriptBetween(s.oldest, s.newest);
    s.sOlder = updkit::scriptBetween(s.older, s.newest);
    s.sOld = updkit::scriptBetween(s.old, s.newest);
    return s;
}

}  // namespace

TEST(UpdXmlDiff, IndexVersionsFromTheUpdateDate) {
    struct Case {
        const char* name;
        Bytes index;
        uint32_t version;
    };
    // The key takes 12 characters and the value with its closing quote 14, so 485 blanks in front
    // make 511 bytes. The quote is then the last byte indexVersion looks at, and one more blank
    // pushes it out.
    Bytes late = bytesOf(std::string(511 - 12 - 14, ' ') + "UpdateDate=\"15122026 2206\"");
    Bytes tooLate = bytesOf(" " + text(late));
    // Expected numbers come from years of 372 days and months of 31. For 15 December 2026 22:06
    // that is 56 * 32140800 + 11 * 2678400 + 15 * 86400 + 22 * 3600 + 6 * 60 = 1830722760. A day
    // of 1x loses just the 15 * 86400.
    const std::vector<Case> cases = {
        {"15 December 2026 22:06", withDate("15122026 2206"), 1830722760u},
        {"31 December 2036, past the signed range", withDate("31122036 2359"), 2153519940u},
        {"2040", withDate("01012040 0000"), 2249942400u},
        {"a field with a non-digit counts 0", withDate("1x122026 2206"), 1830722760u - 15 * 86400},
        {"no attribute", bytesOf("<Index Date=\"15122026 2206\">"), 0},
        {"text too short", bytesOf("<Index UpdateDate=\"15122026 220"), 0},
        {"no blank", withDate("15122026-2206"), 0},
        {"no closing quote", bytesOf("<Index UpdateDate=\"15122026 22066\">"), 0},
        {"value ending at byte 511", late, 1830722760u},
        {"value ending past byte 511", tooLate, 0},
        {"empty", Bytes(), 0},
    };
    for (const Case& test : cases) EXPECT_EQ(VXUPD::indexVersion(test.index), test.version) << test.name;
    EXPECT_GT(VXUPD::indexVersion(withDate("01012040 0000")), VXUPD::indexVersion(withDate("01012036 0000")));
}

TEST(UpdXmlDiff, VariableLengthNumbers) {
    struct Case {
        Bytes bytes;
        bool ok;
        uint32_t value;
        size_t length;
    };
    // Each byte gives 7 bits, lowest group first, and a set high bit announces another byte. 0x80
    // 0x01 is 0 + (1 << 7) = 128; four 0xFF bytes give 28 ones, which 0x0F fills up to 32. Bytes
    // that end on a set high bit hold no number.
    const std::vector<Case> cases = {
        {{0x05}, true, 5, 1},
        {{0x80, 0x01}, true, 128, 2},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, true, 0xFFFFFFFFu, 5},
        {{0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, true, 1, 7},  // groups past the fifth add nothing
        {{0x81, 0x82}, false, 0, 0},
        {{}, false, 0, 0},
    };
    for (const Case& test : cases) {
        uint32_t value = 0;
        size_t length = 0;
        EXPECT_EQ(VXUPD::readVarint(test.bytes.data(), test.bytes.size(), value, length), test.ok);
        if (test.ok) {
            EXPECT_EQ(value, test.value);
            EXPECT_EQ(length, test.length);
        }
    }
}

TEST(UpdXmlDiff, EditScriptsAndTheirFailures) {
    const Bytes old = bytesOf("abcdef");
    // From abcdef this copies abc, skips de and inserts x. The f is gone too, since old text after
    // the last copy is not carried over by itself.
    Outcome run = applyScript(old, updkit::editScript({{3, 2, bytesOf("x")}}));
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(text(run.output), "abcx");
    // Without the closing triple the script ends with its bytes.
    run = applyScript(old, updkit::editScript({{1, 1, {}}, {2, 0, bytesOf("yz")}}, false));
    EXPECT_EQ(text(run.output), "acdyz");

    const std::string f = "Failed to read single difference for XML header, ";
    // Put together by hand, because the insert count has no bytes behind it. After a copy of 1
    // come 0, 0 and 0xFFFFFFFF, and the message prints that last count as a signed number, hence
    // -1.
    Bytes hugeInsert = updkit::editScript({{1, 0, {}}}, false);
    const Bytes count = updkit::varint(0xFFFFFFFFu);
    hugeInsert.insert(hugeInsert.end(), {0, 0});
    hugeInsert.insert(hugeInsert.end(), count.begin(), count.end());
    struct Case {
        const char* name;
        Bytes script;
        std::vector<std::string> lines;
    };
    // In the first case a copy of 2 and a skip of 3 reach offset 5, where 1 byte is left for the
    // next copy of 2. A huge skip is accepted by itself; the copy after it fails, and the offset
    // is printed cut to INT32_MAX.
    const std::vector<Case> cases = {
        {"copy past the end", updkit::editScript({{2, 3, {}}, {2, 0, {}}}),
         lines({f + "original buffer 6 is not enought to fit first chunk 2 bytes, current offset 5"})},
        {"huge copy", updkit::editScript({{0, 1, {}}, {0xFFFFFFFFu, 0, {}}}),
         lines({f + "original buffer 6 is not enought to fit first chunk -1 bytes, current offset 1"})},
        {"huge skip then copy", updkit::editScript({{0, 0xFFFFFFFFu, {}}, {1, 0, {}}}),
         lines({f + "original buffer 6 is not enought to fit first chunk 1 bytes, current offset " +
                std::to_string(INT32_MAX)})},
        {"insert past the script", Bytes{0, 0, 5, 'a', 'b'},
         lines({f + "original buffer 6 is not enought to fit third chunk 5 bytes, current offset 0"})},
        {"huge insert", hugeInsert,
         lines({f + "original buffer 6 is not enought to fit third chunk -1 bytes, current offset 1"})},
        {"no first number", Bytes{0x80}, lines({f + "failed to get header first number"})},
        {"no second number", Bytes{1}, lines({f + "failed to get header second number"})},
        {"no third number", Bytes{1, 0, 0x81}, lines({f + "failed to get header third number"})},
        {"nothing produced", updkit::editScript({{0, 2, {}}}), lines({f + "result buffer is empty"})},
    };
    for (const Case& test : cases) {
        run = applyScript(old, test.script);
        EXPECT_FALSE(run.ok) << test.name;
        EXPECT_EQ(run.lines, test.lines) << test.name;
    }
}

TEST(UpdXmlDiff, FullAndIncrementalRecordsRebuildTheNewIndex) {
    const Series s = series();
    const Bytes digest = updkit::md5Of(s.newest);
    // A full record for the oldest, incremental records for the two newer indexes, a full record for none.
    const std::vector<VxdRecord> records = {
        {s.vOldest, s.vOldest, false, s.sOldest},
        {s.vOlder, s.vOlder, true, updkit::scriptBetween(s.sOldest, s.sOlder)},
        {s.vOld + 60, s.vOld - 60, true, updkit::scriptBetween(s.sOlder, s.sOld)},
    };
    // This set has a digest and further header bytes to step over before the first record; the
    // next one has neither.
    const Bytes set2 = updkit::vxdSet(s.vNew, records, &digest, bytesOf("more header"));
    const Bytes set1 = updkit::vxdSet(s.vNew, records);
    for (const Bytes* set : {&set2, &set1}) {
        for (const Bytes* oldIndex : {&s.oldest, &s.older, &s.old}) {
            const Outcome run = applySet(*oldIndex, *set);
            EXPECT_TRUE(run.ok);
            EXPECT_TRUE(run.lines.empty()) << (run.lines.empty() ? "" : run.lines[0]);
            EXPECT_TRUE(run.output == s.newest);
        }
    }
    // Bounds in either order; the same version is copied, even against a wrong digest.
    const Bytes wrongDigest(16, 0);
    Bytes reversed = updkit::vxdSet(s.vNew, {{s.vOld + 500, s.vOld - 100, false, s.sOld}}, &wrongDigest);
    Outcome run = applySet(s.old, reversed);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.lines, lines({"Failed apply XML difference, result signature check failed"}));
    // This index already has the set's version, so the call ends before a record is read.
    run = applySet(s.newest, reversed);
    EXPECT_TRUE(run.ok);
    EXPECT_TRUE(run.output == s.newest);
    EXPECT_TRUE(run.lines.empty());
    // A version past 2036 still compares above older ones.
    const Bytes oldLate = updkit::indexText("31122036 2359", 3000, 5), newLate = updkit::indexText("02012040 1200", 3000, 6);
    run = applySet(oldLate, updkit::vxdSet(updkit::versionOf(2, 1, 2040, 12, 0),
                                           {{updkit::versionOf(1, 1, 2036, 0, 0), updkit::versionOf(1, 1, 2040, 0, 0),
                                             false, updkit::scriptBetween(oldLate, newLate)}}));
    EXPECT_TRUE(run.ok);
    EXPECT_TRUE(run.output == newLate);
}

TEST(UpdXmlDiff, SetFailuresWithTheirTexts) {
    const Series s = series();
    const Bytes digest = updkit::md5Of(s.newest);
    const std::string f = "Failed apply XML difference set, ";
    const Bytes full = updkit::vxdSet(s.vNew, {{s.vOld, s.vOld, false, s.sOld}}, &digest);
    // A record for another version that ends exactly at the end of the set.
    const Bytes endsExactly = updkit::vxdSet(s.vNew, {{s.vOldest, s.vOldest, false, s.sOldest}});
    // A record for another version whose body length reaches past the end.
    Bytes reachesPast = updkit::vxdSet(s.vNew, {{s.vOldest, s.vOldest, false, s.sOldest, int(s.sOldest.size()) + 1}});
    // The record header stays whole and the body loses its end, so the script runs out of bytes in
    // the middle of an insert.
    Bytes cut = full;
    cut.resize(cut.size() - 20);
    // The length field starts at byte 16, after 8 bytes of set header and 8 of bounds. Four bytes
    // with the high bit set use up the groups allowed for a length. The 8 body bytes keep the
    // record above the 16 bytes demanded before the length is read.
    Bytes lengthTooLong = updkit::vxdSet(s.vNew, {{s.vOld, s.vOld, false, Bytes(8, 0)}});
    lengthTooLong[16] = lengthTooLong[17] = lengthTooLong[18] = lengthTooLong[19] = 0x80;
    Bytes noExtendedSize = bytesOf("VXD2");
    noExtendedSize.insert(noExtendedSize.end(), {1, 2, 3, 4, 0x80, 0x80, 0x80, 0x80});
    // The size field is byte 8, so the digest would start at 9 and need 16 bytes, but 15 follow.
    Bytes digestCut = bytesOf("VXD2");
    digestCut.insert(digestCut.end(), {1, 2, 3, 4, 16});
    digestCut.insert(digestCut.end(), 15, 0);

    struct Case {
        const char* name;
        Bytes oldIndex;
        Bytes set;
        std::vector<std::string> lines;
    };
    // A set has to pass the earlier checks of applySet to reach the one it is meant for, so a new
    // case needs at least the bytes those ask for. Signatures print as little-endian numbers: VXD3
    // is 0x33445856, or 860117078.
    const std::vector<Case> cases = {
        {"old version not parsed", bytesOf("<Index>"), full, lines({f + "old version is not parsed"})},
        {"3 bytes", s.old, bytesOf("VXD"), lines({f + "buffer is not enough 3 to fit signature"})},
        {"signature", s.old, bytesOf("VXD3" + std::string(20, '\0')),
         lines({f + "signature does not suit 860117078, expected 826562646 or 843339862"})},
        {"11 bytes", s.old, bytesOf("VXD1" + std::string(7, '\0')),
         lines({f + "buffer size 11 is not enough to get index file version"})},
        {"extended header size", s.old, noExtendedSize, lines({f + "failed to get extended header size"})},
        {"digest cut", s.old, digestCut, lines({f + "buffer size 24 is not enough to get md5 size, current position 9"})},
        {"last record ends at the end", s.old, endsExactly,
         lines({"Failed to read difference for XML header, buffer size 0 is not enought to fit XML difference header "
                "16 bytes",
                "Unable to apply XML difference set, failed to read XML header"})},
        {"skipped body past the end", s.old, reachesPast, lines({kNoMoreRecords})},
        {"body length over 4 groups", s.old, lengthTooLong,
         lines({"Failed to read difference for XML header, failed to get header size",
                "Unable to apply XML difference set, failed to read XML header"})},
        {"empty record", s.old, updkit::vxdSet(s.vNew, {{s.vOld, s.vOld, false, Bytes(8, 0), 0}}),
         lines({"Warining: unable to apply XML difference set, record is empty. Original file may be too much "
                "obsolete"})},
        {"incremental without a full record", s.old,
         updkit::vxdSet(s.vNew, {{s.vOld, s.vOld, true, s.sOld}}), lines({f + "non last incremental difference"})},
        {"a skipped full record reaching past the end", s.old,
         updkit::vxdSet(s.vNew, {{1, 1, false, Bytes(), 2000}, {s.vOld, s.vOld, true, Bytes(20, 0)}}),
         lines({kNoMoreRecords})},
        {"cut set", s.old, cut, {}},
    };
    for (const Case& test : cases) {
        const Outcome run = applySet(test.oldIndex, test.set);
        EXPECT_FALSE(run.ok) << test.name;
        // The numbers after this prefix depend on how the script was cut into chunks, so just the
        // stable part is compared. rfind with position 0 matches only at the start of the line.
        if (std::string(test.name) == "cut set") {
            ASSERT_EQ(run.lines.size(), 1u);
            EXPECT_EQ(run.lines[0].rfind("log: Failed to read single difference for XML header, original buffer " +
                                             std::to_string(s.old.size()) + " is not enought to fit third chunk ",
                                         0),
                      0u)
                << run.lines[0];
        } else {
            EXPECT_EQ(run.lines, test.lines) << test.name;
        }
    }
}

TEST(UpdXmlDiff, AnIncrementalScriptThatFailsOnTheFullScriptFailsTheSet) {
    const Series s = series();
    std::vector<VxdRecord> records = {{s.vOldest, s.vOldest, false, s.sOldest},
                                      {s.vOld, s.vOld, true, updkit::scriptBetween(s.sOldest, s.sOld)}};
    const Bytes good = updkit::vxdSet(s.vNew, records);
    // Shows that the chain works, so the failure below can come only from the exchanged script.
    ASSERT_TRUE(applySet(s.old, good).ok);
    // The incremental record's script fails on the full record's script.
    records[1].script = updkit::editScript({{uint32_t(s.sOldest.size()) + 1, 0, {}}});
    const Outcome run = applySet(s.old, updkit::vxdSet(s.vNew, records));
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.lines, lines({"Failed to read single difference for XML header, original buffer " +
                                std::to_string(s.sOldest.size()) + " is not enought to fit first chunk " +
                                std::to_string(s.sOldest.size() + 1) + " bytes, current offset 0"}));
}

TEST(UpdXmlDiff, TheResultFileIsWrittenOnlyOnSuccess) {
    testsupport::TempDir dir;
    const Series s = series();
    const Bytes digest = updkit::md5Of(s.newest);
    const std::string index = dir.file("master.xml"), set = dir.file("master.xml.vxd");
    testsupport::writeFile(index, text(s.old));
    const Bytes wrong(16, 1);
    testsupport::writeFile(set, text(updkit::vxdSet(s.vNew, {{s.vOld, s.vOld, false, s.sOld}}, &wrong)));
    updtest::Recorder recorder;
    updtest::RecordingLog log(recorder);
    // The index is input and result at once. With the wrong digest the call must fail before it
    // writes, leaving the old text in place.
    EXPECT_FALSE(VXUPD::applyIndexDifference(index, set, index, &log));
    EXPECT_EQ(testsupport::readFile(index), text(s.old));
    testsupport::writeFile(set, text(updkit::vxdSet(s.vNew, {{s.vOld, s.vOld, false, s.sOld}}, &digest)));
    EXPECT_TRUE(VXUPD::applyIndexDifference(index, set, index, &log));
    EXPECT_EQ(testsupport::readFile(index), text(s.newest));

    // Both calls below stop at reading their input, which gives false without a log line and
    // without a result file.
    recorder.clear();
    testsupport::writeFile(dir.file("empty"), "");
    EXPECT_FALSE(VXUPD::applyIndexDifference(dir.file("empty"), set, dir.file("out"), &log));
    EXPECT_FALSE(VXUPD::applyIndexDifference(index, dir.file("missing"), dir.file("out"), &log));
    EXPECT_TRUE(recorder.lines().empty());
    EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
}

TEST(UpdXmlDiff, WorkAndWorkingScriptAreBounded) {
    const Bytes oldIndex = withDate("10122026 1000");
    // Two separate limits: the first set passes the total of bytes read and written over its many
    // steps, the second the size allowed for a single intermediate script.
    const struct {
        const char* name;
        Bytes set;
        std::string line;
    } cases[] = {
        {"every step copies the whole script", updkit::costlyVxdSet(oldIndex, 1000),
         "Failed apply XML difference set, work passes its bound"},
        {"the script grows past the set", updkit::growingVxdSet(oldIndex, 20, 3000),
         "Failed apply XML incremental difference set, script of "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = applySet(oldIndex, c.set);
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(run.lines.size(), 1u);
        // The 5 extra characters are the recorder's "log: ". Cutting the line there leaves out the
        // byte counts that end the second message.
        EXPECT_EQ(run.lines.empty() ? std::string() : run.lines[0].substr(0, c.line.size() + 5), "log: " + c.line);
    }
    // Few steps of the same kinds stay within the bounds.
    Outcome run = applySet(oldIndex, updkit::costlyVxdSet(oldIndex, 3));
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(text(run.output), std::string(5000, 'a'));
    run = applySet(oldIndex, updkit::growingVxdSet(oldIndex, 1, 3000));
    EXPECT_TRUE(run.ok) << (run.lines.empty() ? "" : run.lines[0]);
    EXPECT_TRUE(run.output == oldIndex);
}
