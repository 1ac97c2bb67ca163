/*
 * Checks Net::MemBuff as a byte queue: appends go behind the unread bytes, consume() moves the
 * read position forward, and writeAt() counts its offset from that position. Contents are compared
 * through unread(), and storage through capacity() and the address from data(), which shows
 * whether space was reused. Negative or oversized counts must throw and leave the bytes as they
 * were.
 */
#include "net/membuff.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <stdexcept>
#include <string>

namespace {

// data() is null in a new buffer, so an empty one gives an empty string without using the pointer.
std::string unread(Net::MemBuff& b) { return b.size() ? std::string(b.data(), size_t(b.size())) : std::string(); }

TEST(MemBuff, NewBufferIsEmptyWithNullData) {
    Net::MemBuff b;
    EXPECT_EQ(0, b.size());
    EXPECT_EQ(nullptr, b.data());
    EXPECT_EQ(0, b.capacity());
}

TEST(MemBuff, FirstAppendGrowsToAtLeast1024) {
    Net::MemBuff small;
    small.append("0123456789", 10);
    EXPECT_EQ(1024, small.capacity());
    EXPECT_EQ("0123456789", unread(small));

    Net::MemBuff large;
    large.append(std::string(1500, 'x'));
    EXPECT_EQ(1500, large.capacity());
    EXPECT_EQ(1500, large.size());
}

TEST(MemBuff, StringConstructorTakesExactCapacityUntilFirstAppend) {
    Net::MemBuff b(std::string("0123456789"));
    EXPECT_EQ(10, b.capacity());
    EXPECT_EQ("0123456789", unread(b));
    // 13 bytes no longer fit into the exact 10, and growth goes to 1024 at the least.
    b.append("abc");
    EXPECT_EQ(1024, b.capacity());
    EXPECT_EQ("0123456789abc", unread(b));
}

TEST(MemBuff, ZeroBytesAreOrdinaryBytes) {
    const std::string withZeros("a\0b\0\0c", 6);
    Net::MemBuff b(withZeros.data(), 6);
    b.append(withZeros);
    // Two zeros replace the leading "a\0", so the size stays 12. The explicit length matters: a
    // plain literal would end at its first zero.
    b.writeAt(std::string("\0\0", 2), 0);
    EXPECT_EQ(12, b.size());
    EXPECT_EQ(std::string("\0\0b\0\0c", 6) + withZeros, unread(b));
}

TEST(MemBuff, ConsumeMovesTheReadPositionOrEmpties) {
    // Ten bytes less 3 leave 7, so a second count of 7 or 100 empties the buffer; zero and
    // negative counts change nothing.
    struct Case {
        int first, second;
        std::string left;
    } cases[] = {
        {3, 0, "3456789"}, {3, 7, ""}, {3, 100, ""}, {0, 0, "0123456789"}, {10, 0, ""}, {-2, 0, "0123456789"},
    };
    for (const Case& c : cases) {
        Net::MemBuff b;
        b.append("0123456789");
        b.consume(c.first);
        b.consume(c.second);
        EXPECT_EQ(c.left, unread(b)) << c.first << "," << c.second;
    }
}

TEST(MemBuff, EmptyingResetsPositionsAndKeepsStorage) {
    Net::MemBuff b;
    b.append("0123456789");
    char* start = b.data();
    b.consume(4);
    EXPECT_EQ(start + 4, b.data());
    b.consume(6);
    EXPECT_EQ(0, b.size());
    b.append("xy");
    EXPECT_EQ(start, b.data());  // written at index 0 again

    b.consume(1);
    b.clear();
    EXPECT_EQ(0, b.size());
    EXPECT_EQ(1024, b.capacity());
    b.append("z");
    EXPECT_EQ(start, b.data());

    Net::MemBuff empty;
    empty.consume(0);
    EXPECT_EQ(0, empty.size());
}

TEST(MemBuff, WriteAtOverwritesAndExtends) {
    Net::MemBuff b;
    b.append("0123456789");
    b.writeAt("abcd", 4, 0);
    EXPECT_EQ("abcd456789", unread(b));
    // Offset 8 in 10 bytes overwrites two and adds two, giving 12.
    b.writeAt(std::string("WXYZ"), 8);
    EXPECT_EQ("abcd4567WXYZ", unread(b));

    // Offsets count from the read position.
    b.consume(2);
    b.writeAt(boost::make_shared<Net::MemBuff>(std::string("!!")), 0);
    EXPECT_EQ("!!4567WXYZ", unread(b));

    // A gap past the end of fresh storage reads as zeros.
    Net::MemBuff gap;
    gap.writeAt("q", 1, 3);
    EXPECT_EQ(std::string("\0\0\0q", 4), unread(gap));
}

TEST(MemBuff, AppendOtherBuffer) {
    Net::MemBuff b;
    b.append("ab");
    auto other = boost::make_shared<Net::MemBuff>(std::string("xyz"));
    other->consume(1);
    b.append(other);
    EXPECT_EQ("abyz", unread(b));
    EXPECT_EQ("yz", unread(*other));

    int capacity = b.capacity();
    b.append(boost::make_shared<Net::MemBuff>());
    EXPECT_EQ("abyz", unread(b));
    EXPECT_EQ(capacity, b.capacity());

    // A buffer appended to itself, across a growth of its storage.
    auto self = boost::make_shared<Net::MemBuff>(std::string("abc"));
    // The string constructor leaves no spare room, so the storage has to grow while the source
    // lies in it.
    self->append(self);
    EXPECT_EQ("abcabc", unread(*self));
    // Offset 3 plus 6 unread bytes gives 9. Source and target overlap, so the copy must not read
    // bytes it has already overwritten.
    self->writeAt(self, 3);
    EXPECT_EQ("abcabcabc", unread(*self));
}

TEST(MemBuff, CopiesShareNoBytes) {
    Net::MemBuff a;
    a.append("hello");
    a.consume(1);
    Net::MemBuff copy(a);
    copy.writeAt("E", 1, 0);
    EXPECT_EQ("ello", unread(a));
    EXPECT_EQ("Ello", unread(copy));
}

TEST(MemBuff, NegativeOrHugeCountsAreRefusedWithoutChange) {
    Net::MemBuff b;
    b.append("abc");
    EXPECT_THROW(b.append("x", -1), std::length_error);
    EXPECT_THROW(b.writeAt("x", 1, -1), std::length_error);
    // Offset plus length exceeds the largest int, so the sum must be refused, not wrapped.
    EXPECT_THROW(b.writeAt("x", 2, 0x7fffffff), std::length_error);
    EXPECT_EQ("abc", unread(b));
}

}  // namespace
