// The archive step over the kit's archiver module, with a stand-in scan of
// the entries.
#include <gtest/gtest.h>

#include <cstring>

#include "containers_fixture.h"
#include "core/container_steps.h"
#include "core/engine_messages.h"
#include "kit_archive_samples.h"
#include "kit_eicar.h"
#include "kit_mz.h"
#include "kit_zip.h"

namespace {

namespace msg = engine_message;
// Option bit given to openObject(); without it the step finds no archive in a zip, as
// WithoutTheArchivesOptionNothingIsFound checks.
constexpr uint32_t kArchives = 0x20000;

using ArchiveStepTest = ContainerFixture;

// Returns the message numbers in the order sent, leaving out kYield and kStepDone so that the
// order checks do not depend on them.
std::vector<unsigned int> numbers() {
    std::vector<unsigned int> out;
    for (const SinkMessage& m : match_sink::sent())
        if (m.number != msg::kYield && m.number != msg::kStepDone) out.push_back(m.number);
    return out;
}

// Follows a whole run: both entries reach the nested scan with their full path, content and depth,
// and the container ends with the name of the virus found in its entry. The step must also put
// back the area's object and file and leave no temporary files.
TEST_F(ArchiveStepTest, InfectedEntryNamesTheContainerAndNothingStaysBehind) {
    openObject(lyrkit::eicarAndCleanZip(), kArchives, "two.zip");
    // Kept so that the end of the test can tell whether the step restored the container's file
    // after working on the entries.
    CachedFile* const pFileBefore = area()->pFile;
    std::vector<std::string> archiverAt519;
    match_sink::answerWith([&](unsigned int number, void* data) {
        // The name is copied into a string while the message is handled, because virusName holds
        // the archiver's name at this point and the virus's name by the end.
        if (number == msg::kArchive) archiverAt519.push_back(static_cast<EngineObject*>(data)->virusName);
        return 0;
    });

    EXPECT_EQ(archiveStep(core, 0), 1);

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].name, objectPath() + "/eicar.com");
    EXPECT_EQ(seen[0].content, lyrkit::eicarTestFile());
    EXPECT_EQ(seen[0].archiveDepth, 1);
    EXPECT_EQ(seen[1].name, objectPath() + "/readme.txt");
    EXPECT_EQ(seen[1].content, lyrkit::cleanText());
    EXPECT_EQ(object.resultFlags & 0x1, 0x1u);
    EXPECT_EQ(object.resultFlags & 0x4000000, 0x4000000u);
    ASSERT_NE(object.virusName, nullptr);
    EXPECT_STREQ(object.virusName, kStandInVirus);
    EXPECT_EQ(archiverAt519, std::vector<std::string>{kArchiverName});
    EXPECT_EQ(area()->object, &object);
    EXPECT_EQ(area()->pFile, pFileBefore);
    EXPECT_TRUE(tempFilesLeft().empty());

    const std::vector<unsigned int> sent = numbers();
    // The indexing below needs at least four messages, so this check stops the test instead of
    // letting it read past the vector.
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(sent[0], msg::kBeforeArchive);
    EXPECT_EQ(sent[1], msg::kArchive);
    EXPECT_EQ(sent[2], msg::kExamine);
    EXPECT_EQ(sent[3], msg::kExtractStart);
    EXPECT_EQ(sent.back(), msg::kArchiveDone);
}

// The second call returns 2 and sets 0x1000000 without passing an entry on; the count taken
// between the calls proves that no entry was scanned again.
TEST_F(ArchiveStepTest, SameHeaderTwiceIsExaminedOnce) {
    openObject(lyrkit::eicarAndCleanZip(), kArchives);
    EXPECT_EQ(archiveStep(core, 0), 1);
    const size_t entries = seen.size();
    EXPECT_EQ(archiveStep(core, 0), 2);
    EXPECT_EQ(seen.size(), entries);
    EXPECT_EQ(object.resultFlags & 0x1000000, 0x1000000u);
}

TEST_F(ArchiveStepTest, ZipInsideZipIsFound) {
    // Has the nested scan go into entries that are archives themselves.
    nesting = true;
    openObject(lyrkit::zipInZip(), kArchives, "outer.zip");
    EXPECT_EQ(archiveStep(core, 0), 1);
    bool found = false;
    // The depth counts the containers around an entry: inner.zip is at 1 and its eicar.com at 2.
    for (const NestedSeen& s : seen)
        if (s.name == objectPath() + "/inner.zip/eicar.com") found = s.archiveDepth == 2;
    EXPECT_TRUE(found);
    EXPECT_EQ(object.resultFlags & 0x1, 0x1u);
    EXPECT_TRUE(tempFilesLeft().empty());
}

