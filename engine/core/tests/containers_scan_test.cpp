// Containers in the object scan: the kit's samples scanned with the kit's
// object-processing and container bases.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "containers_kit_bases.h"
#include "core/base_calls.h"
#include "core/container_steps.h"
#include "io/tempfiles.h"
#include "kit_archive_samples.h"
#include "kit_file_samples.h"
#include "kit_packer.h"
#include "kit_zip.h"
#include "objproc_fixture.h"

namespace {

namespace msg = engine_message;
// Each test passes just the option for the step it needs; the mail test, for one, runs without the
// archive option.
constexpr uint32_t kArchives = 0x20000;
constexpr uint32_t kUnpack = 0x10000;
constexpr uint32_t kMailBases = 0x400000;

// Runs whole scans through Engine_ProcessObject and collects what the engine reports. The message
// callback fills three lists: names of infected objects, offsets of archives, and the order of the
// packer and infection messages. The temporary folder is the test's own, so anything left in it
// was left by the scan.
class ContainersScanTest : public ObjprocTest {
protected:
    void SetUp() override {
        ObjprocTest::SetUp();
        installContainerSteps();
        m_temp = dir.file("tmp");
        std::filesystem::create_directory(m_temp);
        const char* previous = std::getenv("TMP");
        // Unset and empty are different states, so the flag records which one TearDown has to
        // restore.
        m_hadTmp = previous != nullptr;
        // Copied into a string because setenv may invalidate the pointer that getenv returned.
        if (m_hadTmp) m_previousTmp = previous;
        ::setenv("TMP", m_temp.c_str(), 1);
        const std::string set = basekit::writeContainersKitSet(dir.path().string(), LYR_BASEKIT_MODULE_DIR);
        ASSERT_EQ(Engine_LoadSet(set.c_str()), 1);
        ASSERT_EQ(core->bases.getSize(), 2);
        objproc_sink::reset();
        objproc_sink::answerWith([this](unsigned int number, void* data) {
            // The cast is made for every message, but the pointer is followed only for the numbers
            // tested below, whose data is an object.
            EngineObject* o = static_cast<EngineObject*>(data);
            if (number == msg::kInfected) infectedNames.push_back(o->name);
            if (number == msg::kArchive) archiveOffsets.push_back(uint32_t{o->archiveOffset});
            // Kept as pairs in order of arrival, so a test can check that an infection is reported
            // between the start and the end of unpacking. A null name is kept as an empty string.
            if (number == msg::kPacker || number == msg::kUnpackEnd || number == msg::kInfected)
                order.emplace_back(number, o->virusName != nullptr ? composed(o->virusName) : "");
            return 0;
        });
    }
    void TearDown() override {
        // The handler is global to the process, so it is cleared here and does not reach the next
        // test.
        setNextVolumeHandler(nullptr);
        // The folder goes away with the test: later tests in this process
        // must not be sent to it.
        if (m_hadTmp)
            ::setenv("TMP", m_previousTmp.c_str(), 1);
        else
            ::unsetenv("TMP");
        ObjprocTest::TearDown();
    }

    // Writes the sample into the test's folder, scans it and returns the object by value. Tests
    // read its flags and virusName after the scan has ended.
    EngineObject scan(const std::string& name, const std::string& content, uint32_t options) {
        EngineObject object = fileObject(sample(name, content), options);
        Engine_ProcessObject(&object);
        return object;
    }

    std::vector<std::string> tempLeft() const {
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(m_temp)) left.push_back(e.path().string());
        // Files held in memory never show up in the folder, so the manager's list is walked too.
        // With a start of 0, rfind can match only at the beginning, which makes it a prefix test.
        for (lyrio::TFileEntry* e = lyrio::tempFileManager().head; e != nullptr; e = e->next)
            if (e->name != nullptr && std::string(e->name).rfind(m_temp, 0) == 0) left.push_back(e->name);
        return left;
    }

