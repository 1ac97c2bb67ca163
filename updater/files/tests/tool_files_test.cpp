// The file layer's commands of lyrupd_tool as a held-out check would run them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/program.h"
#include "testsupport/tempdir.h"

namespace {

// LYR_BINARY_DIR comes from the build, so the tool that is run belongs to the same build as this
// test.
const std::string kTool = std::string(LYR_BINARY_DIR) + "/testkit/updater/lyrupd_tool";

testsupport::ProgramRun tool(const testsupport::TempDir& dir, const std::vector<std::string>& args) {
    // The program's own path goes first, as argv[0], and the given arguments follow it.
    std::vector<std::string> argv{kTool};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::ProgramOptions options;
    options.folder = dir.path().string();
    return testsupport::runProgram(argv, options);
}

}  // namespace

// Each command is a process of its own, so the files are all that carries state from one step to
// the next.
TEST(UpdToolFiles, TransactionRollbackAndIni) {
    testsupport::TempDir dir;
    const std::string prod = dir.file("prod") + "/", fresh = dir.file("new") + "/", rollback = dir.file("rb") + "/";
    std::filesystem::create_directories(prod);
    std::filesystem::create_directories(fresh);
    testsupport::writeFile(prod + "m.dat", "old");
    testsupport::writeFile(fresh + "m.dat", "new");
    testsupport::writeFile(fresh + "a.dat", "add");
    // A row holds status, name, server path, installed folder and source folder, separated by
    // tabs.
    testsupport::writeFile(dir.file("list"), "1\tm.dat\t/b/\t" + prod + "\t" + fresh + "\n2\ta.dat\t/b/\t" + prod +
                                                 "\t" + fresh + "\n");
    // The variable names the folder that installs may go to; a target outside it would be refused.
    auto run = tool(dir, {"-v", "%BaseFolder%=" + dir.file("prod"), "transaction", dir.file("list"), rollback});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "result 0\n");
    EXPECT_NE(run.err.find("journal: fileReplaced 'm.dat' 0 0\njournal: event 107 '" + prod + "m.dat' ''\n"),
              std::string::npos);
    EXPECT_EQ(testsupport::readFile(prod + "m.dat"), "new");

    // Committed but not yet saved: the record lists the entries.
    run = tool(dir, {"rollback", "load", dir.file("rollback.conf"), rollback});
    EXPECT_EQ(run.out, "m.dat\t/b/\t" + prod + "\tModified\tFJYD5sA1FjYqjaI/Yk25RQ==\na.dat\t/b/\t" + prod + "\tAdded\t\n");
    run = tool(dir, {"rollback", "save", dir.file("rollback.conf"), dir.file("list"), rollback});
    EXPECT_EQ(run.status, 0);
    // No folder this time, so the same output now has to come from the saved list.
    run = tool(dir, {"rollback", "load", dir.file("rollback.conf")});
    EXPECT_EQ(run.out, "m.dat\t/b/\t" + prod + "\tModified\tFJYD5sA1FjYqjaI/Yk25RQ==\na.dat\t/b/\t" + prod + "\tAdded\t\n");
    EXPECT_EQ(tool(dir, {"recover", rollback}).status, 0);

    // Hostile list: refused, nothing touched.
    testsupport::writeFile(dir.file("bad"), "2\t../x\t/b/\t" + prod + "\t" + fresh + "\n");
    run = tool(dir, {"-v", "%BaseFolder%=" + dir.file("prod"), "transaction", dir.file("bad"), rollback});
    // The process reports plain failure as 1; the transaction's own code, 27, is printed.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "result 27\n");

    const std::string ini = dir.file("f.ini");
    EXPECT_EQ(tool(dir, {"ini", ini, "set", "S", "k", "v"}).status, 0);
    // Section and key are found although their case differs from what was set.
    run = tool(dir, {"ini", ini, "get", "s", "K"});
    EXPECT_EQ(run.out, "v\n");
    EXPECT_EQ(tool(dir, {"ini", ini, "set", "S", "k", "a\nb"}).status, 1);
    EXPECT_EQ(tool(dir, {"ini", ini, "get", "S", "none"}).status, 1);
    testsupport::writeFile(ini, "[s]\nk = v\n");
    EXPECT_EQ(tool(dir, {"ini", ini, "load"}).status, 0);
    // Loading alone rewrites the file: the blank before "=" belonged to neither side and goes, the
    // one after it is part of the value and stays.
    EXPECT_EQ(testsupport::readFile(ini), "[s]\nk= v\n");
}
