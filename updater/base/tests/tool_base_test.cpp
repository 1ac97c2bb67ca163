// The base commands of lyrupd_tool as a held-out check would run them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/program.h"
#include "testsupport/tempdir.h"

namespace {

const std::string kTool = std::string(LYR_BINARY_DIR) + "/testkit/updater/lyrupd_tool";

testsupport::ProgramRun tool(const testsupport::TempDir& dir, std::vector<std::string> args,
                             const std::string& input = "") {
    testsupport::writeFile(dir.file("stdin"), input);
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" < \"$STDIN_FILE\"", kTool};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::ProgramOptions options;
    options.folder = dir.path().string();
    options.env.push_back({"STDIN_FILE", dir.file("stdin")});
    return testsupport::runProgram(argv, options);
}

}  // namespace

TEST(UpdToolBase, PathsUrlsDatesAndResults) {
    testsupport::TempDir dir;
    auto run = tool(dir, {"normalize"}, "a//b\nx/../../etc\n\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "a/b/\n../etc/\n/\n");

    run = tool(dir, {"url", "x://u:p@h:70000/d/e/f.xml"});
    EXPECT_EQ(run.out, "x\tu\tp\th\t4464\t/d/e/\tf.xml\n");
    run = tool(dir, {"date", "15122006 1430"});
    EXPECT_EQ(run.out, "1 1166193000\n");
    run = tool(dir, {"result", "0", "999"});
    EXPECT_EQ(run.out, "Success\nunknown error code 999\n");

    EXPECT_EQ(tool(dir, {"guard", "name", "a.dat"}).status, 0);
    EXPECT_EQ(tool(dir, {"guard", "name", "a/b"}).status, 1);
    EXPECT_EQ(tool(dir, {"guard", "url", "a/../../b"}).status, 1);
    EXPECT_EQ(tool(dir, {"-v", "%BaseFolder%=/opt/b", "guard", "folder", "%BaseFolder%/x"}).status, 0);
    EXPECT_EQ(tool(dir, {"-v", "%BaseFolder%=/opt/b", "guard", "folder", "%BaseFolder%/../x"}).status, 1);
    EXPECT_EQ(tool(dir, {"guard", "nonsense", "x"}).status, 2);
    EXPECT_EQ(tool(dir, {"no-such-command"}).status, 2);
}

TEST(UpdToolBase, FilesAndHostsReportTheirCalls) {
    testsupport::TempDir dir;
    const std::string file = dir.file("data");
    auto run = tool(dir, {"write", file}, "hello");
    EXPECT_EQ(run.status, 0);
    run = tool(dir, {"read", file});
    EXPECT_EQ(run.out, "result 0 size 5\n");
    run = tool(dir, {"read", file, "4"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "result 18 size 0\n");
    run = tool(dir, {"size", file});
    EXPECT_EQ(run.out, "5\n");
    run = tool(dir, {"read", dir.file("missing")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "result 3 size 0\n");
    EXPECT_EQ(run.err, "log: Read from file failed, because unable to open '" + dir.file("missing") +
                           "', last error 'No such file or directory(2)'\n");
    run = tool(dir, {"resolve", "127.0.0.1", "127.0.0.1"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "127.0.0.1 127.0.0.1\n127.0.0.1 127.0.0.1\n");
    EXPECT_EQ(run.err,
              "log: Host name 127.0.0.1 resolved and added to cache, address is: 127.0.0.1\n"
              "log: Hostname '127.0.0.1' resolved from cache, address is: 127.0.0.1\n");
    run = tool(dir, {"clean", dir.file("nothing/")});
    EXPECT_EQ(run.status, 0);
}