TEST_F(ArchiveStepTest, LongEntryNameIsCutWithinTheNameSize) {
    openObject(lyrkit::longNameZip(), kArchives);
    EXPECT_EQ(archiveStep(core, 0), 1);
    ASSERT_EQ(seen.size(), 1u);
    // 511 characters and a terminator fill a 512-byte name buffer.
    EXPECT_LE(seen[0].name.size(), 511u);
    EXPECT_NE(seen[0].name.find(" ... "), std::string::npos);
    EXPECT_EQ(seen[0].content, lyrkit::eicarTestFile());
}

TEST_F(ArchiveStepTest, EntryMarkedNotExtractableIsAnnouncedNotExamined) {
    std::string zip = lyrkit::eicarAndCleanZip();
    // The flags are at offset 6 of the local header, and the first entry's header starts the file,
    // so this touches only that entry.
    zip[6] = 1;  // the first entry's "encrypted" flag
    openObject(zip, kArchives);
    std::vector<std::string> announced;
    match_sink::answerWith([&](unsigned int number, void* data) {
        if (number == msg::kObjectStart || number == msg::kObjectDone)
            announced.push_back(static_cast<EngineObject*>(data)->name);
        return 0;
    });
    EXPECT_EQ(archiveStep(core, 0), 1);
    const std::string name = objectPath() + "/eicar.com";
    // The name appears twice, once for the start message and once for the done message, though the
    // entry never reaches the nested scan.
    EXPECT_EQ(announced, (std::vector<std::string>{name, name}));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].name, objectPath() + "/readme.txt");
    EXPECT_EQ(object.resultFlags & 0x1, 0u);
}

// Damaged archives end the extraction and mark the container.
struct Damage {
    // Used only to name the test, so that a failure shows which damage was applied.
    const char* what;
    std::string (*archive)();
    size_t entriesBefore;  // intact entries ahead of the damaged one
};

std::string badCodes() {
    std::string zip = lyrkit::eicarAndCleanZip();
    // The packed data follows the 30-byte local header and the entry's name.
    const size_t data = 30 + std::strlen(lyrkit::kEicarEntryName);
    // Deflate reads bits from the low end: 0x1B gives 1 for the final block, then 1 and 0 for
    // fixed codes, then 11000. The low bits 110 of the next byte complete 11000110, which is 198;
    // the 8-bit codes from 192 stand for 280 and up, so this is 286.
    zip[data] = 0x1B;  // a final fixed block whose first code is 286, which no stream may hold
    zip[data + 1] = 0x03;
    return zip;
}

class DamagedArchiveTest : public ContainerFixture, public testing::WithParamInterface<Damage> {};

TEST_P(DamagedArchiveTest, StopsAndFlagsTheContainer) {
    openObject(GetParam().archive(), kArchives);
    EXPECT_EQ(archiveStep(core, 0), 1);
    // Both bits of 0xC000 must be set; one alone fails the test.
    EXPECT_EQ(object.resultFlags & 0xC000, 0xC000u);
    // Intact entries ahead of the damage are still scanned, while the damaged one must not reach
    // the nested scan at all.
    EXPECT_EQ(seen.size(), GetParam().entriesBefore);
    EXPECT_TRUE(tempFilesLeft().empty());
}

INSTANTIATE_TEST_SUITE_P(Zip, DamagedArchiveTest,
                         testing::Values(Damage{"truncated", &lyrkit::truncatedZip, 1}, Damage{"bad codes", &badCodes, 0}),
                         [](const testing::TestParamInfo<Damage>& info) {
                             // The descriptions contain spaces, which test names may not, so each
                             // is mapped to a plain name.
                             return std::string(info.param.what) == "truncated" ? "Truncated" : "BadCodes";
                         });

// An entry larger than the archiver's read chunk (32 KiB of packed data)
// and its output window (64 KiB) streams through in several pieces, between
// two small entries.
std::string wordsOfText(size_t size) {
    static const char* const words[] = {"archive", "entry", "window", "stream", "the", "of", "scan", "engine",
                                        "deflate", "bytes", "chunk", "and", "a", "file", "cache", "page"};
    std::string text;
    // A fixed seed makes each call return the same text, which lets the test build the expected
    // content again instead of keeping it.
    uint32_t state = 20260101;
    while (text.size() < size) {
        state = state * 1103515245u + 12345u;
        // The word is picked from the higher bits, since the low bits of such a generator repeat
        // after a few steps.
        text += words[(state >> 16) % 16];
        text += (state >> 8) % 11 == 0 ? ".\n" : " ";
    }
    // The loop stops after passing the size, so the last word is cut to give exactly the length
    // asked for.
    text.resize(size);
    return text;
}

