/*
 * Writes base files and set files to a temporary directory, loads them through Engine_LoadSet and
 * checks the bases kept, the totals in LPS and the messages sent to the host. Tests that play the
 * host install their answers with setCoreAnswer before loading, because those answers decide
 * whether the engine retries, skips or stops. loadSet clears the message record just before the
 * load, so the lists compared hold that load alone. The later fixtures cover damaged bases,
 * finding an entry for a file, a host that throws, and the set file itself.
 */
#include <cstring>

#include "base_kit_fixture.h"
#include "core/engine_messages.h"
#include "core/record_fields.h"

namespace {

namespace msg = engine_message;
using basekit::Bytes;

const std::vector<std::string> kNamesA{"Virus.Test.Alpha", "#comment", "..Beta", "Trojan.Test.Gamma"};
const std::vector<std::string> kNamesB{"Worm.Test.Delta"};

// Describes a file entry with one byte pattern at offset 0 and a second at 1024. Only the name
// line and the type mask vary, which lets a test tell the entries apart by those two.
basekit::EntryDescription fileEntry(uint32_t nameLine, uint8_t typeMask) {
    basekit::EntryDescription d;
    d.offset1 = 0;
    d.bytes1 = {'M', 'Z', 0x90, 0};
    d.typeMask = typeMask;
    d.offset2 = 1024;
    d.bytes2 = {1, 2, 3};
    d.nameLine = nameLine;
    return d;
}

// The base with code: names, three entries in table 4, one in table 5, and the module that
// supplies the entry points. The masks in table 4 are 1, 2, 1, while mask 4 occurs only in table
// 5, so bit 4 must stay out of the file index.
basekit::BaseContents baseA() {
    std::vector<uint32_t> names = basekit::nameOffsets(kNamesA);
    basekit::BaseContents contents;
    contents.headerOffset = 64;
    // The fourth number is the day and the fifth the hour, as the checks on LPS.newestDay and
    // fileTime show.
    contents.date = {2026, 12, 4, 17, 10, 0, 0, 0};
    contents.records.push_back(basekit::namesRecord(kNamesA));
    contents.records.push_back(basekit::tableRecord(
        4, {basekit::describedEntry(4, fileEntry(0, 1), names), basekit::describedEntry(4, fileEntry(2, 2), names),
            basekit::describedEntry(4, fileEntry(3, 1), names)},
        true));
    contents.records.push_back(basekit::tableRecord(5, {basekit::describedEntry(5, fileEntry(3, 4), names)}));
    contents.records.push_back(basekit::modulesRecord(4, {kitModule("entry_points")}, 6));
    return contents;
}

// The base without code: a set made of this one alone leaves the entry points missing, and
// Engine_LoadSet then returns 0. Its time is later than that of baseA on the same day, so it
// decides LPS.newestTime.
basekit::BaseContents baseB() {
    std::vector<uint32_t> names = basekit::nameOffsets(kNamesB);
    basekit::BaseContents contents;
    contents.headerOffset = 144;
    contents.date = {2026, 12, 4, 17, 11, 30, 15, 500};
    basekit::BaseRecord other;
    other.type = 1;
    other.count = 1;
    other.data = {1, 2, 3};
    contents.records.push_back(other);
    contents.records.push_back(basekit::namesRecord(kNamesB));
    contents.records.push_back(basekit::tableRecord(3, {basekit::describedEntry(3, fileEntry(0, 1), names)}));
    contents.records.push_back(basekit::tableRecord(
        4, {basekit::plainEntry(4, 0x41, names[0]), basekit::plainEntry(4, 0x42, names[0])}));
    return contents;
}

class BaseSetTest : public BaseKitFixture {};

TEST_F(BaseSetTest, KitSetLoadsWithProgressAndEntryPoints) {
    std::string a = writeBase("a.oxm", basekit::writeBase(baseA()));
    std::string b = writeBase("b.oxm", basekit::writeBase(baseB()));
    ASSERT_EQ(loadSet(basekit::setFileLines({"a.oxm", "b.oxm"}), "\r\n"), 1);
    ASSERT_EQ(core->bases.getSize(), 2);

    EXPECT_EQ(LPS.names, 4u);
    EXPECT_EQ(LPS.entries, 7u);
    // Table 4 gets 3 entries from the first base and 2 from the second; with one each in tables 3
    // and 5 that makes the 7 in LPS.entries.
    const uint32_t perTable[8] = {0, 0, 0, 1, 5, 1, 0, 0};
    for (int t = 0; t < 8; ++t) EXPECT_EQ(LPS.tableEntries[t], perTable[t]) << t;
    EXPECT_EQ(LPS.files, 2u);
    EXPECT_EQ(LPS.newestYear, 2026);
    EXPECT_EQ(LPS.newestMonth, 12);
    EXPECT_EQ(LPS.newestDay, 17);
    // Hour, minute, second and hundredths take one byte each from the top, so the 500 milliseconds
    // of the second base become 50.
    EXPECT_EQ(LPS.newestTime, (11u << 24) | (30u << 16) | (15u << 8) | 50u);
    EXPECT_EQ(LPS.total, uint32_t(basekit::writeBase(baseA()).size() + basekit::writeBase(baseB()).size()));
    EXPECT_STREQ(LPS.setPath, dir.file("oxr.set").c_str());

    // Messages in order, yields and the linker's source-file reports aside.
    using V = std::vector<unsigned int>;
    // Only this base carries a module, and only its list has a kStepDone between the progress
    // messages.
    V perBaseA{msg::kCheckSignature, msg::kBaseHeaderRead, msg::kLoadProgress, msg::kLoadProgress,
               msg::kLoadProgress, msg::kLoadProgress, msg::kStepDone, msg::kLoadProgress,
               msg::kLoadProgress, msg::kBaseFinished, msg::kStepDone};
    V perBaseB{msg::kCheckSignature, msg::kBaseHeaderRead, msg::kLoadProgress, msg::kLoadProgress,
               msg::kLoadProgress, msg::kLoadProgress, msg::kLoadProgress, msg::kBaseFinished, msg::kStepDone};
    // The set file has its own signature check before the first base, which is why three checks
    // are expected for two bases.
    V expected{msg::kStepDone, msg::kCheckSignature};
    expected.insert(expected.end(), perBaseA.begin(), perBaseA.end());
    expected.insert(expected.end(), perBaseB.begin(), perBaseB.end());
    expected.push_back(msg::kStepDone);
    EXPECT_EQ(coreNumbers({msg::kYield, msg::kSourceFile}), expected);
    std::vector<CoreMessage> checks = coreMessagesWith(msg::kCheckSignature);
    ASSERT_EQ(checks.size(), 3u);
    EXPECT_EQ(checks[1].text, a);
    EXPECT_EQ(checks[2].text, b);
    std::vector<CoreMessage> headers = coreMessagesWith(msg::kBaseHeaderRead);
    EXPECT_EQ(headers[0].progress.files, 1u);
    EXPECT_EQ(headers[0].progress.fileTime, 10u << 24);
    EXPECT_STREQ(headers[1].progress.currentPath, b.c_str());
    for (const CoreMessage& done : coreMessagesWith(msg::kBaseFinished))
        EXPECT_EQ(done.progress.currentDone, done.progress.currentSize);

    // A slot that still points to dummy was never filled from a module.
    for (int i = 0; i < kEntryPointCount; ++i)
        EXPECT_NE(reinterpret_cast<void*>(core->entryPoints[i]), reinterpret_cast<void*>(&dummy)) << i;
    // Cleared first, so that the 1 read afterwards can only come from the call into the module.
    core->workArea->subType = 0;
    EXPECT_EQ(core->entryPoints[kGetFirstEntry](), 1);
    EXPECT_EQ(core->workArea->subType, 1);
    ASSERT_NE(core->password, nullptr);
    EXPECT_EQ(core->password, core->symbols.find("_Psw"));
    // The module's _PswRegister is a variable that holds an address, and linking must have put the
    // engine's own function there.
    EXPECT_EQ(readPointer(core->symbols.find("_PswRegister")), baseFunction("PswRegister"));
}

TEST_F(BaseSetTest, LoadedTablesNameLinesOfTheirNamesText) {
    writeBase("a.oxm", basekit::writeBase(baseA()));
    ASSERT_EQ(loadSet({"a.oxm"}), 1);
    BaseFile* a = base(0);
    ASSERT_EQ(a->tableCounts[4], 3);
    // Table 4 is held as keys and rests; the rest's name lies 5 bytes lower.
    const uint8_t* rest = a->tables[4] + basekit::tableEntrySize(4) - 5;
    EXPECT_EQ(rest[0], 2);  // the type mask of the second entry
    const char* name = static_cast<const char*>(readPointer(rest + 19 - 5));
    EXPECT_STREQ(name, "..Beta");
    char full[512];
    EXPECT_STREQ(Engine_ComposeName(full, name), "Virus.Test.Beta");
    // The second key starts at byte 5, and the first two pattern bytes sit at 3 within it. They
    // are read low byte first, so M is the low half.
    EXPECT_EQ(readU16(a->keys + 5 + 3), 'M' | ('Z' << 8));
    // Table 5 keeps its entries whole, so the name stays at 19.
    EXPECT_STREQ(static_cast<const char*>(readPointer(a->tables[5] + 19)), "Trojan.Test.Gamma");
    EXPECT_EQ(a->fileIndex[1].first, 0);
    EXPECT_EQ(a->fileIndex[2].first, 1);
    EXPECT_EQ(a->fileIndex[4].runs, nullptr);
}

TEST_F(BaseSetTest, NamesAreReportedWhenAsked) {
    writeBase("a.oxm", basekit::writeBase(baseA()));
    setCallbackNames(1);
    loadSet({"a.oxm"});
    std::vector<CoreMessage> names = coreMessagesWith(msg::kNameLoaded);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0].text, "Virus.Test.Alpha");
    // Names are sent as they stand in the text, not composed, and the # line is not sent at all.
    EXPECT_EQ(names[1].text, "..Beta");
}

