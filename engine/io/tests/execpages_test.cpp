/*
 * Checks an allocator that carves aligned pieces out of mapped pages, or out of a region the
 * caller supplies, and switches their protection. init comes first; alloc and the copying of code
 * need the pages writable, and protect then makes them executable. One test runs i386 machine code
 * and so needs a 32-bit x86 build.
 */
#include "io/execpages.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

// i386: mov eax,[esp+4]; lea eax,[eax+eax*2]; add eax,7; ret  => 3x + 7
const unsigned char TRIPLE_PLUS_SEVEN[] = {0x8B, 0x44, 0x24, 0x04, 0x8D, 0x04, 0x40, 0x83, 0xC0, 0x07, 0xC3};

class ExecPagesTest : public ::testing::Test {
protected:
    // With a null region the allocations map pages of their own.
    void SetUp() override { ASSERT_EQ(ExecPages::init(&pages, nullptr, 0, EXEC_READ | EXEC_READ_WRITE), 1); }
    void TearDown() override { ExecPages::reset(&pages); }
    ExecPages pages{};
};

TEST_F(ExecPagesTest, FirstAllocationMapsWholePages) {
    if (::sysconf(_SC_PAGESIZE) != 4096) GTEST_SKIP() << "the figures assume 4096-byte pages";
    void* first = ExecPages::alloc(&pages, 5000, 2);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(pages.first, nullptr);
    // 5000 bytes and a 16-byte chunk header round up to two pages, leaving 8192 - 5016 = 3176.
    EXPECT_EQ(pages.first->length, 8192u);
    EXPECT_EQ(pages.first->freeBytes, 3176u);
    EXPECT_EQ(first, reinterpret_cast<std::uint8_t*>(pages.first) + EXEC_CHUNK_HEADER);

    // First fit with padding to the alignment, then a new mapping.
    void* second = ExecPages::alloc(&pages, 3, 1);
    // 5019 bytes are used by now and the next multiple of 64 is 5056, so this piece ends at 5156.
    // The 3036 bytes left are too few for the 4000 asked for below.
    void* third = ExecPages::alloc(&pages, 100, 64);
    EXPECT_EQ(second, static_cast<std::uint8_t*>(first) + 5000);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(third) % 64, 0u);
    EXPECT_EQ(pages.first->next, nullptr);
    void* fourth = ExecPages::alloc(&pages, 4000, 2);
    ASSERT_NE(fourth, nullptr);
    ASSERT_NE(pages.first->next, nullptr);
    EXPECT_EQ(fourth, reinterpret_cast<std::uint8_t*>(pages.first->next) + EXEC_CHUNK_HEADER);

    // Large alignments still fit in the mapping made for them.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(ExecPages::alloc(&pages, 8192, 4096)) % 4096, 0u);
}

TEST_F(ExecPagesTest, CopiedRoutineRunsAfterSwitchToExecute) {
    void* code = ExecPages::alloc(&pages, sizeof TRIPLE_PLUS_SEVEN, 2);
    ASSERT_NE(code, nullptr);
    std::memcpy(code, TRIPLE_PLUS_SEVEN, sizeof TRIPLE_PLUS_SEVEN);
    ASSERT_EQ(ExecPages::protect(&pages, EXEC_READ_EXECUTE), 1);
    EXPECT_EQ(pages.protection, PROT_READ | PROT_EXEC);
    auto routine = reinterpret_cast<int (*)(int)>(code);
    EXPECT_EQ(routine(5), 22);
    // Nothing more can be placed once the pages are read-only.
    EXPECT_EQ(ExecPages::alloc(&pages, 16, 2), nullptr);
}

TEST_F(ExecPagesTest, WritingToExecutablePagesKillsTheWriter) {
    auto* code = static_cast<volatile unsigned char*>(ExecPages::alloc(&pages, 64, 2));
    ASSERT_NE(code, nullptr);
    ASSERT_EQ(ExecPages::protect(&pages, EXEC_READ_EXECUTE), 1);
    // The child takes the fault, so the test process survives to read the signal. An exit status
    // of 0 would mean that the write succeeded.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGSEGV, SIG_DFL);
        code[0] = 0x90;
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the write went through";
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
}

TEST(ExecPagesRegionTest, RegionIsTheOneChunk) {
    alignas(16) unsigned char region[256];
    ExecPages pages{};
    ASSERT_EQ(ExecPages::init(&pages, region, sizeof region, EXEC_READ_WRITE), 1);
    EXPECT_EQ(pages.fixedRegion, 1);
    void* a = ExecPages::alloc(&pages, 200, 1);
    EXPECT_EQ(a, region + EXEC_CHUNK_HEADER);
    // Of the 256 bytes 16 went to the header and 200 to a, so 40 are left.
    EXPECT_EQ(ExecPages::alloc(&pages, 100, 1), nullptr);  // no mappings for a region
    EXPECT_EQ(ExecPages::protect(&pages, EXEC_READ_EXECUTE), 1);
    // protect reported success, yet a fixed region stays writable.
    std::memset(a, 0xAB, 200);
    ExecPages::reset(&pages);
    // reset clears the bytes and makes the region usable again without another init.
    EXPECT_EQ(region[EXEC_CHUNK_HEADER], 0);
    EXPECT_EQ(ExecPages::alloc(&pages, 200, 1), a);

    ExecPages tiny{};
    EXPECT_EQ(ExecPages::init(&tiny, region, 8, EXEC_READ_WRITE), 0);
}

TEST(ProtectionTest, FromFlags) {
    struct Case {
        std::int32_t flags;
        int protection;
    };
    const Case cases[] = {
        {0, PROT_NONE},
        {EXEC_READ, PROT_READ},
        {EXEC_READ_WRITE, PROT_READ | PROT_WRITE},
        {EXEC_READ | EXEC_READ_WRITE, PROT_READ | PROT_WRITE},
        {EXEC_READ_EXECUTE, PROT_READ | PROT_EXEC},
        {EXEC_READ | EXEC_READ_EXECUTE, PROT_READ | PROT_EXEC},
    };
    for (const Case& c : cases) EXPECT_EQ(protFromFlags(c.flags), c.protection) << c.flags;
}

}  // namespace
