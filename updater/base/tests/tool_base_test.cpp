// The base commands of lyrupd_tool as a held-out check would run them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/program.h"
#include "testsupport/tempdir.h"

namespace {

const std::string kTool = std::string(LYR_BINARY_DIR) + "/testkit/updater/lyrupd_tool";

// The shell is there only to redirect standard input. The tool's path is $0 and the arguments are
// "$@", so blanks and special characters in them reach the tool untouched, and exec makes the exit
// status the tool's own.
testsupport::ProgramRun tool(const testsupport::TempDir& dir, std::vector<std::string> args,
                             const std::string& input = "") {
    // Each call overwrites this file, so a test cannot keep data of its own under the name stdin.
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
    // The port is cut to 16 bits here as well: 70000 - 65536 = 4464.
    EXPECT_EQ(run.out, "x\tu\tp\th\t4464\t/d/e/\tf.xml\n");
    run = tool(dir, {"date", "15122006 1430"});
    // 15 December 2006, 14:30, taken as UTC: 1166140800 for midnight plus 52200 seconds.
    EXPECT_EQ(run.out, "1 1166193000\n");
    run = tool(dir, {"result", "0", "999"});
    EXPECT_EQ(run.out, "Success\nunknown error code 999\n");

    // Exit status 0 means accepted, 1 refused and 2 a call the tool does not understand. With -v
    // setting the variable, %BaseFolder%/../x becomes /opt/x/, which is outside /opt/b.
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
    // The last argument is a size limit. Five bytes exceed 4, so the read fails with size 0 and
    // does not return the first four bytes.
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
    // Both names go to one process, because the second answer has to come from the cache that the
    // first one filled.
    run = tool(dir, {"resolve", "127.0.0.1", "127.0.0.1"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "127.0.0.1 127.0.0.1\n127.0.0.1 127.0.0.1\n");
    EXPECT_EQ(run.err,
              "log: Host name 127.0.0.1 resolved and added to cache, address is: 127.0.0.1\n"
              "log: Hostname '127.0.0.1' resolved from cache, address is: 127.0.0.1\n");
    run = tool(dir, {"clean", dir.file("nothing/")});
    EXPECT_EQ(run.status, 0);
}

TEST(UpdToolDigest, DigestDecodeAndLax) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir.file("digits"), "123456789");
    testsupport::writeFile(dir.file("empty"), "");
    auto run = tool(dir, {"digest", dir.file("digits"), dir.file("empty")});
    EXPECT_EQ(run.status, 0);
    // The first column is CRC-32, the fourth MD5 and the last base64. An empty file has no base64
    // text, which leaves a blank before the newline.
    EXPECT_EQ(run.out,
              "cbf43926 2dfd2d88 63556401 25f9e794323b453885f5181f1b624d0b a00cff8b29590833 MTIzNDU2Nzg5\n"
              "00000000 00000000 00000000 d41d8cd98f00b204e9800998ecf8427e 3d9d854163f8f07a \n");
    // Line breaks inside the input are passed over and the missing padding is accepted: six
    // characters give four bytes.
    run = tool(dir, {"b64dec"}, "YW\r\nJjZA");
    EXPECT_EQ(run.out, "abcd");

    testsupport::writeFile(dir.file("good.xml"), "<?xml version='1.0'?><r a='&#xE9;'><c/><d b=''/></r>");
    run = tool(dir, {"lax", dir.file("good.xml")});
    EXPECT_EQ(run.status, 0);
    // The number in front is the depth of the element. The reference &#xE9; becomes the two UTF-8
    // bytes c3 a9, shown in hex.
    EXPECT_EQ(run.out, "0 r a=c3a9\n1 c\n1 d b=\n");
    testsupport::writeFile(dir.file("bad.xml"), "<r><a></b></r>");
    run = tool(dir, {"lax", dir.file("bad.xml")});
    EXPECT_EQ(run.status, 1);
    // Elements are printed as they are read, so those ahead of the mistake still appear before the
    // error line.
    EXPECT_EQ(run.out, "0 r\n1 a\nerror XML:ending tag not found\n");
    testsupport::writeFile(dir.file("open.xml"), "<a>");
    run = tool(dir, {"lax", dir.file("open.xml")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "0 a\nerror -3\n");
}