TEST_F(BaseSetTest, LineEndsReadAlike) {
    writeBase("a.oxm", basekit::writeBase(baseA()));
    writeBase("b.oxm", basekit::writeBase(baseB()));
    for (const char* end : {"\n", "\r\n", "\n\r", "\r", "\r\r"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(end)));
        // The last four lines together must yield just one base. Each pass loads into the same
        // core, so a count that stays at 2 also shows that a load replaces the earlier bases.
        loadSet({"a.oxm", "", "; b.oxm", " b.oxm", "b.oxm"}, end);
        EXPECT_EQ(core->bases.getSize(), 2);
    }
}

TEST_F(BaseSetTest, NullPathOnlyEmptiesTheCore) {
    writeBase("a.oxm", basekit::writeBase(baseA()));
    ASSERT_EQ(loadSet({"a.oxm"}), 1);
    EXPECT_EQ(Engine_LoadSet(nullptr), 1);
    EXPECT_EQ(core->bases.getSize(), 0);
    EXPECT_EQ(core->symbols.find("_GetFirstEntry"), nullptr);
    // The slot stays callable without a module and returns 0.
    EXPECT_EQ(core->entryPoints[kGetFirstEntry](), 0);
    EXPECT_EQ(core->codePages, nullptr);
    // The symbols of the module are gone; these 49 remain with no base loaded.
    EXPECT_EQ(core->symbols.size(), 49);
}

