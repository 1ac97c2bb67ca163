// The readers of the kit's own formats refuse every damaged input.
#include <functional>

#include <gtest/gtest.h>

#include "kit_multivolume.h"
#include "kit_packer.h"
#include "kit_sample_bytes.h"

namespace lyrkit {
namespace {

// Two sizes in the list give three volumes: the last takes what remains. The base name "set" makes
// the successor name "set.v02" seven bytes long, which the damage cases below count on.
std::vector<std::string> threeVolumes() {
    const std::vector<NamedBytes> entries = {{"one", "first entry data"}, {"two", std::string(300, 't')}};
    std::vector<std::string> contents;
    for (const auto& v : multiVolumeArchive("set", entries, {10, 200})) contents.push_back(v.second);
    return contents;
}

TEST(KitMultiVolume, ThreeVolumesReadBack) {
    const auto entries = readMultiVolume(threeVolumes());
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[1].second, std::string(300, 't'));
}

struct VolumeDamage {
    const char* name;
    std::function<void(std::vector<std::string>&)> apply;
};

class KitMultiVolumeDamage : public ::testing::TestWithParam<VolumeDamage> {};

// Overwrites two bytes in place, where putLe16 would append them.
void setLe16(std::string& s, size_t at, uint32_t v) {
    s[at] = char(v & 0xFF);
    s[at + 1] = char(v >> 8);
}

// Keeps the volume's payload checksum right after a change inside its payload.
void fixCrc(std::string& v) {
    // The payload starts after the fixed header and the successor name, whose length is at offset
    // 14; its checksum is at offset 20. With the checksum right again, the reader has to find the
    // fault in the entries themselves.
    std::string crc;
    putLe32(crc, zipCrc32(v.substr(kVolumeHeaderSize + getLe16(v, 14))));
    v.replace(20, 4, crc);
}

// Each case damages a fresh set that is known to read back, so the refusal comes from the one
// change.
TEST_P(KitMultiVolumeDamage, IsRefused) {
    auto volumes = threeVolumes();
    GetParam().apply(volumes);
    EXPECT_FALSE(readMultiVolume(volumes).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KitMultiVolumeDamage,
    ::testing::Values(
        VolumeDamage{"none", [](auto& v) { v.clear(); }},
        VolumeDamage{"missingLast", [](auto& v) { v.pop_back(); }},
        VolumeDamage{"swapped", [](auto& v) { std::swap(v[1], v[2]); }},
        VolumeDamage{"badMagic", [](auto& v) { v[0][0] = 'X'; }},
        VolumeDamage{"badVersion", [](auto& v) { setLe16(v[1], 8, 2); }},
        VolumeDamage{"payloadFlipped", [](auto& v) { v[1].back() ^= 1; }},
        VolumeDamage{"cutShort", [](auto& v) { v[2].pop_back(); }},
        VolumeDamage{"headerOnly", [](auto& v) { v[0].resize(10); }},
        VolumeDamage{"nextNameWithFolder", [](auto& v) { v[0][kVolumeHeaderSize] = '/'; }},
        VolumeDamage{"nextNameDotDot",
                     [](auto& v) {
                         // The name shrinks from "set.v02" to "..", so its length field is set to
                         // 2 and five bytes are removed. The payload still follows the name
                         // directly, and only the name itself is wrong.
                         setLe16(v[0], 14, 2);
                         v[0].erase(kVolumeHeaderSize + 2, 5);
                         v[0].replace(kVolumeHeaderSize, 2, "..");
                     }},
        VolumeDamage{"lastNamesANext", [](auto& v) { setLe16(v[2], 14, 1); }},
        VolumeDamage{"entryLengthPastEnd",
                     [](auto& v) {
                         // Payload starts 7 bytes after the header, past the name, and the length
                         // field 6 bytes into the entry. The value 0x7F claims at least 127 bytes
                         // where the entry has 16.
                         v[0][6 + kVolumeHeaderSize + 7] = char(0x7F);  // data length of entry one
                         fixCrc(v[0]);
                     }},
        VolumeDamage{"entryMagic",
                     [](auto& v) {
                         v[0][kVolumeHeaderSize + 7] = 'X';
                         fixCrc(v[0]);
                     }}),
    [](const ::testing::TestParamInfo<VolumeDamage>& info) { return std::string(info.param.name); });

// Only the exact names "." and ".." are refused, so "..hidden" passes. Separators of both kinds
// and control characters such as a newline are not allowed, which keeps a successor name inside
// the folder of its volume.
TEST(KitMultiVolume, VolumeNamesArePlainFileNames) {
    for (const char* good : {"a.v02", "name with space.v02", "..hidden"}) EXPECT_TRUE(isPlainVolumeName(good)) << good;
    for (const char* bad : {"", ".", "..", "../x.v02", "/etc/passwd", "dir/x", "a\\b", "a\nb"})
        EXPECT_FALSE(isPlainVolumeName(bad)) << bad;
    EXPECT_THROW(multiVolumeArchive("dir/set", {{"a", "b"}}, {}), std::invalid_argument);
    // A volume of size 0 would carry no payload, so the writer refuses it.
    EXPECT_THROW(multiVolumeArchive("set", {{"a", "bbbb"}}, {0}), std::invalid_argument);
}

// One changed byte of a packed file. The mask must not be 0, or nothing would change; fixHeaderCrc
// decides whether the header checksum is made to fit the change.
struct PackDamage {
    const char* name;
    size_t at;     // byte to change
    uint8_t xorMask;
    bool fixHeaderCrc;
};

// Lets GoogleTest name the case in its messages instead of dumping the bytes of the struct.
void PrintTo(const PackDamage& d, std::ostream* os) { *os << d.name; }

class KitPackDamage : public ::testing::TestWithParam<PackDamage> {};

TEST_P(KitPackDamage, IsRefused) {
    const PackDamage& d = GetParam();
    for (PackMethod method : {PackMethod::Scrambled, PackMethod::DeflatedScrambled}) {
        std::string packed = packProgram(std::string(5000, 'p') + "tail", method);
        // Proves that the file is good before the change, so the refusal below is due to the
        // damage.
        ASSERT_TRUE(unpackProgram(packed).has_value());
        packed[d.at] = char(uint8_t(packed[d.at]) ^ d.xorMask);
        // The checksum covers the first 28 bytes and is stored in the four after them. Once it
        // fits again, the header passes that test and the changed field must be caught by a check
        // of its own.
        if (d.fixHeaderCrc) {
            std::string crc;
            putLe32(crc, zipCrc32(packed.substr(0, 28)));
            packed.replace(28, 4, crc);
        }
        EXPECT_FALSE(unpackProgram(packed).has_value());
    }
}

// The mask 7 turns methods 1 and 2 into 6 and 5, neither of which exists; a mask of 3 would merely
// swap them. Mask 0x40 on byte 15, the top byte of the size, adds 1 GiB, far over the limit, while
// mask 1 on byte 12 makes 5004 into 5005. The body starts at 32, so byte 40 lies within it.
INSTANTIATE_TEST_SUITE_P(Cases, KitPackDamage,
                         ::testing::Values(PackDamage{"magic", 0, 1, true}, PackDamage{"method", 8, 7, true},
                                           PackDamage{"reserved", 9, 1, true}, PackDamage{"headerSize", 10, 1, true},
                                           PackDamage{"hugeSize", 15, 0x40, true}, PackDamage{"size", 12, 1, true},
                                           PackDamage{"bodySize", 16, 1, true}, PackDamage{"programCrc", 20, 1, true},
                                           PackDamage{"seed", 24, 1, true}, PackDamage{"headerCrc", 4, 1, false},
                                           PackDamage{"body", 40, 0x10, false}),
                         [](const ::testing::TestParamInfo<PackDamage>& info) { return std::string(info.param.name); });

TEST(KitPacker, CutFilesAreRefused) {
    const std::string packed = packProgram("program bytes of the kit", PackMethod::DeflatedScrambled);
    // Tries every shorter length, from the empty file through cuts in the header to one missing
    // byte at the end.
    for (size_t n = 0; n < packed.size(); ++n) EXPECT_FALSE(unpackProgram(packed.substr(0, n)).has_value()) << n;
}

// The result must be a present but empty string; an empty optional would fail the comparison.
TEST(KitPacker, EmptyProgramRoundTrips) {
    for (PackMethod method : {PackMethod::Scrambled, PackMethod::DeflatedScrambled})
        EXPECT_EQ(unpackProgram(packProgram("", method)), std::string());
}

}  // namespace
}  // namespace lyrkit

namespace lyrkit {
namespace {

TEST(KitPacker, SizeClaimBeyondDeflateRatioIsRefused) {
    // A long run of zeros packs about as tightly as this encoder can, so it shows that the bound
    // does not refuse genuine files.
    const std::string zeros(1 << 20, '\0');
    std::string packed = packProgram(zeros, PackMethod::DeflatedScrambled);
    ASSERT_EQ(unpackProgram(packed), zeros);  // a real stream stays well inside the bound
    const uint32_t body = getLe32(packed, 16);
    std::string header = packed.substr(0, 12);
    // Deflate yields at most 1032 bytes per input byte: 258 for a match coded in two bits. The
    // claim goes 1033 bytes beyond that for this body, so no stream of its length could fill it.
    putLe32(header, body * 1032u + 1033u);
    // Bytes 16 to 27 are kept, so the header is 12 + 4 + 12 = 28 bytes before its new checksum
    // brings it to 32.
    header += packed.substr(16, 12);
    putLe32(header, zipCrc32(header));
    EXPECT_FALSE(unpackProgram(header + packed.substr(kPackHeaderSize)).has_value());
}

}  // namespace
}  // namespace lyrkit
