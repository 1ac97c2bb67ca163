// A cure never loses the user's file: whatever happens during it (an event
// that throws or cancels, a full disk, a file its owner changes, a folder
// or mount the cure may not write, a kill), the file's name holds either the
// original or the cured file, nothing is left beside it, and a cure that did
// not reach the file is never reported as one.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kit_file_samples.h"
#include "kit_mz.h"
#include "kit_packer.h"
#include "kit_zip.h"
#include "recording_engine.h"
#include "testsupport/tempdir.h"

namespace {

// Runs cures on sample files in a folder of the test's own and disturbs them: a throw or cancel
// from the yield hook, a new file time, a full tmpfs, an unwritable folder or mount, a SIGKILL.
// For throws and cancels, the fixture first counts the yields of an undisturbed cure, so the test
// can repeat the cure and strike at yield 1, 2 and so on. Afterwards the tests compare the file's
// bytes with what may be there, and often the folder listing, descriptor count and result flags
// too. Hooks capture locals by reference, so they are reset before those locals end.
class YieldingEngine : public RecordingEngine {
public:
    std::function<void()> onEachYield;

protected:
    // An exception from the hook is not caught here, so it travels on into the engine's scan. The
    // check is needed because calling an empty std::function would itself throw.
    void onYield() override {
        if (onEachYield) onEachYield();
    }
};

struct Curable {
    const char* name;
    std::string content;
    std::string cured;  // empty: no cure can be made (inside an archive)
    uint32_t options;
};

std::string packedCurable() {
    return lyrkit::packProgram(lyrkit::curableSample(), lyrkit::PackMethod::DeflatedScrambled);
}

std::string zippedCurable() {
    lyrkit::ZipWriter zip;
    zip.add("curable.exe", lyrkit::curableSample());
    return zip.finish();
}

// The packed sample is cured to the bare clean program, not to a packed file again. Each entry's
// options name the container the engine must open to reach the infection.
std::vector<Curable> curableSamples() {
    return {{"curable.exe", lyrkit::curableSample(), lyrkit::cleanProgram(), LYRAV_CURE},
            {"curable.lpk", packedCurable(), lyrkit::cleanProgram(), LYRAV_CURE | LYRAV_PACKED},
            {"curable.zip", zippedCurable(), "", LYRAV_CURE | LYRAV_ARCHIVES}};
}

// Sorted, since readdir promises no order and callers compare whole lists. A folder that cannot be
// opened gives an empty list, which fails any comparison with expected names.
std::vector<std::string> folderListing(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The old file is unlinked first because an ordinary user could not reopen a 0444 file of an
// earlier run for writing. The chmod makes the mode exact whatever the umask. A failed ASSERT
// leaves only this helper, not the calling test.
void putSample(const std::string& path, const std::string& content, mode_t mode) {
    ::unlink(path.c_str());
    testsupport::writeFile(path, content);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// A missing file gives 0, which never equals the 0444 the callers expect.
mode_t modeOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Masking with both bits and comparing with LYRAV_R_CURED demands a full cure: a partial one fails
// the comparison too.
constexpr uint32_t kAnyCure = LYRAV_R_CURED | LYRAV_R_PARTLY_CURED;

class CureSafetyTest : public testing::Test {
protected:
    void SetUp() override {
        engine.loadBases(bases.path().c_str());
        folder = bases.sample("cure");
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    }

    std::string path(const Curable& sample) const { return folder + "/" + sample.name; }

    // Each sample alone in the folder.
    void clearFolder() {
        // The names are collected before the first unlink, so the folder is not changed while it
        // is being read.
        for (const std::string& name : folderListing(folder)) ::unlink((folder + "/" + name).c_str());
    }

    // The yields of a whole cure of the sample.
    int yieldsOfACure(const Curable& sample) {
        // Mode 0444 is unlike what a newly created file usually gets, so a cured file that did not
        // take over the original's mode shows up in expectWholeFile.
        putSample(path(sample), sample.content, 0444);
        int yields = 0;
        engine.onEachYield = [&] { ++yields; };
        ScanResult result;
        engine.scanFile(path(sample).c_str(), sample.options, &result);
        engine.onEachYield = nullptr;
        // The undisturbed cure must succeed in full, or the interrupted runs built on its yield
        // count would prove nothing.
        EXPECT_EQ(testsupport::readFile(path(sample)), sample.cured) << sample.name;
        EXPECT_EQ(result.flags & kAnyCure, LYRAV_R_CURED) << sample.name;
        return yields;
    }

    // After a cure that was interrupted: the original or the cured file
    // under its name, with its mode, and nothing beside it.
    void expectWholeFile(const Curable& sample, const std::string& when) {
        const std::string content = testsupport::readFile(path(sample));
        EXPECT_TRUE(content == sample.content || content == sample.cured) << when;
        EXPECT_EQ(modeOf(path(sample)), 0444u) << when;
        // The list must be exactly this one name: a working copy left by the cure would add a
        // second, a lost file would empty it.
        EXPECT_EQ(folderListing(folder), std::vector<std::string>{sample.name}) << when;
    }

    // Declared before the engine, so it is destroyed after it.
    KitBases bases;
    YieldingEngine engine;
    std::string folder;
};

TEST_F(CureSafetyTest, AnEventThatThrowsAtAnyYieldOfACureLeavesTheFileWhole) {
    for (const Curable& sample : curableSamples()) {
        // The zip sample has no cured content, so there is no finished cure to interrupt or
        // compare with.
        if (sample.cured.empty()) continue;
        clearFolder();
        const int yields = yieldsOfACure(sample);
        // With a single yield there would be no choice of moments within the cure to strike at.
        ASSERT_GT(yields, 1) << sample.name;
        for (int n = 1; n <= yields; ++n) {
            const std::string when = std::string(sample.name) + " throwing at yield " + std::to_string(n);
            putSample(path(sample), sample.content, 0444);
            const int descriptors = openDescriptorCount();
            int seen = 0;
            engine.onEachYield = [&] {
                // Equality makes the hook throw once only: with n = 3, yields 1 and 2 pass, 3
                // throws, and any yield while the scan unwinds passes again.
                if (++seen == n) throw std::runtime_error("stop");
            };
            EXPECT_THROW(engine.scanFile(path(sample).c_str(), sample.options), std::runtime_error) << when;
            // The hook refers to seen and n, which end with this iteration, and the next scan must
            // not call it.
            engine.onEachYield = nullptr;
            expectWholeFile(sample, when);
            EXPECT_EQ(openDescriptorCount(), descriptors) << when;
        }
        // The engine goes on curing afterwards.
        putSample(path(sample), sample.content, 0444);
        ScanResult result;
        // The same engine object has now been left by an exception once for each yield, so a full
        // cure here shows that no abandoned scan blocks the next.
        EXPECT_EQ(engine.scanFile(path(sample).c_str(), sample.options, &result) & kAnyCure, LYRAV_R_CURED);
        EXPECT_EQ(testsupport::readFile(path(sample)), sample.cured);
    }
}

TEST_F(CureSafetyTest, ACancelAtAnyYieldOfACureLeavesTheFileWholeAndTellsWhatHappened) {
    for (const Curable& sample : curableSamples()) {
        if (sample.cured.empty()) continue;
        clearFolder();
        const int yields = yieldsOfACure(sample);
        for (int n = 1; n <= yields; ++n) {
            const std::string when = std::string(sample.name) + " cancelled at yield " + std::to_string(n);
            putSample(path(sample), sample.content, 0444);
            const int descriptors = openDescriptorCount();
            int seen = 0;
            engine.onEachYield = [&] {
                // Unlike the throw, a cancel lets scanFile return normally, so flags and names can
                // be checked against what happened to the file.
                if (++seen == n) engine.cancel();
            };
            ScanResult result;
            const uint32_t flags = engine.scanFile(path(sample).c_str(), sample.options, &result);
            engine.onEachYield = nullptr;
            expectWholeFile(sample, when);
            EXPECT_EQ(openDescriptorCount(), descriptors) << when;
            // The file itself decides which report is right. Original bytes mean the cancel came
            // before the replacement, so no cure may be claimed; cured bytes mean it came too
            // late, and the cure must be reported as complete, without a failure flag.
            if (testsupport::readFile(path(sample)) == sample.content) {
                EXPECT_EQ(flags & kAnyCure, 0u) << when;
                EXPECT_TRUE(result.cured.empty()) << when;
            } else {
                EXPECT_EQ(flags & (kAnyCure | LYRAV_R_CURE_FAILED), LYRAV_R_CURED) << when;
            }
        }
    }
}

TEST_F(CureSafetyTest, AFileItsOwnerChangedDuringTheScanIsNotReplaced) {
    for (const Curable& sample : curableSamples()) {
        if (sample.cured.empty()) continue;
        clearFolder();
        putSample(path(sample), sample.content, 0644);
        bool changed = false;
        engine.onEachYield = [&] {
            // Only the first yield saves the file; later yields must not move its time again.
            if (changed) return;
            changed = true;
            // The owner saves the file again: same bytes, a new time.
            const int fd = ::open(path(sample).c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            // Rewriting the first byte with its own value keeps the content equal to the sample,
            // so only the file's time can give the change away.
            ASSERT_EQ(::pwrite(fd, sample.content.data(), 1, 0), 1);
            struct stat info {};
            ASSERT_EQ(::fstat(fd, &info), 0);
            // The time is moved 5 seconds ahead explicitly, because a write soon after the file's
            // creation may fall into the same clock tick and leave the time looking unchanged.
            const timespec later[2] = {info.st_atim, {info.st_mtim.tv_sec + 5, info.st_mtim.tv_nsec}};
            ASSERT_EQ(::futimens(fd, later), 0);
            ::close(fd);
        };
        ScanResult result;
        const uint32_t flags = engine.scanFile(path(sample).c_str(), sample.options, &result);
        engine.onEachYield = nullptr;
        // Without this check a scan that never yielded would leave the file untouched by its
        // owner, and the test would not have tried its case.
        EXPECT_TRUE(changed);
        EXPECT_EQ(flags & (LYRAV_R_INFECTED | kAnyCure | LYRAV_R_CURE_FAILED),
                  LYRAV_R_INFECTED | LYRAV_R_CURE_FAILED)
            << sample.name;
        EXPECT_TRUE(result.cured.empty()) << sample.name;
        EXPECT_EQ(testsupport::readFile(path(sample)), sample.content) << sample.name;
        EXPECT_EQ(folderListing(folder), std::vector<std::string>{sample.name});
    }
}

// The engine reads files through 32-bit positions: a file of 4 GiB or more
// (here a sparse one, infected at its start) would be seen cut down to its
// size modulo 4 GiB, called clean or cured from that part, and replaced by
// a copy of that part. It is reported as not examined and left whole.
TEST_F(CureSafetyTest, AFileOfFourGibibytesOrMoreIsNotExaminedAndStaysWhole) {
    const std::string big = folder + "/big.exe";
    putSample(big, lyrkit::curableSample(), 0644);
    // Cut to 32 bits this size becomes 4096, so a truncated position would show a plausible small
    // file instead of an empty one. The cast comes before the shift because shifting an int by 32
    // is undefined.
    const off_t size = (off_t(1) << 32) + 4096;
    if (::truncate(big.c_str(), size) != 0) GTEST_SKIP() << "no sparse file of 4 GiB here";
    ScanResult result;
    const uint32_t flags = engine.scanFile(big.c_str(), LYRAV_CURE, &result);
    EXPECT_EQ(flags & (LYRAV_R_IO_ERROR | LYRAV_R_INFECTED | kAnyCure), uint32_t(LYRAV_R_IO_ERROR));
    EXPECT_TRUE(result.cured.empty());
    struct stat info {};
    ASSERT_EQ(::stat(big.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, size);
    const std::string sample = lyrkit::curableSample();
    // Only the start is read back; loading the whole file would take over 4 GiB of memory.
    std::string start(sample.size(), '\0');
    const int fd = ::open(big.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::read(fd, &start[0], start.size()), ssize_t(start.size()));
    ::close(fd);
    EXPECT_EQ(start, sample);
    EXPECT_EQ(folderListing(folder), std::vector<std::string>{"big.exe"});
}

// The verdict of a cure that cannot write: infected, cure failed, no cure.
void expectCureRefused(uint32_t flags, const std::vector<std::string>& cured, const std::string& when) {
    // The infected flag must stay set: a cure that fails may not hide the finding.
    EXPECT_EQ(flags & (LYRAV_R_INFECTED | kAnyCure | LYRAV_R_CURE_FAILED), LYRAV_R_INFECTED | LYRAV_R_CURE_FAILED)
        << when;
    EXPECT_TRUE(cured.empty()) << when;
}

// A small file system mounted in a private folder for the test's while.
class Mount {
public:
    Mount(const std::string& source, const std::string& target, const char* type, unsigned long flags,
          const char* options)
        : m_Target(target) {
        // A failed mount does not throw; callers must ask mounted() and skip the test.
        m_Mounted = ::mount(source.c_str(), target.c_str(), type, flags, options) == 0;
    }
    ~Mount() {
        // MNT_DETACH takes the mount out of the tree at once even if something in it is still
        // open. Without a mount of its own the destructor leaves the target alone.
        if (m_Mounted) ::umount2(m_Target.c_str(), MNT_DETACH);
    }
    // A copy would unmount the same target a second time.
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    bool mounted() const { return m_Mounted; }

private:
    std::string m_Target;
    bool m_Mounted = false;
};

TEST_F(CureSafetyTest, ACureOntoAFullFileSystemFailsAndKeepsTheOriginal) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    const std::string full = folder + "/full";
    ASSERT_EQ(::mkdir(full.c_str(), 0755), 0);
    Mount tmpfs("lyrtest", full, "tmpfs", 0, "size=256k,mode=0755");
    if (!tmpfs.mounted()) GTEST_SKIP() << "no tmpfs could be mounted here";
    std::vector<Curable> samples = curableSamples();
    for (const Curable& sample : samples) {
        const std::string file = full + "/" + sample.name;
        putSample(file, sample.content, 0644);
    }
    // Fill what is left.
    {
        const int fd = ::open((full + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'f');
        // Whole blocks go in until a write fails, then single bytes take up what a block could not
        // use. The samples were written before, so they are complete.
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        while (::write(fd, block.data(), 1) > 0) {
        }
        ::close(fd);
    }
    for (const Curable& sample : samples) {
        const std::string file = full + "/" + sample.name;
        ScanResult result;
        const uint32_t flags = engine.scanFile(file.c_str(), sample.options, &result);
        expectCureRefused(flags, result.cured, sample.name);
        EXPECT_EQ(testsupport::readFile(file), sample.content) << sample.name;
    }
    EXPECT_EQ(folderListing(full), (std::vector<std::string>{"curable.exe", "curable.lpk", "curable.zip", "filler"}));
}

// Scans in a child process running as "nobody"; the wrapper's result flags
// and the number of cured names come back through a pipe.
std::pair<uint32_t, size_t> scanAsNobody(LyrAvEngine& engine, const std::string& file, uint32_t options) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return {0, 0};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        uint32_t answer[2] = {0xFFFFFFFFu, 0};
        // The group must change first: once the user is no longer root, setgid would be refused.
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
            try {
                ScanResult result;
                answer[0] = engine.scanFile(file.c_str(), options, &result);
                answer[1] = static_cast<uint32_t>(result.cured.size());
            } catch (...) {
            }
        }
        // If the user change failed or the scan threw, the answer still holds 0xFFFFFFFF, which
        // the caller takes as "did not run".
        if (::write(pipeEnds[1], answer, sizeof answer) != sizeof answer) _exit(2);
        // _exit skips destructors and exit handlers, so the child does not tear down the fixture
        // it shares with the parent on disk or go on running tests.
        _exit(0);
    }
    ::close(pipeEnds[1]);
    uint32_t answer[2] = {0xFFFFFFFFu, 0};
    // The parent's write end is closed by now, so a child that dies without answering ends this
    // read with 0 bytes instead of blocking it.
    if (::read(pipeEnds[0], answer, sizeof answer) != sizeof answer) answer[0] = 0xFFFFFFFFu;
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return {answer[0], answer[1]};
}

TEST_F(CureSafetyTest, ACureTheUserMayNotWriteIsReportedAsFailedNeverAsCured) {
    if (::geteuid() != 0) GTEST_SKIP() << "a root-owned copy and a read-only bind mount need root";
    // Folders "nobody" can pass through but not write in.
    ASSERT_EQ(::chmod(bases.sample("").c_str(), 0755), 0);
    const std::string readOnly = folder + "/readonly";
    ASSERT_EQ(::mkdir(readOnly.c_str(), 0755), 0);
    for (const Curable& sample : curableSamples()) {
        const uint32_t options = sample.options | LYRAV_PACKED | LYRAV_ARCHIVES;
        putSample(path(sample), sample.content, 0644);
        const auto [flags, cured] = scanAsNobody(engine, path(sample), options);
        ASSERT_NE(flags, 0xFFFFFFFFu) << sample.name << ": the scan as nobody did not run";
        // Only the count came through the pipe; a vector of that many placeholder names is enough
        // for the check that it is empty.
        expectCureRefused(flags, std::vector<std::string>(cured, "cured"), std::string(sample.name) + " as nobody");
        EXPECT_EQ(testsupport::readFile(path(sample)), sample.content) << sample.name;
    }
    Mount bind(folder, readOnly, nullptr, MS_BIND, nullptr);
    if (!bind.mounted()) GTEST_SKIP() << "no bind mount could be made here";
    // A bind mount ignores MS_RDONLY when it is first made, so a second call has to remount it
    // read-only. Both objects name one target: the later one detaches it, and the earlier one's
    // umount2 then fails without effect.
    Mount remount("", readOnly, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr);
    if (!remount.mounted()) GTEST_SKIP() << "the bind mount could not be made read-only here";
    // These scans run as root, whom permission bits would not stop; the read-only mount does. The
    // files are those of the first loop, seen through the mount.
    for (const Curable& sample : curableSamples()) {
        const std::string file = readOnly + "/" + sample.name;
        ScanResult result;
        const uint32_t flags = engine.scanFile(file.c_str(), sample.options | LYRAV_PACKED | LYRAV_ARCHIVES, &result);
        expectCureRefused(flags, result.cured, std::string(sample.name) + " on a read-only mount");
        EXPECT_EQ(testsupport::readFile(file), sample.content) << sample.name;
    }
}

TEST_F(CureSafetyTest, AKillAtAnyMomentOfACureLeavesTheOriginalOrTheCuredFile) {
    // A program large enough that the cure takes a while.
    const std::string clean = lyrkit::mzImage("Lyr test kit: a large program.", 256u << 10);
    const Curable sample{"large.lpk",
                         lyrkit::packProgram(clean + lyrkit::curableMarker(uint32_t(clean.size())),
                                             lyrkit::PackMethod::Scrambled),
                         clean, LYRAV_CURE | LYRAV_PACKED};
    auto cureInChild = [&](std::chrono::microseconds killAfter, bool kill) {
        const pid_t child = ::fork();
        if (child == 0) {
            try {
                engine.scanFile(path(sample).c_str(), sample.options);
            } catch (...) {
                _exit(3);
            }
            _exit(0);
        }
        if (kill) {
            ::usleep(static_cast<useconds_t>(killAfter.count()));
            ::kill(child, SIGKILL);
        }
        // The child is reaped before the file is read, so nothing can still be writing to it.
        // Until then its pid cannot be reused, so a kill that comes after its exit hits no other
        // process.
        int status = 0;
        ::waitpid(child, &status, 0);
        return status;
    };
    putSample(path(sample), sample.content, 0644);
    const auto start = std::chrono::steady_clock::now();
    const int status = cureInChild({}, false);
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(testsupport::readFile(path(sample)), sample.cured);

    constexpr int kRuns = 20;
    for (int run = 0; run < kRuns; ++run) {
        putSample(path(sample), sample.content, 0644);
        // The kills are spread over the measured time: if the whole cure took 40000 us, run 0
        // kills at once, run 5 after 10000 us and run 19 after 38000 us.
        const auto after = whole * run / kRuns;
        cureInChild(after, true);
        const std::string content = testsupport::readFile(path(sample));
        // SIGKILL cannot be caught, so no cleanup in the child can repair a half-written file: the
        // name must hold a complete one at each moment.
        EXPECT_TRUE(content == sample.content || content == sample.cured)
            << "killed after " << after.count() << " us: " << content.size() << " bytes";
    }
}

}  // namespace
