// Hostile files: every one ends in bounded time with the same result on
// every run, reading only inside the file and the digest's buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "digest_fixtures.h"
#include "digest_test_support.h"
#include "vet/digest_file.h"

namespace {

using digesttest::expectedKey;
using digesttest::KeyResult;
using fixtures::noise;
using fixtures::putLe16;
using fixtures::putLe32;

const KeyResult UNSUPPORTED{DigestResult::UNSUPPORTED, ""};

std::string patched(std::string f, const std::function<void(std::string&)>& patch) {
    patch(f);
    return f;
}

// Each case must end in a key or in UNSUPPORTED, and nothing here measures time, so an endless
// loop shows as a test that never returns. The patch offsets follow the layouts the fixtures
// build; a change there can move a patch onto another field.
TEST(DigestHostile, BoundedAndRepeatable) {
    using fixtures::PE_HEADER_AT;
    const std::string exe = fixtures::pe(fixtures::PeSpec());
    // The ZIP patches count back from the end: the end record is the last 22 bytes, and the only
    // central entry lies before it, 46 bytes plus the 5 of "a.bin". A longer name would shift the
    // packed size patched at + 20.
    const std::string zip = fixtures::zip({{"a.bin", noise(6000, 1), 8}});
    // The directory offset is a 64-bit field at 72, so 0x80000000 written at 76 sets its top bit,
    // which makes it negative when read as signed.
    const std::string chm = fixtures::chm(noise(5000, 2), noise(10, 3), noise(10, 4));
    const std::string rar = fixtures::rar({{"a.bin", noise(100, 5)}});
    // Entry 2 of the sector table at 512, set to 2, makes sector 2 its own successor. 109 * 128 is
    // the first sector number beyond what the header's 109 list slots, at 128 entries a sector,
    // can describe.
    const fixtures::Ole2Spec ole;
    // In the PE cases + 248 is the section table, behind 24 bytes of signature and file header and
    // a 224-byte optional header; + 40 steps to the second section and + 20 to its raw data
    // pointer.
    const struct {
        const char* what;
        std::string file;
    } cases[] = {
        {"e_lfanew beyond the file", patched(exe, [](std::string& f) { putLe32(f, 0x3C, 0x10000); })},
        {"e_lfanew beyond 2 GiB", patched(exe, [](std::string& f) { putLe32(f, 0x3C, 0xFFFFFFF0); })},
        {"e_lfanew past the bytes read",
         patched(exe.substr(0, 0x300), [](std::string& f) { putLe32(f, 0x3C, 0x7F0); })},
        {"SizeOfOptionalHeader 0xFFFF",
         patched(exe, [](std::string& f) { putLe16(f, PE_HEADER_AT + 20, 0xFFFF); })},
        {"65535 sections", patched(exe, [](std::string& f) { putLe16(f, PE_HEADER_AT + 6, 0xFFFF); })},
        {"section data past 2 GiB",
         patched(exe, [](std::string& f) { putLe32(f, PE_HEADER_AT + 248 + 40 + 20, 0xFFFFFF00); })},
        {"export size 0xFFFFFFFF",
         patched(exe, [](std::string& f) { putLe32(f, PE_HEADER_AT + 124, 0xFFFFFFFF); })},
        {"DOS entry far away",
         patched(fixtures::mzProgram(3000, {}), [](std::string& f) { putLe16(f, 0x16, 0xFFFF); })},
        {"ZIP central size 0xFFFFFFFF",
         patched(zip, [](std::string& f) { putLe32(f, f.size() - 22 + 12, 0xFFFFFFFF); })},
        {"ZIP central offset 0xFFFFFFF0",
         patched(zip, [](std::string& f) { putLe32(f, f.size() - 22 + 16, 0xFFFFFFF0); })},
        {"ZIP entry size 0xFFFFFFFF",
         patched(zip, [](std::string& f) { putLe32(f, f.size() - 22 - 46 - 5 + 20, 0xFFFFFFFF); })},
        {"CHM root chunk 0xFFFFFFFE", fixtures::chm(noise(100, 6), "", "", 0xFFFFFFFE)},
        {"CHM directory offset 2^63", patched(chm, [](std::string& f) { putLe32(f, 76, 0x80000000); })},
        {"CHM chunk size 0", patched(chm, [](std::string& f) { putLe32(f, 96 + 16, 0); })},
        {"CHM huge numbers",
         patched(chm, [](std::string& f) { f.replace(180 + 20, 60, std::string(60, '\xFF')); })},
        {"RAR head size 6", patched(rar, [](std::string& f) { putLe16(f, 20 + 5, 6); })},
        {"RAR head size 0", patched(rar, [](std::string& f) { putLe16(f, 20 + 5, 0); })},
        {"RAR packed size 0xFFFFFFFF", patched(rar, [](std::string& f) { putLe32(f, 20 + 7, 0xFFFFFFFF); })},
        {"RAR archive head size 0xFFFF", patched(rar, [](std::string& f) { putLe16(f, 7 + 5, 0xFFFF); })},
        {"TrueType table count 0xFFFF",
         patched(fixtures::trueType({10, 20}), [](std::string& f) { fixtures::putBe16(f, 4, 0xFFFF); })},
        {"OLE2 directory loop",
         patched(fixtures::ole2(ole), [](std::string& f) { putLe32(f, 512 + 4 * 2, 2); })},
        {"OLE2 directory sector past the list",
         patched(fixtures::ole2(ole), [](std::string& f) { putLe32(f, 0x30, 109 * 128); })},
        {"DOS driver loop", fixtures::dosDriver(3000, {{0, 0, 2999, 2999}})},
        {"ELF program headers past the buffer",
         patched(fixtures::elf({}),
                 [](std::string& f) { putLe16(f, 44, 0xFFFF), putLe32(f, 24, 0xFFFFFFF0); })},
        {"LNK ID list past the end",
         patched(fixtures::lnk({}), [](std::string& f) { putLe16(f, 76, 0xFFFF); })},
    };
    digesttest::Keyer keyer;
    for (const auto& c : cases) {
        std::string path = keyer.write(c.file);
        KeyResult first = keyer.keyPath(path, "hostile");
        // keyPath gives -1 when the file cannot be opened, so that fails here instead of passing
        // for a refusal.
        EXPECT_TRUE(first.rc == 0 || first.rc == DigestResult::UNSUPPORTED) << c.what << ": " << first;
        EXPECT_EQ(keyer.keyPath(path, "hostile"), first) << c.what;
    }
}

TEST(DigestHostile, NewHeaderPastTheBytesReadIsNotAPeHeader) {
    // Only 0x300 bytes exist; the header offset 0x7F0 points past them, so
    // nothing there can pass for a PE header: the DOS stub up to the end of
    // the bytes read is keyed, then the image past the header.
    std::string f = fixtures::pe(fixtures::PeSpec()).substr(0, 0x300);
    putLe32(f, 0x3C, 0x7F0);
    // Bytes 8 and 9 give the DOS header size in 16-byte paragraphs: a value of 4 starts the image
    // at 64, and a smaller one is raised to 64. The bytes from there on are fed a second time.
    std::string fed = f.substr(0, 64) + f.substr(64) + f.substr(std::max<size_t>(64, 16 * (uint8_t(f[8]) | uint8_t(f[9]) << 8)));
    // This is the DOS checksum field, which enters the key as zero. Only the expected stream is
    // changed; the file keeps its own bytes.
    fed[0x12] = fed[0x13] = 0;
    digesttest::Keyer keyer;
    EXPECT_EQ(keyer.key(f, "cut.exe"), expectedKey("cut.exe", fed));
}

}  // namespace
