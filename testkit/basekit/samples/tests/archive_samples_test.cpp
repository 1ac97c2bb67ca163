// The container samples, checked with unzip, file and base64 where a
// program of the system can judge them.
#include <random>

#include <gtest/gtest.h>

#include "kit_archive_samples.h"
#include "kit_eicar.h"
#include "kit_mbox.h"
#include "kit_mz.h"
#include "kit_packer.h"
#include "sample_tools.h"
#include "testsupport/tempdir.h"

namespace lyrkit {
namespace {

using sampletest::quoted;
using sampletest::run;

// Gives each test a temporary folder of its own, since the system programs need the samples as
// files.
class KitArchives : public ::testing::Test {
protected:
    std::string save(const std::string& name, const std::string& content) {
        const std::string path = m_Dir.file(name);
        testsupport::writeFile(path, content);
        return path;
    }
    // unzip -t decompresses the entries and compares their checksums. The search for "warning"
    // also catches complaints about the layout, such as extra bytes before the archive.
    void expectZipOk(const std::string& path) {
        const auto test = run("unzip -t " + quoted(path));
        EXPECT_EQ(test.status, 0) << test.output;
        EXPECT_EQ(test.output.find("warning"), std::string::npos) << test.output;
    }
    // unzip -p writes the member's bare content to the pipe, so the result can be compared byte
    // for byte; a failed extraction shows up as different bytes.
    std::string member(const std::string& path, const std::string& name) {
        return run("unzip -p " + quoted(path) + " " + quoted(name)).output;
    }
    testsupport::TempDir m_Dir;
};

TEST_F(KitArchives, EicarAndCleanZip) {
    const std::string zip = save("a.zip", eicarAndCleanZip());
    expectZipOk(zip);
    EXPECT_EQ(member(zip, kEicarEntryName), eicarTestFile());
    EXPECT_EQ(member(zip, kCleanEntryName), cleanText());
    const std::string listing = run("unzip -v " + quoted(zip)).output;
    // unzip -v prints "Defl:N" for normal deflate, so these two searches prove that the archive
    // uses both methods.
    EXPECT_NE(listing.find("Defl:N"), std::string::npos);
    EXPECT_NE(listing.find("Stored"), std::string::npos);
    EXPECT_EQ(eicarAndCleanZip().find(eicarTestFile()), std::string::npos);  // EICAR only inside deflate data
}

TEST_F(KitArchives, ZipInsideZip) {
    const std::string outer = save("outer.zip", zipInZip());
    expectZipOk(outer);
    // The inner archive is saved as a file of its own, so it gets the same full check as the outer
    // one.
    const std::string inner = save("inner.zip", member(outer, "inner.zip"));
    expectZipOk(inner);
    EXPECT_EQ(member(inner, kEicarEntryName), eicarTestFile());
    EXPECT_EQ(member(outer, kCleanEntryName), cleanText());
}

TEST_F(KitArchives, EntryWithFiveHundredCharacterName) {
    ASSERT_EQ(longEntryName().size(), 500u);
    const std::string zip = save("long.zip", longNameZip());
    expectZipOk(zip);
    // -Z1 prints one bare name per line, hence the added newline. A name cut anywhere below 500
    // characters would differ here.
    EXPECT_EQ(run("unzip -Z1 " + quoted(zip)).output, longEntryName() + "\n");
    // No member is named, so unzip writes out everything; the result equals EICAR only if no other
    // entry adds bytes.
    EXPECT_EQ(run("unzip -p " + quoted(zip)).output, eicarTestFile());
}

TEST_F(KitArchives, TruncatedZipIsRefusedByUnzip) {
    const std::string bytes = truncatedZip();
    // The start must survive the cut, so that the file is still recognised as a zip by its first
    // bytes.
    EXPECT_EQ(bytes.compare(0, 4, "PK\x03\x04"), 0);
    EXPECT_EQ(bytes.find("PK\x01\x02"), std::string::npos);  // no central directory left
    EXPECT_NE(run("unzip -t " + quoted(save("cut.zip", bytes))).status, 0);
}

TEST_F(KitArchives, SelfExtractorHoldsZipAtImageEnd) {
    const std::string sfx = selfExtractingSample();
    // The zip has to begin exactly where the MZ image ends. The whole file can then pass as a zip
    // only if the recorded offsets count from the start of the program.
    ASSERT_EQ(mzImageEnd(sfx), kSfxStubSize);
    EXPECT_EQ(sfx.compare(kSfxStubSize, 4, "PK\x03\x04"), 0);
    const std::string path = save("sfx.exe", sfx);
    expectZipOk(path);
    EXPECT_EQ(member(path, kEicarEntryName), eicarTestFile());
}

TEST_F(KitArchives, MboxAttachmentDecodesToEicar) {
    const std::string mbox = eicarMbox();
    EXPECT_EQ(mbox.compare(0, 5, "From "), 0);
    // A line starting with "From " after a blank line begins a new message in an mbox.
    EXPECT_NE(mbox.find("\n\nFrom "), std::string::npos);  // the second message
    // The blank line ends the headers of the attachment, so the base64 text starts right after
    // this string.
    const std::string start = "filename=\"eicar.com\"\n\n";
    const size_t body = mbox.find(start);
    ASSERT_NE(body, std::string::npos);
    const size_t end = mbox.find(std::string("\n--") + kMailBoundary + "--", body);
    ASSERT_NE(end, std::string::npos);
    // The newline before the closing boundary belongs to the boundary and is left out of the
    // encoded text.
    const std::string encoded = mbox.substr(body + start.size(), end - body - start.size());
    EXPECT_EQ(run("base64 -d < " + quoted(save("att.b64", encoded))).output, eicarTestFile());
    EXPECT_EQ(mbox.find(eicarTestFile()), std::string::npos);
}

TEST_F(KitArchives, Base64MatchesTheSystemEncoder) {
    std::mt19937 rng(3);
    // 57 bytes fill one line exactly (57 / 3 * 4 = 76 characters), 56 fill it with padding, and 58
    // spill into a second line. Sizes 0 to 3 cover the empty input and each padding length.
    for (size_t size : {0, 1, 2, 3, 56, 57, 58, 1000}) {
        std::string data(size, '\0');
        for (char& c : data) c = char(rng());
        const std::string path = save("b64.in", data);
        EXPECT_EQ(base64Lines(data), run("base64 -w 76 < " + quoted(path)).output) << size;
    }
}

TEST_F(KitArchives, MultiVolumeSampleNeedsBothVolumes) {
    const auto volumes = multiVolumeSample("mv");
    ASSERT_EQ(volumes.size(), 2u);
    EXPECT_EQ(volumes[0].first, "mv.v01");
    EXPECT_EQ(volumes[1].first, "mv.v02");
    // The successor's name directly follows the fixed header.
    EXPECT_EQ(volumes[0].second.substr(kVolumeHeaderSize, 6), "mv.v02");  // names its successor
    for (const auto& v : volumes) EXPECT_EQ(v.second.find(eicarTestFile()), std::string::npos);

    const auto entries = readMultiVolume({volumes[0].second, volumes[1].second});
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[0], NamedBytes(kCleanEntryName, cleanText()));
    EXPECT_EQ((*entries)[1], NamedBytes(kEicarEntryName, eicarTestFile()));
    // The first volume alone names a successor, so the reader must give nothing rather than the
    // entries it could already complete.
    EXPECT_FALSE(readMultiVolume({volumes[0].second}).has_value());
}

TEST_F(KitArchives, PackedSamplesUnpack) {
    const std::string packed = packedEicar();
    EXPECT_EQ(packed.compare(0, 8, kPackMagic), 0);
    // Searching for the first 16 bytes is stricter than searching for the whole file: not even the
    // start may show through.
    EXPECT_EQ(packed.find(eicarTestFile().substr(0, 16)), std::string::npos);
    // An empty optional never equals a string, so a refusal fails here too.
    EXPECT_EQ(unpackProgram(packed), eicarTestFile());
    EXPECT_EQ(unpackProgram(packedClean()), cleanText());
    // The method is the byte right after the 8-byte magic.
    EXPECT_EQ(uint8_t(packed[8]), uint8_t(PackMethod::DeflatedScrambled));
    EXPECT_EQ(uint8_t(packedClean()[8]), uint8_t(PackMethod::Scrambled));
}

}  // namespace
}  // namespace lyrkit
