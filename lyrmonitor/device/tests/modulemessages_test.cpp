/*
 * Compares what the builders produce with byte sequences written out by hand, then checks that
 * overlong texts are refused and that ops get their names. bytesOf() turns a built block into a
 * string and frees it, and bytes() makes the expected string, so contents with NUL bytes compare
 * in full.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "device/modulemessage.h"

namespace {

// Takes ownership of the block. A failed build gives an empty string.
std::string bytesOf(ModuleMessage* message) {
    std::unique_ptr<ModuleMessage, void (*)(void*)> owned(message, std::free);
    return message != nullptr ? std::string(reinterpret_cast<const char*>(message), Module_Size(message)) : "";
}

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += char(v);
    return out;
}

// In the file request, 17 fixed bytes and "ab" with its NUL make the length 20. The uid 1000 is
// 0x3e8 and appears as e8 03 00 00, and the spare value 0x01020304 as 04 03 02 01, which pins the
// byte order.
TEST(ModuleMessages, BuildersWriteThePackedLittleEndianLayout) {
    struct Case {
        const char* what;
        std::string built;
        std::string expected;
    } cases[] = {
        {"file request", bytesOf(Module_BuildFileRequest(1000, 42, 7, "ab", OP_OPEN, 0x01020304)),
         bytes({2, 14, 20, 0, 0xe8, 3, 0, 0, 42, 0, 0, 0, 4, 3, 2, 1, 0, 7, 0, 3, 0, 'a', 'b', 0})},
        {"status without text", bytesOf(Module_BuildStatus(0x1234, 0x0a0b0c0d, nullptr)),
         bytes({3, 14, 6, 0, 0x34, 0x12, 0x0d, 0x0c, 0x0b, 0x0a})},
        {"status with text", bytesOf(Module_BuildStatus(1, 0, "x")), bytes({3, 14, 8, 0, 1, 0, 0, 0, 0, 0, 'x', 0})},
        {"verdict", bytesOf(Module_BuildVerdict(0x0102, 1)), bytes({1, 14, 3, 0, 2, 1, 1})},
        {"sign request", bytesOf(Module_BuildSignRequest(5, "/p")), bytes({0, 14, 5, 0, 5, 0, '/', 'p', 0})},
        {"type 4", bytesOf(Module_BuildType4(1, 2, 3, 4, "t")),
         bytes({4, 14, 13, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 4, 't', 0})},
        {"type 5", bytesOf(Module_BuildType5(9, 8)), bytes({5, 14, 3, 0, 9, 0, 8})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.built, c.expected) << c.what;
        EXPECT_EQ(c.built[1], 14) << c.what;
    }
    ModuleMessage close;
    Module_InitHeader(&close, 0, MODULE_CLOSE);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&close), sizeof close), bytes({6, 14, 0, 0}));
}

TEST(ModuleMessages, APathTooLongForAMessageBuildsNothing) {
    // Longer than the 65535 bytes a message can announce.
    const std::string longPath(70000, 'a');
    EXPECT_EQ(Module_BuildFileRequest(0, 0, 0, longPath.c_str(), 0, 0), nullptr);
    EXPECT_EQ(Module_BuildSignRequest(0, longPath.c_str()), nullptr);
    // The build gives null, so -1 comes back before any write to the descriptor is tried.
    EXPECT_LT(Module_WriteStatus(-1, 0, 0, longPath.c_str()), 0);
}

TEST(ModuleMessages, OpNames) {
    const char* names[] = {"OPEN", "CLOSE", "EXEC", "UNLINK", "RENAME", "UNKNOWN"};
    // 5 is the first number past the last op.
    for (int op = 0; op <= 5; ++op) EXPECT_STREQ(opName(op), names[op]);
    EXPECT_STREQ(opName(-1), "UNKNOWN");
    EXPECT_STREQ(opName(255), "UNKNOWN");
}

}  // namespace