TEST_F(BaseSetTest, MissingBaseIsRetriedWhileTheHostAsks) {
    int retries = 2;
    // The counter drops only on kBaseOpenFailed. Starting at 2 it answers yes, yes, no, which
    // gives three failure messages for one base.
    setCoreAnswer([&retries](unsigned int number, void*) { return number == msg::kBaseOpenFailed ? retries-- > 0 : 0; });
    loadSet({"missing.oxm"});
    std::string path = dir.file("missing.oxm");
    std::vector<unsigned int> numbers = coreNumbers({msg::kYield, msg::kStepDone});
    std::vector<unsigned int> expected{msg::kCheckSignature, msg::kBaseOpenFailed, msg::kBaseOpenFailed,
                                       msg::kBaseOpenFailed, msg::kCheckSignature, msg::kCannotOpen};
    // The load goes on after the lost base, and with no module loaded every entry point is
    // reported.
    expected.insert(expected.end(), kEntryPointCount, msg::kEntryPointMissing);
    EXPECT_EQ(numbers, expected);
    EXPECT_EQ(coreMessagesWith(msg::kCannotOpen)[0].text, path);
    EXPECT_EQ(coreMessagesWith(msg::kBaseOpenFailed)[2].text, path);
}

TEST_F(BaseSetTest, MissingEntryPointsFailTheLoad) {
    basekit::BaseContents contents = baseB();
    contents.records.push_back(basekit::modulesRecord(0, {kitModule("link_probe")}));
    writeBase("b.oxm", basekit::writeBase(contents));
    EXPECT_EQ(loadSet({"b.oxm"}), 0);
    EXPECT_EQ(core->bases.getSize(), 1);
    std::vector<CoreMessage> missing = coreMessagesWith(msg::kEntryPointMissing);
    ASSERT_EQ(missing.size(), size_t(kEntryPointCount));
    // The reports follow the order of kEntryPointNames, one for each slot.
    for (int i = 0; i < kEntryPointCount; ++i) EXPECT_EQ(missing[i].text, kEntryPointNames[i]);
}

