/*
 * Runs the console front end against real sample files and checks its exit code, console output,
 * error output and report. The fixture gives a test its own temporary folder and settings;
 * runConsole then takes a function that adjusts the configuration and, where needed, one that
 * drives the scanner by hand in place of the plain run. Ranking is checked apart from this, by
 * calling rankOf on made-up statistics. The remaining tests cover list files, the virus list,
 * names with control characters, bases that fail to load, and paths that cannot be scanned.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "kit_archive_samples.h"
#include "kit_bases_dir.h"
#include "kit_eicar.h"
#include "kit_file_samples.h"
#include "scanner_run.h"

namespace {

using scannertest::contains;
using scannertest::runConsole;

// Tests may change ini freely, since it is built anew in SetUp for each of them. The samples
// folder is separate from the lists and configuration in dir, so scanning it meets only files a
// test put there.
class ConsoleRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        ini = scannertest::baseIni(scannertest::kitBases());
        samples = dir.file("samples");
        ::mkdir(samples.c_str(), 0700);
    }
    // Returns the full path, which is also the form the tests expect to find in the report.
    std::string sample(const std::string& name, const std::string& content) {
        const std::string path = samples + "/" + name;
        testsupport::writeFile(path, content);
        return path;
    }
    // The list is captured by value because the returned function is called after the argument is
    // gone.
    static std::function<void(ScannerConfig&)> paths(std::vector<std::string> list) {
        return [list](ScannerConfig& c) { c.scanPaths = list; };
    }

    testsupport::TempDir dir;
    scannertest::Ini ini;
    std::string samples;
};

TEST(ConsoleRank, TheWorstFindingWins) {
    // Arguments follow the order infected, cured, warnings, suspicious, corrupted, protected,
    // errors.
    auto stats = [](int infected, int cured, int warnings, int suspicious, int corrupted, int prot, int errors) {
        ScanStatistics s;
        s.infected = infected;
        s.cured = cured;
        s.warnings = warnings;
        s.suspicious = suspicious;
        s.corrupted = corrupted;
        s.protectedCount = prot;
        s.errors = errors;
        return s;
    };
    // Cured objects are set off against infected ones. Three infected and three cured leave the
    // one warning to decide, giving 21, or give 5 if there is nothing else; three infected with
    // two cured leave one, giving 25. Four errors alone still rank 0.
    const struct {
        ScanStatistics s;
        int unscanned;
        int rank;
    } cases[] = {
        {stats(3, 3, 1, 0, 0, 0, 0), 0, 21}, {stats(3, 3, 0, 0, 0, 0, 0), 0, 5},  {stats(3, 2, 2, 1, 1, 1, 0), 0, 25},
        {stats(0, 0, 0, 1, 1, 1, 0), 0, 20}, {stats(0, 0, 0, 0, 1, 1, 0), 0, 15}, {stats(0, 0, 0, 0, 0, 1, 0), 0, 10},
        {stats(0, 0, 0, 0, 0, 0, 4), 0, 0},  {stats(0, 0, 0, 0, 0, 0, 0), 0, 0},
        // A path left unexamined: never "nothing found", and never hiding a
        // finding that needs the user.
        {stats(0, 0, 0, 0, 0, 0, 0), 1, 30}, {stats(3, 3, 0, 0, 1, 1, 0), 2, 30}, {stats(1, 0, 0, 0, 0, 0, 0), 1, 25},
        {stats(0, 0, 1, 0, 0, 0, 0), 1, 21}, {stats(0, 0, 0, 1, 0, 0, 0), 1, 20},
    };
    // An unscanned path outranks cured, corrupted and protected, so the case with three cured and
    // two unscanned gives 30. It yields to 25, 21 and 20.
    for (const auto& c : cases) EXPECT_EQ(LyrScanner_console::rankOf(c.s, c.unscanned), c.rank);
}

TEST_F(ConsoleRunTest, SummaryAndSettingsLines) {
    const std::string a = sample("a.com", lyrkit::eicarTestFile());
    const std::string b = sample("b.txt", lyrkit::cleanText());
    // Both files count towards the speed, not just the infected one.
    const size_t total = lyrkit::eicarTestFile().size() + lyrkit::cleanText().size();
    scannertest::RunResult r = runConsole(dir, ini, paths({a, b}));
    EXPECT_EQ(r.exitCode, 25) << r.err;
    // Each configured path is followed by a space, including the last, hence the space before the
    // line feed.
    EXPECT_TRUE(contains(r.log, "The scan path: " + a + " " + b + " \n")) << r.log;
    EXPECT_TRUE(contains(r.log, "Config file: " + dir.file("scanner.conf")));
    char speed[64];
    // The size is divided by 1024 but not by a time, because the expected line has a ScanTime of
    // one second. A total of 2048 bytes would read 2.000.
    std::snprintf(speed, sizeof speed, "ScanSpeed=%.3f Kb/s", double(total) / 1024);
    EXPECT_TRUE(contains(r.log, "Scan summary: Files=2 Folders=0 Archives=0 Packed=0 Infected=1 Warnings=0 "
                                "Suspicios=0 Cured=0 CureFailed=0 Corrupted=0 Protected=0 Error=0 "
                                "ScanTime=00:00:01 " +
                                    std::string(speed)))
        << r.log;
    EXPECT_TRUE(contains(r.out, "There are "));
    EXPECT_TRUE(contains(r.out, "Config file: "));
    EXPECT_TRUE(contains(r.out, a + " INFECTED Lyr.Test.EICAR\n"));
    // The summary belongs to the report; the console must not show it.
    EXPECT_FALSE(contains(r.out, "Scan summary"));
}

TEST_F(ConsoleRunTest, QuietPrintsNothingAndLogsTheSettings) {
    const std::string a = sample("a.com", lyrkit::eicarTestFile());
    scannertest::RunResult r = runConsole(dir, ini, [&](ScannerConfig& c) {
        c.scanPaths = {a};
        c.quiet = true;
    });
    EXPECT_EQ(r.exitCode, 25);
    // Quiet has to silence both streams even with an infected file, so the exit code and the
    // report alone carry the result.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(contains(r.log, "The scan path: " + a + " \n"));
    EXPECT_TRUE(contains(r.log, "Silent mode is on"));
    // The report separates path, verdict and name with tabs, where the console uses spaces.
    EXPECT_TRUE(contains(r.log, a + "\tINFECTED\tLyr.Test.EICAR"));
    EXPECT_FALSE(contains(r.log, "Config file: "));
}

TEST_F(ConsoleRunTest, NoPathScansTheWorkingFolderOfInit) {
    sample("a.com", lyrkit::eicarTestFile());
    // With a null buffer getcwd allocates the result itself, which is why it is freed below.
    char* here = ::getcwd(nullptr, 0);
    ASSERT_EQ(::chdir(samples.c_str()), 0);
    scannertest::RunResult r = runConsole(dir, ini);
    // The working folder belongs to the whole process, so it is restored before the checks; later
    // tests would otherwise start in the samples folder.
    ASSERT_EQ(::chdir(here), 0);
    std::free(here);
    EXPECT_EQ(r.exitCode, 25);
    // The folder taken by default is printed without the trailing space that follows configured
    // paths.
    EXPECT_TRUE(contains(r.log, "The scan path: " + samples + "\n")) << r.log;
}

// True when some line of the text begins with the prefix.
bool hasLineStarting(const std::string& text, const std::string& prefix) {
    // Splitting at real line feeds is what tells the cases apart: an escaped one is plain text and
    // stays inside its line, a raw one would start a new line with the forged name.
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
        if (line.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

TEST_F(ConsoleRunTest, NamesCannotForgeLinesOnConsoleReportOrLists) {
    // A clean file whose name carries a verdict line of its own, and an
    // infected one whose name holds a line feed and a terminal escape.
    sample("ok.txt\nforged.com INFECTED Fake", lyrkit::cleanText());
    sample("bad\nfake.com\x1b[2J", lyrkit::eicarTestFile());
    // The clean file's name is checked through its OK line, so console and report are both told to
    // show OK results.
    ini["scanner.display"]["showok"] = "yes";
    ini["scanner.report"]["showok"] = "yes";
    const std::string infectedList = dir.file("infected.lst");
    scannertest::RunResult r = runConsole(dir, ini, [&](ScannerConfig& c) {
        c.scanPaths = {samples};
        c.infectedListFile.path = infectedList;
    });
    EXPECT_EQ(r.exitCode, 25) << r.err;
    for (const std::string& text : {r.out, r.log}) {
        EXPECT_FALSE(hasLineStarting(text, "forged.com")) << text;
        EXPECT_FALSE(hasLineStarting(text, "fake.com")) << text;
        EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    }
    // The doubled backslash stands for one in the output: a line feed must appear as the four
    // characters \x0A, and the escape byte as \x1B.
    EXPECT_TRUE(contains(r.out, samples + "/ok.txt\\x0Aforged.com INFECTED Fake OK\n")) << r.out;
    EXPECT_TRUE(contains(r.out, samples + "/bad\\x0Afake.com\\x1B[2J INFECTED ")) << r.out;
    EXPECT_TRUE(contains(r.log, samples + "/bad\\x0Afake.com\\x1B[2J\tINFECTED\t")) << r.log;
    // List files hold one path per line, so the same escaping keeps a name from adding an entry.
    EXPECT_EQ(testsupport::readFile(infectedList), samples + "/bad\\x0Afake.com\\x1B[2J\n");
}

TEST_F(ConsoleRunTest, ListFilesStartEmptyAndTakeTheirStatuses) {
    const std::string clean = sample("clean.txt", lyrkit::cleanText());
    const std::string infectedList = dir.file("infected.lst");
    // Content from an earlier run must vanish even when the new run has nothing to list; an empty
    // file is the expected result.
    testsupport::writeFile(infectedList, "old line\n");
    scannertest::RunResult r = runConsole(dir, ini, [&](ScannerConfig& c) {
        c.scanPaths = {clean};
        c.infectedListFile.path = infectedList;
    });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(testsupport::readFile(infectedList), "");

    // Statuses the kit cannot produce on demand, handed straight to the front end.
    const std::string suspiciousList = dir.file("suspicious.lst"), warningList = dir.file("warning.lst");
    r = runConsole(
        dir, ini,
        [&](ScannerConfig& c) {
            c.infectedListFile.path = infectedList;
            c.suspiciousListFile.path = suspiciousList;
            c.warningListFile.path = warningList;
            c.display.showobjectresultonly = true;
        },
        [&](LyrScanner_console& scanner) {
            // The verdicts are handed over after the run has ended. The exact comparisons below
            // also require that the run itself listed nothing.
            scanner.run();
            // One status per outcome: 0x10 and 0x1000 must land in the infected list, 0x80 in the
            // suspicious one and 0x40 in the warning one. 0x8 and 0x400 must land in none.
            const struct {
                const char* path;
                uint32_t status;
            } files[] = {{"/x/partly-cured", 0x10}, {"/x/io-error", 0x1000}, {"/x/cured", 0x8},
                         {"/x/suspicious", 0x80},   {"/x/warning", 0x40},    {"/x/clean", 0x400}};
            for (const auto& f : files) {
                // These paths are not scanned, so the printer is given the current object by hand
                // before the verdict arrives.
                scanner.printer().setCurrentObject(f.path);
                FileVerdict verdict;
                verdict.status = f.status;
                scanner.onScanDone(f.path, &verdict);
            }
            return 0;
        });
    EXPECT_EQ(testsupport::readFile(infectedList), "/x/partly-cured\n/x/io-error\n");
    EXPECT_EQ(testsupport::readFile(suspiciousList), "/x/suspicious\n");
    EXPECT_EQ(testsupport::readFile(warningList), "/x/warning\n");
    EXPECT_TRUE(contains(r.out, "/x/partly-cured INFECTED\n")) << r.out;
    // The I/O message goes with status 0x1000 only; a cured file must not produce it.
    EXPECT_TRUE(contains(r.log, "/x/io-error: I/O error on cure operation"));
    EXPECT_FALSE(contains(r.log, "/x/cured: I/O"));
}

TEST_F(ConsoleRunTest, AListReplacedByALinkDuringTheRunIsNotFollowed) {
    const std::string list = dir.file("infected.lst"), victim = dir.file("victim");
    testsupport::writeFile(victim, "kept\n");
    scannertest::RunResult r = runConsole(
        dir, ini, {},
        [&](LyrScanner_console& scanner) {
            // Order matters: the list is opened while it is a plain name, then swapped for a link,
            // so only the later append meets the link.
            scanner.openListFile(list);
            ::unlink(list.c_str());
            // A link that could not be made returns 1, which fails the exit code check instead of
            // letting the test pass without its subject.
            if (::symlink(victim.c_str(), list.c_str()) != 0) return 1;
            scanner.appendListLine(list, "/x/infected");
            return 0;
        });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The append must neither write through the link nor fail silently: the target keeps its
    // content and the error names the list.
    EXPECT_EQ(testsupport::readFile(victim), "kept\n");
    EXPECT_TRUE(contains(r.err, "Error saving to " + list)) << r.err;
}

TEST_F(ConsoleRunTest, AListFileThatCannotBeCreatedEndsTheRun) {
    const std::string clean = sample("clean.txt", lyrkit::cleanText());
    // The parent folder does not exist, so creating the list fails whatever the permissions are.
    const std::string list = dir.file("missing/infected.lst");
    scannertest::RunResult r = runConsole(dir, ini, [&](ScannerConfig& c) {
        c.scanPaths = {clean};
        c.infectedListFile.path = list;
    });
    EXPECT_EQ(r.exitCode, 30);
    // Compared whole, so the failure must be reported once and nothing else may reach the error
    // stream.
    EXPECT_EQ(r.err, "Cannot create " + list + " : No such file or directory\n");
}

TEST_F(ConsoleRunTest, TheVirusListHoldsEachNameOnce) {
    const std::string names = dir.file("names.txt");
    testsupport::writeFile(names, "stale\n");
    scannertest::RunResult r = runConsole(dir, ini, [&](ScannerConfig& c) { c.settings.virusListFile = names; });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(testsupport::readFile(names));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_FALSE(lines.empty());
    // A set drops duplicates, so equal sizes mean that no name occurs twice.
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), lines.size());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), basekit::kKitSharedName), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "stale"), 0);
    // The announced number must match the lines in the file, so it counts names written and not
    // names met.
    const std::string finished = "Finished, " + std::to_string(lines.size()) + " records has been saved";
    EXPECT_TRUE(contains(r.out, "Generation of viruses list has been started\n" + finished + "\n")) << r.out;
    EXPECT_TRUE(contains(r.log, finished));
    // Writing the virus list takes the place of a scan, so no summary may follow.
    EXPECT_FALSE(contains(r.log, "Scan summary"));
}

TEST_F(ConsoleRunTest, BasesThatCannotBeLoaded) {
    // Each half changes its own copy of the settings, so the missing folder does not leak into the
    // second case.
    scannertest::Ini missing = ini;
    missing["path"]["basespath"] = dir.file("nowhere");
    scannertest::RunResult r = runConsole(dir, missing);
    EXPECT_EQ(r.exitCode, 50);
    EXPECT_TRUE(contains(r.err, "Loading bases error(Directory not found)")) << r.err;

    // Here the folder exists but its content is altered. That must end in 55, apart from the 50
    // for a folder that is not there.
    const std::string copy = scannertest::tamperedKitBases(dir.file("bases"));
    scannertest::Ini tampered = ini;
    tampered["path"]["basespath"] = copy;
    r = runConsole(dir, tampered);
    EXPECT_EQ(r.exitCode, 55);
    EXPECT_TRUE(contains(r.err, "Loading bases error(Bases are corrupted)")) << r.err;
}

TEST_F(ConsoleRunTest, ActionsAndExclusionsAreLogged) {
    const std::string infected = sample("a.com", lyrkit::eicarTestFile());
    // Same content as the infected file, so only the mask can explain why it survives.
    const std::string skipped = sample("skip.me", lyrkit::eicarTestFile());
    ini["scanner.object"]["oninfected"] = "Remove";
    ini["scanner.options"]["excludemask"] = "*.me";
    scannertest::RunResult r = runConsole(dir, ini, paths({samples}));
    // Removing the file does not lower the code: an infected object that was not cured still gives
    // 25.
    EXPECT_EQ(r.exitCode, 25) << r.err;
    EXPECT_TRUE(contains(r.log, "File " + infected + " was removed")) << r.log;
    EXPECT_TRUE(contains(r.log, "The path " + skipped + " will not be checked"));
    // A nonzero result from access means the file is gone; zero below means the excluded one is
    // still there.
    EXPECT_NE(::access(infected.c_str(), F_OK), 0);
    EXPECT_EQ(::access(skipped.c_str(), F_OK), 0);
}

TEST_F(ConsoleRunTest, PathsLeftUnscannedAreSaidAndFailTheRun) {
    const std::string missing = samples + "/absent.com";
    const std::string fifo = samples + "/pipe";
    // Opening a pipe for reading blocks until a writer appears, so the scanner has to refuse it by
    // type or this test would hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path, reason;
        bool quiet;
    } cases[] = {
        {missing, "No such file or directory", false},
        {missing, "No such file or directory", true},
        {fifo, "unsupported file type", true},
    };
    for (const auto& c : cases) {
        scannertest::RunResult r = runConsole(dir, ini, [&](ScannerConfig& config) {
            config.scanPaths = {c.path};
            config.quiet = c.quiet;
        });
        EXPECT_EQ(r.exitCode, 30) << c.path;
        // The error stream puts a colon between path and reason, the report only a space. The
        // quiet cases expect the message too.
        EXPECT_TRUE(contains(r.err, "Error on scanning " + c.path + " : " + c.reason + "\n")) << r.err;
        EXPECT_FALSE(contains(r.out, "Error on scanning")) << r.out;
        EXPECT_TRUE(contains(r.log, "Error on scanning " + c.path + " " + c.reason));
    }
    // A finding that needs the user keeps its own code.
    sample("a.com", lyrkit::eicarTestFile());
    // One infected file and one missing path: 25 must win over 30, the same order the rank table
    // checks with plain numbers.
    scannertest::RunResult r = runConsole(dir, ini, paths({samples + "/a.com", missing}));
    EXPECT_EQ(r.exitCode, 25) << r.err;
}

}  // namespace
