/*
 * Writes text to a temporary file, reads it back line by line through the file cache and compares
 * each line with the bytes it consumed. A count of 0 ends the reading, so an empty line still has
 * to report its line end. The cache is started before the file is opened and shut down after it is
 * closed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base_file.h"
#include "io/filecache.h"
#include "io/lyrio.h"
#include "testsupport/tempdir.h"

namespace {

// The lines readSetLine gives for text with a buffer of size bytes, each
// with the bytes it consumed.
std::vector<std::pair<std::string, uint32_t>> readLines(const std::string& text, uint32_t size) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir.file("s"), text);
    cacheInit();
    CachedFile* file = CachedFile::open(dir.file("s").c_str(), lyrio::ACCESS_READ, 1, nullptr, 3, 0, nullptr);
    std::vector<std::pair<std::string, uint32_t>> lines;
    std::vector<char> buffer(size);
    while (uint32_t consumed = readSetLine(buffer.data(), size, file)) lines.emplace_back(buffer.data(), consumed);
    CachedFile::close(file);
    cacheDone();
    return lines;
}

using Lines = std::vector<std::pair<std::string, uint32_t>>;

TEST(ReadSetLineTest, LineEnds) {
    // Two line-end characters in a row are taken as one end, even when equal: "e\n\n" consumes 3
    // bytes and gives no empty line.
    EXPECT_EQ(readLines("ab\r\ncd\n\re\n\nf", 64), (Lines{{"ab", 4}, {"cd", 4}, {"e", 3}, {"f", 1}}));
    // The first two returns end "a"; the third is left over and forms an empty line of 1 byte.
    EXPECT_EQ(readLines("a\r\r\rb", 64), (Lines{{"a", 3}, {"", 1}, {"b", 1}}));
    // A zero byte ends a line as well. The explicit length of 4 keeps the text from being cut
    // there.
    EXPECT_EQ(readLines(std::string("a\0b\n", 4), 64), (Lines{{"a", 2}, {"b", 2}}));
    EXPECT_EQ(readLines("", 64), Lines{});
}

TEST(ReadSetLineTest, LongLineIsCutAtTheRoomLeft) {
    // A buffer of 4 holds three characters and the terminator, so the line continues in the next
    // read and its end is counted with the last piece.
    EXPECT_EQ(readLines("abcdefg\nh", 4), (Lines{{"abc", 3}, {"def", 3}, {"g", 2}, {"h", 1}}));
    // A buffer of 1 has room for the terminator alone, so nothing is consumed and reading stops at
    // once.
    EXPECT_EQ(readLines("abc", 1), Lines{});
}

}  // namespace
