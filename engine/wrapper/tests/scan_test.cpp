/*
 * Scans samples and loop devices with the kit's default set and compares the returned flags, the
 * lists in ScanResult, the recorded events and the state afterwards. The fixture loads the bases
 * before each test; sample writes a file beside them and gives the path to scan. Recorded events
 * add up over scans, so a test that looks at those of a second scan clears them first and takes a
 * fresh ScanResult. Scans that might hang or must run without root rights happen in a forked
 * child, judged by its exit status.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kit_bases_dir.h"
#include "kit_boot.h"
#include "kit_eicar.h"
#include "kit_file_samples.h"
#include "kit_packer.h"
#include "kit_zip.h"
#include "objproc_kit_bases.h"
#include "recording_engine.h"
#include "set_writer.h"
#include "testsupport/tempdir.h"

namespace {

class ScanTest : public testing::Test {
protected:
    void SetUp() override { engine.loadBases(bases.path().c_str()); }

    // The returned path is also the object's name in the events and in begun, so tests compare
    // against it.
    std::string sample(const std::string& name, const std::string& content) {
        const std::string path = bases.sample(name);
        testsupport::writeFile(path, content);
        return path;
    }

    // Must stay before the engine: the directory has to exist when SetUp loads from it and is
    // destroyed last.
    KitBases bases;
    RecordingEngine engine;
    ScanResult result;
};

TEST_F(ScanTest, TheTestFileIsInfectedUnderItsName) {
    const std::string path = sample("eicar.com", lyrkit::eicarTestFile());
    EXPECT_EQ(engine.scanFile(path.c_str(), 0, &result), LYRAV_R_INFECTED);
    EXPECT_EQ(result.flags, LYRAV_R_INFECTED);
    EXPECT_EQ(result.infected, std::vector<std::string>{basekit::kEicarName});
    EXPECT_TRUE(result.cured.empty());
    // Comparing the whole list also fixes the order, object before finding, and rules out further
    // events.
    EXPECT_EQ(engine.events, (std::vector<std::pair<int, std::string>>{{LYRAV_EV_OBJECT, path},
                                                                       {LYRAV_EV_INFECTED, basekit::kEicarName}}));
    EXPECT_EQ(engine.begun, std::vector<std::string>{path});
    ASSERT_EQ(engine.done.size(), 1u);
    EXPECT_EQ(engine.done[0], std::make_pair(path, int(LYRAV_R_INFECTED)));
    EXPECT_EQ(engine.state(), LyrAvEngine::StateReady);
    // Without a cure option a finding must leave the file byte for byte as it was.
    EXPECT_EQ(testsupport::readFile(path), lyrkit::eicarTestFile());

    const std::string clean = sample("clean.exe", lyrkit::cleanProgram());
    EXPECT_EQ(engine.scanFile(clean.c_str(), LYRAV_CURE), 0u);
}

TEST_F(ScanTest, AnArchiveEntryIsNamedAfterItsArchive) {
    lyrkit::ZipWriter zip;
    zip.add("readme.txt", "nothing here\n");
    zip.add("eicar.com", lyrkit::eicarTestFile());
    const std::string path = sample("two.zip", zip.finish());

    EXPECT_EQ(engine.scanFile(path.c_str(), 0, &result), 0u);  // archives off: not looked into
    EXPECT_TRUE(result.infected.empty());

    // Drops the events of the first scan, which would otherwise be searched along with those of
    // the second.
    engine.events.clear();
    ScanResult archive;
    // Looks at the infected bit alone, so other flags that come with an archive do not matter.
    EXPECT_NE(engine.scanFile(path.c_str(), LYRAV_ARCHIVES, &archive) & LYRAV_R_INFECTED, 0u);
    EXPECT_EQ(archive.infected, std::vector<std::string>{basekit::kEicarName});
    const std::vector<int> codes = engine.eventCodes();
    EXPECT_NE(std::find(engine.events.begin(), engine.events.end(),
                        std::make_pair(int(LYRAV_EV_ARCHIVE), std::string(basekit::kKitArchiverName))),
              engine.events.end());
    // An entry is named by the archive's path, a slash and its own name, so here the name ends in
    // two.zip/eicar.com.
    EXPECT_NE(std::find(engine.events.begin(), engine.events.end(),
                        std::make_pair(int(LYRAV_EV_OBJECT), path + "/eicar.com")),
              engine.events.end());
}

TEST_F(ScanTest, APackedSampleNeedsThePackerOption) {
    const std::string path = sample("eicar.lpk", lyrkit::packProgram(lyrkit::eicarTestFile(), lyrkit::PackMethod::DeflatedScrambled));
    // The control: the same file must give 0 without the option, so the finding below is owed to
    // unpacking.
    EXPECT_EQ(engine.scanFile(path.c_str(), 0, &result), 0u);
    engine.events.clear();
    ScanResult packed;
    EXPECT_NE(engine.scanFile(path.c_str(), LYRAV_PACKED, &packed) & LYRAV_R_INFECTED, 0u);
    EXPECT_EQ(packed.infected, std::vector<std::string>{basekit::kEicarName});
    EXPECT_NE(std::find(engine.events.begin(), engine.events.end(),
                        std::make_pair(int(LYRAV_EV_PACKED), std::string(basekit::kKitPackerName))),
              engine.events.end());
}

TEST_F(ScanTest, TheCurableSampleIsCuredAndRestored) {
    const std::string path = sample("curable.exe", lyrkit::curableSample());
    EXPECT_EQ(engine.scanFile(path.c_str(), 0, &result), LYRAV_R_INFECTED);
    EXPECT_EQ(testsupport::readFile(path), lyrkit::curableSample());

    ScanResult cured;
    // Infected stays set beside cured, because the flags tell what was found and not what is left
    // in the file.
    EXPECT_EQ(engine.scanFile(path.c_str(), LYRAV_CURE, &cured), LYRAV_R_INFECTED | LYRAV_R_CURED);
    EXPECT_EQ(cured.infected, std::vector<std::string>{basekit::kAppendedName});
    EXPECT_EQ(cured.cured, std::vector<std::string>{basekit::kAppendedName});
    // The cure must give back exactly the program the sample was built on, not merely a file
    // without findings.
    EXPECT_EQ(testsupport::readFile(path), lyrkit::cleanProgram());
}

TEST_F(ScanTest, TheHostIsAskedWhenNoCureModeIsChosen) {
    const std::string path = sample("curable.exe", lyrkit::curableSample());
    // onCureRequest returns this number. With 1 the outcome equals that of LYRAV_CURE, although
    // that option is not given.
    engine.cureAnswer = 1;
    EXPECT_EQ(engine.scanFile(path.c_str(), LYRAV_ASK, &result), LYRAV_R_INFECTED | LYRAV_R_CURED);
    EXPECT_EQ(engine.cureRequests,
              (std::vector<std::pair<std::string, std::string>>{{path, basekit::kAppendedName}}));
    EXPECT_EQ(testsupport::readFile(path), lyrkit::cleanProgram());
}

TEST_F(ScanTest, WarningAndSuspicionAreReportedUnderTheirNames) {
    EXPECT_EQ(engine.scanFile(sample("warning.exe", lyrkit::warningSample()).c_str(), 0, &result), LYRAV_R_WARNING);
    // The name is the one the curable sample is reported under; the flag and the list it lands in
    // make the difference.
    EXPECT_EQ(result.warnings, std::vector<std::string>{basekit::kAppendedName});
    ScanResult suspicious;
    EXPECT_EQ(engine.scanFile(sample("suspicious.exe", lyrkit::suspiciousSample()).c_str(), LYRAV_HEURISTIC,
                              &suspicious),
              LYRAV_R_SUSPICIOUS);
    EXPECT_EQ(suspicious.suspicious, std::vector<std::string>{basekit::kSuspiciousName});
}

TEST_F(ScanTest, StopAtFirstEndsTheObjectAtItsFirstFinding) {
    lyrkit::ZipWriter zip;
    zip.add("one.com", lyrkit::eicarTestFile());
    zip.add("two.com", lyrkit::eicarTestFile());
    const std::string path = sample("twice.zip", zip.finish());
    EXPECT_EQ(engine.scanFile(path.c_str(), LYRAV_ARCHIVES, &result) & LYRAV_R_INFECTED, LYRAV_R_INFECTED);
    // Both entries hold the same content, so this also shows that equal names are not merged into
    // one.
    EXPECT_EQ(result.infected.size(), 2u);
    ScanResult first;
    EXPECT_EQ(engine.scanFile(path.c_str(), LYRAV_ARCHIVES | LYRAV_STOP_AT_FIRST, &first) & LYRAV_R_INFECTED,
              LYRAV_R_INFECTED);
    EXPECT_EQ(first.infected, std::vector<std::string>{basekit::kEicarName});
}

TEST_F(ScanTest, AnEventMayCancelTheObjectButNotReloadTheBases) {
    lyrkit::ZipWriter zip;
    zip.add("one.com", lyrkit::eicarTestFile());
    zip.add("two.com", lyrkit::eicarTestFile());
    const std::string path = sample("twice.zip", zip.finish());
    // 0 is what codeOf gives for a call that does not throw, so the busy code checked later also
    // proves that the callback ran.
    uint32_t reloadCode = 0;
    engine.onEvent = [&](int code, const std::string&) {
        // Acts at the first finding, with the second infected entry still ahead; cancelling must
        // keep that one out of the result.
        if (code != LYRAV_EV_INFECTED) return;
        EXPECT_EQ(engine.state(), LyrAvEngine::StateScanning);
        // codeOf catches the refusal inside the callback; if it escaped, it would end the scan
        // before cancel is tried.
        reloadCode = codeOf([&] { engine.loadBases(bases.path().c_str()); });
        EXPECT_EQ(engine.cancel(), 1);
    };
    engine.scanFile(path.c_str(), LYRAV_ARCHIVES, &result);
    EXPECT_EQ(reloadCode, LYRAV_E_BUSY);
    EXPECT_EQ(result.infected, std::vector<std::string>{basekit::kEicarName});
    EXPECT_EQ(engine.state(), LyrAvEngine::StateReady);
    // With the callback gone the next scan must run to its end, which shows that the cancellation
    // held for one object only.
    engine.onEvent = nullptr;
    EXPECT_EQ(engine.scanFile(sample("eicar.com", lyrkit::eicarTestFile()).c_str(), 0), LYRAV_R_INFECTED);
}

TEST_F(ScanTest, ALongPathIsNamedByItsEndAndOpenedInFull) {
    std::string path = bases.sample("");
    // Each turn adds 101 characters, so a short start ends between 400 and 500. That leaves 100 to
    // 200 for the file name, below the usual limit of 255 for a single name.
    while (path.size() < 400) {
        path += std::string(100, 'd') + "/";
        ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    }
    path += std::string(600 - path.size() - 4, 'f') + ".com";
    ASSERT_EQ(path.size(), 600u);
    testsupport::writeFile(path, lyrkit::eicarTestFile());
    EXPECT_EQ(engine.scanFile(path.c_str(), 0, &result), LYRAV_R_INFECTED);
    // The first 600 - 508 = 92 characters are dropped; three dots and the last 508 make a name of
    // 511 characters.
    const std::string shown = "..." + path.substr(600 - 508);
    EXPECT_EQ(engine.begun, std::vector<std::string>{shown});
    ASSERT_EQ(engine.done.size(), 1u);
    EXPECT_EQ(engine.done[0].first, shown);
}

TEST_F(ScanTest, AnExceptionOfAnEventReachesTheCaller) {
    const std::string path = sample("eicar.com", lyrkit::eicarTestFile());
    engine.onEvent = [](int code, const std::string&) {
        if (code == LYRAV_EV_INFECTED) throw std::runtime_error("stop right here");
    };
    EXPECT_THROW(
        {
            try {
                engine.scanFile(path.c_str(), 0, &result);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "stop right here");
                // Rethrown so that EXPECT_THROW sees it; the inner catch exists to check the text,
                // which the macro does not do.
                throw;
            }
        },
        std::runtime_error);
    // The exception must not leave the engine scanning, since a scanning engine refuses to load
    // bases as busy.
    EXPECT_EQ(engine.state(), LyrAvEngine::StateReady);
    engine.onEvent = nullptr;
    ScanResult again;
    EXPECT_EQ(engine.scanFile(path.c_str(), 0, &again), LYRAV_R_INFECTED);
}

TEST_F(ScanTest, PathsThatAreNotRegularFilesAreRefused) {
    EXPECT_EQ(codeOf([&] { engine.scanFile(bases.path().c_str(), 0); }), LYRAV_E_INVALID_ARGUMENT);
    EXPECT_EQ(codeOf([&] { engine.scanFile("/dev/null", 0); }), LYRAV_E_INVALID_ARGUMENT);
    EXPECT_EQ(codeOf([&] { engine.scanFile(bases.sample("absent").c_str(), 0); }), LYRAV_E_FILE_NOT_FOUND);
    // Goes through a regular file as if it were a directory; this too counts as not found.
    EXPECT_EQ(codeOf([&] { engine.scanFile((bases.file(basekit::kMainSet) + "/x").c_str(), 0); }),
              LYRAV_E_FILE_NOT_FOUND);
    EXPECT_EQ(codeOf([&] { engine.scanFile(nullptr, 0); }), LYRAV_E_INVALID_ARGUMENT);
    // Even a real boot image is refused by scanDisk while it is an ordinary file.
    const std::string regular = sample("image.img", lyrkit::bootImageInfected());
    EXPECT_EQ(codeOf([&] { engine.scanDisk(regular.c_str(), 0); }), LYRAV_E_INVALID_ARGUMENT);
    EXPECT_EQ(codeOf([&] { engine.scanDisk(bases.sample("absent").c_str(), 0); }), LYRAV_E_FILE_NOT_FOUND);
    EXPECT_EQ(codeOf([&] { engine.scanDisk(nullptr, 0); }), LYRAV_E_INVALID_ARGUMENT);
    EXPECT_EQ(engine.state(), LyrAvEngine::StateReady);
}

// Puts a FIFO in place of the scanned file as soon as the object begins,
// after the wrapper checked the file and before the engine reads it.
class SwappingEngine : public RecordingEngine {
public:
    // Empty means no swap. It is cleared after the first one, so later objects are left alone.
    std::string swapPath;

protected:
    void onObjectBegin() override {
        RecordingEngine::onObjectBegin();
        if (swapPath.empty()) return;
        ::unlink(swapPath.c_str());
        // Runs in the forked child, so it ends that process at once; 4 keeps a failed setup apart
        // from the scan's own 0 and 1.
        if (::mkfifo(swapPath.c_str(), 0600) != 0) ::_exit(4);
        swapPath.clear();
    }
};

TEST(ScanFileOnce, AFifoPutInPlaceOfTheFileCannotHoldTheScan) {
    KitBases bases;
    const std::string path = bases.sample("eicar.com");
    testsupport::writeFile(path, lyrkit::eicarTestFile());
    // In a child with a time limit: a scan reading the FIFO would wait for ever.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(20);
        // Built after the fork, so the parent has no instance and the child can create its own.
        SwappingEngine engine;
        engine.loadBases(bases.path().c_str());
        engine.swapPath = path;
        ScanResult result;
        const uint32_t flags = engine.scanFile(path.c_str(), 0, &result);
        ::_exit(flags == LYRAV_R_INFECTED && result.infected == std::vector<std::string>{basekit::kEicarName} ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A scan held by the FIFO is ended by the alarm's signal, so the child does not count as
    // exited and the message names the signal.
    ASSERT_TRUE(WIFEXITED(status)) << "the scan was held (signal " << WTERMSIG(status) << ")";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the file as checked was not the file scanned";
}

TEST_F(ScanTest, AFileTheProcessCannotReadIsRefused) {
    const std::string path = sample("secret.com", lyrkit::eicarTestFile());
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    // Mode 0 stops ordinary users, so for them the check can run right here.
    if (::geteuid() != 0) {
        EXPECT_EQ(codeOf([&] { engine.scanFile(path.c_str(), 0); }), LYRAV_E_PERMISSION);
        return;
    }
    // Root reads everything: the check runs in a child without its rights.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, because a process that has given up root may no longer change it.
        // Real, effective and saved ids are all set, so the rights cannot be regained. Exit code 2
        // marks a failure here.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
        // The bases were loaded before the fork, so the child scans with its copy of the engine
        // and needs no access to them.
        uint32_t code = codeOf([&] { engine.scanFile(path.c_str(), 0); });
        ::_exit(code == LYRAV_E_PERMISSION ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Attaches an image file to a free loop device; detached on destruction.
class LoopDevice {
public:
    // Leaves the name empty without root or when losetup fails, which the tests take as a reason
    // to skip.
    explicit LoopDevice(const std::string& image) {
        if (::geteuid() != 0) return;
        // losetup picks a free device and prints its name into the pipe. The image path stands in
        // single quotes, so it must not contain one.
        FILE* pipe = ::popen(("losetup -f --show '" + image + "' 2>/dev/null").c_str(), "r");
        if (pipe == nullptr) return;
        char line[256] = {0};
        if (std::fgets(line, sizeof line, pipe) != nullptr) m_Device = line;
        // A name counts only if losetup ended with 0. The line break is then trimmed, because the
        // name goes into paths and commands.
        if (::pclose(pipe) != 0) m_Device.clear();
        while (!m_Device.empty() && (m_Device.back() == '\n' || m_Device.back() == ' ')) m_Device.pop_back();
    }
    ~LoopDevice() {
        // A failed detach is ignored, as a destructor has no caller to tell.
        if (!m_Device.empty() && std::system(("losetup -d '" + m_Device + "'").c_str()) != 0) {
        }
    }
    const std::string& device() const { return m_Device; }

private:
    std::string m_Device;
};

TEST_F(ScanTest, ADiskIsScannedMasterBootRecordFirst) {
    const std::string image = sample("boot.img", lyrkit::bootImageInfected());
    LoopDevice loop(image);
    if (loop.device().empty()) GTEST_SKIP() << "no loop device could be attached to the boot image (needs root)";
    const uint32_t flags = engine.scanDisk(loop.device().c_str(), 0, &result);
    EXPECT_NE(flags & LYRAV_R_INFECTED, 0u);
    EXPECT_EQ(result.infected, std::vector<std::string>{basekit::kBootName});
    // One device gives two objects, listed in the order they were finished, so the index shows
    // which record came first.
    ASSERT_EQ(engine.done.size(), 2u);
    EXPECT_EQ(engine.done[0].first, "Master boot record of " + loop.device());
    EXPECT_EQ(engine.done[1].first, "Boot record of " + loop.device());
}

TEST_F(ScanTest, ADiskWithoutAFirstSectorIsAnError) {
    // A loop device over an empty file: reading its boot record gets
    // nothing, which must not read as a clean disk.
    const std::string image = sample("empty.img", "");
    LoopDevice loop(image);
    if (loop.device().empty()) GTEST_SKIP() << "no loop device could be attached to the empty image (needs root)";
    EXPECT_EQ(codeOf([&] { engine.scanDisk(loop.device().c_str(), 0, &result); }), LYRAV_E_SCAN);
    // No object was reported as done, so a host following the callbacks gets no result for a disk
    // that could not be read.
    EXPECT_TRUE(engine.done.empty());
    EXPECT_EQ(engine.state(), LyrAvEngine::StateReady);
}

}  // namespace
