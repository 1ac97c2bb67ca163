// The kit's deflate writer against the kit's decoder, and its zip writer
// against the unzip program.
#include <random>

#include <gtest/gtest.h>

#include "kit_deflate.h"
#include "kit_inflate.h"
#include "kit_zip.h"
#include "sample_tools.h"
#include "testsupport/tempdir.h"

namespace lyrkit {
namespace {

using sampletest::quoted;
using sampletest::run;

// The buffer has exactly the expected size, so a stream that yields more cannot pass. The decoder
// must also use up the input, and the result is cut to what was made, so missing output shows as a
// difference.
std::string inflateAll(const std::string& raw, size_t size) {
    std::string out(size, '\0');
    unsigned used = 0, made = 0;
    const int rc = kit_inflate(reinterpret_cast<const unsigned char*>(raw.data()), unsigned(raw.size()),
                               reinterpret_cast<unsigned char*>(out.data()), unsigned(size), &used, &made);
    EXPECT_EQ(rc, KIT_INFLATE_OK);
    EXPECT_EQ(used, raw.size());
    out.resize(made);
    return out;
}

// Covers empty input, a single byte, short repeats, a run far longer than the 258-byte limit of
// one match, noise that exceeds the 65535 bytes of one stored block, and text larger than the 32
// KiB window. Fixed seeds and contents keep failures repeatable. The order matters: one test takes
// the last set as its repetitive text, and another picks the zip method by index.
std::vector<std::string> dataSets() {
    std::mt19937 rng(7);
    std::string noise(70000, '\0');
    for (char& c : noise) c = char(rng());
    std::string text;
    while (text.size() < 300000) text += "entry " + std::to_string(text.size() % 977) + " of the kit\n";
    return {std::string(), "a", "abcabcabcabcabcabc", std::string(100000, 'z'), noise, text};
}

TEST(KitDeflate, BothWritersRoundTripThroughTheDecoder) {
    for (const std::string& data : dataSets()) {
        SCOPED_TRACE(data.size());
        EXPECT_EQ(inflateAll(deflateFixed(data), data.size()), data);
        EXPECT_EQ(inflateAll(deflateStored(data), data.size()), data);
    }
}

TEST(KitDeflate, RepetitiveTextShrinks) {
    const std::string text = dataSets().back();
    EXPECT_LT(deflateFixed(text).size(), text.size() / 4);
}

TEST(KitZip, UnzipAcceptsStoredAndDeflatedEntries) {
    testsupport::TempDir dir;
    ZipWriter zip;
    const auto sets = dataSets();
    // Even indexes are deflated and odd ones stored, so the empty string and the noise go through
    // the encoder, while the long run and the text are stored.
    for (size_t i = 0; i < sets.size(); ++i)
        zip.add("dir/entry" + std::to_string(i), sets[i], i % 2 ? ZipMethod::Stored : ZipMethod::Deflated);
    const std::string path = dir.file("kit.zip");
    testsupport::writeFile(path, zip.finish());

    const auto test = run("unzip -t " + quoted(path));
    EXPECT_EQ(test.status, 0) << test.output;
    for (size_t i = 0; i < sets.size(); ++i) {
        const auto content = run("unzip -p " + quoted(path) + " dir/entry" + std::to_string(i));
        // Compares the content itself, as unzip -t only proves that each entry matches its own
        // checksum.
        EXPECT_EQ(content.output, sets[i]) << "entry " << i;
    }
    const auto listing = run("unzip -v " + quoted(path));
    EXPECT_NE(listing.output.find("Stored"), std::string::npos);
    EXPECT_NE(listing.output.find("Defl:N"), std::string::npos);
}

TEST(KitZip, OffsetsCountFromTheStartOfALargerFile) {
    testsupport::TempDir dir;
    // Any nonzero length would do. If the writer ignored it, the recorded offsets would be 777 too
    // small and unzip would report extra bytes.
    const std::string prefix(777, 'P');
    ZipWriter zip(uint32_t(prefix.size()));
    zip.add("a.txt", "first entry\n");
    zip.add("b.txt", "second entry\n", ZipMethod::Stored);
    testsupport::writeFile(dir.file("p.zip"), prefix + zip.finish());
    const auto test = run("unzip -t " + quoted(dir.file("p.zip")));
    EXPECT_EQ(test.status, 0) << test.output;
    EXPECT_EQ(test.output.find("extra bytes"), std::string::npos) << test.output;
}

TEST(KitZip, RefusesNamesTheFormatCannotHold) {
    ZipWriter zip;
    EXPECT_THROW(zip.add("", "x"), std::invalid_argument);
    // The name length is a 16-bit field, so 65535 is the last size that fits and 65536 would wrap
    // to 0.
    EXPECT_THROW(zip.add(std::string(65536, 'n'), "x"), std::invalid_argument);
    EXPECT_NO_THROW(zip.add(std::string(65535, 'n'), "x"));
}

}  // namespace
}  // namespace lyrkit
