/*
 * Runs the key generator and the signer as programs, then checks their files with the engine's
 * Sign_check_file. The public key printed by the generator is what the check later receives.
 */
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "sign/sign.h"
#include "testsupport/tempdir.h"

namespace {

std::string tool(const std::string& name) { return std::string(LYR_BINARY_DIR) + "/testkit/basekit/" + name; }

// Runs a command and returns its exit code; standard output goes to *out.
int run(const std::string& command, std::string* out = nullptr) {
    // Standard error is dropped, so the captured text is just what the tool prints as its result,
    // here the public key.
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return -1;
    char buf[512];
    std::string text;
    while (std::fgets(buf, sizeof(buf), pipe) != nullptr) text += buf;
    int status = pclose(pipe);
    if (out != nullptr) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(KitTools, KeygenAndSignerMakeFilesTheCheckAccepts) {
    testsupport::TempDir dir;
    std::string keyFile = dir.file("own.key"), data = dir.file("set.dat"), copy = dir.file("copy.dat");
    std::string publicKey;
    ASSERT_EQ(run(tool("lyrkit_keygen") + " 'Own installation key, test' '" + keyFile + "'", &publicKey), 0);
    struct stat st;
    ASSERT_EQ(stat(keyFile.c_str(), &st), 0);
    // The key file holds the secret, so only its owner may read or write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(run(tool("lyrkit_keygen") + " 'Own installation key, test' '" + keyFile + "'"), 0);  // never overwrites
    while (!publicKey.empty() && publicKey.back() == '\n') publicKey.pop_back();

    testsupport::writeFile(data, "[bases]\nbase=one.oxm\n");
    // With -o the result goes to the copy and the input stays as it was; the run below without -o
    // signs the file in place.
    ASSERT_EQ(run(tool("lyrkit_sign") + " -k '" + keyFile + "' -k A -o '" + copy + "' '" + data + "'"), 0);
    EXPECT_EQ(testsupport::readFile(data), "[bases]\nbase=one.oxm\n");
    ASSERT_EQ(run(tool("lyrkit_sign") + " '" + data + "'"), 0);

    const void* keys[] = {publicKey.c_str()};
    EXPECT_EQ(Sign_check_file(copy.c_str(), 0, keys, 1, 1), 0);
    // Passes with no extra keys, so signing without -k must have used the built-in key.
    EXPECT_EQ(Sign_check_file(data.c_str(), 1, nullptr, 0, 0), 0);
    // A key file that does not exist and an empty command line both have to fail.
    EXPECT_NE(run(tool("lyrkit_sign") + " -k '" + dir.file("no.key") + "' '" + data + "'"), 0);
    EXPECT_NE(run(tool("lyrkit_sign")), 0);
}

}  // namespace
