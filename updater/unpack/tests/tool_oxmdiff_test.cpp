// The OXM and difference commands of lyrupd_tool as a held-out check would run them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "difffixtures.h"
#include "testsupport/program.h"
#include "testsupport/tempdir.h"
#include "unpackfixtures.h"

namespace {

using VXUPD::Bytes;
using updkit::OxmForm;

// LYR_BINARY_DIR is a macro set by the build, so the tests start the tool from the build tree they
// belong to and not from PATH.
const std::string kTool = std::string(LYR_BINARY_DIR) + "/testkit/updater/lyrupd_tool";

// Copies by iterator range, so zero bytes inside binary data survive the trip into the strings
// that writeFile and readFile work with.
std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Runs the tool directly, without a shell, so paths and arguments reach it unquoted and unchanged.
// The temporary directory is passed as the run's folder and 60000 ms as its limit.
testsupport::ProgramRun tool(const testsupport::TempDir& dir, std::vector<std::string> args) {
    std::vector<std::string> argv{kTool};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::ProgramOptions options;
    options.folder = dir.path().string();
    options.timeoutMs = 60000;
    return testsupport::runProgram(argv, options);
}

// Takes the first argument by value and appends to that copy, so a caller's named buffer, such as
// packed below, can still be compared later.
Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// Each step reads the file written by the step before: packed to plain to repacked, then plain to
// prepared to restored. That is why the exit statuses are asserted: after a failure the later
// comparisons would mean nothing.
TEST(UpdToolOxmDiff, OxmCommands) {
    testsupport::TempDir dir;
    const updkit::OxmBase base = updkit::sampleOxmBase(1);
    const Bytes packed = updkit::oxmBase(base, OxmForm::Packed);
    // The 64 extra bytes stand behind the packed base. The plain result must equal the fixture's
    // Plain form, and the repacked file must equal packed without them, so unpack has to drop
    // them.
    testsupport::writeFile(dir.file("packed"), text(concat(packed, Bytes(64, 9))));
    auto run = tool(dir, {"oxm", "unpack", dir.file("packed"), dir.file("plain")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(testsupport::readFile(dir.file("plain")), text(updkit::oxmBase(base, OxmForm::Plain)));
    run = tool(dir, {"oxm", "pack", dir.file("plain"), dir.file("repacked")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(testsupport::readFile(dir.file("repacked")), text(packed));
    run = tool(dir, {"oxm", "prepare", dir.file("plain"), dir.file("prepared")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(testsupport::readFile(dir.file("prepared")), text(updkit::oxmBase(base, OxmForm::Prepared)));
    run = tool(dir, {"oxm", "restore", dir.file("prepared"), dir.file("restored")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(testsupport::readFile(dir.file("restored")), testsupport::readFile(dir.file("plain")));

    // 197 bytes is one short of the 198 the message names, so the size check answers. The 198-byte
    // file below passes that check and fails on its content instead, with status 1 and an empty
    // stderr.
    testsupport::writeFile(dir.file("short"), std::string(197, 'x'));
    run = tool(dir, {"oxm", "unpack", dir.file("short"), dir.file("none")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "log: Failed to uncompress OXM base, buffer size 197 is not enough to fit OXR Base header 198\n");
    testsupport::writeFile(dir.file("nomagic"), std::string(198, 'x'));
    run = tool(dir, {"oxm", "unpack", dir.file("nomagic"), dir.file("none")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    // Both failed unpackings were given the path "none", so this one check covers the two of them.
    EXPECT_FALSE(std::filesystem::exists(dir.file("none")));
    // An unknown subcommand gives status 2, which keeps wrong usage apart from status 1 for input
    // that could not be processed.
    EXPECT_EQ(tool(dir, {"oxm", "squeeze", dir.file("plain"), dir.file("none")}).status, 2);
}

TEST(UpdToolOxmDiff, DiffCommandRebuildsTheDeliveredBase) {
    testsupport::TempDir dir;
    const updkit::OxmBase oldBase = updkit::sampleOxmBase(2, 200), newBase = updkit::changedOxmBase(oldBase, 3);
    const Bytes trailer = updkit::randomBytes(64, 4);
    const Bytes newDelivered = concat(updkit::oxmBase(newBase, OxmForm::Packed), trailer);
    // The old file ends in 64 bytes of its own that differ from the new trailer. The record is
    // made from the Prepared form without them, so they must not stop the tool from finding the
    // record.
    testsupport::writeFile(dir.file("old"), text(concat(updkit::oxmBase(oldBase, OxmForm::Packed), Bytes(64, 1))));
    testsupport::writeFile(dir.file("new"), text(newDelivered));
    const Bytes record = updkit::diffRecord(updkit::oxmBase(oldBase, OxmForm::Prepared),
                                            updkit::oxmBase(newBase, OxmForm::Prepared), 1 | 2 | 4 | 8, trailer);
    // The first record is made from 500 random bytes and does not fit the old base, so the tool
    // has to pass over it and pick the second. Applying the wrong one could not give the delivered
    // file.
    testsupport::writeFile(dir.file("diff"), text(updkit::bdifContainer(
                                                 {updkit::diffRecord(updkit::randomBytes(500, 5), trailer, 0), record})));
    auto run = tool(dir, {"diff", dir.file("old"), dir.file("diff"), dir.file("out")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    testsupport::ProgramOptions options;
    options.folder = dir.path().string();
    // cmp exits with 0 only when the files are identical, so the result must match the delivered
    // form: packed again, with the new trailer behind it.
    EXPECT_EQ(testsupport::runProgram({"/usr/bin/cmp", dir.file("out"), dir.file("new")}, options).status, 0);

    // No record for this base: the old file given as the result stays as it was.
    testsupport::writeFile(dir.file("other"), text(updkit::baseLikeBytes(7000, 6)));
    // Input and result are the same path. Opening the result for writing before a record is found
    // would already have destroyed the input.
    run = tool(dir, {"diff", dir.file("other"), dir.file("diff"), dir.file("other")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "log: Failed to apply binary difference, compatible index is not found\n");
    EXPECT_EQ(testsupport::readFile(dir.file("other")), text(updkit::baseLikeBytes(7000, 6)));
}

// Full, one- and two-incremental records: each old index is rebuilt into the
// new one, and python's MD5 of every result is the digest the set carries.
TEST(UpdToolOxmDiff, XmlDiffRebuildsFromFullAndIncrementalRecords) {
    testsupport::TempDir dir;
    const std::vector<std::string> dates = {"01122026 0400", "07122026 0930", "15122026 2206"};
    const Bytes target = updkit::indexText("18122026 0101", 50000, 9);
    std::vector<Bytes> olds;
    std::vector<updkit::VxdRecord> records;
    Bytes previous;
    for (size_t i = 0; i < dates.size(); ++i) {
        olds.push_back(updkit::indexText(dates[i], 48000 + 1000 * i, uint32_t(i + 1)));
        const Bytes script = updkit::scriptBetween(olds[i], target);
        // The strings are day, month, year, a space, then hour and minute: "07122026 0930" gives
        // 07 at offset 0, 09 at 9 and 30 at 11. Month and year are fixed at 12 and 2026, so a new
        // entry in dates must stay within that month.
        const uint32_t version = updkit::versionOf(std::stoul(dates[i].substr(0, 2)), 12, 2026,
                                                   std::stoul(dates[i].substr(9, 2)), std::stoul(dates[i].substr(11, 2)));
        // Record 0 carries its whole script. Record 1 carries only the change from script 0 to
        // script 1, and record 2 the change from script 1 to script 2, so the last index needs all
        // three records in turn.
        records.push_back({version, version, i > 0, i ? updkit::scriptBetween(previous, script) : script});
        // Keeps the full script, not the incremental form just stored, because the next record is
        // built against the full one.
        previous = script;
    }
    const Bytes digest = updkit::md5Of(target);
    testsupport::writeFile(dir.file("set"), text(updkit::vxdSet(updkit::versionOf(18, 12, 2026, 1, 1), records, &digest)));
    std::string script = "import hashlib,sys\nfor p in sys.argv[1:]: print(hashlib.md5(open(p,'rb').read()).hexdigest())";
    // With sh -c the argument after the command becomes $0, here the python source, and the result
    // paths added later become "$@". Passing the source this way spares it a second round of shell
    // quoting.
    std::vector<std::string> argv{"/bin/sh", "-c", "exec python3 -c \"$0\" \"$@\"", script};
    for (size_t i = 0; i < olds.size(); ++i) {
        const std::string oldPath = dir.file("old" + std::to_string(i)), newPath = dir.file("new" + std::to_string(i));
        testsupport::writeFile(oldPath, text(olds[i]));
        const auto run = tool(dir, {"xmldiff", oldPath, dir.file("set"), newPath});
        ASSERT_EQ(run.status, 0) << i << run.err;
        EXPECT_EQ(testsupport::readFile(newPath), text(target)) << i;
        argv.push_back(newPath);
    }
    testsupport::ProgramOptions options;
    options.folder = dir.path().string();
    const auto python = testsupport::runProgram(argv, options);
    ASSERT_EQ(python.status, 0) << python.err;
    std::string hex;
    // The unsigned type matters: a negative char would be widened and print as ffffff80 instead of
    // 80. The buffer holds two digits and the terminator.
    for (unsigned char byte : digest) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", byte);
        hex += two;
    }
    // Three old indexes lead to the same target, so python prints the same digest three times, one
    // per line.
    EXPECT_EQ(python.out, hex + "\n" + hex + "\n" + hex + "\n");
}

TEST(UpdToolOxmDiff, XmlDiffAndVersionCommands) {
    testsupport::TempDir dir;
    const Bytes oldIndex = updkit::indexText("15122026 2206", 40000, 1);
    // UpdateDate=" is 12 characters long, so date is the offset of the first digit. The value
    // "15122026 2206" has 13 characters, the length replaced in the first edit below.
    const size_t date = text(oldIndex).find("UpdateDate=\"15122026 2206\"") + 12;
    Bytes script;
    // Read as offset, length removed and new text, the edits cover three kinds of change: a
    // replacement of equal length, 200 bytes shrunk to 16, and a pure insertion of 5. Together
    // they shorten the index by 179 bytes.
    const Bytes newIndex = updkit::applyEdits(
        oldIndex, {{date, 13, "17122026 0815"}, {1000, 200, "<File Name=\"x\"/>"}, {30000, 0, "added"}}, &script);
    const Bytes digest = updkit::md5Of(newIndex);
    const uint32_t oldVersion = updkit::versionOf(15, 12, 2026, 22, 6);
    testsupport::writeFile(dir.file("old.xml"), text(oldIndex));
    // The record spans from one day (86400 seconds) before the old version up to that version, so
    // the upper end of the range has to count as a match.
    testsupport::writeFile(dir.file("set"),
                           text(updkit::vxdSet(updkit::versionOf(17, 12, 2026, 8, 15),
                                               {{oldVersion - 86400, oldVersion, false, script}}, &digest)));
    auto run = tool(dir, {"version", dir.file("old.xml")});
    EXPECT_EQ(run.status, 0);
    // Written as a literal, so an error shared by versionOf and the tool would still show. The
    // remainder after dividing by 86400 is 79560, which is 22 hours and 6 minutes in seconds.
    EXPECT_EQ(run.out, "1830722760\n");
    run = tool(dir, {"xmldiff", dir.file("old.xml"), dir.file("set"), dir.file("new.xml")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(testsupport::readFile(dir.file("new.xml")), text(newIndex));
    run = tool(dir, {"version", dir.file("new.xml")});
    // The date was replaced by the first edit, so the rebuilt index must report the new version.
    EXPECT_EQ(run.out, std::to_string(updkit::versionOf(17, 12, 2026, 8, 15)) + "\n");
    // python's MD5 of the result is the digest the set carries.
    testsupport::ProgramOptions options;
    options.folder = dir.path().string();
    const auto python = testsupport::runProgram(
        {"/bin/sh", "-c", "exec python3 -c \"import hashlib,sys; print(hashlib.md5(open(sys.argv[1],'rb').read()).hexdigest())\" \"$0\"",
         dir.file("new.xml")},
        options);
    ASSERT_EQ(python.status, 0) << python.err;
    std::string hex;
    for (unsigned char byte : digest) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", byte);
        hex += two;
    }
    EXPECT_EQ(python.out, hex + "\n");

    // A set cut short gives its text and no result file.
    const std::string setText = testsupport::readFile(dir.file("set"));
    testsupport::writeFile(dir.file("cut"), setText.substr(0, setText.size() - 30));
    run = tool(dir, {"xmldiff", dir.file("old.xml"), dir.file("cut"), dir.file("cut.xml")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("log: Failed to read single difference for XML header"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("cut.xml")));
    // An index without a date still prints a line, "0", so a caller has to look at the status to
    // tell failure from a version.
    testsupport::writeFile(dir.file("none.xml"), "<Index/>");
    run = tool(dir, {"version", dir.file("none.xml")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "0\n");
}