TEST_F(BaseSetTest, ModuleThatCannotBeLinkedIsReportedAndKept) {
    Bytes module = kitModule("entry_points");
    // An object file begins with its machine type, and 0x8664 marks x64 code, which the linker
    // turns down here.
    writeU16(module.data(), 0x8664);
    basekit::BaseContents contents = baseB();
    contents.records.push_back(basekit::modulesRecord(2, {module}));
    writeBase("b.oxm", basekit::writeBase(contents));
    EXPECT_EQ(loadSet({"b.oxm"}), 0);
    ASSERT_EQ(coreMessagesWith(msg::kModuleNotLinked).size(), 1u);
    EXPECT_EQ(coreMessagesWith(msg::kModuleNotLinked)[0].progress.currentSize, LPS.currentSize);
    ASSERT_EQ(core->bases.getSize(), 1);
    // The module stays in the list of its base although its code was not linked.
    EXPECT_EQ(base(0)->modules[2].getSize(), 1);
}

TEST_F(BaseSetTest, SetFileSignatureAnswers) {
    writeBase("a.oxm", basekit::writeBase(baseA()));
    struct Case {
        int check;
        int setInvalidAnswer;
        bool read;
        unsigned int reported;
    } cases[] = {{msg::kSignatureFileMissing, 0, false, msg::kCannotOpen},
                 {msg::kSignatureFileUnreadable, 0, false, msg::kCannotOpen},
                 {5, 1, false, msg::kSetSignatureBad},
                 {5, 0, true, msg::kSetSignatureBad}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.check);
        bool first = true;
        setCoreAnswer([&](unsigned int number, void*) {
            // Only the first check, the one for the set file, gets the bad result; the check of
            // a.oxm must pass or the last case would keep no base.
            if (number == msg::kCheckSignature && first) {
                first = false;
                return c.check;
            }
            return number == msg::kSetSignatureBad ? c.setInvalidAnswer : 0;
        });
        loadSet({"a.oxm"});
        EXPECT_EQ(coreMessagesWith(c.reported).size(), 1u);
        EXPECT_EQ(core->bases.getSize(), c.read ? 1 : 0);
    }
}

TEST_F(BaseSetTest, InvalidBaseSignatureStopsWhenTheHostSays) {
    writeBase("a.oxm", basekit::writeBase(baseA()));
    writeBase("b.oxm", basekit::writeBase(baseB()));
    for (int stop : {0, 1}) {
        setCoreAnswer([&](unsigned int number, void* data) {
            // The data of this message is the path, so the bad result can be aimed at one base.
            if (number == msg::kCheckSignature && std::strstr(static_cast<char*>(data), "a.oxm") != nullptr) return 3;
            return number == msg::kBaseSignatureBad ? stop : 0;
        });
        loadSet({"a.oxm", "b.oxm"});
        EXPECT_EQ(coreMessagesWith(msg::kBaseSignatureBad).size(), 1u);
        // Stopping leaves the checks of the set and a.oxm. Going on adds the check of b.oxm, which
        // is then the one base kept.
        EXPECT_EQ(coreMessagesWith(msg::kCheckSignature).size(), stop ? 2u : 3u);
        EXPECT_EQ(core->bases.getSize(), stop ? 0 : 1);
    }
}

