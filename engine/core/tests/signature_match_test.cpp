/*
 * Drives the matching of signature entries against a work area, and the cures and whole-file
 * search built on it. A test builds a base of entries with TestBase, loads it, prepares the work
 * area and places bytes there; where a sum at a page start matters, fillPrefixSums must run after
 * the bytes are placed and before matching. Detection modules and standard routines are steered
 * through bytes of pageE. Results are read back from the returned entry, from object, from the
 * work area's flags and from the messages match_sink keeps.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/base_file.h"
#include "core/base_functions.h"
#include "core/calc_sum.h"
#include "core/engine_messages.h"
#include "core/record_fields.h"
#include "core/signature_fields.h"
#include "core/signature_match.h"
#include "io/filecache.h"
#include "io/lyrio.h"
#include "match_fixture.h"

namespace {

using basekit::Bytes;
using basekit::EntryDescription;

const std::string kEicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

// A count running past the end is cut to what is left, so the default takes everything after
// `from`.
Bytes text(const std::string& s, size_t from = 0, size_t count = std::string::npos) {
    std::string part = s.substr(from, count);
    return Bytes(part.begin(), part.end());
}

// A file entry over the EICAR text placed at `at`: the first check on its
// first `kind` bytes, the second on the rest.
EntryDescription eicarEntry(uint8_t kind, uint16_t at, uint32_t nameLine = 0) {
    // With kind 8 at 1024 the first check covers 1024 to 1031 and the second takes the other 60
    // bytes of the 68-byte text from 1032. A nameLine of 0 leads to the name EICAR-Test-File,
    // which the tests below expect.
    EntryDescription d;
    d.kind = kind;
    d.offset1 = at;
    d.bytes1 = text(kEicar, 0, kind);
    d.offset2 = static_cast<uint16_t>(at + kind);
    d.bytes2 = text(kEicar, kind);
    d.nameLine = nameLine;
    return d;
}

// An entry whose checks are left to module 0 of its table's list.
EntryDescription moduleEntry(uint32_t nameLine = 0) {
    // Kind 0 compares no bytes, so once type and options let the entry through, the module's
    // answer settles it.
    EntryDescription d;
    d.kind = 0;
    d.module = 0;
    d.nameLine = nameLine;
    return d;
}

// Bytes of pageE are the channel to the routines under control: byte 0 is the module's detection
// answer, byte 1 its cure answer and byte 2 its call count. Bytes 16 to 19 hold the answers of the
// standard jump, _IsProgram, the standard file cure and the standard sector cure. Answers are set
// after prepare, and the count starts again with each prepare.
class SignatureMatch : public MatchFixture {
protected:
    void putEicar(size_t at) { std::memcpy(bytes() + at, kEicar.data(), kEicar.size()); }
    // For table 4 matchTable returns a pointer to which the sig::file offsets apply; results from
    // tables 6 and 7 are read with the sig::short_entry offsets instead.
    const char* fileName(const uint8_t* rest) { return nameOf(rest + sig::file::kName); }
    uint8_t& answer() { return area()->pageE[0]; }
    uint8_t calls() { return area()->pageE[2]; }
};

TEST_F(SignatureMatch, TheEicarTextOnPageAMatchesAFileEntry) {
    TestBase base;
    base.add(4, eicarEntry(8, 1024));
    load(base);
    prepare(1);
    putEicar(1024);
    fillPrefixSums(core);
    const uint8_t* rest = matchTable(core, 4);
    ASSERT_NE(rest, nullptr);
    EXPECT_STREQ(fileName(rest), "EICAR-Test-File");
    EXPECT_STREQ(object.virusName, "EICAR-Test-File");
    EXPECT_EQ(area()->rFlags & objflag::kWarning, 0u);

    prepare(1);
    putEicar(1025);  // one byte off: nothing
    fillPrefixSums(core);
    EXPECT_EQ(matchTable(core, 4), nullptr);
}

TEST_F(SignatureMatch, PrefixTablesDescribeThePagesAsTheyWereWhenFilled) {
    // The first check of kind 8 at a page start reads its sum from the page's
    // prefix table: bytes changed after the fill (by base code, say) do not
    // count until the next fill, however late the table is computed.
    TestBase base;
    base.add(4, eicarEntry(8, 1024));
    load(base);
    prepare(1);
    putEicar(1024);
    fillPrefixSums(core);
    // Byte 5 lies inside the first eight, so only the sum of the first check covers it. The word
    // at 1024 and the second check from 1032 still fit.
    bytes()[1024 + 5] ^= 0x20;
    EXPECT_NE(matchTable(core, 4), nullptr);

    fillPrefixSums(core);  // now the changed byte counts
    EXPECT_EQ(matchTable(core, 4), nullptr);
}

TEST_F(SignatureMatch, AMatchIsReportedWhenTheHostAsksForMatchReports) {
    TestBase base;
    base.add(4, eicarEntry(8, 1024));
    load(base);
    prepare(1);
    putEicar(1024);
    fillPrefixSums(core);
    setCallbackRecords(4);
    const uint8_t* rest = matchTable(core, 4);
    // Switched off before the first ASSERT, which could otherwise leave the test with reports
    // still on.
    setCallbackRecords(0);
    ASSERT_NE(rest, nullptr);
    ASSERT_EQ(match_sink::sentWith(engine_message::kRecordMatched).size(), 1u);
    EXPECT_EQ(area()->match.entry, rest);
    EXPECT_EQ(area()->match.tableType, 4u);
    EXPECT_EQ(area()->match.two, 2u);
}

// One row of the partial-match test: the first check fits, the second does not, and `warns` says
// whether that leaves a warning.
struct WarningCase {
    const char* name;
    uint8_t kind;
    uint8_t subType;
    bool warns;
};

class PartialMatch : public SignatureMatch, public testing::WithParamInterface<WarningCase> {};

TEST_P(PartialMatch, SetsTheWarningOnlyFromKindEightOutsideSectorEntries) {
    const WarningCase& c = GetParam();
    TestBase base;
    EntryDescription d = eicarEntry(c.kind, 1024);
    // The same value is the entry's mask and the prepared type, so a type mismatch is not what
    // keeps the warning away.
    d.typeMask = c.subType;
    d.bytes2 = text("something else");
    base.add(4, d);
    load(base);
    prepare(c.subType);
    putEicar(1024);
    fillPrefixSums(core);
    EXPECT_EQ(matchTable(core, 4), nullptr);
    EXPECT_EQ((area()->rFlags & objflag::kWarning) != 0, c.warns);
    if (c.warns)
        EXPECT_STREQ(object.warningName, "EICAR-Test-File");
    else
        EXPECT_EQ(object.warningName, nullptr);
}

// Kind 7 sits just below the limit. The third row keeps kind 8 and changes only the type, so the
// type alone withholds the warning.
INSTANTIATE_TEST_SUITE_P(Kinds, PartialMatch,
                         testing::Values(WarningCase{"Kind8", 8, 1, true}, WarningCase{"Kind7", 7, 1, false},
                                         WarningCase{"Kind8SectorType", 8, 16, false}),
                         [](const testing::TestParamInfo<WarningCase>& info) { return info.param.name; });

TEST_F(SignatureMatch, TheHighestKindNamesTheWarningAndAnEqualKindDoesNotRename) {
    TestBase base;
    // Entries are tried in the order added. Alpha sets the level to 8, Beta raises it to 9, Gamma
    // only equals it and Delta is lower, so the name stays Beta and the level 9.
    const std::pair<uint8_t, const char*> entries[] = {{8, "Alpha"}, {9, "Beta"}, {9, "Gamma"}, {8, "Delta"}};
    for (const auto& entry : entries) {
        EntryDescription d = eicarEntry(entry.first, 1024, base.name(entry.second));
        d.bytes2 = text("not the rest");
        base.add(4, d);
    }
    load(base);
    prepare(1);
    putEicar(1024);
    fillPrefixSums(core);
    EXPECT_EQ(matchTable(core, 4), nullptr);
    EXPECT_STREQ(object.warningName, "Beta");
    EXPECT_EQ(core->data->highestWarning, 9);
    // Without the option used in the next test, a warning is recorded on the object but not sent
    // to the host.
    EXPECT_TRUE(match_sink::sentWith(engine_message::kWarning).empty());
}

TEST_F(SignatureMatch, ReportingEveryPartialMatchSendsEachAtOnce) {
    TestBase base;
    for (const char* name : {"Alpha", "Beta"}) {
        EntryDescription d = eicarEntry(8, 1024, base.name(name));
        d.bytes2 = text("not the rest");
        base.add(4, d);
    }
    load(base);
    // 0x20000000 is the option under which a partial match is sent as soon as it is found.
    prepare(1, 0x20000000);
    putEicar(1024);
    fillPrefixSums(core);
    std::vector<std::string> reported;
    match_sink::answerWith([&](unsigned number, void* data) {
        // The name has to be copied while the message is being handled. During the second message
        // warningName is Beta, but after the call it is Alpha again, because Beta has no higher
        // kind.
        if (number == engine_message::kWarning) reported.push_back(static_cast<EngineObject*>(data)->warningName);
        return 0;
    });
    EXPECT_EQ(matchTable(core, 4), nullptr);
    EXPECT_EQ(reported, (std::vector<std::string>{"Alpha", "Beta"}));
    EXPECT_STREQ(object.warningName, "Alpha");
}

TEST_F(SignatureMatch, NoEntryIsTriedOutsideEntriesOrForOtherTypes) {
    TestBase base;
    EntryDescription d = moduleEntry();
    d.typeMask = 0x02;
    base.add(4, d);
    base.modules[4].push_back(kAnswerModule);
    load(base);
    // Types 3 and 0xFF share bit 0x02 with the entry's mask and must still be refused, so a
    // non-zero AND of type and mask is not enough to admit an entry.
    for (uint8_t subType : {uint8_t(0xFF), uint8_t(1), uint8_t(4), uint8_t(3)}) {
        prepare(subType);
        // A yes is ready in case the module is asked; a null result with no calls shows the type
        // test came first.
        answer() = 1;
        EXPECT_EQ(matchTable(core, 4), nullptr) << int(subType);
        EXPECT_EQ(calls(), 0) << int(subType);
    }
    prepare(2);
    answer() = 1;
    EXPECT_NE(matchTable(core, 4), nullptr);
    EXPECT_EQ(calls(), 1);
}

// One row of the detection-module test. Answer 1 accepts the entry without the second check, 0
// refuses it even if that check would fit, and 2 leaves the decision to the second check. The
// other value tried, 7, refuses like 0.
struct ModuleCase {
    const char* name;
    uint8_t answer;
    bool secondFits;
    uint16_t kind;  // the object's kind
    bool matches;
    int calls;
};

class FileModule : public SignatureMatch, public testing::WithParamInterface<ModuleCase> {};

TEST_P(FileModule, TheDetectionRoutineDecidesOrHandsOnToTheSecondCheck) {
    const ModuleCase& c = GetParam();
    TestBase base;
    EntryDescription d = eicarEntry(8, 1024);
    d.module = 0;
    // Bytes that are not there reveal whether the second check was consulted: answer 1 matches in
    // spite of them, answer 2 does not.
    if (!c.secondFits) d.bytes2 = text("no such bytes");
    base.add(4, d);
    base.modules[4].push_back(kAnswerModule);
    load(base);
    prepare(1);
    object.kind = c.kind;
    putEicar(1024);
    fillPrefixSums(core);
    answer() = c.answer;
    EXPECT_EQ(matchTable(core, 4) != nullptr, c.matches);
    EXPECT_EQ(calls(), c.calls);
}

// In ObjectWithoutRoutines both byte checks fit and the module would say yes, yet the object's
// kind must keep the module from being called and the entry from matching.
INSTANTIATE_TEST_SUITE_P(
    Answers, FileModule,
    testing::Values(ModuleCase{"Yes", 1, false, 0, true, 1}, ModuleCase{"No", 0, true, 0, false, 1},
                    ModuleCase{"GoOnMatching", 2, true, 0, true, 1}, ModuleCase{"GoOnFailing", 2, false, 0, false, 1},
                    ModuleCase{"Other", 7, true, 0, false, 1},
                    ModuleCase{"ObjectWithoutRoutines", 1, true, kObjectFileWithoutModules, false, 0}),
    [](const testing::TestParamInfo<ModuleCase>& info) { return info.param.name; });

// Packer entries read the module's answer the other way round from file entries: 0 recognises the
// packer and 1 refuses it.
TEST_F(SignatureMatch, APackerModuleAnsweringZeroRecognisesIt) {
    TestBase base;
    EntryDescription d;
    d.kind = 2;
    d.bytes1 = text("MZ");
    d.module = 0;
    d.nameLine = base.name("Packer.Test");
    base.add(6, d);
    base.modules[6].push_back(kAnswerModule);
    load(base);
    for (uint8_t a : {uint8_t(0), uint8_t(1)}) {
        prepare(1);
        std::memcpy(area()->header, "MZ", 2);
        // Set beforehand to show that matching table 6 clears this bit, whether or not an entry is
        // recognised.
        area()->rFlags = objflag::kContainerBit;
        answer() = a;
        const uint8_t* e = matchTable(core, 6);
        EXPECT_EQ(e != nullptr, a == 0) << int(a);
        EXPECT_EQ(calls(), 1);
        EXPECT_EQ(area()->rFlags & objflag::kContainerBit, 0u);
        if (e != nullptr) {
            EXPECT_STREQ(nameOf(e + sig::short_entry::kName), "Packer.Test");
        }
    }
}

TEST_F(SignatureMatch, MailContainersNeedTheirOwnOptions) {
    TestBase base;
    // The three entries differ only in name and share module 0, whose answer 0 means yes in this
    // table too. The name that comes back therefore shows which entry the options let through.
    for (const char* name : {"Mail", "MailBox", "Zip"}) base.add(7, moduleEntry(base.name(name)));
    base.modules[7].push_back(kAnswerModule);
    load(base);
    const std::pair<uint32_t, const char*> cases[] = {
        {0, nullptr}, {0x800000, "Mail"}, {0x400000, "MailBox"}, {0x20000, "Zip"}, {0x400, nullptr}};
    for (const auto& c : cases) {
        prepare(1, c.first);
        answer() = 0;
        const uint8_t* e = matchTable(core, 7);
        // A missing result is recorded as a failure instead of being dereferenced, so the
        // remaining cases still run.
        if (c.second == nullptr)
            EXPECT_EQ(e, nullptr) << std::hex << c.first;
        else if (e == nullptr)
            ADD_FAILURE() << "nothing recognised with options " << std::hex << c.first;
        else
            EXPECT_STREQ(nameOf(e + sig::short_entry::kName), c.second);
    }
    // Self-extracting archives: a header that begins "Pack" admits "Zip".
    prepare(1, 0x400);
    std::memcpy(area()->header, "Pack", 4);
    // The loop showed that option 0x400 alone admits nothing, so the header text makes the
    // difference here. Mail and MailBox come first in the table and must still be passed over.
    const uint8_t* e = matchTable(core, 7);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(nameOf(e + sig::short_entry::kName), "Zip");
}

TEST_F(SignatureMatch, AHeuristicEntrySetsItsFlagAndNameAndTellsTheHost) {
    TestBase base;
    EntryDescription d;
    d.kind = 4;
    // The '!' ends the hex escape. A digit or a letter from a to f in its place would be read as
    // part of \x90.
    d.bytes1 = text("MZ\x90!");
    d.nameLine = base.name("Suspicious.Test");
    base.add(5, d);
    load(base);
    prepare(1);
    std::memcpy(area()->header, "MZ\x90!", 4);
    fillPrefixSums(core);
    EXPECT_EQ(heuristicCheck(core), 1);
    EXPECT_EQ(area()->rFlags & objflag::kSuspicious, objflag::kSuspicious);
    EXPECT_STREQ(object.suspicionName, "Suspicious.Test");
    std::vector<SinkMessage> sent = match_sink::sentWith(engine_message::kHeuristic);
    ASSERT_EQ(sent.size(), 1u);
    // This message carries the work area, whereas kWarning carries the object; a host handler must
    // cast accordingly.
    EXPECT_EQ(sent[0].data, area());

    prepare(1);
    // The leading word MZ still fits and only the fourth byte differs, so the refusal rests on the
    // four-byte sum, taken afresh by the fill below.
    std::memcpy(area()->header, "MZ\x90?", 4);
    fillPrefixSums(core);
    EXPECT_EQ(heuristicCheck(core), 0);
}

TEST_F(SignatureMatch, AFalseAlarmClearsTheDetectionFlags) {
    TestBase base;
    EntryDescription d;
    // Kind 2 compares just a word, which is why this test gets by without fillPrefixSums.
    d.kind = 2;
    d.bytes1 = text("MZ");
    d.offset2 = 1024;
    d.bytes2 = text("known good program");
    base.add(5, d);
    load(base);
    prepare(1);
    std::memcpy(area()->header, "MZ", 2);
    // All three flags are set so that the end of the test can show which survive: suspicion and
    // warning go, infected stays.
    area()->rFlags = objflag::kSuspicious | objflag::kWarning | objflag::kInfected;
    // Only MZ fits so far. An entry whose second bytes are absent must leave the flags untouched.
    EXPECT_EQ(falseAlarmCheck(core), 0);
    EXPECT_EQ(area()->rFlags, objflag::kSuspicious | objflag::kWarning | objflag::kInfected);
    // pageA begins at offset 1024 of the work area, where the entry's second check looks.
    std::memcpy(area()->pageA, "known good program", 18);
    EXPECT_EQ(falseAlarmCheck(core), 1);
    EXPECT_EQ(area()->rFlags, objflag::kInfected);
}

TEST_F(SignatureMatch, EntriesReachingPastTheWorkAreaNeverMatch) {
    TestBase base;
    const uint16_t nearEnd = kWorkAreaSize - 4;
    for (int table : {3, 4, 5, 6, 7}) {
        // Two hundred zeros are expected where only 100 bytes remain. Comparing just the part
        // inside the area would succeed, so the whole length has to be held against the end.
        EntryDescription first;  // first check past the end
        first.kind = 200;
        first.offset1 = static_cast<uint16_t>(kWorkAreaSize - 100);
        first.bytes1 = Bytes(200, 0);
        first.typeMask = 0xFF;
        base.add(table, first);
        EntryDescription word;  // a word at the last byte
        word.kind = 2;
        word.offset1 = static_cast<uint16_t>(kWorkAreaSize - 1);
        word.bytes1 = Bytes{0, 0};
        word.typeMask = 0xFF;
        base.add(table, word);
        EntryDescription second;  // second check past the end
        second.kind = 1;
        second.bytes1 = Bytes{0};
        // The first check passes on the zero at the front, so the refusal must come from the
        // second: 60 bytes wanted, 4 left.
        second.offset2 = nearEnd;
        second.bytes2 = Bytes(60, 0);
        second.typeMask = 0xFF;
        base.add(table, second);
        EntryDescription far;  // offsets beyond any page
        far.kind = 3;
        far.offset1 = 0xFFF0;
        far.bytes1 = Bytes(3, 0);
        far.offset2 = 0xFFFF;
        far.bytes2 = Bytes(1, 0);
        far.typeMask = 0xFF;
        base.add(table, far);
    }
    load(base);
    // Option 0x20000 admits ordinary table-7 entries, as it did for Zip, so the options do not
    // hide the range test.
    prepare(1, 0x20000);
    fillPrefixSums(core);  // the work area is all zeros, as the entries expect
    // Table 5 is missing from this list because heuristicCheck and falseAlarmCheck below go
    // through it.
    for (int table : {3, 4, 6, 7}) EXPECT_EQ(matchTable(core, table), nullptr) << table;
    EXPECT_EQ(heuristicCheck(core), 0);
    EXPECT_EQ(falseAlarmCheck(core), 0);
}

// Table-1 entries are written byte by byte: the kit describes tables 3 to 7.
Bytes jumpEntry(const Bytes& code, uint8_t length, uint32_t mask1, uint16_t module, uint8_t method) {
    // Bit k of mask1 keeps byte k; the rest stay zero, and both the word and the sum are taken
    // from this masked copy. For E9 10 20 90 CC with mask 0x7 the sum runs over E9 10 20 00 00.
    // The length must be at least 2, because readU16 takes two bytes.
    Bytes masked(length, 0);
    // The bound of 32 keeps the shift inside the 32-bit mask; a wider shift would be undefined.
    for (size_t k = 0; k < length && k < 32; ++k)
        if ((mask1 >> k) & 1u) masked[k] = code[k];
    Bytes e(sig::jump::kSize, 0);
    e[sig::jump::kLength] = length;
    writeU32(&e[sig::jump::kMask1], mask1);
    writeU16(&e[sig::jump::kValue], readU16(masked.data()));
    writeU32(&e[sig::jump::kSum], CalcSum(masked.data(), length));
    writeU16(&e[sig::jump::kModule], module);
    e[sig::jump::kMethod] = method;
    writeU16(&e[sig::jump::kArgs], 0x1111);
    writeU16(&e[sig::jump::kArgs + 2], 0x2222);
    writeU16(&e[sig::jump::kArgs + 4], 0x3333);
    return e;
}

TEST_F(SignatureMatch, TheJumpCheckMasksTheCodeAndAsksTheStandardJump) {
    const Bytes code{0xE9, 0x10, 0x20, 0x90, 0xCC};
    TestBase base;
    base.tables[1].push_back(jumpEntry(code, 5, 0x7, sig::kNoModule, 3));  // bytes 3 and 4 masked out
    load(base);
    prepare(1);
    // Standard routines take their arguments through this one shared array. For a jump, slot 0 is
    // the code address, slot 1 the method, and the entry's own arguments follow from slot 2. The
    // next standard call writes over them.
    int32_t* args = static_cast<int32_t*>(core->symbols.find("_Std_Args"));
    ASSERT_NE(args, nullptr);
    uint8_t* at = area()->pageC;
    std::memcpy(at, code.data(), code.size());
    at[3] = 0x00;  // a masked byte changes nothing
    // The value the standard jump will return, which jumpCheck is expected to pass on.
    area()->pageE[16] = 9;
    EXPECT_EQ(jumpCheck(core, at), 9);
    // A slot is 32 bits wide, so the expected address goes through the same narrowing.
    EXPECT_EQ(args[0], static_cast<int32_t>(reinterpret_cast<uintptr_t>(at)));
    EXPECT_EQ(args[1], 3);
    EXPECT_EQ(args[2], 0x1111);
    EXPECT_EQ(args[4], 0x3333);
    at[1] = 0x11;  // a kept byte fails the entry
    EXPECT_EQ(jumpCheck(core, at), 0);
}

TEST_F(SignatureMatch, AJumpModuleOfMethodZeroAnswersItself) {
    const Bytes code{0xEB, 0x05};
    TestBase base;
    base.tables[1].push_back(jumpEntry(code, 2, 0x3, 0, 0));
    base.modules[1].push_back(kAnswerModule);
    load(base);
    prepare(1);
    std::memcpy(area()->pageC, code.data(), code.size());
    area()->pageE[16] = 9;  // the standard jump would answer 9
    answer() = 4;
    EXPECT_EQ(jumpCheck(core, area()->pageC), 4);
    // A zero from the module is final: falling back to the standard jump would give 9.
    answer() = 0;
    EXPECT_EQ(jumpCheck(core, area()->pageC), 0);
    // Code at the very end of the work area: its missing bytes fail it.
    std::memcpy(bytes() + kWorkAreaSize - 1, code.data(), 1);
    // Were the module reached it would return 4, so the 0 below shows that the entry failed on its
    // bytes.
    answer() = 4;
    EXPECT_EQ(jumpCheck(core, bytes() + kWorkAreaSize - 1), 0);
}

// One row of the file-cure test. From the module, 3 means cured, 4 hands over to the standard
// cure, 5 means impossible, 12 failed, and 9 ends as unknown. From the standard cure, 3 means
// cured, 0 failed and 5 impossible. `result` is 1 for cured, 0 for not cured and 2 when the host
// chose deletion.
struct CureCase {
    const char* name;
    uint8_t moduleAnswer;
    uint8_t standardAnswer;
    int hostAnswer;
    int result;
    uint32_t flags;
};

class FileCure : public SignatureMatch, public testing::WithParamInterface<CureCase> {};

TEST_P(FileCure, TheModuleOrTheStandardCureDecides) {
    const CureCase& c = GetParam();
    TestBase base;
    EntryDescription d = eicarEntry(8, 1024);
    d.module = 0;
    d.cureMethod = 6;
    d.cureArgs[0] = 0x10;
    d.cureArgs[4] = 0x50;
    base.add(4, d);
    base.modules[4].push_back(kAnswerModule);
    load(base);
    prepare(1);
    putEicar(1024);
    fillPrefixSums(core);
    // The same module serves detection and cure: byte 0 must say yes to get a match, and byte 1 is
    // set afterwards for the cure.
    answer() = 1;
    const uint8_t* rest = matchTable(core, 4);
    ASSERT_NE(rest, nullptr);
    area()->pageE[1] = c.moduleAnswer;
    area()->pageE[18] = c.standardAnswer;
    match_sink::answerWith([&](unsigned number, void*) {
        return number == engine_message::kCureFailedAsk ? c.hostAnswer : 0;
    });
    EXPECT_EQ(cureFileEntry(core, rest), c.result);
    EXPECT_EQ(area()->rFlags, c.flags);
    // The host is asked once after a cure that did not succeed, and not at all after one that did.
    EXPECT_EQ(match_sink::sentWith(engine_message::kCureFailedAsk).size(), c.result == 1 ? 0u : 1u);
    // Only answer 4 reaches the standard cure, so only then do the shared arguments belong to this
    // entry: the method in slot 0 and cureArgs[n] in slot n + 1.
    if (c.moduleAnswer == 4) {
        int32_t* args = static_cast<int32_t*>(core->symbols.find("_Std_Args"));
        EXPECT_EQ(args[0], 6);
        EXPECT_EQ(args[1], 0x10);
        EXPECT_EQ(args[5], 0x50);
    }
}

// HostDeletes differs from ModuleFailed only in the host's answer 2. The failure flag stays, the
// delete request is added, and the result turns from 0 to 2.
INSTANTIATE_TEST_SUITE_P(
    Answers, FileCure,
    testing::Values(CureCase{"ModuleCured", 3, 0, 0, 1, objflag::kCured},
                    CureCase{"StandardCured", 4, 3, 0, 1, objflag::kCured},
                    CureCase{"StandardFailed", 4, 0, 0, 0, objflag::kCureFailed},
                    CureCase{"StandardImpossible", 4, 5, 0, 0, objflag::kReportedNotCured},
                    CureCase{"ModuleImpossible", 5, 0, 0, 0, objflag::kReportedNotCured},
                    CureCase{"ModuleFailed", 12, 0, 0, 0, objflag::kCureFailed},
                    CureCase{"ModuleUnknown", 9, 0, 0, 0, objflag::kCureUnknown},
                    CureCase{"HostDeletes", 12, 0, 2, 2, objflag::kCureFailed | objflag::kDeleteRequested}),
    [](const testing::TestParamInfo<CureCase>& info) { return info.param.name; });

TEST_F(SignatureMatch, ASectorCureUsesTheVariantOfTheEntryType) {
    TestBase base;
    EntryDescription d;
    d.kind = 2;
    // Offset 1534 is pageA[510], so the word compared is the last one of a 512-byte sector, and
    // the second check reads its first two bytes.
    d.offset1 = 1024 + 510;
    d.bytes1 = Bytes{0x55, 0xAA};
    d.offset2 = 1024;
    d.bytes2 = Bytes{0xFA, 0x33};
    d.typeMask = 1;  // variant A for type 0x10
    d.cureMethod = 3;
    d.cureArgs[0] = 0x0102;
    d.cureArgs[1] = 0x0304;
    d.cureArgs[2] = 0x05;
    base.add(3, d);
    load(base);
    prepare(0x10);
    area()->pageA[0] = 0xFA;
    area()->pageA[1] = 0x33;
    area()->pageA[510] = 0x55;
    area()->pageA[511] = 0xAA;
    fillPrefixSums(core);
    const uint8_t* e = matchTable(core, 3);
    ASSERT_NE(e, nullptr);
    // Answer 3 counts as cured, as it does for files.
    area()->pageE[19] = 3;
    EXPECT_EQ(cureSectorEntry(core, e), 1);
    int32_t* args = static_cast<int32_t*>(core->symbols.find("_Std_Args"));
    EXPECT_EQ(args[0], 3);
    EXPECT_EQ(args[1], 0x0102);
    EXPECT_EQ(args[2], 0x0304);
    EXPECT_EQ(args[3], 0x05);
    // A delete request forces method 2.
    area()->rFlags = objflag::kDeleteRequested;
    // Answer 0 is a failed cure. The entry's own method is 3, so the 2 seen in slot 0 below can
    // only come from the delete request.
    area()->pageE[19] = 0;
    EXPECT_EQ(cureSectorEntry(core, e), 0);
    EXPECT_EQ(args[0], 2);
    EXPECT_EQ(area()->rFlags & objflag::kCureFailed, objflag::kCureFailed);
}

}  // namespace

namespace {

// Adds a real file to the fixture. Call loadEicar before openObject, because the handle is stored
// in the work area that prepare sets up.
class WholeFile : public SignatureMatch {
protected:
    // The handle lives in the work area, so it is closed before the base teardown runs. The null
    // test covers a test that stopped before there was an area.
    void TearDown() override {
        if (area() != nullptr && area()->objectFile != CachedFile::invalid()) CachedFile::close(area()->objectFile);
        SignatureMatch::TearDown();
    }
    // A 100 KB object with the EICAR text at `at`, opened as the object file.
    void openObject(size_t at) {
        std::string content(100 * 1024, '\0');
        for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 37) >> 4);
        // `at` plus 68 has to stay within the 100 KB. Nearer the end, replace would make the
        // string longer and the file length expected below would no longer hold.
        content.replace(at, kEicar.size(), kEicar);
        testsupport::writeFile(dir.file("object.bin"), content);
        area()->objectFile = CachedFile::open(dir.file("object.bin").c_str(), lyrio::ACCESS_READ, 0, nullptr,
                                              lyrio::DISP_OPEN_EXISTING, 0, nullptr);
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_NE(area()->objectFile, CachedFile::invalid());
    }
    void loadEicar() {
        TestBase base;
        base.add(4, eicarEntry(8, 1024));
        EntryDescription low = eicarEntry(7, 1024, base.name("Too.Short"));  // kinds below 8 are not searched
        base.add(4, low);
        load(base);
        prepare(1);
    }
};

TEST_F(WholeFile, FindsASignatureAcrossAWindowStep) {
    loadEicar();
    // The entry names offset 1024, yet the search must find the text at 16364, with 20 bytes
    // before 0x4000 and 48 after it.
    openObject(0x4000 - 20);
    // Answering 2 to the cure decision asks for deletion, which accounts for the second flag
    // expected below.
    match_sink::answerWith([](unsigned number, void*) { return number == engine_message::kCureDecision ? 2 : 0; });
    EXPECT_EQ(wholeFileSearch(core, &object), 1);
    EXPECT_STREQ(object.virusName, "EICAR-Test-File");
    EXPECT_EQ(area()->rFlags, objflag::kInfected | objflag::kDeleteRequested);
    EXPECT_EQ(area()->fileLength, 100u * 1024);
    EXPECT_EQ(match_sink::sentWith(engine_message::kInfected).size(), 1u);
}

TEST_F(WholeFile, StopsWhenCancelled) {
    loadEicar();
    // The signature is present but far into the file, so a search that ignored the cancel would
    // find it and set virusName.
    openObject(90 * 1024);
    int steps = 0;
    match_sink::answerWith([&](unsigned number, void* data) {
        // Only yields carrying this object count as steps, since the increment is evaluated last.
        // The final count of 2 shows that no such yield follows the cancel.
        if (number == engine_message::kYield && data == &object && ++steps == 2) Engine_SetCancel(1);
        return 0;
    });
    EXPECT_EQ(wholeFileSearch(core, &object), 0);
    EXPECT_EQ(steps, 2);
    EXPECT_EQ(object.virusName, nullptr);
}

TEST_F(WholeFile, IndexesOnlyLongSignaturesWithoutModules) {
    loadEicar();
    ASSERT_EQ(buildWholeFileIndex(core), 1);
    size_t candidates = 0;
    // An entry may land in any bucket, so the sizes are added up. Had the kind-7 entry been
    // indexed too, the total would be 4.
    for (int b = 0; b < kWholeFileBuckets; ++b) candidates += core->wholeFileIndex[b].getSize();
    EXPECT_EQ(candidates, 2u);  // one pair of slots: the kind-8 entry
}

}  // namespace

namespace {

TEST_F(SignatureMatch, APartialMatchOnACallIntoPageCIsNoWarningForANonProgram) {
    TestBase base;
    EntryDescription d = eicarEntry(8, 1024);
    // Moving the second check away from the text leaves a partial match of kind 8, which would
    // normally warn.
    d.offset2 = 0x5400;
    d.bytes2 = text("elsewhere");
    base.add(4, d);
    load(base);
    prepare(1);
    putEicar(1024);
    // 0xE8 is the x86 opcode of a near call, placed where the second check looks.
    writeU16(bytes() + 0x5400, 0xE8);
    fillPrefixSums(core);
    area()->pageE[17] = 0;  // _IsProgram: not a program
    EXPECT_EQ(matchTable(core, 4), nullptr);
    EXPECT_EQ(area()->rFlags & objflag::kWarning, 0u);
    int32_t* args = static_cast<int32_t*>(core->symbols.find("_Std_Args"));
    // _IsProgram receives the work area in slot 0 and its ext field in slot 1.
    EXPECT_EQ(args[0], static_cast<int32_t>(reinterpret_cast<uintptr_t>(area())));
    EXPECT_EQ(args[1], static_cast<int32_t>(reinterpret_cast<uintptr_t>(area()->ext)));
    area()->pageE[17] = 1;  // a program: the warning stands
    // The second pass reuses the area without a new prepare; this works because the first pass
    // left no warning set.
    EXPECT_EQ(matchTable(core, 4), nullptr);
    EXPECT_EQ(area()->rFlags & objflag::kWarning, objflag::kWarning);
}

TEST_F(SignatureMatch, SectorEntriesNeedAModuleTheListHoldsAndWarnFromKindEight) {
    TestBase base;
    EntryDescription missing = moduleEntry(base.name("Missing.Module"));
    missing.module = 3;  // the list holds only module 0
    base.add(3, missing);
    EntryDescription partial;
    partial.kind = 8;
    partial.offset1 = 1024;
    partial.bytes1 = text(kEicar, 0, 8);
    // The 68-byte text ends at 1091, so offset 1100 lies beyond it and the second check fails.
    partial.offset2 = 1100;
    partial.bytes2 = text("other");
    partial.nameLine = base.name("Boot.Partial");
    base.add(3, partial);
    base.modules[3].push_back(kAnswerModule);
    load(base);
    // Type 0x10 kept a table-4 entry from warning above; in table 3 a kind-8 partial match does
    // warn.
    prepare(0x10);
    putEicar(1024);
    fillPrefixSums(core);
    // If the missing module 3 were replaced by module 0, this yes would produce a match and a
    // call.
    answer() = 1;
    EXPECT_EQ(matchTable(core, 3), nullptr);
    EXPECT_EQ(calls(), 0);
    EXPECT_STREQ(object.warningName, "Boot.Partial");
}

TEST_F(SignatureMatch, OnADiskMarkedForTypeOneOnlySuspicionEntriesOfOtherMasksRest) {
    TestBase base;
    EntryDescription d;
    d.kind = 2;
    d.bytes1 = text("MZ");
    d.typeMask = 3;
    base.add(5, d);
    load(base);
    prepare(1);
    std::memcpy(area()->header, "MZ", 2);
    EXPECT_EQ(heuristicCheck(core), 1);
    prepare(1);
    std::memcpy(area()->header, "MZ", 2);
    // Nothing but the disk value differs from the first pass, so it alone makes the entry with
    // mask 3 rest.
    area()->disk = 0x10;
    EXPECT_EQ(heuristicCheck(core), 0);
}

}  // namespace
