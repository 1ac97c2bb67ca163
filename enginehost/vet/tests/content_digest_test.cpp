/*
 * Checks computeKey from the outside: which arguments and files it refuses, and how the name, the
 * extra data and the flags enter the key. Keys are compared with each other or with one built by
 * expectedKey from the bytes that should be fed. The last test covers DigestFile's reads and name
 * on their own.
 */
#include "vet/content_digest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "digest_fixtures.h"
#include "digest_test_support.h"

namespace {

using ContentDigest::computeKey;
using digesttest::expectedKey;
using digesttest::KeyResult;

const KeyResult UNSUPPORTED{DigestResult::UNSUPPORTED, ""};

std::string exeSample() {
    return fixtures::pe(fixtures::PeSpec());
}

TEST(ContentDigest, EmptyFileGetsTheZeroKeyWithoutARead) {
    DigestFile file;  // no descriptor: any read would fail
    file.size = 0;
    unsigned char key[8];
    // Filled with another value, so that zeros afterwards prove the call wrote the key.
    std::memset(key, 0xAA, sizeof key);
    ASSERT_EQ(computeKey(file, key, 8, nullptr, 0, 0), DigestResult::OK);
    for (unsigned char b : key) EXPECT_EQ(b, 0);
}

TEST(ContentDigest, RefusesBadKeyLengthAndHugeOrUnknownFiles) {
    digesttest::Keyer keyer;
    DigestFile file;
    file.size = 10;
    unsigned char key[8];
    // The file has no descriptor, so BAD_ARGUMENT instead of READ_FAILED shows that the length is
    // refused before anything is read.
    EXPECT_EQ(computeKey(file, key, 7, nullptr, 0, 0), DigestResult::BAD_ARGUMENT);
    EXPECT_EQ(computeKey(file, key, 16, nullptr, 0, 0), DigestResult::BAD_ARGUMENT);

    // A sparse file of 2^31 bytes.
    std::string huge = keyer.write(exeSample());
    // The smallest size that DigestFile::attach records as -1.
    ASSERT_EQ(::truncate(huge.c_str(), off_t(1) << 31), 0);
    EXPECT_EQ(keyer.keyPath(huge, "huge.exe"), UNSUPPORTED);

    EXPECT_EQ(keyer.key("Dear reader,\nthis is plain text and nothing more.\n", "notes.txt"), UNSUPPORTED);
    // 62 bytes in all, just under the 64 that digestMz asks for.
    EXPECT_EQ(keyer.key(std::string("MZ") + std::string(60, 'x'), "short.exe"), UNSUPPORTED);
    // A read failure is no key either.
    file.fd = -1;
    EXPECT_EQ(computeKey(file, key, 8, nullptr, 0, 0), DigestResult::READ_FAILED);
}

TEST(ContentDigest, NameCountsInLowerCaseAndUpTo766Bytes) {
    digesttest::Keyer keyer;
    std::string exe = exeSample();
    KeyResult upper = keyer.key(exe, "DIR/A.EXE");
    ASSERT_EQ(upper.rc, 0);
    EXPECT_EQ(keyer.key(exe, "dir/a.exe"), upper);
    EXPECT_NE(keyer.key(exe, "dir/b.exe"), upper);
    // The appended byte lies behind the last section, where digestPe feeds the end of the overlay.
    EXPECT_NE(keyer.key(exe + "x", "dir/a.exe"), upper);

    std::string longName(800, 'n');
    std::string otherTail = longName;
    // Index 790 lies past the 766 bytes that count, so both names give one key; index 765, changed
    // below, is the last one that does.
    otherTail[790] = 'm';
    EXPECT_EQ(keyer.key(exe, longName), keyer.key(exe, otherTail));
    std::string otherAt765 = longName;
    otherAt765[765] = 'm';
    EXPECT_NE(keyer.key(exe, longName), keyer.key(exe, otherAt765));
    // Only ASCII letters change case.
    EXPECT_NE(keyer.key(exe, "\xC3\x84.exe"), keyer.key(exe, "\xC3\xA4.exe"));
}

TEST(ContentDigest, ExtraDataAndArchiveSkipFlag) {
    digesttest::Keyer keyer;
    std::string path = keyer.write(fixtures::zip({{"a.txt", "hello"}}));
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    DigestFile file;
    file.attach(fd);
    file.setName("a.zip");
    unsigned char plain[8], extra[8];
    ASSERT_EQ(computeKey(file, plain, 8, nullptr, 0, 0), 0);
    ASSERT_EQ(computeKey(file, extra, 8, "salt", 4, 0), 0);
    EXPECT_NE(std::memcmp(plain, extra, 8), 0);
    // The same archive got a key above, so the refusal comes from the flag alone.
    EXPECT_EQ(computeKey(file, extra, 8, nullptr, 0, ContentDigest::SKIP_ARCHIVES),
              DigestResult::UNSUPPORTED);
    ::close(fd);
}

TEST(ContentDigest, DesktopIniOnlyUnderItsOwnName) {
    digesttest::Keyer keyer;
    std::string ini = "[.ShellClassInfo]\r\nIconResource=C:\\icons\\a.ico,0\r\n";
    EXPECT_EQ(keyer.key(ini, "Desktop.INI"), expectedKey("desktop.ini", ini));
    // The directory is part of the name compared, so the same content under a path is refused.
    EXPECT_EQ(keyer.key(ini, "dir/desktop.ini"), UNSUPPORTED);
}

TEST(DigestFile, ReadsInsideTheFileOnly) {
    digesttest::Keyer keyer;
    std::string path = keyer.write("0123456789");
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    DigestFile file;
    ASSERT_TRUE(file.attach(fd));
    EXPECT_EQ(file.size, 10);
    char buffer[16];
    // Starts at a value that no read here returns, so a count left unset would show.
    uint32_t count = 99;
    EXPECT_EQ(file.readAt(count, 4, buffer, 16), DigestResult::OK);
    // 16 bytes were asked for at offset 4 of 10, and 6 are left.
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(file.readAt(count, 10, buffer, 16), DigestResult::END_OF_FILE);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(file.readAt(count, -1, buffer, 16), DigestResult::READ_FAILED);
    EXPECT_EQ(file.readAt(count, int64_t(1) << 31, buffer, 16), DigestResult::READ_FAILED);
    ::close(fd);

    file.setName(std::string(5000, 'x'));
    EXPECT_EQ(std::strlen(file.name), 4095u);
}

}  // namespace