    std::string m_temp;
    std::string m_previousTmp;
    bool m_hadTmp = false;
    std::vector<std::string> infectedNames;
    std::vector<uint32_t> archiveOffsets;
    std::vector<std::pair<unsigned int, std::string>> order;
};

TEST_F(ContainersScanTest, ZipEntryIsReportedUnderTheContainer) {
    const EngineObject zip = scan("two.zip", lyrkit::eicarAndCleanZip(), kReportOnly | kArchives);
    // One report is expected, for the entry, named by the container's path, a slash and the
    // entry's name. The container gets no report of its own but takes over the infected flag.
    EXPECT_EQ(infectedNames, std::vector<std::string>{dir.file("two.zip") + "/eicar.com"});
    EXPECT_EQ(zip.resultFlags & 0x1, 0x1u);
    // Compared with the whole mask because both bits, 0x4000000 and 0x1000000, must be set; a test
    // for non-zero would pass with one.
    EXPECT_EQ(zip.resultFlags & 0x5000000, 0x5000000u);
    EXPECT_EQ(composed(zip.virusName), basekit::kEicarName);
    EXPECT_TRUE(tempLeft().empty());
}

TEST_F(ContainersScanTest, ZipInsideZipIsFound) {
    const EngineObject zip = scan("outer.zip", lyrkit::zipInZip(), kReportOnly | kArchives);
    // Each level adds its own part to the name, so the path shows both archives.
    EXPECT_EQ(infectedNames, std::vector<std::string>{dir.file("outer.zip") + "/inner.zip/eicar.com"});
    EXPECT_EQ(zip.resultFlags & 0x1, 0x1u);
    EXPECT_TRUE(tempLeft().empty());
}

TEST_F(ContainersScanTest, SelfExtractorIsFoundAtTheImageEnd) {
    const EngineObject sfx = scan("setup.exe", lyrkit::selfExtractingSample(), kReportOnly | kArchives);
    // The archive has to be announced once, at the first byte after the stub, and not at offset 0
    // where the program starts.
    EXPECT_EQ(archiveOffsets, std::vector<uint32_t>{uint32_t(lyrkit::kSfxStubSize)});
    EXPECT_EQ(infectedNames, std::vector<std::string>{dir.file("setup.exe") + "/eicar.com"});
    EXPECT_EQ(sfx.resultFlags & 0x1, 0x1u);
}

TEST_F(ContainersScanTest, MailAttachmentIsFoundAndNamed) {
    const EngineObject mail = scan("inbox", lyrkit::eicarMbox(), kReportOnly | kMailBases);
    EXPECT_EQ(infectedNames, std::vector<std::string>{dir.file("inbox") + "/eicar.com"});
    EXPECT_EQ(mail.resultFlags & 0x1, 0x1u);
    EXPECT_TRUE(tempLeft().empty());
}

TEST_F(ContainersScanTest, TruncatedZipStopsAndFlagsTheContainer) {
    const EngineObject zip = scan("cut.zip", lyrkit::truncatedZip(), kReportOnly | kArchives);
    // Both 0x8000 and 0x4000 must be set on the container.
    EXPECT_EQ(zip.resultFlags & 0xC000, 0xC000u);
    EXPECT_TRUE(tempLeft().empty());
}

TEST_F(ContainersScanTest, TwoVolumeArchiveIsReadAcrossBothVolumes) {
    const std::vector<lyrkit::NamedBytes> volumes = lyrkit::multiVolumeSample("parts");
    ASSERT_EQ(volumes.size(), 2u);
    // The second volume must be on disk before the first is scanned, because the scan looks for it
    // while reading the archive.
    sample(volumes[1].first, volumes[1].second);
    const EngineObject first = scan(volumes[0].first, volumes[0].second, kReportOnly | kArchives);
    EXPECT_EQ(infectedNames, std::vector<std::string>{dir.file(volumes[0].first) + "/eicar.com"});
    EXPECT_EQ(first.resultFlags & 0x1, 0x1u);
    // Two volumes mean one change of volume, so one message.
    EXPECT_EQ(objproc_sink::count(msg::kNextVolume), 1);
    EXPECT_TRUE(tempLeft().empty());
}

