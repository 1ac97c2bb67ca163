// Keys of DOS, NE and PE executables, ELF programs and DOS device drivers.
#include <gtest/gtest.h>

#include <functional>

#include "digest_fixtures.h"
#include "digest_test_support.h"
#include "vet/digest_file.h"

namespace {

using digesttest::expectedKey;
using digesttest::KeyResult;
using fixtures::PeSpec;

const KeyResult UNSUPPORTED{DigestResult::UNSUPPORTED, ""};

// Cuts at the end of the file as a read would; past the end it gives an empty string, where substr
// alone would throw.
std::string at(const std::string& f, size_t offset, size_t length) {
    return offset >= f.size() ? std::string() : f.substr(offset, length);
}

// What the digest feeds for a regular file from fixtures::pe.
std::string peFed(const std::string& f, const PeSpec& spec) {
    std::string dos = f.substr(0, 64);
    dos[0x12] = dos[0x13] = 0;
    std::string header = f.substr(fixtures::PE_HEADER_AT, 248);
    // The same bytes that PeView::clearBuildFields zeroes, listed one by one.
    for (size_t i : {8,  9,  10, 11, 26, 27,  32,  33,  34,  35,  36,  37,  38,
                     39, 88, 89, 90, 91, 136, 137, 138, 139, 140, 141, 142, 143})
        header[i] = 0;
    // Rounds the code up to whole 512-byte blocks: 0x210 bytes take 0x400 in the file. The export
    // and relocation sections after it take one block each, and the overlay starts behind them.
    uint32_t textRaw = (spec.codeSize + 0x1FF) / 0x200 * 0x200;
    size_t rdataAt = fixtures::PE_TEXT_AT + textRaw, relocAt = rdataAt + 0x200, rawEnd = relocAt + 0x200;
    std::string fed = dos + f.substr(64, fixtures::PE_HEADER_AT - 64) + header;
    // The text section is mapped at 0x1000, so this difference is the entry's distance from the
    // section's start.
    fed += at(f, fixtures::PE_TEXT_AT + (spec.entryRva - 0x1000), 512);
    // Relocations are capped at 512 bytes, export data is fed in full, as in digestPe.
    if (!spec.relocations.empty()) fed += at(f, relocAt, std::min<size_t>(spec.relocations.size(), 512));
    if (!spec.exportData.empty()) fed += at(f, rdataAt, spec.exportData.size());
    size_t overlay = f.size() - rawEnd;
    // At exactly 4096 both pieces are the same bytes and appear twice, as digestPe feeds them.
    if (overlay > 4095)
        fed += at(f, rawEnd, 4096) + at(f, f.size() - 4096, 4096);
    else
        fed += at(f, rawEnd, overlay);
    return fed;
}

TEST(DigestPe, FeedsHeadersEntryRelocationsExportsAndOverlay) {
    digesttest::Keyer keyer;
    // 4095 is the last size fed whole and 4096 the first that is sampled; 0 checks that a missing
    // overlay adds nothing.
    for (size_t overlay : {size_t(0), size_t(100), size_t(4095), size_t(4096), size_t(20000)}) {
        PeSpec spec;
        spec.overlay = fixtures::noise(overlay, 77);
        std::string f = fixtures::pe(spec);
        EXPECT_EQ(keyer.key(f, "App.exe"), expectedKey("app.exe", peFed(f, spec))) << "overlay " << overlay;
    }
    PeSpec bare;
    // With both parts empty, neither read may leave a trace in the key.
    bare.exportData.clear();
    bare.relocations.clear();
    std::string f = fixtures::pe(bare);
    EXPECT_EQ(keyer.key(f, "bare.dll"), expectedKey("bare.dll", peFed(f, bare)));
}

TEST(DigestPe, BuildFieldsDoNotCountAndSignificantBytesDo) {
    digesttest::Keyer keyer;
    PeSpec base;
    // Long enough to leave a gap between the samples: bytes 0 to 4095 and 25904 to 29999 are fed,
    // so a change at 15000 must not count while 10 and 29990 must.
    base.overlay = fixtures::noise(30000, 5);
    const KeyResult reference = keyer.key(fixtures::pe(base), "a.exe");
    // Makes sure the reference is a real key; otherwise two refusals would compare as equal.
    ASSERT_EQ(reference.rc, 0);

    // Each change touches a cleared header field or bytes that no read of digestPe reaches.
    const struct {
        const char* what;
        std::function<void(PeSpec&)> change;
    } same[] = {
        {"time stamp", [](PeSpec& s) { s.timeDateStamp = 0x61000000; }},
        {"linker version", [](PeSpec& s) { s.linkerMajor = 6, s.linkerMinor = 0; }},
        {"checksum", [](PeSpec& s) { s.checkSum = 0x99999; }},
        {"data sizes", [](PeSpec& s) { s.initializedData = 0x10000, s.uninitializedData = 0; }},
        {"resource directory", [](PeSpec& s) { s.resourceRva = 0x9000, s.resourceSize = 0x1234; }},
        {"code before the entry", [](PeSpec& s) { s.code[5] ^= 1; }},
        {"overlay between the samples", [](PeSpec& s) { s.overlay[15000] ^= 1; }},
    };
    for (const auto& c : same) {
        // A fresh copy each time, so that one case's change does not carry into the next.
        PeSpec spec = base;
        c.change(spec);
        EXPECT_EQ(keyer.key(fixtures::pe(spec), "a.exe"), reference) << c.what;
    }

    // Each change falls into bytes that are fed; a moved entry point alters both the header field
    // and the code read.
    const struct {
        const char* what;
        std::function<void(PeSpec&)> change;
    } different[] = {
        {"entry code", [](PeSpec& s) { s.code[0x10] ^= 1; }},
        {"overlay start", [](PeSpec& s) { s.overlay[10] ^= 1; }},
        {"overlay end", [](PeSpec& s) { s.overlay[29990] ^= 1; }},
        {"export data", [](PeSpec& s) { s.exportData[0x50] ^= 1; }},
        {"relocations", [](PeSpec& s) { s.relocations[3] ^= 1; }},
        {"entry point", [](PeSpec& s) { s.entryRva = 0x1020; }},
    };
    for (const auto& c : different) {
        PeSpec spec = base;
        c.change(spec);
        EXPECT_NE(keyer.key(fixtures::pe(spec), "a.exe"), reference) << c.what;
    }
}

TEST(DigestPe, IrregularFilesAreKeyedWholeUpToTheLimit) {
    digesttest::Keyer keyer;
    // One case for each way the first section can trip the check by its flags or the entry. The
    // entry at 0x1000 + codeSize is the first address behind the code, which already counts as
    // outside.
    const struct {
        const char* what;
        std::function<void(PeSpec&)> make;
    } irregular[] = {
        {"writable first section", [](PeSpec& s) { s.firstSectionFlags |= 0x80000000u; }},
        {"entry before the first section", [](PeSpec& s) { s.entryRva = 0x800; }},
        {"entry after the first section", [](PeSpec& s) { s.entryRva = 0x1000 + s.codeSize; }},
    };
    // The DOS header and stub come first, as for every new-style executable.
    auto fed = [](const std::string& f) {
        std::string dos = f.substr(0, fixtures::PE_HEADER_AT);
        // Only the leading copy has its checksum cleared; the whole file that follows is fed as it
        // stands on disk.
        dos[0x12] = dos[0x13] = 0;
        return dos + f;
    };
    for (const auto& c : irregular) {
        PeSpec spec;
        c.make(spec);
        spec.overlay = fixtures::noise(20000, 9);
        std::string f = fixtures::pe(spec);
        EXPECT_EQ(keyer.key(f, "x.exe"), expectedKey("x.exe", fed(f))) << c.what;

        // f.size() - 20000 is the file without its overlay, so the new overlay brings the total to
        // exactly 5,000,000 bytes, the largest size accepted. One byte more must be refused.
        spec.overlay = std::string(5000000 - (f.size() - 20000), 'o');
        f = fixtures::pe(spec);
        ASSERT_EQ(f.size(), 5000000u);
        EXPECT_EQ(keyer.key(f, "x.exe"), expectedKey("x.exe", fed(f))) << c.what;
        EXPECT_EQ(keyer.key(f + "o", "x.exe"), UNSUPPORTED) << c.what;
    }
}

TEST(DigestNe, FeedsDosHeaderStubAndNewHeader) {
    digesttest::Keyer keyer;
    std::string f = fixtures::ne(fixtures::noise(64, 3));
    // The stub runs from 64 to the NE header at 0x80, and 64 bytes of that header follow.
    std::string fed = f.substr(0, 64) + f.substr(64, 0x80 - 64) + f.substr(0x80, 64);
    EXPECT_EQ(keyer.key(f, "old.exe"), expectedKey("old.exe", fed));
    std::string later = f;
    later[0x80 + 100] ^= 1;  // past the 64 header bytes
    EXPECT_EQ(keyer.key(later, "old.exe"), expectedKey("old.exe", fed));
}

TEST(DigestMz, FollowsAtMostTwoJumpsOfTheEntryCode) {
    using fixtures::nearJump;
    using fixtures::Placed;
    const uint32_t E = fixtures::MZ_ENTRY_AT;
    // A displacement of zero counts as no jump, and a jump to itself ends the search, so both feed
    // the entry code. A target of 2999 in a file of 3000 bytes feeds one byte, a target of 3000
    // none.
    const struct {
        const char* what;
        size_t size;
        std::vector<Placed> chain;
        int64_t fedAt;  // offset of the 512 bytes fed, -1 for none
    } cases[] = {
        {"no jump", 3000, {}, E},
        {"one jump", 3000, {{E, nearJump(E, 1000)}}, 1000},
        {"two jumps", 3000, {{E, nearJump(E, 1000)}, {1000, nearJump(1000, 2000)}}, 2000},
        {"three jumps stop at the second target",
         3000,
         {{E, nearJump(E, 1000)}, {1000, nearJump(1000, 2000)}, {2000, nearJump(2000, 500)}},
         2000},
        {"call", 3000, {{E, std::string("\xE8", 1) + nearJump(E, 1500).substr(1)}}, 1500},
        {"zero displacement", 3000, {{E, std::string("\xE9\x00\x00", 3)}}, E},
        {"jump to itself", 3000, {{E, nearJump(E, E)}}, E},
        {"jump past the end", 3000, {{E, nearJump(E, 2999)}, {2999, "x"}}, 2999},
        {"jump to the end", 3000, {{E, nearJump(E, 3000)}}, -1},
    };
    digesttest::Keyer keyer;
    for (const auto& c : cases) {
        std::string f = fixtures::mzProgram(c.size, c.chain);
        // substr cuts the 512 bytes at the end of the file, just as the read does.
        std::string fed = f.substr(0, 64) + (c.fedAt < 0 ? std::string() : f.substr(size_t(c.fedAt), 512));
        fed[0x12] = fed[0x13] = 0;
        fed += f.substr(64);  // the image past the header
        EXPECT_EQ(keyer.key(f, "dos.com"), expectedKey("dos.com", fed)) << c.what;
    }
}

// A DOS program's key covers its image past the header: data appended to a
// program (as a virus does) or changed beyond its entry code gives another
// key, so an infected copy never passes for the clean one of that name.
TEST(DigestMz, TheImagePastTheHeaderCounts) {
    digesttest::Keyer keyer;
    const std::string clean = fixtures::mzProgram(3000, {});
    const std::string withStub = [] {
        std::string f = fixtures::mzProgram(1024, {});
        f[0x18] = 0x40;  // a stub without a new header, as in the kit's curable-clean.exe
        // With a zero new-header offset digestMz looks for a signature at the start of the file,
        // finds "MZ" and goes on to the DOS image.
        f.replace(0x3C, 4, std::string(4, '\0'));
        return f;
    }();
    for (const std::string& f : {clean, withStub}) {
        std::string changed = f;
        changed[f.size() - 10] ^= 1;
        const struct {
            const char* what;
            std::string file;
        } cases[] = {{"appended", f + std::string(64, 'V')}, {"changed past the entry code", changed}};
        // Checked first, because a refused file would differ from a keyed one for the wrong
        // reason.
        ASSERT_EQ(keyer.key(f, "prog.com").rc, 0);
        for (const auto& c : cases) EXPECT_NE(keyer.key(c.file, "prog.com"), keyer.key(f, "prog.com")) << c.what;
    }
}

TEST(DigestElf, FeedsHeaderAndEntryCode) {
    digesttest::Keyer keyer;
    fixtures::ElfSpec spec;
    std::string f = fixtures::elf(spec);
    // The 52 header bytes, then 512 bytes from the entry code at 0x100.
    EXPECT_EQ(keyer.key(f, "prog"), expectedKey("prog", f.substr(0, 52) + f.substr(0x100, 512)));
    std::string past = f;
    // Byte 600 of the code is past the 512 fed, so the key stays the same.
    past[0x100 + 600] ^= 1;
    EXPECT_EQ(keyer.key(past, "prog"), keyer.key(f, "prog"));

    // Entry outside every segment: the code at offset 0 is fed.
    spec.entry = 0x1000;
    f = fixtures::elf(spec);
    EXPECT_EQ(keyer.key(f, "prog"), expectedKey("prog", f.substr(0, 52) + f.substr(0, 512)));

    // digestElf takes machines 3 and 6 only.
    for (uint16_t machine : {uint16_t(40), uint16_t(62), uint16_t(8)}) {
        spec.machine = machine;
        EXPECT_EQ(keyer.key(fixtures::elf(spec), "prog"), UNSUPPORTED) << machine;
    }
    // Starts from the defaults again, so that neither the entry nor the machine of the cases above
    // carries over.
    spec = fixtures::ElfSpec();
    spec.machine = 6;
    EXPECT_EQ(keyer.key(fixtures::elf(spec), "prog").rc, 0);
    // Type 1 is a relocatable object; executables (2) and shared objects (3) are accepted.
    spec.type = 1;
    EXPECT_EQ(keyer.key(fixtures::elf(spec), "prog"), UNSUPPORTED);
}

TEST(DigestDosDriver, FollowsTheHeaderChain) {
    digesttest::Keyer keyer;
    // Each entry gives a header's offset, its link, and its strategy and interrupt offsets. The
    // last routine, at 3900, has only 100 bytes left in the file and is fed short.
    std::string f = fixtures::dosDriver(4000, {{0, 1000, 200, 300}, {1000, 0xFFFF, 1200, 3900}});
    std::string fed = f.substr(0, 10) + f.substr(200, 512) + f.substr(300, 512) + f.substr(1000, 10) +
                      f.substr(1200, 512) + f.substr(3900, 512);
    EXPECT_EQ(keyer.key(f, "drv.sys"), expectedKey("drv.sys", fed));

    // A chain that points at itself ends after ten headers.
    std::string loop = fixtures::dosDriver(4000, {{0, 0, 200, 300}});
    // Each round feeds 10 + 512 + 512 = 1034 bytes, so ten rounds make 10340.
    std::string tenTimes;
    for (int i = 0; i < 10; ++i)
        tenTimes += loop.substr(0, 10) + loop.substr(200, 512) + loop.substr(300, 512);
    EXPECT_EQ(keyer.key(loop, "drv.sys"), expectedKey("drv.sys", tenTimes));

    // An offset of 4000 equals the file size and is the first one outside.
    EXPECT_EQ(keyer.key(fixtures::dosDriver(4000, {{0, 0xFFFF, 4000, 300}}), "drv.sys"), UNSUPPORTED);
}

}  // namespace
