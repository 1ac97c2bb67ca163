// The tool's gost and qvsl commands, run as a user runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <string>
#include <sys/wait.h>

namespace {

const std::string kTool = std::string(LYR_BINARY_DIR) + "/testkit/updater/lyrupd_tool";

struct ToolRun {
    // Exit code of the shell command, or -1 when the pipe could not be opened or the shell did not
    // exit normally.
    int status;
    std::string out;
};

// Goes through the shell, so args are split at spaces and input must not contain a single quote.
// Only standard output is collected.
ToolRun run(const std::string& args, const std::string& input = "") {
    std::string command = kTool + " " + args;
    // printf '%s' adds no newline, so the tool gets exactly the bytes of input. A hash command is
    // given a pipe even for empty input: it then sees end of file at once instead of reading the
    // standard input of the test program. The status of a pipeline is that of its last command,
    // the tool.
    if (!input.empty() || args.rfind("gost hash", 0) == 0) command = "printf '%s' '" + input + "' | " + command;
    FILE* pipe = popen(command.c_str(), "r");
    ToolRun result{-1, ""};
    if (pipe == nullptr) return result;
    char buffer[4096];
    // Read to end of file before pclose, which waits for the command to end; output longer than
    // the buffer is put together from several reads.
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace

TEST(QvslTool, GostHash) {
    EXPECT_EQ(run("gost hash", "The quick brown fox jumps over the lazy dog").out,
              "9004294a361a508c586fe53d1f1b02746765e71b765472786e4770d565830a76\n");
    EXPECT_EQ(run("gost hash -p rfc4357", "").out, "981e5f3ca30c841487830f84fb433e13ac1101569b9c13584ac483234cd656c0\n");
    EXPECT_EQ(run("gost hash -p test", "This is message, length=32 bytes").out,
              "b1c466d37519b82e8319819ff32595e047a28cb6f83eff1c6916a815a637fffa\n");
    // 64 hex digits make a 32-byte start value. The same value must repeat its hash and differ
    // from the default one, while the short 1234 is refused as a bad argument with status 2.
    std::string start(64, 'a');
    ToolRun a = run("gost hash -s " + start, "abc");
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(run("gost hash -s " + start, "abc").out, a.out);
    EXPECT_NE(run("gost hash", "abc").out, a.out);
    EXPECT_EQ(run("gost hash -s 1234", "abc").status, 2);
    EXPECT_EQ(run("gost hash -p nosuch", "abc").status, 2);
}

// The third number given to sign fixes the random part of the signature, so r and s can be
// compared exactly. Verify takes the public point, the hash, then r and s.
TEST(QvslTool, GostSignVerifyStandardExample) {
    const std::string d = "7A929ADE789BB9BE10ED359DD39A72C11B60961F49397EEE1D19CE9891EC3B28";
    const std::string e = "2DFBC1B372D89A1188C09C52E0EEC61FCE52032AB1022E8E67ECE6672B043EE5";
    const std::string k = "77105C9B20BCD3122823C8CF6FCC7B956DE33814E95B7FE64FED924594DCEAB3";
    const std::string r = "41AA28D2F1AB148280CD9ED56FEDA41974053554A42767B83AD043FD39DC0493";
    const std::string s = "01456C64BA4642A1653C235A98A60249BCD6D3F746B631DF928014F6C5BF9C40";
    const std::string qx = "7F2B49E270DB6D90D8595BEC458B50C58585BA1D4E9B788F6689DBD8E56FD80B";
    const std::string qy = "26F1B489D6701DD185C8413A977B3CBBAF64D1C593D26627DFFB101A87FF77DA";
    EXPECT_EQ(run("gost sign -p test " + d + " " + e + " " + k).out, r + " " + s + "\n");
    EXPECT_EQ(run("gost verify -p test " + qx + " " + qy + " " + e + " " + r + " " + s).status, 0);
    // A zero s is readable but can never be valid, so it gives status 1, a failed check, and not
    // 2, a bad argument.
    EXPECT_EQ(run("gost verify -p test " + qx + " " + qy + " " + e + " " + r + " 0").status, 1);
    // The same numbers mean nothing on the production curve.
    EXPECT_EQ(run("gost verify " + qx + " " + qy + " " + e + " " + r + " " + s).status, 1);
}

TEST(QvslTool, GostKeygenSignVerify) {
    ToolRun keys = run("gost keygen");
    ASSERT_EQ(keys.status, 0);
    char d[80], x[80], y[80];
    // The width 79 leaves room for the terminating zero in each 80-byte buffer.
    ASSERT_EQ(std::sscanf(keys.out.c_str(), "%79s %79s %79s", d, x, y), 3);
    ToolRun sig = run("gost sign " + std::string(d) + " 0123456789abcdef");
    ASSERT_EQ(sig.status, 0);
    // Drops the final newline; r and s stay separated by a space, which the shell splits into the
    // two last arguments of verify.
    std::string rs = sig.out.substr(0, sig.out.size() - 1);
    EXPECT_EQ(run("gost verify " + std::string(x) + " " + y + " 0123456789abcdef " + rs).status, 0);
    // The hash differs only in its last digit, f against e, which is a single bit.
    EXPECT_EQ(run("gost verify " + std::string(x) + " " + y + " 0123456789abcdee " + rs).status, 1);
}

TEST(QvslTool, QvslTextAndRandomSeries) {
    // An unknown code still gets a line of its own, printed as unsigned decimal: 0xFFFFFFFF
    // becomes 4294967295.
    EXPECT_EQ(run("qvsl text 0xe9ba5770 0xFFFFFFFF 0x504de1b9").out,
              "success\nUnknown Qvsl code 4294967295\nSize is invalid\n");
    ToolRun none = run("qvsl rand 0");
    ToolRun many = run("qvsl rand 1000");
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(many.status, 0);
    EXPECT_EQ(std::count(none.out.begin(), none.out.end(), '\n'), 10);
    // The series is reproducible: arguments 0 and 1000 print the same ten lines.
    EXPECT_EQ(none.out, many.out);
}

TEST(QvslTool, ChainSignAndCheck) {
    char pattern[] = "/tmp/lyr-qvsl-tool.XXXXXX";
    // mkdtemp writes the final name into the array, so it has to be writable and is copied to dir
    // only afterwards.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string dir = pattern;
    ASSERT_EQ(std::system(("printf 'first' > " + dir + "/a.dat && printf '<index/>' > " + dir + "/index.xml").c_str()), 0);
    ASSERT_EQ(run("qvsl chain " + dir + " " + dir + "/a.dat").status, 0);
    // The double dash ends the list of registries; what follows are the files to check. The
    // registries are reported as 1 to 3 in this order.
    std::string regs = dir + "/root.vxrg " + dir + "/keys.vxrg " + dir + "/typed.vxrg -- ";
    ToolRun listed = run("qvsl check " + regs + dir + "/a.dat");
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.out,
              "prepare: success\nregistry 1: success\nregistry 2: success\nregistry 3: success\n"
              "check: success type 1 signed 5\n");
    ASSERT_EQ(run("qvsl sign level1 -n index.xml " + dir + "/index.xml " + dir + "/signed.xml").status, 0);
    // The signed copy takes the file name given with -n, in a directory of its own because the
    // unsigned index.xml is still needed below.
    ASSERT_EQ(std::system(("mkdir " + dir + "/s && mv " + dir + "/signed.xml " + dir + "/s/index.xml").c_str()), 0);
    ToolRun index = run("qvsl check " + regs + dir + "/s/index.xml");
    EXPECT_EQ(index.status, 0);
    // The signed size is 8, the length of <index/> without the signature added to it; for a.dat
    // above it was 5, the length of "first".
    EXPECT_NE(index.out.find("check: success type 2 signed 8\n"), std::string::npos) << index.out;
    ToolRun unlisted = run("qvsl check " + regs + dir + "/index.xml");
    EXPECT_EQ(unlisted.status, 1);
    // The check call's own result, then the object's.
    EXPECT_NE(unlisted.out.find("check: Error while processing object list type 0 signed 0\nobject: Hash is not found\n"),
              std::string::npos)
        << unlisted.out;
    // Only the root registry: no key registry, no typed registry.
    ToolRun rootOnly = run("qvsl check " + dir + "/root.vxrg -- " + dir + "/a.dat");
    EXPECT_EQ(rootOnly.status, 1);
    EXPECT_NE(rootOnly.out.find("prepare: Registry is not found"), std::string::npos) << rootOnly.out;
    std::system(("rm -rf " + dir).c_str());
}

TEST(QvslTool, SingleCallCommandsPrintTheirResults) {
    char pattern[] = "/tmp/lyr-qvsl-tool.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string dir = pattern;
    // a.dat and same.dat have equal content under different names, to show that the hash depends
    // on the content alone.
    ASSERT_EQ(std::system(("printf 'first' > " + dir + "/a.dat && printf 'first' > " + dir + "/same.dat && printf " +
                           "'<index/>' > " + dir + "/index.xml")
                              .c_str()),
              0);
    ASSERT_EQ(run("qvsl chain " + dir + " " + dir + "/a.dat").status, 0);
    ASSERT_EQ(run("qvsl sign level2 " + dir + "/index.xml " + dir + "/signed.xml").status, 0);

    ToolRun hash = run("qvsl hash " + dir + "/a.dat");
    EXPECT_EQ(hash.status, 0);
    // The fixed text is 15 characters with its newline, and 64 hex digits of hash bring the line
    // to 79.
    ASSERT_EQ(hash.out.size(), std::string("hash: success \n").size() + 64) << hash.out;
    EXPECT_EQ(hash.out.rfind("hash: success ", 0), 0u) << hash.out;
    EXPECT_EQ(run("qvsl hash " + dir + "/same.dat").out, hash.out);
    EXPECT_NE(run("qvsl hash " + dir + "/index.xml").out, hash.out);
    ToolRun missing = run("qvsl hash " + dir + "/missing.dat");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "hash: Failed to open file\n");

