// The tool's verify and complete commands over files signed by the kit's
// signature 5 signer and a registry chain written by the tool itself.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "testsupport/tempdir.h"

namespace {

// The tests run the real programs, so both must be built under this folder beforehand.
const std::string kTool = std::string(LYR_BINARY_DIR) + "/testkit/updater/lyrupd_tool";
const std::string kSign = std::string(LYR_BINARY_DIR) + "/testkit/basekit/lyrkit_sign";

struct ToolRun {
    int status;
    std::string out;
};

// Returns the exit code and standard output; error output is dropped. The status is -1 when the
// command cannot be started or does not exit normally, which keeps it apart from any real exit
// code.
ToolRun run(const std::string& command) {
    ToolRun result{-1, ""};
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// i * 7 alone would repeat every 256 bytes, and i >> 5 shifts the values as i grows. With seed 'a'
// (97), byte 32 is 97 + 224 + 1 = 322, which wraps to 66.
std::string content(size_t size, char seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = char(seed + i * 7 + (i >> 5));
    return s;
}

}  // namespace

TEST(VerifyTool, Signature5FileSignAndRegistries) {
    testsupport::TempDir dir;
    const std::string base = dir.file("Base.DAT"), index = dir.file("index.xml");
    testsupport::writeFile(base, content(3000, 'a'));
    // Signs the file in place, growing it from 3000 to 3064 bytes. It must happen before the chain
    // is made, since the registry lists the hash of the signed file.
    ASSERT_EQ(run(kSign + " -k builtin " + base).status, 0);
    const std::string bytes = testsupport::readFile(base);
    std::string fileSign = bytes.substr(bytes.size() - 60, 58);
    fileSign = fileSign.substr(0, fileSign.find('\0'));

    // The FileSign proves the file, so signature 6 is not asked and vouches for 0 bytes.
    ToolRun r = run(kTool + " verify -s '" + fileSign + "' " + base);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "true\nsig6-checks 0\nsigned 0\n");
    r = run(kTool + " verify " + base);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "false\nerror: Signature 6 check error: registry set is empty\nsig6-checks 0\nsigned 0\n");

    // Writes the three registries into the folder, with the hash of the base file listed in the
    // chain.
    ASSERT_EQ(run(kTool + " qvsl chain " + dir.path().string() + " " + base).status, 0);
    const std::string keys = " -k " + dir.file("root.vxrg") + " -k " + dir.file("keys.vxrg") + " -k " +
                             dir.file("typed.vxrg") + " ";
    r = run(kTool + " verify" + keys + base);
    // A registry hit vouches for the whole file, the appended signature included: 3000 + 64 =
    // 3064.
    EXPECT_EQ(r.out, "true\nsig6-checks 1\nsigned 3064\n");

    testsupport::writeFile(dir.file("plain.xml"), content(2000, 'x'));
    ASSERT_EQ(run(kTool + " qvsl sign level2 -n index.xml " + dir.file("plain.xml") + " " + index).status, 0);
    // With an inside signature, only the 2000 bytes before the block count. The refusal in mode 0
    // below still prints 2000, as the signature itself was verified before the mode ruled it out.
    EXPECT_EQ(run(kTool + " verify -t 2 -m 1" + keys + index).out, "true\nsig6-checks 1\nsigned 2000\n");
    EXPECT_EQ(run(kTool + " verify -t 2 -m 0" + keys + index).out,
              "false\nerror: inside signature is not allowed for current operation\nsig6-checks 1\nsigned 2000\n");
    EXPECT_EQ(run(kTool + " verify --local" + keys + index).status, 0);

    // Complete by its size, then not complete with no proof at all, then complete by the registry.
    EXPECT_EQ(run(kTool + " complete -z 3064 " + base).out, "true\n");
    EXPECT_EQ(run(kTool + " complete " + dir.file("plain.xml")).out, "false\n");
    EXPECT_EQ(run(kTool + " complete" + keys + base).out, "true\n");
}
