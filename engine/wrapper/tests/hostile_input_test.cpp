// Hostile files made with ordinary tools: containers nested without end,
// archives that expand beyond any sense, archives that only look like one
// examined before, entries the kit's archiver cannot take out, and files of
// 2 GiB and more. None may crash or stall the scan, leave temporary files
// behind, or read as clean without being examined.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/scan_work.h"
#include "kit_bases_dir.h"
#include "kit_eicar.h"
#include "kit_mbox.h"
#include "kit_packer.h"
#include "kit_zip.h"
#include "objproc_kit_bases.h"
#include "containers_kit_bases.h"
#include "recording_engine.h"
#include "testsupport/tempdir.h"

namespace {

constexpr uint32_t kAll = LYRAV_ARCHIVES | LYRAV_PACKED | LYRAV_MAIL_BASES;

// Runs python's zipfile and the zip tool through the kit's generator.
void makeZips(const std::string& arguments) {
    const std::string command =
        "python3 '" + std::string(LYR_SOURCE_DIR) + "/testkit/support/hostile/hostile_zips.py' " + arguments;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

class HostileInputTest : public testing::Test {
protected:
    void SetUp() override {
        // Temporary files of the engine go to a folder of the test's own, so
        // that none may stay behind unseen.
        const char* tmp = std::getenv("TMP");
        if (tmp != nullptr) m_SavedTmp = tmp;
        m_HadTmp = tmp != nullptr;
        std::filesystem::create_directory(m_Temp.path() / "engine");
        ::setenv("TMP", m_Temp.file("engine").c_str(), 1);
        engine.loadBases(bases.path().c_str());
    }
    void TearDown() override {
        const ContainerLimits defaults;
        LyrAvEngine::setContainerLimits(defaults.maxDepth, defaults.minExtracted, defaults.extractedPerByte);
        if (m_HadTmp)
            ::setenv("TMP", m_SavedTmp.c_str(), 1);
        else
            ::unsetenv("TMP");
    }

    std::string sample(const std::string& name, const std::string& content) {
        const std::string path = bases.sample(name);
        testsupport::writeFile(path, content);
        return path;
    }
    std::vector<std::string> temporaryFilesLeft() const {
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(m_Temp.path() / "engine"))
            left.push_back(entry.path().string());
        return left;
    }
    int archiveEvents(const std::string& archiver) const {
        return static_cast<int>(std::count(engine.events.begin(), engine.events.end(),
                                           std::make_pair(int(LYRAV_EV_ARCHIVE), archiver)));
    }

    KitBases bases;
    RecordingEngine engine;
    ScanResult result;

private:
    testsupport::TempDir m_Temp;
    std::string m_SavedTmp;
    bool m_HadTmp = false;
};

// The test file inside the given number of zips, each the only entry of the
// next (stored: each level only adds its headers).
std::string nestedZips(int levels) {
    std::string content = lyrkit::eicarTestFile();
    std::string name = "eicar.com";
    for (int level = 0; level < levels; ++level) {
        lyrkit::ZipWriter zip;
        zip.add(name, content, lyrkit::ZipMethod::Stored);
        content = zip.finish();
        name = "level" + std::to_string(levels - level) + ".zip";
    }
    return content;
}

std::string nestedPacks(int levels) {
    std::string content = lyrkit::eicarTestFile();
    for (int level = 0; level < levels; ++level) content = lyrkit::packProgram(content, lyrkit::PackMethod::Scrambled);
    return content;
}

TEST_F(HostileInputTest, EachArchiveEntryIsNamedAfterItsContainer) {
    lyrkit::ZipWriter zip;
    zip.add("first.txt", "one\n");
    zip.add("second.txt", "two\n");
    zip.add("third.txt", "three\n");
    const std::string path = sample("x.zip", zip.finish());
    engine.scanFile(path.c_str(), LYRAV_ARCHIVES, &result);
    std::vector<std::string> named;
    for (const auto& event : engine.events)
        if (event.first == LYRAV_EV_OBJECT && (named.empty() || named.back() != event.second))
            named.push_back(event.second);
    EXPECT_EQ(named, (std::vector<std::string>{path, path + "/first.txt", path + "/second.txt", path + "/third.txt"}));
}

TEST_F(HostileInputTest, ContainersNestDownToTheLimitAndNoFurther) {
    struct Case {
        uint32_t limit;
        int levels;
        bool found;
    };
    const ContainerLimits defaults;
    const Case table[] = {{defaults.maxDepth, int(defaults.maxDepth), true},
                          {defaults.maxDepth, int(defaults.maxDepth) + 1, false},
                          {3, 3, true},
                          {3, 4, false}};
    for (const Case& row : table) {
        LyrAvEngine::setContainerLimits(row.limit, defaults.minExtracted, defaults.extractedPerByte);
        const std::string path = sample("nested.zip", nestedZips(row.levels));
        ScanResult nested;
        const uint32_t flags = engine.scanFile(path.c_str(), kAll, &nested);
        const std::string what = std::to_string(row.levels) + " levels, limit " + std::to_string(row.limit);
        EXPECT_EQ((flags & LYRAV_R_INFECTED) != 0, row.found) << what;
        // Deeper than the limit: not examined in full, never clean.
        EXPECT_EQ((flags & LYRAV_R_IO_ERROR) != 0, !row.found) << what;
        EXPECT_TRUE(temporaryFilesLeft().empty()) << what;
    }
}

TEST_F(HostileInputTest, ThousandsOfNestedContainersEndWithoutACrash) {
    // Without a limit each level takes a few frames of the stack; these
    // overflowed it and left thousands of temporary files.
    const std::string zips = bases.sample("deep.zip");
    makeZips("deep '" + zips + "' 6000 '" + sample("eicar.com", lyrkit::eicarTestFile()) + "'");
    EXPECT_EQ(engine.scanFile(zips.c_str(), kAll, &result), LYRAV_R_IO_ERROR);
    EXPECT_TRUE(temporaryFilesLeft().empty());

    const std::string packs = sample("deep.lpk", nestedPacks(500));
    EXPECT_EQ(engine.scanFile(packs.c_str(), kAll, &result), LYRAV_R_IO_ERROR);
    EXPECT_TRUE(temporaryFilesLeft().empty());
}

// Runs the call on a thread with a stack of the given size; a stack
// overflow kills the test.
void onSmallStack(size_t bytes, const std::function<void()>& call) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, bytes), 0);
    pthread_t thread;
    auto run = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&call)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

