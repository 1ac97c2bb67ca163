/*
 * Checks the small string helpers and the DOS memory hooks, none of which needs a file or the
 * temporary-file manager. The string tests run tables of inputs through a call and compare both
 * the returned value and the text left in the buffer.
 */
#include <gtest/gtest.h>

#include <string>

#include "io/dos_memory.h"
#include "io/lyrio.h"

namespace {

// The change is a plain OR with 0x20, not a letter conversion: '_' (0x5F) becomes 0x7F, while '.'
// (0x2E) already has the bit. It stops at the first zero byte, so "CD" stays as it is.
TEST(LowerTailTest, EveryByteAfterTheFirstGetsBit5) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"README.TXT", "Readme.txt"},
        {"A_B", std::string("A\x7F") + "b"},
        {"X", "X"},
        {"", ""},
        {std::string("AB\0CD", 5), std::string("Ab\0CD", 5)},
    };
    for (const Case& c : cases) {
        std::string text = c.in;
        EXPECT_EQ(lyrio::lower_tail(&text[0]), &text[0]);
        EXPECT_EQ(text, c.out);
    }
    EXPECT_EQ(lyrio::lower_tail(nullptr), nullptr);
}

// The size counts the terminator: 7 leaves room for "/abc/d", and the name is then taken from that
// cut copy.
TEST(SplitPathTest, CopiesAndFindsTheName) {
    struct Case {
        const char* path;
        std::uint32_t size;
        std::string copy;
        std::string name;
    };
    const Case cases[] = {
        {"/var/tmp/file.exe", 512, "/var/tmp/file.exe", "file.exe"},
        {"file.exe", 512, "file.exe", "file.exe"},
        {"dir/", 512, "dir/", ""},
        {"/abc/def", 7, "/abc/d", "d"},   // cut to size - 1
        {"/abc/def", 1, "", ""},
    };
    for (const Case& c : cases) {
        char buffer[512];
        char* name = nullptr;
        EXPECT_EQ(lyrio::split_path(c.path, c.size, buffer, &name), c.copy.size()) << c.path;
        EXPECT_EQ(std::string(buffer), c.copy);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(std::string(name), c.name);
    }
}

TEST(StringHelpersTest, FindLastAndIdentity) {
    const char* text = "a.b.c";
    EXPECT_EQ(lyrio::find_last(text, '.'), text + 3);
    EXPECT_EQ(lyrio::find_last(text, '/'), nullptr);
    EXPECT_EQ(lyrio::identity(text), text);
}

TEST(DosMemoryTest, HooksAnswerNothing) {
    std::uint32_t table[32] = {};
    unsigned char memory[16] = {1};
    EXPECT_EQ(dos_memory_top(), 0u);
    EXPECT_EQ(dos_first_mcb(), 0u);
    EXPECT_EQ(dos_query_a(table, 32), 0u);
    EXPECT_EQ(dos_query_b(table, 32), 0u);
    EXPECT_EQ(dos_read_memory(0, sizeof memory, memory), 0);
    // The first byte keeps its 1, so the refused read did not touch the buffer.
    EXPECT_EQ(memory[0], 1);
    EXPECT_EQ(dos_write_memory(0, sizeof memory, memory), 0);
}

}  // namespace