TEST_F(BaseSetTest, HostMayRefuseABaseAtItsHeader) {
    writeBase("a.oxm", basekit::writeBase(baseA()));
    // A nonzero answer at the header refuses the base. None of its entries are counted, yet
    // kBaseFinished is still sent for it.
    setCoreAnswer([](unsigned int number, void*) { return number == msg::kBaseHeaderRead; });
    loadSet({"a.oxm"});
    EXPECT_EQ(core->bases.getSize(), 0);
    EXPECT_EQ(coreMessagesWith(msg::kBaseFinished).size(), 1u);
    EXPECT_EQ(LPS.entries, 0u);
}

TEST_F(BaseSetTest, BaseWithoutRecordsIsNotKept) {
    basekit::BaseContents empty;
    empty.headerOffset = 128;
    writeBase("e.oxm", basekit::writeBase(empty));
    writeBase("b.oxm", basekit::writeBase(baseB()));
    loadSet({"e.oxm", "b.oxm"});
    EXPECT_EQ(core->bases.getSize(), 1);
    // A base without records is neither counted as a file nor reported as malformed; it just
    // leaves no trace in the totals.
    EXPECT_EQ(LPS.files, 1u);
    EXPECT_TRUE(coreMessagesWith(msg::kMalformedBase).empty());
}

TEST_F(BaseSetTest, HeaderAt128Loads) {
    basekit::BaseContents contents = baseB();
    contents.headerOffset = 128;
    writeBase("b.oxm", basekit::writeBase(contents));
    loadSet({"b.oxm"});
    EXPECT_EQ(core->bases.getSize(), 1);
    EXPECT_EQ(LPS.tableEntries[4], 2u);
}

TEST_F(BaseSetTest, LaterTimeOfTheSameDayIsTheNewest) {
    basekit::BaseContents early = baseB(), late = baseB();
    early.date = {2026, 5, 1, 3, 8, 0, 0, 0};
    late.date = {2026, 5, 1, 3, 8, 0, 1, 0};
    writeBase("early.oxm", basekit::writeBase(early));
    writeBase("late.oxm", basekit::writeBase(late));
    // The times differ by one second. Both orders are tried so that neither the first nor the last
    // base read can pass for the newest.
    for (auto order : {std::vector<std::string>{"early.oxm", "late.oxm"}, {"late.oxm", "early.oxm"}}) {
        loadSet(order);
        EXPECT_EQ(LPS.newestTime, (8u << 24) | (1u << 8));
        EXPECT_EQ(LPS.newestDay, 3);
    }
}

class CorruptBaseTest : public BaseKitFixture, public testing::WithParamInterface<basekit::Damage> {};

// Puts a damaged base ahead of a sound one. The damage must be reported once, with the path of the
// broken file, and must not keep the next base from loading.
TEST_P(CorruptBaseTest, FailsThatBaseOnly) {
    std::string broken = writeBase("x.oxm", basekit::writeBrokenBase(baseA(), GetParam()));
    writeBase("b.oxm", basekit::writeBase(baseB()));
    loadSet({"x.oxm", "b.oxm"});
    std::vector<CoreMessage> malformed = coreMessagesWith(msg::kMalformedBase);
    ASSERT_EQ(malformed.size(), 1u);
    EXPECT_EQ(malformed[0].text, broken);
    // The sound base after it loads all the same.
    ASSERT_GE(core->bases.getSize(), 1);
    // The sound base is read last, so it is at the upper bound whether or not part of the broken
    // one was kept. Table 3 has an entry only in baseB.
    EXPECT_EQ(base(core->bases.getUpperBound())->tableCounts[3], 1);
    // Whatever was kept of the broken base names text inside it.
    for (int32_t i = 0; i + 1 < core->bases.getSize(); ++i) {
        // The loop stops short of the last base and sees only what was kept of the broken one;
        // tables with entries there need their names text.
        BaseFile* kept = base(i);
        for (int t : {2, 3, 5, 6, 7}) EXPECT_EQ(kept->tableCounts[t] == 0 || kept->namesText != nullptr, true);
    }
}