constexpr char kBigEntryName[] = "big.txt";
constexpr size_t kBigEntrySize = 300000;

// The big entry stands second, so the damage cases built on it expect one intact entry before it.
lyrkit::ZipWriter bigEntryWriter() {
    lyrkit::ZipWriter zip;
    zip.add(lyrkit::kCleanEntryName, lyrkit::cleanText(), lyrkit::ZipMethod::Deflated);
    zip.add(kBigEntryName, wordsOfText(kBigEntrySize), lyrkit::ZipMethod::Deflated);
    zip.add("after.txt", lyrkit::cleanText() + "after", lyrkit::ZipMethod::Deflated);
    return zip;
}

// Returns a reference into the writer, which must therefore outlive its use.
const lyrkit::ZipEntryInfo& bigEntry(const lyrkit::ZipWriter& zip) { return zip.entries()[1]; }

TEST_F(ArchiveStepTest, EntryLargerThanTheReadChunkAndWindowComesOutWhole) {
    const lyrkit::ZipWriter zip = bigEntryWriter();
    // Guards the premise of the test: over 65536 packed bytes need at least three reads of 32 KiB,
    // and 300000 bytes of text pass four windows of 64 KiB. Should the text ever compress better,
    // the test fails here rather than passing without covering this.
    ASSERT_GT(bigEntry(zip).compressedSize, 2u * 32768u);
    ASSERT_GT(bigEntry(zip).size, 4u * 65536u);
    openObject(zip.finish(), kArchives);
    EXPECT_EQ(archiveStep(core, 0), 1);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].content, lyrkit::cleanText());
    EXPECT_EQ(seen[1].name, objectPath() + "/" + kBigEntryName);
    // Compared as a bool so that a mismatch does not print two texts of 300000 characters.
    EXPECT_TRUE(seen[1].content == wordsOfText(kBigEntrySize));
    EXPECT_EQ(seen[2].content, lyrkit::cleanText() + "after");
    EXPECT_EQ(object.resultFlags & 0xC000, 0u);
    EXPECT_TRUE(tempFilesLeft().empty());
}

// Damage found only after windows of the large entry were written: nothing
// of it is examined, as when an entry was checked whole before any write.
std::string bigEntryWithWrongCrc() {
    const lyrkit::ZipWriter zip = bigEntryWriter();
    std::string bytes = zip.finish();
    // Offset 14 of the local header is the CRC. Flipping one bit always changes it, whatever its
    // value, and the packed data stays valid to the last byte.
    bytes[bigEntry(zip).localOffset + 14] ^= 0x01;
    return bytes;
}

std::string bigEntryLongerThanRecorded() {
    const lyrkit::ZipWriter zip = bigEntryWriter();
    std::string bytes = zip.finish();
    // Records 299999 while the data unpacks to 300000, so the excess is a single byte at the very
    // end.
    const uint32_t recorded = kBigEntrySize - 1;
    // Writes the uncompressed size, at offset 22 of the local header, low byte first.
    for (int i = 0; i < 4; ++i) bytes[bigEntry(zip).localOffset + 22 + i] = static_cast<char>(recorded >> (8 * i));
    return bytes;
}

std::string bigEntryCutInItsSecondChunk() {
    const lyrkit::ZipWriter zip = bigEntryWriter();
    // Keeps the first 32 KiB of packed data and 1000 bytes more, so the first read is full and the
    // second comes up short.
    return zip.finish().substr(0, bigEntry(zip).dataOffset + 32768 + 1000);
}

std::string bigEntryCutInItsLastBytes() {
    const lyrkit::ZipWriter zip = bigEntryWriter();
    // Leaves out just the last packed byte, so nearly all of the entry can be unpacked before the
    // end is missed.
    return zip.finish().substr(0, bigEntry(zip).dataOffset + bigEntry(zip).compressedSize - 1);
}

INSTANTIATE_TEST_SUITE_P(BigEntry, DamagedArchiveTest,
                         testing::Values(Damage{"WrongCrc", &bigEntryWithWrongCrc, 1},
                                         Damage{"LongerThanRecorded", &bigEntryLongerThanRecorded, 1},
                                         Damage{"CutInItsSecondChunk", &bigEntryCutInItsSecondChunk, 1},
                                         Damage{"CutInItsLastBytes", &bigEntryCutInItsLastBytes, 1}),
                         [](const testing::TestParamInfo<Damage>& info) { return std::string(info.param.what); });

