/*
 * Checks that _New records its blocks in a shared list until _Delete or freeBaseAllocations takes
 * them back, and that Printf sends its formatted text as a message. The list does not exist before
 * the first _New, so the fixture frees it after each test to give the next one a clean start.
 */
#include "core/base_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/base_printf.h"
#include "core/linker_messages.h"
#include "core/ptr_array.h"
#include "linker_test_sink.h"

namespace {

class BaseMemoryTest : public testing::Test {
protected:
    void SetUp() override { clearMessages(); }
    void TearDown() override { freeBaseAllocations(); }
};

TEST_F(BaseMemoryTest, NewRecordsTheBlockAndItsSize) {
    uint8_t* block = static_cast<uint8_t*>(_New(10));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0xAB, 10);
    ASSERT_NE(baseAllocationList(), nullptr);
    ASSERT_EQ(baseAllocationList()->getSize(), 1);
    uint8_t* recorded = static_cast<uint8_t*>(baseAllocationList()->getAt(0));
    // The list holds the start of the allocation, where 4 bytes of size sit in front of the
    // address the caller gets.
    EXPECT_EQ(recorded + 4, block);
    uint32_t size;
    std::memcpy(&size, recorded, 4);
    EXPECT_EQ(size, 10u);
}

TEST_F(BaseMemoryTest, DeleteAfterNewLeavesTheListAsItWas) {
    void* kept = _New(3);
    int32_t before = baseAllocationList()->getSize();
    void* block = _New(10);
    _Delete(block);
    EXPECT_EQ(baseAllocationList()->getSize(), before);
    EXPECT_EQ(static_cast<uint8_t*>(baseAllocationList()->getAt(0)) + 4, kept);
}

TEST_F(BaseMemoryTest, DeleteIgnoresNullAndUnknownBlocks) {
    _Delete(nullptr);  // no list yet
    int stack = 0;
    _Delete(&stack);
    void* block = _New(1);
    _Delete(&stack);
    _Delete(nullptr);
    EXPECT_EQ(baseAllocationList()->getSize(), 1);
    _Delete(block);
    EXPECT_EQ(baseAllocationList()->getSize(), 0);
}

TEST_F(BaseMemoryTest, NewRefusesSizesWithoutRoom) {
    EXPECT_EQ(_New(-1), nullptr);
    // INT32_MAX plus the 4 size bytes would overflow an int32_t. Size 0 is still valid and yields
    // a real block.
    EXPECT_EQ(_New(INT32_MAX), nullptr);
    void* empty = _New(0);
    EXPECT_NE(empty, nullptr);
}

TEST_F(BaseMemoryTest, FreeBaseAllocationsReleasesForgottenBlocks) {
    _New(5);
    _New(7);
    freeBaseAllocations();
    EXPECT_EQ(baseAllocationList(), nullptr);
}

TEST_F(BaseMemoryTest, PrintfSendsTheFormattedText) {
    EXPECT_EQ(Printf("%s=%d", "count", 42), 8);
    ASSERT_EQ(sentNumbers(), std::vector<unsigned int>{engine_message::kPrint});
    EXPECT_EQ(sentMessages()[0].text, "count=42");
}

TEST_F(BaseMemoryTest, LongPrintfIsCutToTheBuffer) {
    std::string longText(2000, 'x');
    int length = Printf("%s|%d", longText.c_str(), 7);
    // One byte goes to the closing zero. The result is the cut length, not the full length that
    // snprintf would return.
    EXPECT_EQ(length, kPrintfBufferSize - 1);
    ASSERT_EQ(sentMessages().size(), 1u);
    EXPECT_EQ(sentMessages()[0].text, std::string(kPrintfBufferSize - 1, 'x'));
}

}  // namespace
