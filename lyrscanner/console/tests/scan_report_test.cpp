/*
 * Checks the exact text that ScanReport sends to the console and to the log, with no scanner or
 * engine behind it. The fixture writes an ini map out as a configuration file, loads it, and gives
 * the report a memory stream and a log in a temporary folder. A test then plays the calls of a
 * scan and compares what written() and logged() return. Switches are changed either in the loaded
 * configuration, which the report reads through its pointer, or in the ini map, which takes effect
 * at the next open().
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>

#include "lyrscanner/console/scan_report.h"
#include "scanner_run.h"

namespace {

using scannertest::contains;

// A printer over a configuration of the test's own, writing into a memory
// stream and a log file.
class ScanReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ini = scannertest::baseIni(dir.file("bases"));
        open();
    }
    void TearDown() override {
        // The stream is closed before its buffer is freed, because fclose still flushes into that
        // buffer.
        if (out != nullptr) std::fclose(out);
        std::free(buffer);
    }
    // May be called again within a test: it reloads everything from ini, so changes made straight
    // to config are lost. The report was given plain pointers to the previous config and log, so
    // nothing may be printed until report.open() hands it the new ones.
    void open() {
        const std::string file = dir.file("scanner.conf");
        testsupport::writeFile(file, scannertest::iniText(ini));
        std::ostringstream warnings;
        config = readScannerConfig({file}, warnings);
        log.reset(new LyrLog("lyrscanner", dir.file("report.log").c_str(), "%d", "%H", 0));
        log->setLevel(9);
        if (out != nullptr) std::fclose(out);
        std::free(buffer);
        buffer = nullptr;
        out = open_memstream(&buffer, &size);
        report.setOutput(out);
        report.open(config.get(), log.get());
    }
    std::string written() {
        // open_memstream brings buffer and size up to date only at a flush or close, so reading
        // them without this could miss the latest text.
        std::fflush(out);
        return std::string(buffer, size);
    }
    std::string logged() { return testsupport::readFile(dir.file("report.log")); }

    testsupport::TempDir dir;
    scannertest::Ini ini;
    std::unique_ptr<ScannerConfig> config;
    std::unique_ptr<LyrLog> log;
    // Declared after config and log, so it is destroyed before the objects it points to.
    ScanReport report;
    FILE* out = nullptr;
    char* buffer = nullptr;
    size_t size = 0;
};

// 0x24 joins 0x20 and 0x4: the failed cure outranks the detection. 0x400 alone still reads as OK.
TEST_F(ScanReportTest, StatusNames) {
    const struct {
        uint32_t flags;
        const char* name;
    } cases[] = {{0, "OK"},          {0x400, "OK"},         {0x4, "INFECTED"},  {0x8, "CURED"},
                 {0x10, "CURED"},    {0x20, "CUREFAILED"},  {0x1000, "CUREFAILED"}, {0x40, "WARNING"},
                 {0x80, "SUSPICION"}, {0x100, "PROTECTED"}, {0x200, "CORRUPTED"}, {0x800, "ERROR"},
                 {0x24, "CUREFAILED"}};
    for (const auto& c : cases) EXPECT_EQ(ScanReport::statusName(c.flags), c.name) << std::hex << c.flags;
}

TEST_F(ScanReportTest, ALongPathShowsItsLast78Characters) {
    config->display.showprogress = true;
    // One slash, 49 a's and 50 b's make 100 characters, and dropping the first 22 leaves 78. With
    // the tilde and two trailing blanks that is column 81; the carriage return adds nothing.
    const std::string path = "/" + std::string(49, 'a') + std::string(50, 'b');
    ASSERT_EQ(path.size(), 100u);
    report.setCurrentObject(path);
    EXPECT_EQ(written(), "\r~" + path.substr(22) + "  ");
    EXPECT_EQ(report.currentColumn(), 81);
}

TEST_F(ScanReportTest, ShorterProgressLinesArePaddedOverTheLongerOne) {
    // Set in ini and not in config, since open() reloads the configuration for each case.
    ini["scanner.display"]["showprogress"] = "yes";
    // The first line of 28 characters ends at column 30 (two blanks behind it).
    const struct {
        size_t length;
        // To cover the old line up to column 30, 20 characters need 10 blanks. 29 and 40 get the
        // usual two, and 30, which ends exactly there, gets none.
        size_t blanks;
    } cases[] = {{20, 10}, {29, 2}, {40, 2}, {30, 0}};
    for (const auto& c : cases) {
        open();
        report.printLine(std::string(28, 'x'), true);
        ASSERT_EQ(report.currentColumn(), 30);
        const size_t before = written().size();
        report.printLine(std::string(c.length, 'y'), true);
        EXPECT_EQ(written().substr(before), "\r" + std::string(c.length, 'y') + std::string(c.blanks, ' '))
            << c.length;
    }
}

TEST_F(ScanReportTest, WithoutProgressNoCarriageReturnOrSpinner) {
    report.setCurrentObject("/data/eicar.com");
    report.spin(true);
    report.reportVerdict("/data/eicar.com", KIND_PLAIN, "Lyr.Test.EICAR", 0x4);
    report.reportDone(0x4, KIND_PLAIN);
    report.setCurrentObject("/data/clean.txt");
    report.spin(true);
    report.reportDone(0, KIND_PLAIN);
    const std::string text = written();
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.find('\b'), std::string::npos);
    // Every switch off: the object's line stays, the file's final line is dropped.
    EXPECT_EQ(text, "/data/eicar.com INFECTED Lyr.Test.EICAR\n");
    EXPECT_TRUE(contains(logged(), "/data/eicar.com\tINFECTED\tLyr.Test.EICAR\n"));
    // The newline right after INFECTED marks the final line; in the verdict line a tab and the
    // detection name follow instead.
    EXPECT_FALSE(contains(logged(), "/data/eicar.com\tINFECTED\n"));
}

TEST_F(ScanReportTest, TheSpinnerTurnsOnTheProgressLineUntilAVerdict) {
    config->display.showprogress = true;
    report.setCurrentObject("/f");
    const size_t before = written().size();
    for (int i = 0; i < 5; ++i) report.spin(false);
    // Each turn steps back one column and draws over it. There are four signs, so the fifth turn
    // shows the dash again.
    EXPECT_EQ(written().substr(before), "\b-\b\\\b|\b/\b-");
    report.reportVerdict("/f", KIND_PLAIN, "x", 0x4);
    const size_t after = written().size();
    report.spin(true);
    EXPECT_EQ(written().size(), after);
}

TEST_F(ScanReportTest, QuietWritesNothingButStillLogs) {
    config->quiet = true;
    // Both switches would normally add console output, so the empty result shows that quiet
    // overrides them.
    config->display.showprogress = true;
    config->display.showok = true;
    report.setCurrentObject("/data/eicar.com");
    report.spin(true);
    report.reportPacked("/data/a.zip", KIND_ARCHIVE, "PKZIP");
    report.reportVerdict("/data/eicar.com", KIND_PLAIN, "Lyr.Test.EICAR", 0x4);
    report.reportDone(0x4, KIND_PLAIN);
    report.clearLine();
    EXPECT_EQ(written(), "");
    EXPECT_TRUE(contains(logged(), "/data/eicar.com\tINFECTED\tLyr.Test.EICAR"));
    EXPECT_TRUE(contains(logged(), "/data/a.zip\tArchive\tPKZIP"));
}

TEST_F(ScanReportTest, ACleanFileWithShowOkPrintsPathAndOk) {
    config->display.showok = true;
    report.setCurrentObject("/data/clean.txt");
    report.reportDone(0, KIND_PLAIN);
    EXPECT_EQ(written(), "/data/clean.txt OK\n");
    // Report showok is off: no clean line in the log.
    EXPECT_FALSE(contains(logged(), "clean.txt"));
}

TEST_F(ScanReportTest, ResultOnlySwitchesKeepObjectsTransientAndPrintTheFinalLine) {
    config->display.showprogress = true;
    config->display.showobjectresultonly = true;
    config->report.showobjectresultonly = true;
    report.setCurrentObject("/d/e.com");
    report.reportVerdict("/d/e.com", KIND_PLAIN, "Lyr.Test.EICAR", 0x4);
    report.reportDone(0x4, KIND_PLAIN);
    const std::string text = written();
    EXPECT_TRUE(contains(text, "\r/d/e.com INFECTED Lyr.Test.EICAR"));
    // The transient verdict line took 32 characters and two blanks, 34 columns. The final line has
    // 17 characters, so 17 blanks wipe out the rest before the newline.
    const std::string finalLine = "\r/d/e.com INFECTED" + std::string(17, ' ') + "\n";
    ASSERT_GE(text.size(), finalLine.size());
    EXPECT_EQ(text.substr(text.size() - finalLine.size()), finalLine);
    EXPECT_TRUE(contains(logged(), "/d/e.com\tINFECTED\n"));
    EXPECT_FALSE(contains(logged(), "/d/e.com\tINFECTED\tLyr"));
}

TEST_F(ScanReportTest, ContainerReportSwitchDropsTheArchiveLogLineOnly) {
    config->report.showcontainerresultonly = true;
    report.reportPacked("/d/a.zip", KIND_ARCHIVE, "PKZIP");
    report.reportPacked("/d/p.lpk", KIND_PACKED, "LyrPack");
    report.reportPacked("/d/plain", KIND_PLAIN, "none");
    // The switch was set for the log only, so the console still shows the archive. An object of
    // plain kind gets no container line at all.
    EXPECT_EQ(written(), "/d/a.zip Archive PKZIP\n/d/p.lpk Packed LyrPack\n");
    EXPECT_FALSE(contains(logged(), "Archive"));
}

}  // namespace
