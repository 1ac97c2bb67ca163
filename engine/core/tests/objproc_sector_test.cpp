// Boot records through the disk layer: a 1.44 MB image selected as the disk.
#include <cstring>
#include <vector>

#include "core/sector_images.h"
#include "io/disk.h"
#include "kit_boot.h"
#include "objproc_fixture.h"

namespace msg = engine_message;
using testsupport::readFile;

namespace {

std::string firstSector(const std::string& image) {
    return image.substr(0, lyrkit::kSectorSize);
}

// The engine's MBR code with the disk's signature, partition table and
// boot signature.
std::string builtInMbrFor(const std::string& image) {
    // The first 440 bytes are code; the 72 taken from the image are bytes 440 to 511, with the
    // disk signature at 440, the partition table at 446 and the boot signature at 510. Together
    // they make one 512-byte sector.
    std::string sector(reinterpret_cast<const char*>(ImgMBR95.data()), 440);
    sector += image.substr(440, 72);
    return sector;
}

}  // namespace

// Adds a floppy image that is written to the test's folder and selected as the disk. The path is
// kept so that a test can read the file back after processing; the base fixture's TearDown clears
// the selection.
class ObjprocSectorTest : public ObjprocTest {
protected:
    void selectImage(const std::string& content) {
        imagePath = sample("floppy.img", content);
        ASSERT_EQ(disk_select(imagePath.c_str()), 1);
    }
    std::string imagePath;
};

TEST_F(ObjprocSectorTest, MarkerInTheMasterBootRecordIsFound) {
    loadKit();
    selectImage(lyrkit::bootImageInfected());
    EngineObject object = diskObject(kObjectMasterBoot, 0x1000);
    object.disk = 0x80;
    Engine_ProcessObject(&object);

    EXPECT_EQ(object.drive, 0x80);
    EXPECT_EQ(object.resultFlags, 0x1u);
    EXPECT_EQ(composed(object.virusName), basekit::kBootName);
    // The whole sequence is compared, so an additional or misplaced message fails the test; yield
    // and step messages are already left out by numbers().
    EXPECT_EQ(objproc_sink::numbers(),
              (std::vector<unsigned int>{msg::kObjectStart, msg::kBeforeChecks, msg::kExamine, msg::kInfected,
                                         msg::kObjectDone}));
    // BIOS limits of a 1.44 MB disk: 80 cylinders, 18 sectors, 2 heads.
    EXPECT_EQ(core->workArea->diskMaxCX, (79 << 8) | 18);
    // Cylinders and heads are stored as highest numbers counted from 0, so 80 and 2 become 79 and
    // 1, while sectors count from 1 and stay 18. The cylinder goes in the high byte, which makes
    // diskMaxCX 0x4F12.
    EXPECT_EQ(core->workArea->diskMaxDH, 1);
    EXPECT_EQ(readFile(imagePath), lyrkit::bootImageInfected());
}

TEST_F(ObjprocSectorTest, CureWritesTheBuiltInRecordKeepingThePartitionTable) {
    loadKit();
    selectImage(lyrkit::bootImageInfected());
    EngineObject object = diskObject(kObjectMasterBoot, 0x2000);
    Engine_ProcessObject(&object);

    // Bits 0x1 and 0x2 must be set and 0x10, the failed cure, must be clear.
    EXPECT_EQ(object.resultFlags & 0x13u, 0x3u);
    EXPECT_EQ(objproc_sink::count(msg::kCured), 1);
    EXPECT_EQ(objproc_sink::count(msg::kInfected), 1);  // clean when examined again
    const std::string image = readFile(imagePath);
    EXPECT_EQ(firstSector(image), builtInMbrFor(lyrkit::bootImageInfected()));
    // The cure may touch the first sector alone; everything from byte 512 on has to match the
    // original image.
    EXPECT_EQ(image.substr(512), lyrkit::bootImageInfected().substr(512));
}

