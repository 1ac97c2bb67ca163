/*
 * Runs the scanner as a separate process and checks what a caller sees: exit codes, both output
 * streams, and the files it writes or leaves alone. The fixture keeps a configuration as an
 * editable table, which must be written out again after a change, and puts samples and reports in
 * one temporary folder. Most checks go through run(), while tests that need another user, a
 * private mount or a signal start Program themselves, with a hook for the child or with its
 * process id. Tests that need root skip or leave out those cases without it.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include "kit_archive_samples.h"
#include "kit_bases_dir.h"
#include "kit_eicar.h"
#include "kit_file_samples.h"
#include "kit_sample_set.h"
#include "set_writer.h"
#include "kit_vendorfile.h"
#include "lyrscanner/console/tests/scanner_run.h"
#include "program_run.h"

namespace {

using programtest::Program;
using programtest::ProgramResult;
using scannertest::contains;

// Begins after the program name, so it matches whatever path the program was started by.
const char HELP_HEAD[] = " [-options] [scan_dir]\n-h    Print this help\n";

// A fresh folder, configuration and sample folder for each test, so that no report or sample of
// one test can affect another.
class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ini = scannertest::baseIni(scannertest::kitBases());
        // Without append a run replaces the report of the one before, so a test with several runs
        // reads only the lines of the last.
        ini["scanner.report"]["append"] = "no";
        ini["scanner.report"]["reportlevel"] = "4";
        config = dir.file("scanner.conf");
        writeConfig();
        samples = dir.file("samples");
        ::mkdir(samples.c_str(), 0700);
    }
    // Writes the whole table to the same path. A change to ini has no effect on a run until this
    // is called again.
    void writeConfig() { testsupport::writeFile(config, scannertest::iniText(ini)); }
    // Puts the content in the sample folder and returns the full path, which is what the scanner
    // is given and what it prints.
    std::string sample(const std::string& name, const std::string& content) {
        const std::string path = samples + "/" + name;
        testsupport::writeFile(path, content);
        return path;
    }
    // A system root whose applications setup names the default file.
    std::string setupNaming(const std::string& defaultFile) {
        // Only the setup file exists under this root. The default file it names keeps its own full
        // path, so it may lie outside the root or not exist.
        const std::string root = dir.file("root");
        std::filesystem::create_directories(root + "/var/opt/vexadyne");
        testsupport::writeFile(root + "/var/opt/vexadyne/applications.setup", "[52]\ndefaultconfig=" + defaultFile + "\n");
        return root;
    }
    // Blocks until the program has ended.
    ProgramResult run(const std::vector<std::string>& args, const std::string& root = "") {
        Program program(dir, args, root);
        return program.wait();
    }

    testsupport::TempDir dir;
    scannertest::Ini ini;
    std::string config, samples;
};

TEST_F(ProgramTest, ExitCodesRankTheWorstFinding) {
    const struct {
        const char* name;
        std::string content;
        int code;
    } cases[] = {
        {"warning.exe", lyrkit::warningSample(), 21},  {"suspicious.exe", lyrkit::suspiciousSample(), 20},
        {"corrupted.exe", lyrkit::corruptedSample(), 15}, {"protected.zip", lyrkit::protectedEntryZip(), 10},
        {"clean.txt", lyrkit::cleanText(), 0},         {"eicar.com", lyrkit::eicarTestFile(), 25},
    };
    // One sample per run, so the exit code belongs to that finding alone, and the file is removed
    // before the next row.
    for (const auto& c : cases) {
        const std::string path = sample(c.name, c.content);
        ProgramResult r = run({"-c", config, path});
        EXPECT_EQ(r.exitCode, c.code) << c.name << "\n" << r.out << r.err;
        ::unlink(path.c_str());
    }
}

// Bases that are not there and bases that fail their check have different codes, 50 and 55, so a
// caller can tell them apart.
TEST_F(ProgramTest, BasesMissingOrTampered) {
    const std::string clean = sample("clean.txt", lyrkit::cleanText());
    ini["path"]["basespath"] = dir.file("nowhere");
    writeConfig();
    EXPECT_EQ(run({"-c", config, clean}).exitCode, 50);

    const std::string copy = scannertest::tamperedKitBases(dir.file("bases"));
    // The same configuration path is used again, so the second run differs from the first only in
    // the bases folder.
    ini["path"]["basespath"] = copy;
    writeConfig();
    ProgramResult r = run({"-c", config, clean});
    EXPECT_EQ(r.exitCode, 55);
    EXPECT_TRUE(contains(r.err, "Loading bases error(Bases are corrupted)")) << r.err;
}

// In a child before the exec: the user 1000 with no other group.
void becomeUser() {
    // The groups must go first: after setuid the process no longer has the right to change them.
    // _exit leaves the child without running the test program's own exit handlers.
    if (::setgroups(0, nullptr) != 0 || ::setgid(1000) != 0 || ::setuid(1000) != 0) ::_exit(99);
}

TEST_F(ProgramTest, AUserScansTheKitSamplesAsRootDoes) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    // Bases and samples made by one whose umask lets no one else read.
    const std::string bases = dir.file("bases"), kitSamples = dir.file("kit-samples");
    // Under this umask a file created with default modes is closed to others, so user 1000 can
    // read the kit only if the writers set the modes themselves.
    const mode_t saved = ::umask(077);
    basekit::writeKitBasesDirectory(bases, basekit::kitModuleDir());
    lyrkit::writeSamples(kitSamples, lyrkit::kitSamples());
    ::umask(saved);
    // The other user must be able to pass through the temporary folder to reach anything below it.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ini["path"]["basespath"] = bases;
    writeConfig();
    ASSERT_EQ(::chmod(config.c_str(), 0644), 0);

    const ProgramResult asRoot = run({"-c", config, kitSamples});
    // Checked first, because two runs that failed in the same way would also compare equal.
    EXPECT_EQ(asRoot.exitCode, 25) << asRoot.err;
    // The last argument runs in the child before the exec, so only the scanner changes user and
    // the test stays root.
    Program program(dir, {"-c", config, kitSamples}, "", becomeUser);
    const ProgramResult asUser = program.wait();
    EXPECT_EQ(asUser.exitCode, asRoot.exitCode) << asUser.err;
    // Both runs get the same arguments, so even the paths in the output must agree.
    EXPECT_EQ(asUser.out, asRoot.out);
    EXPECT_EQ(asUser.err, asRoot.err);
}

TEST_F(ProgramTest, WhatThisUserCannotReadIsSaidSo) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    const std::string bases = dir.file("bases");
    basekit::writeKitBasesDirectory(bases, basekit::kitModuleDir());
    const std::string clean = sample("clean.txt", lyrkit::cleanText());
    // Both folders on the way to the sample need the search permission, or the file's own mode
    // would not matter.
    for (const std::string& path : {dir.path().string(), samples}) ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(clean.c_str(), 0644), 0);
    ini["path"]["basespath"] = bases;
    writeConfig();
    ASSERT_EQ(::chmod(config.c_str(), 0644), 0);
    auto runAsUser = [&](const std::vector<std::string>& args) {
        Program program(dir, args, "", becomeUser);
        return program.wait();
    };
    // Proves that the user can read everything before anything is closed, so a later failure comes
    // from the one path that was changed.
    ASSERT_EQ(runAsUser({"-c", config, clean}).exitCode, 0);

    // A base file, the set file, the vendor file or the folder closed to
    // the user: the bases are there, and are not called damaged or missing.
    const struct {
        std::string path;
        // The closed mode leaves the path to root alone, and the open mode puts back what user
        // 1000 needs.
        mode_t closed, open;
    } closedOnes[] = {
        {bases + "/" + basekit::kKitMainBase, 0600, 0644},
        {bases + "/" + basekit::kMainSet, 0600, 0644},
        {bases + "/" + lyrkit::kVendorFileName, 0600, 0644},
        {bases, 0700, 0755},
    };
    for (const auto& c : closedOnes) {
        ASSERT_EQ(::chmod(c.path.c_str(), c.closed), 0);
        const ProgramResult r = runAsUser({"-c", config, clean});
        // Opened again before the checks, so a failed check does not leave the path closed for the
        // next row.
        ASSERT_EQ(::chmod(c.path.c_str(), c.open), 0);
        EXPECT_EQ(r.exitCode, 50) << c.path << "\n" << r.err;
        // Missing bases also give 50, so only the text shows that the cause was the permission.
        EXPECT_TRUE(contains(r.err, "Loading bases error(Permission denied)")) << c.path << "\n" << r.err;
    }

    // A file to scan that the user cannot read: said even when quiet.
    ASSERT_EQ(::chmod(clean.c_str(), 0600), 0);
    const ProgramResult r = runAsUser({"-q", "-c", config, clean});
    EXPECT_EQ(r.exitCode, 30);
    // Compared in full: the line must be there in spite of -q, and nothing else may be on standard
    // error.
    EXPECT_EQ(r.err, "Error on scanning " + clean + " : Permission denied\n");
    EXPECT_EQ(r.out, "");
}

// Covers values refused by the second pass with 30, bad usage refused by getopt with 66, and two
// odd values that are accepted: a negative log level, and "12", of which only the 1 counts.
TEST_F(ProgramTest, BadOptionValues) {
    const std::string clean = sample("clean.txt", lyrkit::cleanText());
    const struct {
        std::vector<std::string> args;
        int code;
        const char* message;  // on standard error, followed by the help text
    } cases[] = {
        {{"-i5"}, 30, "Invalid -i option"},  {{"-eAPx"}, 30, "Invalid -e option"}, {{"-xOz"}, 30, "Invalid -x option"},
        {{"-mN1"}, 30, "Invalid -m option"}, {{"-j2x"}, 30, "Invalid -j option"},  {{"-j99999999999"}, 30, "Invalid -j option"},
        {{"-pi"}, 30, "Invalid -p option"},  {{"-pxlist"}, 30, "Invalid -p option"}, {{"-j-5"}, 0, nullptr},
        {{"-i12"}, 0, nullptr},              {{"-Z"}, 66, nullptr},                {{"-o"}, 66, nullptr},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"-c", config};
        // The case goes after a valid configuration, so a failure can only come from the option
        // itself.
        args.insert(args.end(), c.args.begin(), c.args.end());
        // -o must stay the last argument to lack its value; with the sample behind it, getopt
        // would take that path as the report name.
        if (c.args[0] != "-o") args.push_back(clean);
        ProgramResult r = run(args);
        EXPECT_EQ(r.exitCode, c.code) << c.args[0] << "\n" << r.err;
        if (c.message != nullptr) {
            // An exact match shows that the help text went to standard output and not here.
            EXPECT_EQ(r.err, std::string(c.message) + "\n") << c.args[0];
            EXPECT_TRUE(contains(r.out, HELP_HEAD)) << c.args[0];
            EXPECT_TRUE(contains(r.out, "-c(C)<filename> Set the config filename\n"));
        }
    }
}

TEST_F(ProgramTest, HelpBeforeOrAfterABrokenConfiguration) {
    const std::string missing = dir.file("missing.conf");
    // The first pass stops at -h, so the missing file behind it is never opened.
    ProgramResult r = run({"-h", "-c", missing});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(contains(r.out, "Vexadyne Anti-Virus On-Demand Scanner Linux. Version 5.7.20/RELEASE build #29"));
    EXPECT_TRUE(contains(r.out, HELP_HEAD));
    EXPECT_FALSE(contains(r.out, "-W"));

    // With the order turned round, the file is loaded as soon as -c is read, and its failure ends
    // the run before -h.
    r = run({"-c", missing, "-h"});
    EXPECT_EQ(r.exitCode, 65);
    EXPECT_FALSE(contains(r.out, HELP_HEAD));

    const std::string broken = dir.file("broken.conf");
    // The file exists and can be read but has an unknown key, which gives 66 where a missing file
    // gave 65.
    testsupport::writeFile(broken, "[scanner.options]\nno_such_key=1\n");
    EXPECT_EQ(run({"-c", broken, "-h"}).exitCode, 66);
    EXPECT_EQ(run({"-v"}).exitCode, 0);
}

TEST_F(ProgramTest, DefaultConfigurationFromTheApplicationsSetup) {
    const std::string clean = sample("clean.txt", lyrkit::cleanText());
    // The setup names a file that is not there.
    const std::string absent = dir.file("absent.conf");
    // No -c is given, which is what sends the program to the applications setup.
    ProgramResult r = run({clean}, setupNaming(absent));
    EXPECT_EQ(r.exitCode, 65);
    // Compared in full, so neither a second message nor a load attempt's error may follow.
    EXPECT_EQ(r.err, absent + "  config file is not found\n");

    // No setup at all: its message, then the configuration of no file fails.
    const std::string emptyRoot = dir.file("empty-root");
    ::mkdir(emptyRoot.c_str(), 0700);
    r = run({clean}, emptyRoot);
    // The unreadable setup alone does not end the run; this code comes from loading an empty list
    // of files afterwards.
    EXPECT_EQ(r.exitCode, 66);
    EXPECT_TRUE(contains(r.err, "Cannot load the application setup file " + emptyRoot +
                                    "/var/opt/vexadyne/applications.setup : "))
        << r.err;

    // The setup's file is used.
    r = run({"-o", "report.txt", clean}, setupNaming(config));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The output names the configuration in use, which shows that the path really came from the
    // setup.
    EXPECT_TRUE(contains(r.out, "Config file: " + config + "\n"));
}

TEST_F(ProgramTest, AUsersOwnFileOverridesTheDefaultFile) {
    const std::string eicar = sample("eicar.com", lyrkit::eicarTestFile());
    const std::string root = setupNaming(config);
    const std::string userCopy = dir.file("user-copy.conf");
    // Holds only two settings. The bases path and the rest must still come from the default file,
    // or the sample could not be found infected.
    testsupport::writeFile(userCopy, "[scanner.options]\narchives=no\n[scanner.report]\nreportfilename=" +
                                         dir.file("user-report.txt") + "\n");
    // The program looks in the user's folder for the default file's base name, so the copy must
    // carry the same name.
    const std::string name = std::filesystem::path(config).filename().string();
    // The real user's home folder, replaced by an empty one in a private
    // mount namespace, so the machine's own home folder is never touched.
    Program program(dir, {eicar}, root, [&] {
        const passwd* user = ::getpwuid(::getuid());
        // The order matters: first a mount namespace of its own, then private propagation so that
        // mounts do not spread back, and only then the empty file system over the home folder.
        if (user == nullptr || ::unshare(CLONE_NEWNS) != 0 ||
            ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", user->pw_dir, "tmpfs", 0, "mode=0700") != 0)
            ::_exit(99);
        const std::string folder = std::string(user->pw_dir) + "/.vexadyne";
        ::mkdir(folder.c_str(), 0700);
        // Copied after the mount, so it lands in the temporary file system and goes away with the
        // namespace.
        std::filesystem::copy_file(userCopy, folder + "/" + name);
    });
    ProgramResult r = program.wait();
    // 99 comes from the hook and means that the set-up was not allowed here, which says nothing
    // about the scanner.
    if (r.exitCode == 99) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(r.exitCode, 25) << r.err;
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    std::string userFile = std::string(user->pw_dir) + "/.vexadyne/" + name;
    // The default file must be listed before the user's, the order in which the later one
    // overrides.
    EXPECT_TRUE(contains(r.out, "Config file: " + config + "\nConfig file: " + userFile + "\n")) << r.out;
    // This report name is set only in the user's file, so a summary in it proves that the override
    // took effect.
    EXPECT_TRUE(contains(testsupport::readFile(dir.file("user-report.txt")), "Scan summary: "));
}

TEST_F(ProgramTest, VirusListWithoutScan) {
    const std::string eicar = sample("eicar.com", lyrkit::eicarTestFile());
    // The names without a folder are relative, and the files are later read from the temporary
    // folder, so the child must run there.
    ProgramResult r = run({"-c", config, "-g", "names.txt", "-o", "report.txt", eicar});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(testsupport::readFile(dir.file("names.txt")), std::string(basekit::kKitSharedName) + "\n"));
    EXPECT_TRUE(contains(r.out, " records has been saved\n"));
    // The sample given would be reported as infected if it were scanned, so the missing word shows
    // that no scan took place.
    EXPECT_FALSE(contains(r.out, "INFECTED"));
    EXPECT_FALSE(contains(testsupport::readFile(dir.file("report.txt")), "Scan summary"));
}

TEST_F(ProgramTest, CacheWithoutItsDatabaseFile) {
    const std::string clean = sample("clean.txt", lyrkit::cleanText());
    // The fixture sets no database file for this switch, which is the combination the program
    // refuses before it scans.
    ini["scanner.options"]["vetter"] = "yes";
    writeConfig();
    ProgramResult r = run({"-c", config, "-o", "report.txt", clean});
    EXPECT_EQ(r.exitCode, 30);
    // The report is created before this check in the program, so the reason can be read there.
    EXPECT_TRUE(contains(testsupport::readFile(dir.file("report.txt")), "Vetter database file is not set"));
}

TEST_F(ProgramTest, ReportFileAndCure) {
    const std::string curable = sample("curable.exe", lyrkit::curableSample());
    ProgramResult r = run({"-c", config, "-o", "report.txt", "-i1", curable});
    EXPECT_EQ(r.exitCode, 5) << r.out << r.err;
    // The cure must restore the exact bytes of the original program, not just remove the
    // detection.
    EXPECT_EQ(testsupport::readFile(curable), lyrkit::cleanProgram());
    const std::string report = testsupport::readFile(dir.file("report.txt"));
    EXPECT_TRUE(contains(report, "Config file: " + config));
    EXPECT_TRUE(contains(report, "There are "));
    EXPECT_TRUE(contains(report, curable + "\tCURED"));
    EXPECT_TRUE(contains(report, "Cured=1"));
    struct stat status;
    ASSERT_EQ(::stat(dir.file("report.txt").c_str(), &status), 0);

    // A report path that cannot be created.
    r = run({"-c", config, "-o", dir.file("no/such/report.txt"), curable});
    // The parent folder does not exist, so creating the report fails with something other than
    // EEXIST and the run ends before the scan.
    EXPECT_EQ(r.exitCode, 30);
    EXPECT_TRUE(contains(r.err, "Cannot create " + dir.file("no/such/report.txt")));
}

// The report is made by the checked open before its first line: 0640, and
// with append on an existing name must be a regular file of the user, never
// a link that would carry the lines elsewhere.
TEST_F(ProgramTest, TheReportIsCreatedCheckedAndNeverThroughALink) {
    const std::string clean = sample("clean.txt", lyrkit::cleanText());
    const std::string report = dir.file("checked-report.txt");
    const std::string victim = dir.file("victim.txt");
    // Without append the program would unlink the name first, and a link or another user's file
    // would be gone before the check could refuse it.
    ini["scanner.report"]["append"] = "yes";
    writeConfig();
    // What already stands at the report's name when the program starts.
    enum Taken { NOTHING, OWN_FILE, LINK, OTHERS_FILE };
    const struct {
        Taken taken;
        int exitCode;
    } cases[] = {{NOTHING, 0}, {OWN_FILE, 0}, {LINK, 30}, {OTHERS_FILE, 30}};
    for (const auto& c : cases) {
        // Giving a file to another user needs root, so without it only this row is left out and
        // the others still run.
        if (c.taken == OTHERS_FILE && ::geteuid() != 0) continue;
        SCOPED_TRACE(c.taken);
        ::unlink(report.c_str());
        // Written again for each row, so a change made through the link in one row cannot hide in
        // the next.
        testsupport::writeFile(victim, "keep\n");
        if (c.taken == OWN_FILE || c.taken == OTHERS_FILE) testsupport::writeFile(report, "earlier run\n");
        if (c.taken == OTHERS_FILE) {
            ASSERT_EQ(::chown(report.c_str(), 1000, 1000), 0);
        }
        if (c.taken == LINK) {
            ASSERT_EQ(::symlink(victim.c_str(), report.c_str()), 0);
        }
        // A fixed umask makes the expected mode certain: 022 takes nothing from 0640, whereas 077
        // would leave 0600. The child inherits it.
        const mode_t old = ::umask(022);
        ProgramResult r = run({"-c", config, "-o", report, clean});
        ::umask(old);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        EXPECT_EQ(testsupport::readFile(victim), "keep\n");
        struct stat info;
        // lstat, so that in the link case the link itself is looked at; it must still be there
        // after the refusal.
        ASSERT_EQ(::lstat(report.c_str(), &info), 0);
        if (c.exitCode != 0) {
            EXPECT_TRUE(contains(r.err, report + " is not a regular file of the user")) << r.err;
            continue;
        }
        EXPECT_TRUE(contains(testsupport::readFile(report), "Config file: " + config));
        if (c.taken == NOTHING) {
            // Checked only for a file the program made, since an existing one keeps the mode it
            // had.
            EXPECT_EQ(info.st_mode & 07777, 0640u);
        }
        if (c.taken == OWN_FILE) {
            // Position 0 means that the report still starts with the earlier text, so the new
            // lines were added behind it.
            EXPECT_EQ(testsupport::readFile(report).rfind("earlier run\n", 0), 0u);
        }
    }
}

TEST_F(ProgramTest, RealAndEffectiveUserDiffer) {
    const std::string clean = sample("clean.txt", lyrkit::cleanText());
    const std::string report = dir.file("report.txt");
    // The default configuration here has append off, so a run that got past the user check would
    // have removed this text.
    testsupport::writeFile(report, "earlier run\n");
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to set the user ids apart";
    Program program(dir, {"-c", config, "-o", report, clean}, "", [] {
        // Only the real user changes while the effective one stays root, as when another user
        // starts a set-user-id program.
        if (::setresuid(65534, 0, 0) != 0) ::_exit(99);
    });
    ProgramResult r = program.wait();
    EXPECT_EQ(r.exitCode, 30);
    // The exact match shows that the program stopped before even the banner was printed.
    EXPECT_EQ(r.out, "Security error: real user id is not equal to effective user id\n");
    EXPECT_EQ(testsupport::readFile(report), "earlier run\n");
}

// A scan of the slow sample, signalled once the scan has begun.
ProgramResult signalDuringScan(const testsupport::TempDir& dir, const std::vector<std::string>& args, int signal) {
    ::unlink(dir.file("report.txt").c_str());  // the last run's lines would count
    // Started without waiting, because the signal has to be sent while the program is still
    // running.
    Program program(dir, args, "");
    // This line in the report shows that start-up is over and the handlers are installed; a signal
    // sent before that would meet the default action and give no exit code 30.
    EXPECT_TRUE(programtest::waitForText(dir.file("report.txt"), "The scan path: "));
    // Gives the program time to get from that line into the slow sample itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(program.pid(), signal);
    return program.wait();
}

TEST_F(ProgramTest, SignalsDuringTheScan) {
    // The round count is raised so that the scan is still busy when the signal arrives.
    const std::string slow = sample("slow.exe", lyrkit::slowSample(lyrkit::kSlowRounds * 30));
    const struct {
        int signal;
        bool quiet;
        const char* line;
    } cases[] = {{SIGTERM, false, "Terminated\n"},
                 {SIGINT, false, "Interrupted\n"},
                 {SIGTERM, true, ""},
                 {SIGSEGV, false, "Scanning sigmentation fault, please send a report to Vexadyne Lab\n"}};
    for (const auto& c : cases) {
        // The report is needed in each case, the quiet one too, because signalDuringScan watches
        // it to know when to send the signal.
        std::vector<std::string> args{"-c", config, "-o", "report.txt"};
        if (c.quiet) args.push_back("-q");
        args.push_back(slow);
        const auto started = std::chrono::steady_clock::now();
        ProgramResult r = signalDuringScan(dir, args, c.signal);
        EXPECT_EQ(r.exitCode, 30) << c.signal;
        // Shows that the signal cut the scan short instead of being noticed only when the sample
        // was finished.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
        if (c.quiet)
            EXPECT_EQ(r.out, "");
        else
            EXPECT_TRUE(contains(r.out, c.line)) << r.out;
    }
}

}  // namespace