TEST_F(HostileInputTest, TheDeepestNestingAllowedFitsA2MiBThreadStack) {
    // Zips and packed files nested as deep as the default limit allows,
    // scanned on a thread of 2 MiB (the sanitizer build's frames included).
    const int depth = int(ContainerLimits().maxDepth);
    std::string content = nestedPacks(depth / 2);
    for (int level = 0; level < depth - depth / 2; ++level) {
        lyrkit::ZipWriter zip;
        zip.add("level.bin", content, lyrkit::ZipMethod::Stored);
        content = zip.finish();
    }
    const std::string path = sample("mixed.zip", content);
    uint32_t flags = 0;
    onSmallStack(2u << 20, [&] { flags = engine.scanFile(path.c_str(), kAll, &result); });
    EXPECT_EQ(flags, LYRAV_R_INFECTED);
    EXPECT_EQ(result.infected, std::vector<std::string>{basekit::kEicarName});
}

TEST_F(HostileInputTest, ABombStopsAtTheBudgetAndAnHonestArchiveIsScannedWhole) {
    // 16 zips of 16 entries of 63 MiB of zeros in 50 KB: 16 GiB to extract,
    // stopped after 256 MiB.
    const std::string bomb = bases.sample("bomb.zip");
    makeZips("bomb '" + bomb + "'");
    const uint32_t flags = engine.scanFile(bomb.c_str(), kAll, &result);
    EXPECT_NE(flags & LYRAV_R_IO_ERROR, 0u);
    EXPECT_EQ(flags & LYRAV_R_INFECTED, 0u);
    EXPECT_TRUE(temporaryFilesLeft().empty());

    // 100 MiB of entries, the test file last: all of it is examined.
    const std::string eicar = sample("eicar.com", lyrkit::eicarTestFile());
    const std::string honest = bases.sample("honest.zip");
    makeZips("honest '" + honest + "' '" + eicar + "'");
    ScanResult whole;
    EXPECT_EQ(engine.scanFile(honest.c_str(), kAll, &whole), LYRAV_R_INFECTED);
    EXPECT_EQ(whole.infected, std::vector<std::string>{basekit::kEicarName});
    EXPECT_TRUE(temporaryFilesLeft().empty());

    // A budget of its own stops before the test file: three entries of
    // 1 MiB fit into 3 MiB, the test file after them no longer does.
    lyrkit::ZipWriter small;
    for (int i = 0; i < 3; ++i) small.add("part" + std::to_string(i), std::string(1 << 20, 'p'));
    small.add("eicar.com", lyrkit::eicarTestFile());
    const std::string path = sample("small.zip", small.finish());
    LyrAvEngine::setContainerLimits(ContainerLimits().maxDepth, 3u << 20, 0);
    ScanResult part;
    EXPECT_EQ(engine.scanFile(path.c_str(), kAll, &part), LYRAV_R_IO_ERROR);
    EXPECT_TRUE(part.infected.empty());
    LyrAvEngine::setContainerLimits(ContainerLimits().maxDepth, (3u << 20) + 68, 0);
    EXPECT_EQ(engine.scanFile(path.c_str(), kAll, &part), LYRAV_R_INFECTED);
}

