// Users' scan tasks run by the real scanner the daemon starts: what reaches
// the task's owner in the relayed events, in the task's record and in the
// owner's report.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "daemonfixture.h"

namespace {

using mwtest::clientProgram;
using mwtest::copyReadable;
using mwtest::Daemon;
using mwtest::ProgramRun;

const std::string KIT_SAMPLES = std::string(LYR_BINARY_DIR) + "/testkit/samples/";

// The line of the output that begins with the text, or "".
std::string lineStarting(const std::string& text, const std::string& start) {
    const size_t at = text.find(start);
    return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
}

class ScanReports : public Daemon {
protected:
    // Kit samples copied into a folder every user may read.
    std::string sampleFolder(const std::string& name, const std::vector<std::string>& samples) {
        const std::string folder = install.file(name);
        std::filesystem::create_directories(folder);
        ::chmod(folder.c_str(), 0755);
        for (const std::string& sample : samples) {
            std::filesystem::copy_file(KIT_SAMPLES + sample, folder + "/" + sample);
            ::chmod((folder + "/" + sample).c_str(), 0644);
        }
        return folder;
    }
    // The daemon with the real scanner, the kit's bases and reports on.
    bool startWithReports() {
        const std::string bases = install.file("bases");
        copyReadable(std::string(LYR_BINARY_DIR) + "/testkit/bases", bases);
        std::filesystem::create_directory(reports());
        ::chmod(reports().c_str(), 0755);
        moreOptions = "ReportLevel=4\nReportsDir=" + reports() + "\n";
        configure(socketPath(), std::string(LYR_BINARY_DIR) + "/lyrscanner/app/lyrscanner", baseTest(), bases);
        // The machine's own users' group where it has one: a private copy of
        // the group file can vanish from the daemon's view when the machine's
        // file is replaced meanwhile.
        m_UsersGid = machineUsersGroup();
        if (m_UsersGid != 0) {
            start();
            return true;
        }
        m_UsersGid = USERS_GID;
        if (!startWithUsersGroup({})) return false;
        settled();
        return true;
    }
    std::unique_ptr<ProgramRun> user(long uid, const std::vector<std::string>& steps) {
        std::vector<std::string> argv{clientProgram(), "--socket", socketPath(), "--uid", std::to_string(uid),
                                      "--gid", std::to_string(uid), "--groups", std::to_string(m_UsersGid)};
        argv.insert(argv.end(), steps.begin(), steps.end());
        return std::unique_ptr<ProgramRun>(new ProgramRun(argv, {}));
    }
    std::string reports() const { return install.file("reports"); }
    std::string reportOf(long uid) const {
        return reports() + "/" + std::to_string(uid) + "/lyrscanner_middleware.log";
    }

    gid_t m_UsersGid = 0;  // the users' group the daemon sees
};

// The name the console prints for each kind of finding (the suspicion of
// the kit's heuristic marker among them) reaches the owner in the relayed
// "scanner_progress", in the task's warned files and in the owner's report.
TEST_F(ScanReports, EachFindingsNameReachesTheEventTheTaskAndTheReport) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start the scanner as another user";
    const std::string samples = sampleFolder("samples", {"eicar.com", "warning.exe", "suspicious.exe"});
    if (!startWithReports()) GTEST_SKIP() << daemon->wait(100).err;

    const std::string out = user(1000, {"request:ods-add|H:" + samples, "until:scanner_completed",
                                        "ask:ods-get|i:0"})
                                ->wait(120000)
                                .out;
    ASSERT_EQ(out.find("connected\nanswer ods-add error= values=1\n"), 0u) << out;
    const std::string task = lineStarting(out, "answer ods-get error= ");
    const std::string report = mwtest::readText(reportOf(1000));
    const struct {
        const char* sample;
        int res;
        const char* status;
        const char* name;
        const char* lists;  // the warned file's three lists of names
    } findings[] = {
        {"eicar.com", 4, "INFECTED", "Lyr.Test.EICAR", "susp=[],virus=[Lyr.Test.EICAR],warn=[]"},
        {"warning.exe", 64, "WARNING", "Lyr.Test.Appended", "susp=[],virus=[],warn=[Lyr.Test.Appended]"},
        {"suspicious.exe", 128, "SUSPICION", "Lyr.Test.Suspicious",
         "susp=[Lyr.Test.Suspicious],virus=[],warn=[]"},
    };
    for (const auto& f : findings) {
        SCOPED_TRACE(f.sample);
        const std::string path = samples + "/" + f.sample, res = std::to_string(f.res);
        const std::string event =
            lineStarting(out, "event scanner_progress {object=" + path + ",res=" + res + ",");
        EXPECT_NE(event.find(",virus=" + std::string(f.name) + "} 0 "), std::string::npos) << out;
        EXPECT_NE(task.find("{name=" + path + ",res=" + res + "," + f.lists + ","), std::string::npos) << task;
        EXPECT_NE(report.find(path + "\t" + f.status + "\t" + f.name + "\n"), std::string::npos) << report;
    }
    EXPECT_EQ(interrupt().status, 0);
}

