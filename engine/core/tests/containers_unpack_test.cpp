// The unpack step over the kit's packer module, with a stand-in scan of the
// unpacked copy.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "containers_fixture.h"
#include "core/container_steps.h"
#include "core/engine_messages.h"
#include "io/filecache.h"
#include "kit_archive_samples.h"
#include "kit_eicar.h"
#include "kit_packer.h"

namespace {

namespace msg = engine_message;
constexpr uint32_t kUnpack = 0x10000;

using UnpackTest = ContainerFixture;

TEST_F(UnpackTest, PackedTestFileIsUnpackedAndExamined) {
    openObject(lyrkit::packedEicar(), kUnpack);
    std::vector<std::pair<unsigned int, std::string>> named;
    match_sink::answerWith([&](unsigned int number, void* data) {
        if (number == msg::kPacker || number == msg::kUnpackEnd) {
            // During both messages virusName holds the packer's name; once the step returns it
            // holds the name of what was found. The text is therefore copied at the time of each
            // message.
            const char* name = static_cast<EngineObject*>(data)->virusName;
            named.emplace_back(number, name != nullptr ? name : "");
        }
        return 0;
    });

    EXPECT_EQ(unpackObject(core, &object), 1);

    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].content, lyrkit::eicarTestFile());
    // The depth is raised for the copy only: the copy sees 1 and the outer object is back at 0
    // afterwards.
    EXPECT_EQ(seen[0].packedDepth, 1);
    EXPECT_EQ(seen[0].resultFlagsAtStart, 0u);
    EXPECT_EQ(object.packedDepth, 0);
    EXPECT_EQ(object.openFile, nullptr);
    EXPECT_EQ(object.resultFlags & 0x1, 0x1u);
    EXPECT_STREQ(object.virusName, kStandInVirus);
    using Named = std::pair<unsigned int, std::string>;
    EXPECT_EQ(named, (std::vector<Named>{{msg::kPacker, kPackerName}, {msg::kUnpackEnd, kPackerName}}));
    EXPECT_TRUE(tempFilesLeft().empty());
}

TEST_F(UnpackTest, DamagedPackedFileMarksTheObject) {
    std::string packed = lyrkit::packedEicar();
    // Changes one byte of the packed data, the fourth after the header. The header and its marks
    // stay whole, so the packer is still recognised and the failure comes from the data.
    packed[lyrkit::kPackHeaderSize + 3] ^= 0x55;
    openObject(packed, kUnpack);
    EXPECT_EQ(unpackObject(core, &object), 0);
    EXPECT_TRUE(seen.empty());
    // The step leaves these marks in the work area's flags, so the test reads them there and not
    // in the object.
    EXPECT_EQ(area()->rFlags & 0xC000, 0xC000u);
    EXPECT_TRUE(tempFilesLeft().empty());
}

TEST_F(UnpackTest, UnpackedFileIsNoPackedProgram) {
    openObject(lyrkit::eicarTestFile(), kUnpack);
    // Without the packer's marks the step answers 0 and hands nothing to the nested scan.
    EXPECT_EQ(unpackObject(core, &object), 0);
    EXPECT_TRUE(seen.empty());
}

TEST_F(UnpackTest, CuredCopyReplacesThePackedFileAndKeepsItsAttributes) {
    const std::string clean = "a clean program after the cure";
    openObject(lyrkit::packProgram(lyrkit::eicarTestFile(), lyrkit::PackMethod::Scrambled), kUnpack);
    ASSERT_EQ(::chmod(objectPath().c_str(), 0444), 0);
    object.attributes = lyrio::ATTR_READ_ONLY;
    onNested = [&](CBaseWork*, EngineObject* copy) {
        CachedFile* file = static_cast<CachedFile*>(copy->openFile);
        uint32_t written = 0;
        CachedFile::seek(file, 0, nullptr, lyrio::ORIGIN_BEGIN);
        // Cuts the file to nothing at position 0 before writing; otherwise the end of a longer old
        // content would remain after the new text.
        CachedFile::setEnd(file);
        CachedFile::write(file, clean.data(), uint32_t(clean.size()), &written);
        // This flag tells the step that the copy was cured and has to go back over the packed
        // file.
        copy->resultFlags |= 0x2;
    };

    EXPECT_EQ(unpackObject(core, &object), 1);

    EXPECT_EQ(testsupport::readFile(objectPath()), clean);
    struct stat info;
    ASSERT_EQ(::stat(objectPath().c_str(), &info), 0);
    // Looks at the three write bits only: none may have been left on by the replacement.
    EXPECT_EQ(info.st_mode & 0222, 0u);
    EXPECT_EQ(object.resultFlags & 0x2, 0x2u);
    EXPECT_EQ(object.resultFlags & 0x10010, 0u);
    // The work area must describe the new file as well, in both length and open handle, since
    // later steps go on reading through it.
    EXPECT_EQ(area()->fileLength, clean.size());
    EXPECT_EQ(cachedContent(area()->objectFile), clean);
    EXPECT_TRUE(tempFilesLeft().empty());
}

