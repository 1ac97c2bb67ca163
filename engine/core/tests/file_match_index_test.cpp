// Table-4 matching through the first-check index gives what trying every
// entry of the run list gives: the same first match, the same messages, the
// same work area, names and warning kind afterwards.
#include "core/file_match_index.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/base_file.h"
#include "core/signature_match.h"
#include "match_fixture.h"

namespace {

using basekit::Bytes;
using basekit::EntryDescription;

// Offsets the random entries share: page starts (prefix tables), page E
// bytes the answer module reads and counts in, _RFlags, the program check,
// the last byte and past the end of the work area.
const uint16_t kOffsets[] = {0,    1,    2,    1024, 1030,   2048,  2050,  3072,  3074, 3074,
                             3074, 3074, 5120, 5121, 0x5400, 38424, 38998, 38999, 39000};
// Few byte values, so that values and sums collide often; the answer module
// counts its calls in page E byte 2, which turns 0x40 into 0x41 and 0xFF into 0.
const uint8_t kAlphabet[] = {0x00, 0x41, 0xE8, 0x40, 0xFF};
const uint8_t kKinds[] = {0, 1, 2, 2, 3, 4, 7, 8, 9, 12};

// What base code and matching can change: page E (the answer module counts
// its calls there) and the area's fields past the pages (_RFlags, the match
// report). The header and pages A, B and C are only read.
constexpr size_t kPageE = 3072, kPageEEnd = 5120, kFields = 37888;

struct Outcome {
    const uint8_t* found;
    std::vector<unsigned int> messages;
    std::vector<uint8_t> area;  // page E and the fields
    std::string virusName, warningName;
    uint8_t highestWarning;
};

class FileMatchIndexProperty : public MatchFixture {
protected:
    std::mt19937 rng{20240611};

    uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }
    uint8_t letter() { return kAlphabet[pick(sizeof kAlphabet)]; }
    Bytes letters(size_t n) {
        Bytes b(n);
        for (uint8_t& c : b) c = letter();
        return b;
    }

    TestBase randomBase(int entries) {
        TestBase base;
        for (int i = 0; i < 40; ++i) base.name("Random.Entry." + std::to_string(i));
        base.modules[4] = {kAnswerModule};
        for (int i = 0; i < entries; ++i) {
            EntryDescription d;
            d.kind = kKinds[pick(sizeof kKinds)];
            d.offset1 = kOffsets[pick(sizeof kOffsets / sizeof kOffsets[0])];
            d.bytes1 = letters(std::max<size_t>(d.kind, 2));
            if (d.kind == 0) d.bytes1.clear();
            d.typeMask = uint8_t(pick(8));
            d.offset2 = pick(4) == 0 ? 0x5400 : kOffsets[pick(sizeof kOffsets / sizeof kOffsets[0])];
            d.bytes2 = letters(pick(4));
            uint32_t module = pick(10);
            d.module = module < 2 ? 0 : module == 2 ? 5 : 0xFFFF;
            if (d.kind == 0 && pick(2) == 0) d.module = 0;
            d.nameLine = pick(41);
            base.add(4, d);
        }
        return base;
    }

    // A work area with the shared offsets filled from the alphabet, and the
    // answer module's answer.
    void randomObject() {
        static const uint8_t kSubTypes[] = {1, 2, 4, 16, 3, 0xFF};
        object.options = pick(4) == 0 ? 0x20000000u : 0;
        object.virusName = object.warningName = nullptr;
        area()->subType = kSubTypes[pick(sizeof kSubTypes)];
        // Pages, _RFlags and the last bytes; never the pointers of the area.
        auto writable = [](size_t at) { return at < 37888 || (at >= 38424 && at < 38428) || at >= 38996; };
        for (uint16_t offset : kOffsets)
            for (size_t i = 0; i < 12 && size_t(offset) + i < kWorkAreaSize; ++i)
                if (writable(offset + i)) bytes()[offset + i] = letter();
        area()->pageE[0] = uint8_t(pick(4));
        area()->pageE[2] = letter();
    }