    ToolRun key = run("qvsl key -t 0x123 " + dir + "/keys.vxrg");
    EXPECT_EQ(key.status, 0);
    EXPECT_EQ(key.out.rfind("key: success ", 0), 0u) << key.out;
    EXPECT_GE(key.out.size(), std::string("key: success \n").size() + 128) << key.out;
    EXPECT_EQ(run("qvsl key -t 0x456 " + dir + "/keys.vxrg").out, "key: Key is not found\n");
    EXPECT_EQ(run("qvsl key " + dir + "/missing.vxrg").out, "key: Failed to open registry file\n");
    // A type that is not a number is a bad argument, status 2, unlike a well-formed type that no
    // key has.
    EXPECT_EQ(run("qvsl key -t nonsense " + dir + "/keys.vxrg").status, 2);

    EXPECT_EQ(run("qvsl check-registry -t 0x123 " + dir + "/keys.vxrg").out,
              "load: success\ncheck-registry: success keys 1\n");
    // The registry itself still loads; the type only matters in the check after it, which then
    // counts 0 keys.
    EXPECT_EQ(run("qvsl check-registry -t 0x456 " + dir + "/keys.vxrg").out,
              "load: success\ncheck-registry: Key is not found keys 0\n");
    // One signed and one unsigned file: each gets its own result line, and the single failure is
    // enough to fail the whole call with status 1.
    ToolRun keys =
        run("qvsl check-keys -t 0x123 " + dir + "/keys.vxrg -- " + dir + "/signed.xml " + dir + "/index.xml");
    EXPECT_EQ(keys.status, 1);
    EXPECT_EQ(keys.out, "load: success\ncheck-registry: success keys 1\nfile 1: success\n"
                        "file 2: Signature is not found\ncheck-keys: Error while processing object list\n");
    ToolRun one = run("qvsl check-keys -t 0x123 " + dir + "/keys.vxrg -- " + dir + "/signed.xml");
    EXPECT_EQ(one.status, 0);
    EXPECT_NE(one.out.find("check-keys: success\n"), std::string::npos) << one.out;
    // Without the double dash the registry and the file cannot be told apart, so the command line
    // is refused.
    EXPECT_EQ(run("qvsl check-keys " + dir + "/keys.vxrg " + dir + "/signed.xml").status, 2);
    std::system(("rm -rf " + dir).c_str());
}