// A file replaced by its cure is the examined file from then on: a later
// cure of the same object (here a second packed layer) replaces it again.
TEST_F(UnpackTest, AFileReplacedByACureCanBeCuredAgain) {
    const std::string clean = "a clean program after the second cure";
    // The first cure is itself a packed program, so the second call has a layer to unpack.
    const std::string stillPacked = lyrkit::packProgram("the first cure", lyrkit::PackMethod::Scrambled);
    openObject(lyrkit::packProgram(lyrkit::eicarTestFile(), lyrkit::PackMethod::Scrambled), kUnpack);
    int cures = 0;
    onNested = [&](CBaseWork*, EngineObject* copy) {
        // The count is compared before it is raised: the first call sees 0 and writes the packed
        // text, the second sees 1 and writes the clean one.
        const std::string& content = cures++ == 0 ? stillPacked : clean;
        CachedFile* file = static_cast<CachedFile*>(copy->openFile);
        uint32_t written = 0;
        CachedFile::seek(file, 0, nullptr, lyrio::ORIGIN_BEGIN);
        CachedFile::setEnd(file);
        CachedFile::write(file, content.data(), uint32_t(content.size()), &written);
        copy->resultFlags |= 0x2;
    };

    EXPECT_EQ(unpackObject(core, &object), 1);
    ASSERT_EQ(testsupport::readFile(objectPath()), stillPacked);
    // Works only if the first call left the work area on the replaced file and that file is
    // accepted as the examined one.
    EXPECT_EQ(unpackObject(core, &object), 1);

    EXPECT_EQ(cures, 2);
    EXPECT_EQ(testsupport::readFile(objectPath()), clean);
    EXPECT_EQ(object.resultFlags & 0x10010, 0u);
    EXPECT_EQ(cachedContent(area()->objectFile), clean);
    EXPECT_TRUE(tempFilesLeft().empty());
}

TEST_F(UnpackTest, CopyToPathWritesTheWholeFile) {
    // 12305 bytes, not a multiple of 4096, so a copy made in whole blocks would lose the last 17.
    std::string big(3 * 4096 + 17, 'x');
    // The values wrap through all 256 bytes, starting with zero, so a copy that treats the content
    // as text would fail.
    for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7);
    openObject(big, 0);
    const std::string target = dir.file("copy.bin");
    // The target starts out longer than the source, so the comparison also shows that the old tail
    // is gone.
    testsupport::writeFile(target, std::string(100000, 'o'));
    EXPECT_EQ(copyFileToPath(area()->objectFile, target.c_str()), 1);
    EXPECT_EQ(testsupport::readFile(target), big);
    EXPECT_EQ(copyFileToPath(area()->objectFile, dir.file("missing/x").c_str()), 0);
    // Neither a FIFO (which would hold the copy) nor a link is written through.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    EXPECT_EQ(copyFileToPath(area()->objectFile, dir.file("fifo").c_str()), 0);
    const std::string other = dir.file("other.bin");
    testsupport::writeFile(other, "other");
    ASSERT_EQ(::symlink(other.c_str(), dir.file("link").c_str()), 0);
    EXPECT_EQ(copyFileToPath(area()->objectFile, dir.file("link").c_str()), 0);
    // The link's target must be unchanged, which a return value of 0 alone would not prove.
    EXPECT_EQ(testsupport::readFile(other), "other");
}

}  // namespace
