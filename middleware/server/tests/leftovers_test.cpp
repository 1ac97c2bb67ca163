// What a killed middleware leaves behind is removed by the next one at
// start-up, and nothing else is.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "daemonfixture.h"
#include "schedulefile.h"
#include "statistics.h"

namespace {

using mwtest::count;
using mwtest::Daemon;
using mwtest::waitFor;

bool exists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

// The daemon's own names in the temporary folder.
std::vector<std::string> childFiles(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, 6, "LYRmid") == 0) names.push_back(entry.path().string());
    }
    return names;
}

std::string removedLine(const std::string& path) { return "removed " + path + ", left by an earlier middleware\n"; }

class MiddlewareLeftovers : public Daemon {
protected:
    std::string beside(const std::string& name) const { return install.file(name); }
    std::string temporary(const std::string& name) const { return temporaryFolder() + "/" + name; }
    void plant(const std::string& path, uid_t owner) {
        testsupport::writeFile(path, "left");
        ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
    }
};

// Planted leftovers of the daemon's own names go and are logged; another
// user's look-alike, a link, a folder and unrelated names stay.
TEST_F(MiddlewareLeftovers, OnlyItsOwnGoAtStartUpEachSaidInTheLog) {
    if (::geteuid() != 0) GTEST_SKIP() << "look-alikes of other users need root to make";
    const std::string target = install.file("root-only");
    plant(target, 0);
    // The configuration is lyr.conf; its temporary copies are lyr.conf.tmp<digits>.
    const std::string statistics = install.root() + "/var/opt/vexadyne/" + STATISTICS_FILE_NAME;
    const std::string schedule = install.root() + "/var/opt/vexadyne/" + SCHEDULE_FILE_NAME;
    const std::vector<std::string> own = {beside("lyr.conf.tmp123"), beside("lyr.conf.tmp2147483647"),
                                          statistics + ".tmp42",      schedule + ".tmp7",
                                          temporary("LYRmidAbCdEf012345"),
                                          temporary("LYRmidFzyxWVU987654")};
    for (const std::string& path : own) plant(path, 0);
    const std::vector<std::string> kept = {beside("lyr.conf.tmp77"),      beside("lyr.conf.tmp88"),
                                           beside("lyr.conf.tmpx"),       beside("other.conf.tmp1"),
                                           temporary("LYRmidQwErTy123456"), temporary("LYRmidLinkLink1234"),
                                           temporary("LYRmidFolder123456"), temporary("LYRmidShort"),
                                           temporary("LYRmidAbCdEf0123456")};
    plant(kept[0], 1000);
    ASSERT_EQ(::symlink(target.c_str(), kept[1].c_str()), 0);
    plant(schedule + ".tmp8", 1000);
    plant(kept[2], 0);
    plant(kept[3], 0);
    plant(kept[4], 1000);
    ASSERT_EQ(::symlink(target.c_str(), kept[5].c_str()), 0);
    std::filesystem::create_directory(kept[6]);
    plant(kept[7], 0);
    plant(kept[8], 0);

    start();
    for (const std::string& path : own) EXPECT_FALSE(exists(path)) << path;
    for (const std::string& path : kept) EXPECT_TRUE(exists(path)) << path;
    EXPECT_TRUE(exists(schedule + ".tmp8"));
    EXPECT_EQ(testsupport::readFile(target), "left");
    const std::string log = interrupt().out;
    for (const std::string& path : own) EXPECT_EQ(count(log, removedLine(path)), 1) << log;
    EXPECT_EQ(count(log, "left by an earlier middleware"), int(own.size())) << log;
}

// The files of a task's scanner that a killed daemon could not remove are
// gone after the next start.
TEST_F(MiddlewareLeftovers, AKilledDaemonsChildFilesGoAtTheNextStart) {
    const std::string record = install.file("record"), folder = install.file("scan");
    std::filesystem::create_directory(record);
    std::filesystem::create_directory(folder);
    // The scanner stand-in waits without ever connecting.
    testsupport::writeFile(record + "/steps", "noconnect:30000\n");
    moreEnv["LYR_SCANNER_RECORD"] = record;
    configure(socketPath(), std::string(LYR_BINARY_DIR) + "/testkit/mwkit/lyrkit_mwclient", baseTest());
    start();
    EXPECT_EQ(talk(0, {"request:ods-add|T:" + folder}), "connected\nanswer ods-add error= values=1\n");
    // The stand-in has started (it records itself) and waits.
    pid_t scanner = -1;
    ASSERT_TRUE(waitFor([&] {
        for (const auto& entry : std::filesystem::directory_iterator(record)) {
            const std::string name = entry.path().filename().string();
            if (name.size() > 5 && name.substr(name.size() - 5) == ".info") scanner = std::stoi(name);
        }
        return scanner > 0;
    }));
    const std::vector<std::string> left = childFiles(temporaryFolder());
    ASSERT_EQ(left.size(), 2u);
    ::kill(daemon->pid(), SIGKILL);
    daemon->wait(10000);
    ::kill(scanner, SIGKILL);  // orphaned: no concern of this test
    for (const std::string& path : left) EXPECT_TRUE(exists(path)) << path;

    start();
    EXPECT_TRUE(childFiles(temporaryFolder()).empty());
    const std::string log = interrupt().out;
    for (const std::string& path : left) EXPECT_EQ(count(log, removedLine(path)), 1) << log;
}

}  // namespace