// The damage names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Damages, CorruptBaseTest,
                         testing::Values(basekit::Damage::BadMagic, basekit::Damage::TruncatedRecordTable,
                                         basekit::Damage::WrongCalcSum, basekit::Damage::WrongUnpackedSize,
                                         basekit::Damage::TableIndex8, basekit::Damage::ModuleIndex8,
                                         basekit::Damage::NamesOffsetOutside,
                                         basekit::Damage::TablesWithoutNames),
                         [](const testing::TestParamInfo<basekit::Damage>& info) {
                             return std::string(basekit::damageName(info.param));
                         });

TEST_F(BaseSetTest, EveryTruncationFailsTheBase) {
    basekit::BaseContents contents = baseA();
    contents.records.pop_back();  // no module: keep the walk quick
    Bytes whole = basekit::writeBase(contents);
    // Runs from the empty file to one byte short of the whole; the full length is left out because
    // that base is valid.
    for (size_t length = 0; length < whole.size(); ++length) {
        writeBase("t.oxm", Bytes(whole.begin(), whole.begin() + length));
        loadSet({"t.oxm"});
        // ASSERT ends the walk at the first length that goes wrong and prints it.
        ASSERT_EQ(coreMessagesWith(msg::kMalformedBase).size(), 1u) << length;
        ASSERT_EQ(core->bases.getSize(), 0) << length;
    }
}

}  // namespace

namespace {

class FindEntryTest : public BaseKitFixture {};

TEST_F(FindEntryTest, FirstEntryDescribesTheFile) {
    writeBase("a.oxm", basekit::writeBase(baseA()));
    ASSERT_EQ(loadSet({"a.oxm"}), 1);
    std::string content = "MZ" + std::string(100, 'x');
    testsupport::writeFile(dir.file("prog.exe"), content);
    // A counter inside the loaded module, which shows that Engine_FindEntry really ran the
    // module's code, once per call.
    int32_t* calls = static_cast<int32_t*>(core->symbols.find("_Entry_Calls"));
    ASSERT_NE(calls, nullptr);
    EngineObject object{};
    std::strcpy(object.name, dir.file("prog.exe").c_str());
    for (uint8_t mask : {0, 2}) {
        int before = *calls;
        EXPECT_EQ(Engine_FindEntry(&object, mask), 0);
        EXPECT_EQ(*calls, before + 1);
        WorkArea* area = core->workArea;
        EXPECT_EQ(area->subType, 1);
        EXPECT_EQ(area->fileLength, content.size());
        EXPECT_EQ(std::memcmp(area->header, content.data(), 64), 0);
        // The file has 102 bytes but only 64 reach the header, so the next byte must still be 0.
        EXPECT_EQ(area->header[64], 0);
        EXPECT_STREQ(area->name, "prog.exe");
        EXPECT_STREQ(area->ext, ".exe");
        EXPECT_EQ(area->object, &object);
        EXPECT_EQ(area->areaOwner, core);
    }
    EXPECT_EQ(object.resultFlags, 0u);
    std::strcpy(object.name, dir.file("gone").c_str());
    EXPECT_EQ(Engine_FindEntry(&object, 0), 1);
    // A file that cannot be found gives 1 and sets this flag in the object, where the successful
    // calls left 0.
    EXPECT_EQ(object.resultFlags, 0x10000u);
    // The extension .exe from the calls before must not linger when the new name has no dot.
    EXPECT_STREQ(core->workArea->ext, "");
}

}  // namespace