TEST_F(ObjprocSectorTest, HostSectorImageIsUsedForTheCure) {
    loadKit();
    selectImage(lyrkit::bootImageInfected());
    // Static, so that the captureless handler can reach it and its bytes stay in place while the
    // engine uses the address.
    static std::string hostSector;
    hostSector = firstSector(lyrkit::bootImageClean());
    objproc_sink::answerWith([](unsigned int number, void*) {
        // The answer is an int, so the address of the sector travels as one, which requires
        // pointers that fit in an int.
        return number == msg::kSectorImage ? int(reinterpret_cast<intptr_t>(hostSector.data())) : 0;
    });
    EngineObject object = diskObject(kObjectMasterBoot, 0x2000);
    Engine_ProcessObject(&object);
    // The whole file is compared, so a stray write beyond the first sector would show as well.
    EXPECT_EQ(readFile(imagePath), lyrkit::bootImageClean());
}

TEST_F(ObjprocSectorTest, HostHandlingRestartsAtMostThirteenTimes) {
    loadKit();
    selectImage(lyrkit::bootImageInfected());
    objproc_sink::answerWith([](unsigned int number, void*) { return number == msg::kCureDecision ? 7 : 0; });
    // No cure mode is set in the options, so the decision is left to the host, which answers 7
    // each time.
    EngineObject object = diskObject(kObjectMasterBoot, 0);
    Engine_ProcessObject(&object);
    // One question comes from the first pass and one from each restart: thirteen restarts make
    // fourteen questions. The object still ends once, with its image unchanged.
    EXPECT_EQ(objproc_sink::count(msg::kCureDecision), kMaxSectorRestarts + 1);
    EXPECT_EQ(objproc_sink::count(msg::kObjectDone), 1);
    EXPECT_EQ(readFile(imagePath), lyrkit::bootImageInfected());
}

TEST_F(ObjprocSectorTest, CleanImageAndNoDisk) {
    loadKit();
    selectImage(lyrkit::bootImageClean());
    EngineObject clean = diskObject(kObjectBoot, 0x2000);
    Engine_ProcessObject(&clean);
    EXPECT_EQ(clean.resultFlags, 0u);

    // Forgets the messages of the clean run, so that the list below belongs to the run without a
    // disk.
    objproc_sink::reset();
    diskSelection().path[0] = '\0';
    diskSelection().geometry = DiskGeometry{};
    EngineObject none = diskObject(kObjectMasterBoot, 0x2000);
    Engine_ProcessObject(&none);
    EXPECT_EQ(none.resultFlags, 0x10080u);
    // Without a disk the object is started and ended, but no record is examined.
    EXPECT_EQ(objproc_sink::numbers(), (std::vector<unsigned int>{msg::kObjectStart, msg::kObjectDone}));
}

TEST_F(ObjprocSectorTest, DeleteDecisionWritesACleanRecord) {
    loadKit();
    selectImage(lyrkit::bootImageInfected());
    EngineObject object = diskObject(kObjectMasterBoot, 0x3000);
    Engine_ProcessObject(&object);
    // The delete mode ends as a cure here: neither 0x10 (cure failed) nor 0x200 (deleted) is set,
    // and the sector is replaced while the image file stays.
    EXPECT_EQ(object.resultFlags & 0x310u, 0u);
    EXPECT_EQ(objproc_sink::count(msg::kCured), 1);
    EXPECT_EQ(firstSector(readFile(imagePath)), builtInMbrFor(lyrkit::bootImageInfected()));
}

TEST_F(ObjprocSectorTest, EveryEntryOptionFinishesEachEntry) {
    loadKit();
    selectImage(lyrkit::bootImageInfected());
    EngineObject object = diskObject(kObjectMasterBoot, 0x1000 | 0x10000000);
    Engine_ProcessObject(&object);
    // The entry's own end, then the object's.
    EXPECT_EQ(objproc_sink::count(msg::kObjectDone), 2);
    EXPECT_EQ(object.entryIndex, 0);
    // The flags are compared whole, so no bit besides these two may be set.
    EXPECT_EQ(object.resultFlags, 0x1u | 0x1000000u);
}