TEST_F(ContainersScanTest, NextVolumeThatIsAFifoIsRefused) {
    const std::vector<lyrkit::NamedBytes> volumes = lyrkit::multiVolumeSample("parts");
    // Opening a FIFO for reading normally blocks until a writer appears, and there is none here.
    // That the scan returns at all is therefore part of the check.
    ASSERT_EQ(::mkfifo(dir.file(volumes[1].first).c_str(), 0600), 0);
    const EngineObject first = scan(volumes[0].first, volumes[0].second, kReportOnly | kArchives);
    EXPECT_TRUE(infectedNames.empty());
    EXPECT_EQ(objproc_sink::count(msg::kNextVolume), 0);
    // The archive is reported incomplete once, and its entry, which needs the second volume, is
    // never reported infected.
    EXPECT_EQ(objproc_sink::count(msg::kContainerIncomplete), 1);
    EXPECT_EQ(first.resultFlags & 0x1, 0u);
}

TEST_F(ContainersScanTest, VolumeInsideAZipGetsNoNextVolume) {
    const std::vector<lyrkit::NamedBytes> volumes = lyrkit::multiVolumeSample("parts");
    // The next volume does exist under its right name beside the zip, so the refusal comes from
    // the nesting and not from a missing file.
    sample(volumes[1].first, volumes[1].second);
    lyrkit::ZipWriter zip;
    zip.add(volumes[0].first, volumes[0].second, lyrkit::ZipMethod::Stored);
    const EngineObject outer = scan("volumes.zip", zip.finish(), kReportOnly | kArchives);
    EXPECT_TRUE(infectedNames.empty());
    EXPECT_EQ(objproc_sink::count(msg::kNextVolume), 0);
    EXPECT_EQ(objproc_sink::count(msg::kContainerIncomplete), 1);
    EXPECT_EQ(outer.resultFlags & 0x1, 0u);
    EXPECT_TRUE(tempLeft().empty());
}

TEST_F(ContainersScanTest, PackedTestFileIsUnpackedAndExamined) {
    const EngineObject packed = scan("packed.exe", lyrkit::packedEicar(), kReportOnly | kUnpack);
    using Named = std::pair<unsigned int, std::string>;
    // The infection falls between the two packer messages because the unpacked copy is scanned
    // before unpacking is declared finished.
    EXPECT_EQ(order, (std::vector<Named>{{msg::kPacker, basekit::kKitPackerName},
                                         {msg::kInfected, basekit::kEicarName},
                                         {msg::kUnpackEnd, basekit::kKitPackerName}}));
    EXPECT_EQ(packed.resultFlags & 0x1, 0x1u);
    EXPECT_EQ(composed(packed.virusName), basekit::kEicarName);
    // With report only, the packed file must stay byte for byte as it was.
    EXPECT_EQ(testsupport::readFile(dir.file("packed.exe")), lyrkit::packedEicar());
    EXPECT_TRUE(tempLeft().empty());
}

TEST_F(ContainersScanTest, CuredCopyIsWrittenOverThePackedFile) {
    const std::string path = sample("cure.exe", lyrkit::packProgram(lyrkit::curableSample(),
                                                                    lyrkit::PackMethod::DeflatedScrambled));
    // Read only for everyone, so the write-back has to replace the content and still end with the
    // same mode.
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    EngineObject object = fileObject(path, kCure | kUnpack);
    Engine_ProcessObject(&object);
    // The cured program is stored as it is and not packed again.
    EXPECT_EQ(testsupport::readFile(path), lyrkit::cleanProgram());
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0444u);
    EXPECT_EQ(object.resultFlags & 0x2, 0x2u);
    // Neither 0x10000 nor 0x10 may be set after a cure that was written back.
    EXPECT_EQ(object.resultFlags & 0x10010, 0u);
    EXPECT_TRUE(tempLeft().empty());
}

}  // namespace