namespace {

// A type of its own, so that EXPECT_THROW accepts only what the sink threw and no exception from
// elsewhere.
struct HostError {
    unsigned int message;
};

class ThrowingHostTest : public BaseKitFixture {};

// The engine wrapper ends a load by throwing from the sink; what was loaded
// stays usable and owned, and the next load frees it.
TEST_F(ThrowingHostTest, LoadEndedByTheHostLeavesCallableCodeAndNoLeak) {
    writeBase("a.oxm", basekit::writeBase(baseA()));
    writeBase("x.oxm", basekit::writeBrokenBase(baseA(), basekit::Damage::WrongUnpackedSize));
    setCoreAnswer([](unsigned int number, void*) -> int {
        if (number == msg::kMalformedBase) throw HostError{number};
        return 0;
    });
    EXPECT_THROW(loadSet({"a.oxm", "x.oxm"}), HostError);
    ASSERT_EQ(core->bases.getSize(), 1);
    // The base that was being read when the host threw is still held here, which lets the next
    // load free it.
    EXPECT_NE(core->loading, nullptr);
    // Taken from the symbols because the entry points are only settled after the last base, a
    // stage this load never reached.
    auto first = reinterpret_cast<int32_t (*)()>(core->symbols.find("_GetFirstEntry"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first(), 1);
    // Without this the throwing answer would stay in place for the load that cleans up.
    setCoreAnswer(nullptr);
    EXPECT_EQ(Engine_LoadSet(nullptr), 1);
    EXPECT_EQ(core->loading, nullptr);
    EXPECT_EQ(core->bases.getSize(), 0);
}

}  // namespace

namespace {

class SetFileTest : public BaseKitFixture {};

TEST_F(SetFileTest, MissingSetFileIsRetriedWhileTheHostAsks) {
    int retries = 1;
    setCoreAnswer([&retries](unsigned int number, void*) { return number == msg::kSetOpenFailed ? retries-- > 0 : 0; });
    // loadSet would create the set file that must be missing here, so the record is cleared by
    // hand and the engine called directly.
    coreMessages().clear();
    EXPECT_EQ(Engine_LoadSet(dir.file("none.set").c_str()), 0);
    // One retry gives two failures. The signature check and the entry point stage still follow,
    // although no set file was read.
    std::vector<unsigned int> expected{msg::kSetOpenFailed, msg::kSetOpenFailed, msg::kCheckSignature};
    expected.insert(expected.end(), kEntryPointCount, msg::kEntryPointMissing);
    EXPECT_EQ(coreNumbers({msg::kYield, msg::kStepDone}), expected);
    EXPECT_EQ(coreMessagesWith(msg::kSetOpenFailed)[0].text, dir.file("none.set"));
}

TEST_F(SetFileTest, TotalSumsTheBasesThatCanBeOpened) {
    Bytes a = basekit::writeBase(baseA()), b = basekit::writeBase(baseB());
    writeBase("a.oxm", a);
    writeBase("b.oxm", b);
    loadSet({"a.oxm", "gone.oxm", "b.oxm"});
    // The missing base adds nothing to the total and does not stop the sum from taking in the base
    // after it.
    EXPECT_EQ(LPS.total, uint32_t(a.size() + b.size()));
    EXPECT_EQ(core->bases.getSize(), 2);
    EXPECT_EQ(coreMessagesWith(msg::kCannotOpen).size(), 1u);
}

TEST_F(SetFileTest, NamesTextShorterOrLongerThanItsCount) {
    // The text has 4 lines, one of them a # line. A count of 1 cuts the reading after the first
    // line; a count of 9 ends with the text, giving 4 lines and 3 names.
    for (uint32_t count : {1u, 9u}) {
        basekit::BaseContents contents = baseA();
        contents.records[0].count = count;
        writeBase("a.oxm", basekit::writeBase(contents));
        loadSet({"a.oxm"});
        // Entries that point to lines beyond a count of 1 do not make the base fail.
        ASSERT_EQ(core->bases.getSize(), 1);
        EXPECT_EQ(LPS.names, count == 1 ? 1u : 3u);
        EXPECT_EQ(base(0)->nameLines, count == 1 ? 1 : 4);
    }
}

}  // namespace
