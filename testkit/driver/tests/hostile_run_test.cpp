// The driver over hostile files: what the engine could not examine is never
// reported clean, names cannot forge verdict lines, and neither files of
// 2 GiB nor empty disks pass unnoticed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "driver_runner.h"
#include "kit_eicar.h"
#include "kit_zip.h"
#include "testsupport/tempdir.h"

namespace {

// The script fills the folder with zips that must each end as "not fully scanned". With no finding
// among them the exit status is 3.
TEST(HostileRun, WhatTheEngineCouldNotExamineIsNotClean) {
    testsupport::TempDir dir;
    std::filesystem::create_directory(dir.path() / "zips");
    testsupport::writeFile(dir.file("eicar.com"), lyrkit::eicarTestFile());
    const std::string command = "python3 '" + std::string(LYR_SOURCE_DIR) +
                                "/testkit/support/hostile/hostile_zips.py' unexamined '" + dir.file("zips") + "' '" +
                                dir.file("eicar.com") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);

    const DriverResult run = runDriver("'" + dir.file("zips") + "'");
    EXPECT_EQ(run.status, 3) << run.out;
    const std::string z = dir.file("zips") + "/";
    std::string expected;
    // In the order the driver prints them; the exact comparison below also rules out an extra
    // "clean" line.
    for (const char* name : {"bzip2.zip", "encrypted.zip", "lzma.zip", "over-64mib.zip", "pipe-zip.zip",
                             "pipe-zipfile.zip"})
        expected += z + name + ": not fully scanned\n";
    EXPECT_EQ(run.out, expected);
}

TEST(HostileRun, NamesCannotForgeVerdictLines) {
    testsupport::TempDir dir;
    // Printed raw, this name would put "forged.txt: clean" on a line of its own. The zip entry
    // below tries the same with a carriage return and a newline.
    testsupport::writeFile(dir.file("evil\nforged.txt: clean"), lyrkit::eicarTestFile());
    lyrkit::ZipWriter zip;
    zip.add("entry\r\nforged.com: clean", lyrkit::eicarTestFile());
    testsupport::writeFile(dir.file("names.zip"), zip.finish());

    const DriverResult run = runDriver("'" + dir.path().string() + "'");
    EXPECT_EQ(run.status, 1);
    const std::string d = dir.path().string() + "/";
    // The doubled backslash stands for one printed backslash: a newline must come out as the four
    // characters \x0A, which keeps each verdict on one line.
    EXPECT_EQ(run.out, d + "evil\\x0Aforged.txt: clean: infected: Lyr.Test.EICAR\n" +
                           d + "names.zip/entry\\x0D\\x0Aforged.com: clean: infected: Lyr.Test.EICAR\n" +
                           d + "names.zip: infected: Lyr.Test.EICAR\n");
}

TEST(HostileRun, AFileOf2GiBIsScanned) {
    testsupport::TempDir dir;
    const std::string path = dir.file("large.com");
    testsupport::writeFile(path, lyrkit::eicarTestFile());
    // Extends the file to 2147483653 bytes, past 2147483647, the largest signed 32-bit value. The
    // added part reads as zeros, and the test content stays at the start. The cast to off_t comes
    // before the shift, which would overflow a 32-bit int.
    ASSERT_EQ(::truncate(path.c_str(), (off_t(1) << 31) + 5), 0);
    const DriverResult run = runDriver("'" + path + "'");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, path + ": infected: Lyr.Test.EICAR\n");
}

TEST(HostileRun, AnEmptyDiskIsAnError) {
    if (::geteuid() != 0) GTEST_SKIP() << "attaching a loop device needs root";
    testsupport::TempDir dir;
    testsupport::writeFile(dir.file("empty.img"), "");
    // losetup attaches the image to the first free loop device and prints that device's path,
    // which is read back here.
    FILE* pipe = ::popen(("losetup -f --show '" + dir.file("empty.img") + "' 2>/dev/null").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[256] = {0};
    std::string device;
    if (std::fgets(line, sizeof line, pipe) != nullptr) device = line;
    // A failed losetup counts as no device, whatever it printed, and leads to the skip below.
    if (::pclose(pipe) != 0) device.clear();
    while (!device.empty() && device.back() == '\n') device.pop_back();
    if (device.empty()) GTEST_SKIP() << "no loop device could be attached";

    const DriverResult run = runDriver("'" + device + "'");
    // Detached before the result is checked, and with EXPECT, so that a failure here does not hide
    // the checks that follow.
    EXPECT_EQ(std::system(("losetup -d '" + device + "'").c_str()), 0);
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, device + ": not scanned: Scan error\n");
}

}  // namespace