// The second argument of archiveStep() is the offset at which to look. At 0 the stub is no archive
// and the result is 0; at the end of the MZ image the appended archive is found.
TEST_F(ArchiveStepTest, SelfExtractorIsFoundAtTheImageEnd) {
    const std::string sfx = lyrkit::selfExtractingSample();
    const size_t end = lyrkit::mzImageEnd(sfx);
    // Confirms that the sample's image ends where the stub does, since the second call below
    // relies on that offset.
    ASSERT_EQ(end, lyrkit::kSfxStubSize);
    openObject(sfx, kArchives);
    EXPECT_EQ(archiveStep(core, 0), 0);
    EXPECT_EQ(archiveStep(core, static_cast<uint32_t>(end)), 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].content, lyrkit::eicarTestFile());
}

// A nonzero answer to kBeforeArchive or kArchive ends the step and becomes its result, here 7 and
// 5. An answer to kBeforeNested only skips the entry, so the step still returns 1 but nothing is
// scanned.
TEST_F(ArchiveStepTest, HostAnswersStandAsResults) {
    openObject(lyrkit::eicarAndCleanZip(), kArchives);
    match_sink::answerWith([](unsigned int number, void*) { return number == msg::kBeforeArchive ? 7 : 0; });
    EXPECT_EQ(archiveStep(core, 0), 7);
    match_sink::answerWith([](unsigned int number, void*) { return number == msg::kArchive ? 5 : 0; });
    EXPECT_EQ(archiveStep(core, 0), 5);
    match_sink::answerWith([](unsigned int number, void*) { return number == msg::kBeforeNested ? 1 : 0; });
    // A header seen before makes the step return 2, so the remembered checksum is cleared to have
    // this call go through the entries.
    object.archiveChecksum = 0;
    EXPECT_EQ(archiveStep(core, 0), 1);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(area()->object, &object);
}

TEST_F(ArchiveStepTest, WithoutTheArchivesOptionNothingIsFound) {
    openObject(lyrkit::eicarAndCleanZip(), 0);
    EXPECT_EQ(archiveStep(core, 0), 0);
    EXPECT_TRUE(seen.empty());
}

TEST_F(ArchiveStepTest, MailAttachmentIsFoundAndNamed) {
    // Only the mail bases option is given here, which shows that mail does not need the archives
    // option.
    openObject(lyrkit::eicarMbox(), 0x400000, "inbox");
    EXPECT_EQ(archiveStep(core, 0), 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].name, objectPath() + "/eicar.com");
    EXPECT_EQ(seen[0].content, lyrkit::eicarTestFile());
    EXPECT_EQ(object.resultFlags & 0x1, 0x1u);
    EXPECT_TRUE(tempFilesLeft().empty());
}

TEST_F(ArchiveStepTest, MailNeedsTheMailBasesOption) {
    // The other two options together must not stand in for 0x400000.
    openObject(lyrkit::eicarMbox(), kArchives | 0x800000, "inbox");
    EXPECT_EQ(archiveStep(core, 0), 0);
}

// Builds the input for the test archiver: the tag EMBD, the payload size in four bytes with the
// low byte first, then the payload. An empty payload leaves just the 8-byte header, which is also
// what a cured file looks like.
std::string embedded(const std::string& payload) {
    std::string file = "EMBD";
    for (int i = 0; i < 4; ++i) file.push_back(char(payload.size() >> (8 * i)));
    return file + payload;
}

TEST_F(ArchiveStepTest, EmbeddedObjectWithCureIsExaminedWithoutAsking) {
    openObject(embedded(lyrkit::eicarTestFile()), kArchives);
    // An answer of 1 would skip the entry if the question were asked, so the entry being scanned
    // shows that it was not.
    match_sink::answerWith([](unsigned int number, void*) { return number == msg::kBeforeNested ? 1 : 0; });
    EXPECT_EQ(archiveStep(core, 0), 1);
    ASSERT_EQ(seen.size(), 1u);
    // The flag is already set when the nested scan begins, before any result is known.
    EXPECT_EQ(seen[0].resultFlagsAtStart, 0x40000u);
    EXPECT_TRUE(match_sink::sentWith(msg::kBeforeNested).empty());
}