// Two users' tasks run at once and again, each into a report of that user
// alone; a link the first user plants in place of its report is not
// followed, and the other user's task goes on.
TEST_F(ScanReports, EachUsersTasksReportIntoTheirOwnFileNeverThroughALink) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start the scanner as another user";
    const std::string first = sampleFolder("first", {"eicar.com"});
    const std::string second = sampleFolder("second", {"suspicious.exe"});
    if (!startWithReports()) GTEST_SKIP() << daemon->wait(100).err;

    const std::vector<std::string> twice = {"await-task:0:4", "request:ods-continue|i:0", "await-task:0:4"};
    std::vector<std::string> steps1{"request:ods-add|H:" + first}, steps2{"request:ods-add|H:" + second};
    steps1.insert(steps1.end(), twice.begin(), twice.end());
    steps2.insert(steps2.end(), twice.begin(), twice.end());
    auto user1 = user(1000, steps1);
    auto user2 = user(1001, steps2);
    const std::string out1 = user1->wait(120000).out, out2 = user2->wait(120000).out;
    EXPECT_EQ(mwtest::count(out1, "task 0 status 4 warn=" + first + "/eicar.com\n"), 2) << out1;
    EXPECT_EQ(mwtest::count(out2, "task 0 status 4 warn=" + second + "/suspicious.exe\n"), 2) << out2;
    EXPECT_EQ(out1.find("scanner_error"), std::string::npos) << out1;
    EXPECT_EQ(out2.find("scanner_error"), std::string::npos) << out2;

    const struct {
        long uid;
        std::string line, otherLine;
    } owners[] = {{1000, first + "/eicar.com\tINFECTED\tLyr.Test.EICAR\n", second},
                  {1001, second + "/suspicious.exe\tSUSPICION\tLyr.Test.Suspicious\n", first}};
    for (const auto& owner : owners) {
        SCOPED_TRACE(owner.uid);
        struct stat folder, report;
        ASSERT_EQ(::lstat((reports() + "/" + std::to_string(owner.uid)).c_str(), &folder), 0);
        EXPECT_TRUE(S_ISDIR(folder.st_mode));
        EXPECT_EQ(folder.st_uid, uid_t(owner.uid));
        EXPECT_EQ(folder.st_mode & 07777, 0700u);
        ASSERT_EQ(::lstat(reportOf(owner.uid).c_str(), &report), 0);
        EXPECT_TRUE(S_ISREG(report.st_mode));
        EXPECT_EQ(report.st_uid, uid_t(owner.uid));
        EXPECT_EQ(report.st_mode & 07777, 0640u);
        const std::string text = mwtest::readText(reportOf(owner.uid));
        EXPECT_EQ(mwtest::count(text, owner.line), 2) << text;
        EXPECT_EQ(text.find(owner.otherLine + "/"), std::string::npos) << "the other user's findings\n" << text;
    }

    // The first user puts a link to a file of its own in place of its report.
    const std::string home = install.file("home1000"), victim = home + "/notes";
    std::filesystem::create_directory(home);
    testsupport::writeFile(victim, "keep\n");
    ASSERT_EQ(::chown(home.c_str(), 1000, 1000), 0);
    ASSERT_EQ(::chown(victim.c_str(), 1000, 1000), 0);
    ASSERT_EQ(::unlink(reportOf(1000).c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), reportOf(1000).c_str()), 0);
    ASSERT_EQ(::lchown(reportOf(1000).c_str(), 1000, 1000), 0);

    auto again1 = user(1000, {"request:ods-continue|i:0", "until:scanner_error"});
    auto again2 = user(1001, {"request:ods-continue|i:0", "await-task:0:4"});
    const std::string refused = again1->wait(120000).out, served = again2->wait(120000).out;
    EXPECT_NE(refused.find("event scanner_error"), std::string::npos) << refused;
    EXPECT_EQ(testsupport::readFile(victim), "keep\n");
    struct stat link;
    ASSERT_EQ(::lstat(reportOf(1000).c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_NE(served.find("task 0 status 4 warn=" + second + "/suspicious.exe\n"), std::string::npos) << served;
    EXPECT_EQ(mwtest::count(mwtest::readText(reportOf(1001)), owners[1].line), 3);
    EXPECT_EQ(interrupt().status, 0);
}

}  // namespace
