// The unpack commands of lyrupd_tool as a held-out check would run them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/program.h"
#include "testsupport/tempdir.h"
#include "unpackfixtures.h"

namespace {

using VXUPD::Bytes;

const std::string kTool = std::string(LYR_BINARY_DIR) + "/testkit/updater/lyrupd_tool";

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Runs the tool through a shell so that its standard input can come from a file. $0 is the tool,
// "$@" its arguments, and exec puts the tool in the shell's place, so the status is the tool's
// own.
testsupport::ProgramRun tool(const testsupport::TempDir& dir, std::vector<std::string> args,
                             const std::string& input = "") {
    // Rewritten on each call, even for commands given no input, so a test must not keep a file of
    // its own under the name "stdin".
    testsupport::writeFile(dir.file("stdin"), input);
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" < \"$STDIN_FILE\"", kTool};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::ProgramOptions options;
    options.folder = dir.path().string();
    // The path travels in the environment and so stays out of the arguments the tool sees.
    options.env.push_back({"STDIN_FILE", dir.file("stdin")});
    return testsupport::runProgram(argv, options);
}

}  // namespace

TEST(UpdToolUnpack, VxzCommand) {
    testsupport::TempDir dir;
    const Bytes data = updkit::baseLikeBytes(40000, 1);
    testsupport::writeFile(dir.file("a.vxz"), text(updkit::makeVxz(data)));
    auto run = tool(dir, {"vxz", dir.file("a.vxz"), dir.file("a")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(testsupport::readFile(dir.file("a")), text(data));

    // 34 bytes are more than the 20-byte VXZ header, so the wrong fourth letter is what gets
    // refused and not the size.
    testsupport::writeFile(dir.file("b.vxz"), "VXZG" + std::string(30, '\1'));
    run = tool(dir, {"vxz", dir.file("b.vxz"), dir.file("b")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "log: Failed to unpack VXZ, signature check failed\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("b")));
    // The result path is left out: wrong usage gives 2, failed unpacking gives 1.
    EXPECT_EQ(tool(dir, {"vxz", dir.file("a.vxz")}).status, 2);
}

TEST(UpdToolUnpack, LzPackAndUnpack) {
    testsupport::TempDir dir;
    auto run = tool(dir, {"lz", "pack"}, "A");
    EXPECT_EQ(run.status, 0);
    // The literal is split before A because a hex escape takes in all hex digits that follow, and
    // A is one. The explicit length 6 keeps the zero bytes, which would otherwise end the string.
    EXPECT_EQ(run.out, std::string("\x05\x00" "A\xFF\x00\x00", 6));

    const Bytes data = updkit::baseLikeBytes(50000, 2);
    run = tool(dir, {"lz", "pack"}, text(data));
    ASSERT_EQ(run.status, 0);
    // The tool must produce the same stream as the fixture's packer, byte for byte, not merely one
    // that unpacks to the same data.
    EXPECT_EQ(run.out, text(updkit::lzPack(data)));
    // Copied because run is assigned again below, while the stream feeds each of the unpack calls.
    const std::string stream = run.out;
    run = tool(dir, {"lz", "unpack", "50000"}, stream);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, text(data));
    // More room than the stream fills: the bytes produced, but not the count asked for.
    run = tool(dir, {"lz", "unpack", "50001"}, stream);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, text(data));
    // Less room: a corrupt stream, nothing on stdout.
    run = tool(dir, {"lz", "unpack", "49999"}, stream);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // A negative size is turned down as a wrong argument with 2, unlike the size mismatches above,
    // which give 1.
    EXPECT_EQ(tool(dir, {"lz", "unpack", "-1"}, stream).status, 2);
    EXPECT_EQ(tool(dir, {"lz"}).status, 2);
}

TEST(UpdToolUnpack, TableCommand) {
    testsupport::TempDir dir;
    // The new image is 5000 bytes longer than the old one, so the table has to carry growth as
    // well as changes.
    const Bytes oldImage = updkit::baseLikeBytes(30000, 3), newImage = updkit::baseLikeBytes(35000, 4);
    testsupport::writeFile(dir.file("old"), text(oldImage));
    testsupport::writeFile(dir.file("table"), text(updkit::buildDifferenceTable(oldImage, newImage, 1000)));
    auto run = tool(dir, {"table", dir.file("old"), dir.file("table"), dir.file("new")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(testsupport::readFile(dir.file("new")), text(newImage));

    testsupport::writeFile(dir.file("short"), std::string(15, '\0'));
    // Uses a fresh result name, since "new" already exists from the successful run and could not
    // show that nothing was written.
    run = tool(dir, {"table", dir.file("old"), dir.file("short"), dir.file("new2")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "log: Failed to apply difference table, read difference size 15\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("new2")));
}