// Two archives of one length whose first 64 bytes are the same: a first
// entry of the same 100 bytes, then 68 bytes of clean text or the test file.
std::string lookAlike(bool infected) {
    lyrkit::ZipWriter zip;
    zip.add("readme.txt", std::string(100, 'r'), lyrkit::ZipMethod::Stored);
    const std::string second = infected ? lyrkit::eicarTestFile() : std::string(68, 'c');
    zip.add("second.com", second, lyrkit::ZipMethod::Stored);
    return zip.finish();
}

std::string mailWith(const std::vector<std::pair<std::string, std::string>>& attachments) {
    const std::string boundary = lyrkit::kMailBoundary;
    std::string mail =
        "From lyrkit@example.invalid Thu Jan  1 12:05:00 2026\n"
        "From: Lyr test kit <lyrkit@example.invalid>\n"
        "Subject: two attachments\n"
        "MIME-Version: 1.0\n"
        "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\n\n";
    for (const auto& attachment : attachments) {
        mail += "--" + boundary + "\n"
                "Content-Type: application/octet-stream; name=\"" + attachment.first + "\"\n"
                "Content-Transfer-Encoding: base64\n"
                "Content-Disposition: attachment; filename=\"" + attachment.first + "\"\n\n";
        mail += lyrkit::base64Lines(attachment.second) + "\n";
    }
    return mail + "--" + boundary + "--\n\n";
}

TEST_F(HostileInputTest, OnlyTrueRepeatsOfAnArchiveArePassedOver) {
    const std::string clean = lookAlike(false), infected = lookAlike(true);
    ASSERT_EQ(clean.size(), infected.size());
    ASSERT_EQ(clean.substr(0, 64), infected.substr(0, 64));
    ASSERT_NE(clean, infected);

    lyrkit::ZipWriter pair;
    pair.add("a.zip", clean, lyrkit::ZipMethod::Stored);
    pair.add("b.zip", infected, lyrkit::ZipMethod::Stored);
    lyrkit::ZipWriter repeated;
    repeated.add("a.zip", clean, lyrkit::ZipMethod::Stored);
    repeated.add("copy.zip", clean, lyrkit::ZipMethod::Stored);

    struct Case {
        const char* name;
        std::string content;
        uint32_t flags;
        int innerArchives;  // examined, the outer zip not counted
    };
    const Case table[] = {
        {"pair.zip", pair.finish(), LYRAV_R_INFECTED, 2},
        {"pair.mbox", mailWith({{"a.zip", clean}, {"b.zip", infected}}), LYRAV_R_INFECTED, 2},
        {"repeated.zip", repeated.finish(), 0, 1},
        {"repeated.mbox", mailWith({{"a.zip", clean}, {"copy.zip", clean}}), 0, 1},
    };
    for (const Case& row : table) {
        const std::string path = sample(row.name, row.content);
        engine.events.clear();
        ScanResult found;
        EXPECT_EQ(engine.scanFile(path.c_str(), kAll, &found), row.flags) << row.name;
        const bool outerIsZip = std::string(row.name).find(".zip") != std::string::npos;
        EXPECT_EQ(archiveEvents(basekit::kKitArchiverName), row.innerArchives + (outerIsZip ? 1 : 0)) << row.name;
        if (row.flags & LYRAV_R_INFECTED) {
            EXPECT_EQ(found.infected, std::vector<std::string>{basekit::kEicarName}) << row.name;
        }
    }
}

