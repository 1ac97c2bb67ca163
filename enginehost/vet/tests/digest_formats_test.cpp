// Keys of shortcuts, fonts, documents, archives and setup files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "digest_fixtures.h"
#include "digest_test_support.h"
#include "vet/digest_file.h"

namespace {

using digesttest::expectedKey;
using digesttest::Keyer;
using digesttest::KeyResult;
using fixtures::noise;

// Stands for refused input. It is different from the key of a file of which only the name counts,
// which expectedKey() builds from empty data.
const KeyResult UNSUPPORTED{DigestResult::UNSUPPORTED, ""};

std::string le32(uint32_t v) {
    std::string s;
    fixtures::putLe32(s, 0, v);
    return s;
}

// Takes the first 256 bytes of each 1024-byte block and then the last 512 bytes, even where the
// two overlap. 9000 bytes give nine pieces and the tail, 2816 bytes in all. Data shorter than 512
// bytes would make the last offset wrap and substr() throw.
std::string sampledWithTail(const std::string& data) {
    std::string fed;
    for (size_t at = 0; at < data.size(); at += 1024) fed += data.substr(at, 256);
    return fed + data.substr(data.size() - 512);
}

std::string infText(const std::string& signatureLine) {
    return "; setup information\r\n[Version]\r\n" + signatureLine + "\r\nClass=Net\r\nProvider=%Lyr%\r\n";
}

// Fills with lower-case letters so the result still reads as text, then cuts it to exactly
// `length`. The cast keeps the remainder from turning negative where char is signed.
std::string withLength(std::string s, size_t length, uint32_t seed) {
    std::string fill = noise(length, seed);
    for (char& c : fill) c = char('a' + (unsigned char)c % 26);
    s += fill;
    s.resize(length);
    return s;
}

// One row per format: the key stays when bytes outside the significant ones
// change and moves when significant bytes change.
struct FormatCase {
    // Used only to name the row in failure messages.
    const char* format;
    std::string name;
    std::string sample;
    // Returns the key of a changed file or name, which must equal the key of the sample.
    std::function<KeyResult(Keyer&, const std::string&, const std::string&)> invariant;
    std::function<KeyResult(Keyer&, const std::string&, const std::string&)> sensitive;
};

// Flipping one bit guarantees a different byte and keeps the file size. The offset is captured by
// value because the function runs after this call has returned.
std::function<KeyResult(Keyer&, const std::string&, const std::string&)> flipByte(size_t offset) {
    return [offset](Keyer& k, const std::string& sample, const std::string& name) {
        std::string changed = sample;
        changed[offset] ^= 0x20;
        return k.key(changed, name);
    };
}

// Ignores the sample and keys `other` under the same name, for changes that take more than one
// byte.
std::function<KeyResult(Keyer&, const std::string&, const std::string&)> keyOf(std::string other) {
    return [other](Keyer& k, const std::string&, const std::string& name) { return k.key(other, name); };
}

TEST(DigestFormats, InvarianceAndSensitivityOfEachFormat) {
    // Changes the times and the ID list alone. The new list is again 40 bytes long, so nothing
    // behind it moves.
    fixtures::LnkSpec otherLink;
    otherLink.created = 0x01D9000011112222ull;
    otherLink.accessed = 7;
    otherLink.written = 0x01DA000033334444ull;
    otherLink.idList = noise(40, 99);
    fixtures::LnkSpec otherTarget;
    // As long as the default target, so the size fields stay equal and the key has to react to the
    // target's own bytes.
    otherTarget.target = "C:\\Windows\\notepad.com";

    fixtures::Ole2Spec ole;
    std::string oleSample = fixtures::ole2(ole);
    std::string bigContent = noise(10000, 3);
    // The content comes last in the file, and its first and last 4096 bytes count. The flip 5000
    // bytes from the end falls between them, and the one 10 bytes from the end falls into the
    // tail.
    std::string chmSample = fixtures::chm(bigContent, noise(40, 4), noise(60, 5));
    // The data of big.bin starts at 30 + 10 + 300 + 30 + 7 = 377. Its byte 5000 lies 904 into a
    // 1024-byte block, past the 256 sampled bytes, while byte 1030 lies 6 into one and is sampled.
    std::string zipSample = fixtures::zip({{"readme.txt", noise(300, 6)}, {"big.bin", noise(20000, 7), 8}});
    // The data of b.bin ends right before the 7-byte end block. The flip 20000 bytes before that
    // point is byte 10000 of the data, 784 into its block and so not sampled; the other is byte 0,
    // which is.
    std::string rarSample =
        fixtures::rar({{"docs", "", 0x80E0}, {"a.txt", noise(1000, 8)}, {"b.bin", noise(30000, 9)}});
    std::string inf = withLength(infText("Signature=\"$Windows NT$\""), 6000, 10);

    // The TrueType row flips byte 50 of the first table's data, which starts at 60. Its other font
    // has a table of 38 bytes instead of 37; both pad to 40, so the file size stays and the
    // directory has to move the key. The INF row shows that the case of the name does not matter,
    // while a letter deep in the filler does.
    const FormatCase cases[] = {
        {"LNK", "a.lnk", fixtures::lnk({}), keyOf(fixtures::lnk(otherLink)),
         keyOf(fixtures::lnk(otherTarget))},
        {"TrueType", "a.ttf", fixtures::trueType({100, 37, 2000}), flipByte(12 + 48 + 50),
         keyOf(fixtures::trueType({100, 38, 2000}))},
        {"OLE2", "a.doc", oleSample, flipByte(oleSample.size() - 100),
         [](Keyer& k, const std::string& sample, const std::string& name) {
             // The content is that of the reference, so the permission bits alone must move the
             // key.
             std::string path = k.write(sample);
             ::chmod(path.c_str(), 0600);
             return k.keyPath(path, name);
         }},
        {"CHM", "a.chm", chmSample, flipByte(chmSample.size() - 5000), flipByte(chmSample.size() - 10)},
        {"ZIP", "a.zip", zipSample, flipByte(30 + 10 + 300 + 30 + 7 + 5000),
         flipByte(30 + 10 + 300 + 30 + 7 + 1030)},
        {"RAR", "a.rar", rarSample, flipByte(rarSample.size() - 7 - 20000),
         flipByte(rarSample.size() - 7 - 30000)},
        {"INF", "a.inf", inf,
         [](Keyer& k, const std::string& sample, const std::string&) { return k.key(sample, "A.INF"); },
         flipByte(5000)},
    };
    for (const FormatCase& c : cases) {
        Keyer keyer;
        KeyResult reference = keyer.key(c.sample, c.name);
        // Without this check, two equal failures would pass as an unchanged key.
        ASSERT_EQ(reference.rc, 0) << c.format;
        EXPECT_EQ(c.invariant(keyer, c.sample, c.name), reference) << c.format;
        EXPECT_NE(c.sensitive(keyer, c.sample, c.name), reference) << c.format;
    }
}

TEST(DigestFormats, LinkFeedsTheFileWithTimesAndIdListCleared) {
    Keyer keyer;
    fixtures::LnkSpec spec;
    std::string f = fixtures::lnk(spec);
    std::string fed = f;
    std::fill(fed.begin() + 28, fed.begin() + 52, '\0');
    // This is 42 for the default list, the value of the size field. Clearing starts at the field
    // itself, so it covers those 2 bytes and the 40 of the IDs and stops before the terminator,
    // which lnk() writes as zeros.
    size_t n = spec.idList.size() + 2;
    std::fill(fed.begin() + 76, fed.begin() + 76 + n,
              '\0');  // the size field and all but the last 2 list bytes
    EXPECT_EQ(keyer.key(f, "a.lnk"), expectedKey("a.lnk", fed));

    // With no list there is no size field either, and the link info follows the header directly.
    // Only the times are cleared here.
    spec.idList.clear();
    f = fixtures::lnk(spec);
    fed = f;
    std::fill(fed.begin() + 28, fed.begin() + 52, '\0');
    EXPECT_EQ(keyer.key(f, "a.lnk"), expectedKey("a.lnk", fed));

    // A link of more than 4096 bytes is not a link here.
    spec.target = std::string(5000, 'p');
    EXPECT_EQ(keyer.key(fixtures::lnk(spec), "a.lnk"), UNSUPPORTED);
}

TEST(DigestFormats, TrueTypeFeedsDirectoryAndSize) {
    Keyer keyer;
    std::string f = fixtures::trueType({100, 37, 2000});
    size_t directory = 12 + 16 * 3;
    // Of the table data nothing is fed; the size of the whole file, 2200 bytes here, stands in for
    // it.
    EXPECT_EQ(keyer.key(f, "a.ttf"), expectedKey("a.ttf", f.substr(0, directory) + le32(uint32_t(f.size()))));
    // Four bytes behind the last table make the file longer than its directory accounts for, and
    // it is refused.
    EXPECT_EQ(keyer.key(fixtures::trueType({100, 37, 2000}, 4), "a.ttf"), UNSUPPORTED);
    std::string badSelector = f;
    // The low byte of the selector, which is 1 for three tables. A value that contradicts the
    // table count is refused.
    badSelector[9] = 3;
    EXPECT_EQ(keyer.key(badSelector, "a.ttf"), UNSUPPORTED);
}

TEST(DigestFormats, Ole2FeedsHeaderDirectoryModeAndSize) {
    Keyer keyer;
    // 16 is the longest directory accepted here; the table below has 17 refused.
    for (uint32_t sectors : {1u, 2u, 16u}) {
        fixtures::Ole2Spec spec;
        spec.directorySectors = sectors;
        std::string f = fixtures::ole2(spec);
        std::string path = keyer.write(f);
        // Sets the mode explicitly so that the expected value does not depend on how the file was
        // created.
        ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
        // Skips bytes 512 to 1023, the allocation table, and takes the directory behind it. The
        // mode is fed with its file type bits, not just the permissions.
        std::string fed = f.substr(0, 512) + f.substr(1024, 512 * sectors) + le32(S_IFREG | 0640) +
                          le32(uint32_t(f.size()));
        EXPECT_EQ(keyer.keyPath(path, "a.xls"), expectedKey("a.xls", fed)) << sectors;
    }
    const struct {
        const char* what;
        fixtures::Ole2Spec spec;
    } refused[] = {
        {"17-sector directory", {9, 17, 6, 0xFFFFFFFE}},
        {"4096-byte sectors", {12, 2, 6, 0xFFFFFFFE}},
        {"extra allocation-table chain", {9, 2, 6, 5}},
    };
    for (const auto& c : refused)
        EXPECT_EQ(keyer.key(fixtures::ole2(c.spec), "a.xls"), UNSUPPORTED) << c.what;
    EXPECT_EQ(keyer.key(fixtures::ole2({}) + std::string(100, '\0'), "a.xls"), UNSUPPORTED)
        << "size not in sectors";
}

TEST(DigestFormats, ChmFeedsHeadersResetTableContentAndControlData) {
    Keyer keyer;
    // The sizes surround the limit: 4095 bytes are fed once as a whole, while at 4096 the head and
    // the tail are the same bytes and are fed twice.
    for (size_t contentSize : {size_t(100), size_t(4095), size_t(4096), size_t(10000)}) {
        std::string content = noise(contentSize, 1), control = noise(40, 2), reset = noise(60, 3);
        std::string f = fixtures::chm(content, control, reset);
        // The directory chunk is left out. The order also differs from the file, where the control
        // data comes before the content.
        std::string fed = f.substr(0, 96) + f.substr(96, 84) + reset;
        fed += contentSize > 4095 ? content.substr(0, 4096) + content.substr(contentSize - 4096) : content;
        fed += control;
        EXPECT_EQ(keyer.key(f, "a.chm"), expectedKey("a.chm", fed)) << contentSize;
    }
}

TEST(DigestFormats, ZipFeedsDirectoryLocalHeadersAndSamples) {
    Keyer keyer;
    std::string small = fixtures::zip({{"a.txt", "hello"}});
    // This 113-byte archive is fed as it stands, in file order and with its end record. The larger
    // one below is fed entry by entry instead.
    EXPECT_EQ(keyer.key(small, "a.zip"), expectedKey("a.zip", small));

    std::vector<fixtures::ZipEntry> entries = {
        {"stored.txt", noise(5000, 1)}, {"small.bin", noise(100, 2), 8}, {"deflated.bin", noise(9000, 3), 8}};
    std::string f = fixtures::zip(entries);
    std::string central, fed;
    size_t local = 0, cd = 0;
    // Adds up the local entries to find where the central directory begins. From there `cd` and
    // `local` advance in step, one entry at a time.
    for (const auto& e : entries) cd += 30 + e.name.size() + e.data.size();
    for (const auto& e : entries) {
        // For each entry the central header and name come first, then the local header and name,
        // then the data.
        fed += f.substr(cd, 46 + e.name.size());
        cd += 46 + e.name.size();
        fed += f.substr(local, 30 + e.name.size());
        local += 30 + e.name.size();
        // Sampling needs both a compressed entry and more than 4095 bytes. So the 5000 stored
        // bytes and the 100 deflated ones are fed whole, and only the 9000 are sampled.
        fed += (e.method != 0 && e.data.size() > 4095) ? sampledWithTail(e.data) : e.data;
        local += e.data.size();
    }
    EXPECT_EQ(keyer.key(f, "a.zip"), expectedKey("a.zip", fed));

    // No end record in the last 4096 bytes: the name alone.
    EXPECT_EQ(keyer.key(fixtures::zip(entries, false), "a.zip"), expectedKey("a.zip", ""));
}

TEST(DigestFormats, RarFeedsHeadersNamesAndData) {
    Keyer keyer;
    std::string empty = fixtures::rar({}) + std::string(40, '\0');
    // The 13-byte archive header is fed as 16 bytes, with zeros inserted so that its last
    // four-byte field lands at offset 12. Neither the marker before it nor the end block and zeros
    // after it are fed.
    std::string archive = empty.substr(7, 3) + std::string(1, '\0') + empty.substr(10, 6) +
                          std::string(2, '\0') + empty.substr(16, 4);
    EXPECT_EQ(keyer.key(empty, "a.rar"), expectedKey("a.rar", archive));

    std::vector<fixtures::RarBlock> files = {
        {"folder", "", 0x80E0},
        {"stored.bin", noise(6000, 1), 0x8000, 0x30},
        {"packed.bin", noise(9000, 2)},
        {"small.bin", noise(700, 3)},
        {"solid.bin", noise(3000, 4), 0x8010},
    };
    std::string f = fixtures::rar(files);
    std::string fed = archive;
    // The first file block follows the 7-byte marker and the 13-byte archive header.
    size_t pos = 20;
    for (const auto& b : files) {
        std::string h = f.substr(pos, 32);
        // The 32 header bytes grow to 36: one zero after the type and three after byte 15 bring
        // the four-byte fields to multiples of four. The name follows without padding.
        fed += h.substr(0, 3) + std::string(1, '\0') + h.substr(3, 12) + h.substr(15, 1) +
               std::string(3, '\0') + h.substr(16, 16) + b.name;
        // A folder contributes its header and name but no data.
        if ((b.flags & 0xE0) == 0xE0) {
        } else if (b.flags & 0x10) {
            // Tested before the size, so the 3000 bytes of solid.bin give just their first 512,
            // although a block under 4096 bytes would otherwise be fed whole.
            fed += b.data.substr(0, 512);
        } else if (b.data.size() < 4096 || b.method == 0x30) {
            fed += b.data;
        } else {
            fed += sampledWithTail(b.data);
        }
        pos += 32 + b.name.size() + b.data.size();
    }
    EXPECT_EQ(keyer.key(f, "a.rar"), expectedKey("a.rar", fed));
}

TEST(DigestFormats, InfNeedsVersionSectionAndSignature) {
    Keyer keyer;
    const struct {
        const char* what;
        std::string text;
        // True means that the whole text is fed unchanged, even for the 20000-byte case; false
        // means the file is refused.
        bool keyed;
    } cases[] = {
        {"quoted", infText("Signature=\"$Windows NT$\""), true},
        {"plain", infText("signature = $CHICAGO$"), true},
        {"blanks and tabs", infText("SIGNATURE\t=\t\"$Chicago$\" \t"), true},
        {"later line after an unfinished value", infText("Signature=$Windows\r\nSignature=$CHICAGO$"), true},
        {"longer than the first read", withLength(infText("Signature=$CHICAGO$"), 20000, 5), true},
        {"no version section", "; setup\r\n[Strings]\r\nSignature=$CHICAGO$\r\nClass=Net\r\n", false},
        {"version not at a line start", "; setup [Version]\r\nSignature=$CHICAGO$\r\nClass=Net\r\n", false},
        {"no equals sign", infText("Signature $CHICAGO$"), false},
        {"no dollar sign", infText("Signature=CHICAGO"), false},
        {"text after the value", infText("Signature=$CHICAGO$ x"), false},
        {"starts with a letter", "x" + infText("Signature=$CHICAGO$"), false},
        {"UTF-16", std::string("\xFF\xFE", 2) + infText("Signature=$CHICAGO$"), false},
        {"binary", std::string("[version]\n") + std::string(300, '\x01') + "signature=$a$\n", false},
    };
    // The accepted rows show that letter case, blanks, tabs and quotes around the value do not
    // matter, and that a malformed signature line does not end the search. In the refused rows the
    // section, the signature or the text form is wrong.
    for (const auto& c : cases) {
        if (c.keyed)
            EXPECT_EQ(keyer.key(c.text, "a.inf"), expectedKey("a.inf", c.text)) << c.what;
        else
            EXPECT_EQ(keyer.key(c.text, "a.inf"), UNSUPPORTED) << c.what;
    }
}

}  // namespace