    std::vector<uint8_t> changeable() const {
        std::vector<uint8_t> b(bytes() + kPageE, bytes() + kPageEEnd);
        b.insert(b.end(), bytes() + kFields, bytes() + kWorkAreaSize);
        return b;
    }

    Outcome run(bool indexed, const std::vector<uint8_t>& start, const EngineObject& objectAtStart) {
        std::memcpy(bytes() + kPageE, start.data(), kPageEEnd - kPageE);
        std::memcpy(bytes() + kFields, start.data() + (kPageEEnd - kPageE), kWorkAreaSize - kFields);
        object = objectAtStart;
        match_sink::reset();
        useFileMatchIndex(indexed);
        Outcome o;
        o.found = matchTable(core, 4);
        useFileMatchIndex(true);
        for (const SinkMessage& m : match_sink::sent()) o.messages.push_back(m.number);
        o.area = changeable();
        o.virusName = object.virusName != nullptr ? object.virusName : "";
        o.warningName = object.warningName != nullptr ? object.warningName : "";
        o.highestWarning = core->data->highestWarning;
        return o;
    }

    // Compares both ways on `objects` random objects; returns how many matched.
    int moduleRuns = 0;  // objects whose answer module ran

    int compare(int objects) {
        int matched = 0;
        for (int i = 0; i < objects; ++i) {
            randomObject();
            const std::vector<uint8_t> start = changeable();
            EngineObject objectAtStart = object;
            Outcome linear = run(false, start, objectAtStart);
            Outcome indexed = run(true, start, objectAtStart);
            if (linear.found != nullptr) ++matched;
            if (linear.area[2] != start[2]) ++moduleRuns;  // page E byte 2
            EXPECT_EQ(indexed.found, linear.found) << "object " << i;
            EXPECT_EQ(indexed.messages, linear.messages) << "object " << i;
            EXPECT_TRUE(indexed.area == linear.area) << "object " << i;
            EXPECT_EQ(indexed.virusName, linear.virusName) << "object " << i;
            EXPECT_EQ(indexed.warningName, linear.warningName) << "object " << i;
            EXPECT_EQ(indexed.highestWarning, linear.highestWarning) << "object " << i;
            if (testing::Test::HasFailure()) return matched;
        }
        return matched;
    }
};

TEST_F(FileMatchIndexProperty, RandomBasesMatchAsEveryEntryInTurn) {
    // Three small bases, and a large one whose groups are split by value:
    // 100,000 objects (a quarter of them in the sanitizer build, which runs
    // base code many times slower).
#if defined(__SANITIZE_ADDRESS__)
    constexpr int kShare = 4;
#else
    constexpr int kShare = 1;
#endif
    const struct {
        int entries, objects;
    } rounds[] = {{300, 30000}, {300, 30000}, {300, 30000}, {2000, 10000}};
    int matched = 0, objects = 0;
    for (const auto& round : rounds) {
        load(randomBase(round.entries));
        prepare();
        ASSERT_NE(static_cast<BaseFile*>(core->bases.getAt(0))->matchIndex, nullptr);
        matched += compare(round.objects / kShare);
        objects += round.objects / kShare;
        if (HasFailure()) return;
    }
    // The random bases make the comparison meaningful: many objects match,
    // many do not, and base code changes the work area while entries are tried.
    EXPECT_GT(matched, objects / 10);
    EXPECT_GT(moduleRuns, objects / 10);
    EXPECT_LT(matched, objects * 9 / 10);
}

TEST_F(FileMatchIndexProperty, IndexCostsLittleBesideTheTable) {
    load(randomBase(3000));
    BaseFile* base = static_cast<BaseFile*>(core->bases.getAt(0));
    ASSERT_NE(base->matchIndex, nullptr);
    // Under 8 bytes an entry plus the groups, against 34 of the table.
    EXPECT_LT(base->matchIndex->memoryBytes(), size_t(3000) * 8 + 64 * 1024);
}

}  // namespace