TEST_F(HostileInputTest, WhatTheArchiverCannotTakeOutIsNeverClean) {
    const std::string eicar = sample("eicar.com", lyrkit::eicarTestFile());
    const std::string folder = bases.sample("unexamined");
    std::filesystem::create_directory(folder);
    makeZips("unexamined '" + folder + "' '" + eicar + "'");
    // An entry the archiver announces but cannot take out is finished with
    // 0x100 (protected or not extractable), the host sums it up for its
    // container; an archive it cannot walk to its end is not fully examined.
    struct Case {
        const char* name;
        uint32_t flags;
        bool entryUnexamined;
    };
    const Case table[] = {
        {"over-64mib.zip", 0, true},
        {"bzip2.zip", 0, true},
        {"lzma.zip", 0, true},
        {"encrypted.zip", 0, true},
        {"pipe-zip.zip", LYRAV_R_IO_ERROR, false},
        {"pipe-zipfile.zip", LYRAV_R_IO_ERROR, false},
    };
    for (const Case& row : table) {
        const std::string path = folder + "/" + row.name;
        engine.done.clear();
        ScanResult outcome;
        EXPECT_EQ(engine.scanFile(path.c_str(), kAll, &outcome), row.flags) << row.name;
        EXPECT_TRUE(outcome.infected.empty()) << row.name;
        const auto entry = std::make_pair(path + "/eicar.com", int(LYRAV_R_BASE_MARK));
        EXPECT_EQ(std::count(engine.done.begin(), engine.done.end(), entry), row.entryUnexamined ? 1 : 0) << row.name;
    }
}

// A local header's 26 bytes after its mark, then the name.
std::string localHeader(uint16_t version, uint16_t flags, uint16_t method, uint32_t packedSize, uint32_t size,
                        const std::string& name) {
    std::string bytes("PK\x03\x04", 4);
    auto put = [&bytes](uint32_t value, int count) {
        for (int i = 0; i < count; ++i) bytes += char((value >> (8 * i)) & 0xFF);
    };
    put(version, 2);
    put(flags, 2);
    put(method, 2);
    put(0, 8);  // time, date, CRC-32
    put(packedSize, 4);
    put(size, 4);
    put(uint32_t(name.size()), 2);
    put(0, 2);
    return bytes + name;
}

TEST_F(HostileInputTest, StrayZipMarksInOtherFilesAreNoArchive) {
    // The mark met by chance in the first kilobyte of an object that is no
    // archive (an ELF object's data, say): what follows fails the format's
    // checks, so there is no archive and no entry, let alone a protected one.
    const std::string ff("\xff\xff", 2);
    const struct {
        const char* what;
        std::string header;
    } table[] = {
        {"all ones", std::string("PK\x03\x04", 4) + std::string(40, '\xff')},
        {"reserved flag", localHeader(20, 0x0100, 8, 4, 4, ff)},
        {"unknown method", localHeader(20, 0, 0x4C45, 4, 4, ff)},
        {"version past the format", localHeader(0x90, 0, 8, 4, 4, ff)},
        {"data beyond the file", localHeader(20, 1, 8, 0x7FFFFFF0, 4, ff)},
        {"stored sizes that differ", localHeader(10, 0, 0, 4, 40, ff)},
        {"no name", localHeader(20, 0, 8, 4, 4, "")},
    };
    for (const auto& row : table) {
        std::string object("\x7f" "ELF\x01\x01\x01", 7);
        object.resize(0x40, '\0');
        object += row.header;
        object.resize(object.size() + 64, '\0');
        const std::string path = sample("stray.o", object);
        engine.events.clear();
        engine.done.clear();
        ScanResult outcome;
        EXPECT_EQ(engine.scanFile(path.c_str(), kAll, &outcome), 0u) << row.what;
        EXPECT_EQ(archiveEvents(basekit::kKitArchiverName), 0) << row.what;
        for (const auto& done : engine.done) {
            EXPECT_EQ(done.first, path) << row.what;
            EXPECT_EQ(done.second & LYRAV_R_BASE_MARK, 0) << row.what;
        }
    }
    // A sound archive at the same place is one, with its entry.
    lyrkit::ZipWriter zip(0x40);
    zip.add("eicar.com", lyrkit::eicarTestFile(), lyrkit::ZipMethod::Stored);
    std::string object("\x7f" "ELF\x01\x01\x01", 7);
    object.resize(0x40, '\0');
    const std::string path = sample("sfx.o", object + zip.finish());
    engine.events.clear();
    EXPECT_EQ(engine.scanFile(path.c_str(), kAll, &result), LYRAV_R_INFECTED);
    EXPECT_EQ(archiveEvents(basekit::kKitArchiverName), 1);
}

TEST_F(HostileInputTest, AFileOf2GiBAndMoreIsScanned) {
    // Sparse: the test file at the start, 2 GiB + 5 bytes in all.
    const std::string path = sample("large.com", lyrkit::eicarTestFile());
    ASSERT_EQ(::truncate(path.c_str(), (off_t(1) << 31) + 5), 0);
    EXPECT_EQ(engine.scanFile(path.c_str(), kAll, &result), LYRAV_R_INFECTED);
    EXPECT_EQ(result.infected, std::vector<std::string>{basekit::kEicarName});
}

}  // namespace