TEST_F(ArchiveStepTest, EntryThatCouldNotBeCuredIsCuredByTheArchiver) {
    openObject(embedded(lyrkit::eicarTestFile()), kArchives | 0x2000);
    // Stands in for a nested scan that could not cure the entry; 0x10 on the entry is what makes
    // the step turn to the archiver.
    onNested = [](CBaseWork*, EngineObject* entry) { entry->resultFlags |= 0x10; };
    EXPECT_EQ(archiveStep(core, 0), 1);
    // Of the two bits, the container must get 0x2 for cured and not inherit the entry's 0x10.
    EXPECT_EQ(object.resultFlags & 0x12, 0x2u);
    EXPECT_EQ(match_sink::sentWith(msg::kCured).size(), 1u);
    // The cure empties the payload in the file on disk, and the area's file length must follow it
    // down to 8.
    EXPECT_EQ(testsupport::readFile(objectPath()), embedded(""));
    EXPECT_EQ(area()->fileLength, 8u);
}

TEST_F(ArchiveStepTest, ArchiverCureInsideAnArchiveFails) {
    openObject(embedded(lyrkit::eicarTestFile()), kArchives | 0x2000);
    // Makes the container itself an entry of another archive. The same cure then fails: 0x10 stays
    // set, 0x2 does not appear, and the file keeps its payload.
    object.archiveDepth = 1;
    onNested = [](CBaseWork*, EngineObject* entry) { entry->resultFlags |= 0x10; };
    EXPECT_EQ(archiveStep(core, 0), 1);
    EXPECT_EQ(object.resultFlags & 0x12, 0x10u);
    EXPECT_EQ(match_sink::sentWith(msg::kCureFailed).size(), 1u);
    EXPECT_EQ(match_sink::sentWith(msg::kCureFailedAsk).size(), 1u);
    EXPECT_EQ(testsupport::readFile(objectPath()), embedded(lyrkit::eicarTestFile()));
}

TEST_F(ArchiveStepTest, ArchiverThatNeverComesToTheEndIsStopped) {
    openObject("STUCK and nothing more", kArchives);
    static std::vector<std::string> incomplete;
    // The vector is static and would keep the names from an earlier run of this test in the same
    // process.
    incomplete.clear();
    match_sink::answerWith([](unsigned int number, void* data) {
        if (number == msg::kContainerIncomplete) incomplete.push_back(static_cast<EngineObject*>(data)->virusName);
        return 0;
    });
    // The step counts the container as handled although it was stopped, and reports it through
    // kContainerIncomplete, sent while virusName still holds the archiver's name.
    EXPECT_EQ(archiveStep(core, 0), 1);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(incomplete, std::vector<std::string>{kStuckName});
    EXPECT_EQ(area()->object, &object);
    EXPECT_TRUE(tempFilesLeft().empty());
}

// Checks the limits on both sides. Container and entry names of 495 characters together, as 300 +
// 195, stay whole, and at 496 the container is cut. An entry of 488 characters is kept and one of
// 489 is cut.
TEST(EntryNameTest, NamesStayWithin511Characters) {
    struct Case {
        size_t container, entry;
        bool containerCut, entryCut;
    };
    for (const Case& c : {Case{10, 10, false, false}, Case{5, 488, false, false}, Case{10, 488, true, false}, Case{10, 489, true, true},
                          Case{10, 500, true, true}, Case{300, 196, true, false}, Case{300, 195, false, false},
                          Case{511, 511, true, true}}) {
        const std::string container(c.container, 'c'), entry(c.entry, 'e');
        char out[512];
        composeEntryName(container.c_str(), entry.c_str(), out, sizeof out);
        const std::string name(out);
        SCOPED_TRACE(std::to_string(c.container) + "+" + std::to_string(c.entry));
        EXPECT_LE(name.size(), 511u);
        const size_t slash = name.find('/');
        // The names are made of c and e only, so the first slash is the separator and splits the
        // result reliably.
        ASSERT_NE(slash, std::string::npos);
        EXPECT_EQ(name.substr(0, slash).find(" ... ") != std::string::npos, c.containerCut);
        EXPECT_EQ(name.substr(slash + 1).find(" ... ") != std::string::npos, c.entryCut);
        if (c.entry > 488) {
            // A cut entry keeps 482 characters and the 5-character mark, 487 in all. With a
            // container of 10 that makes 497, still over 495, which is why the container is cut as
            // well.
            EXPECT_EQ(name.substr(slash + 1), std::string(482, 'e') + " ... ");
        }
    }
}

}  // namespace
