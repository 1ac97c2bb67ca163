// The signature 6 checker and the validity checks of update files, over the
// project's registry signer (test chain) and signature 5 kit keys.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/digests.h"
#include "filechecks.h"
#include "indexkeys.h"
#include "kit_keys.h"
#include "kit_signer.h"
#include "qvsl_core.h"
#include "qvsl_signer.h"
#include "recordinghosts.h"
#include "sig6.h"
#include "testsupport/tempdir.h"

namespace {

using VXUPD::Bytes;
using VXUPD::FileInfo;
using VXUPD::STRING;

// Repeatable filler: the same seed gives the same bytes, and the tests pass different seeds to get
// contents that no registry lists.
Bytes pattern(size_t size, uint32_t seed) {
    Bytes b(size);
    for (uint8_t& v : b) {
        seed = seed * 1664525u + 1013904223u;
        v = uint8_t(seed >> 24);
    }
    return b;
}

Bytes signature5(const Bytes& content, lyrkit::KitKey key = lyrkit::KitKey::Builtin) {
    return lyrkit::signData(content, {&lyrkit::kitKey(key)});
}

// Expects content that already has signature 5 appended, thus at least 60 bytes. The text starts
// 60 bytes before the end and stops at the first zero byte or after 58 characters.
std::string signature5Text(const Bytes& signedContent) {
    std::string text(reinterpret_cast<const char*>(signedContent.data()) + signedContent.size() - 60, 58);
    return text.substr(0, text.find('\0'));
}

Bytes md5Of(const Bytes& content) {
    Bytes digest(16);
    VXUPD::calculateBufferMd5(content.data(), content.size(), digest.data());
    return digest;
}

std::string base64(const Bytes& bytes) {
    Bytes text = VXUPD::base64EncodeBuffer(bytes.data(), bytes.size());
    // The string is built up to the first zero byte, so the encoded buffer has to end with one.
    return std::string(reinterpret_cast<const char*>(text.data()));
}

// An index that carries registries as inlined "Registry" entries.
Bytes indexWithRegistries(const std::vector<Bytes>& registries) {
    std::string xml = "<?xml version=\"1.0\"?>\n<UpdateFiles>\n";
    // Each body becomes one inlined entry, in the order given. No entries are written for an empty
    // list, and the index still parses.
    for (const Bytes& body : registries)
        xml += "<Registry Filename=\"r.vxrg\" UpdateType=\"REGISTRY\" Body=\"" + base64(body) + "\"/>\n";
    xml += "<FileDescription Filename=\"base.dat\" UpdateType=\"base\"/>\n</UpdateFiles>\n";
    return Bytes(xml.begin(), xml.end());
}

// Gives each test a fresh folder, a recorder for log lines, and a three-part registry chain that
// lists one content, listed, under the name base.dat. Tests create their own checkers, so no keys
// pass from one to another.
class Verify : public ::testing::Test {
protected:
    void SetUp() override {
        VXUPD::SignatureChecker installsTreeHooks(nullptr);  // registry images are built through them
        const Bytes root = qvslkit::rootKeyRegistry();
        // The root has to be replaced before any check, since the chain is accepted only because
        // it leads back to this root.
        QVSL_SetRootKeyRegistry(root.data(), uint32_t(root.size()));
        // Installs the reader that takes keys out of an index; readKeys and the mode 2 tests
        // depend on it.
        indexkeys::install();
        listed = pattern(5000, 1);
        chain = qvslkit::makeChain({qvslkit::objectHash(listed, {qvslkit::nameProperty("base.dat")})});
    }
    // The signature 5 key belongs to the process and not to a checker. Without this, key A from
    // Signature5KeySetting would stay in force for the tests after it.
    void TearDown() override { VXUPD::setSignature5Key(""); }

    // Adds all three links: the root, the key registry and the typed registry with the hash.
    // Checks of listed need the whole chain.
    void feed(VXUPD::SignatureChecker& checker) {
        for (const Bytes* body : {&chain.root, &chain.keys, &chain.typed}) checker.keySet().add(*body);
    }
    std::string write(const std::string& name, const Bytes& content) {
        const std::string path = dir.file(name);
        // Names such as signed/index.xml need their folder made first.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        testsupport::writeFile(path, std::string(content.begin(), content.end()));
        return path;
    }
    bool check(const std::string& path, const FileInfo& entry, int mode, VXUPD::SignatureChecker& checker,
               STRING& error) {
        return VXUPD::checkFileSignature(STRING(path), entry, checker, error, &mode, callbacks, &log);
    }

    testsupport::TempDir dir;
    // The log refers to the recorder, and the callbacks refer to both, so these three must stay in
    // this order of declaration.
    updtest::Recorder recorder;
    updtest::RecordingLog log{recorder};
    updtest::RecordingCallbacks callbacks{recorder, &log};
    Bytes listed;
    qvslkit::Chain chain;
};

TEST_F(Verify, CheckerListedUnlistedEmptyAndNames) {
    VXUPD::SignatureChecker checker(&log);
    // Starts as true so that the later expectation of false proves a registry hit clears it.
    bool inside = true;
    STRING error;
    EXPECT_FALSE(checker.checkBuffer(listed, "base.dat", inside, error));
    EXPECT_EQ(error.str(), "Signature 6 check error: registry set is empty");
    // An empty key set fails before any object is handed to the library, so no identifier is used
    // up.
    EXPECT_EQ(checker.objectCounter(), 0);

    feed(checker);
    // The registry entry says base.dat, yet all three names pass: folders and letter case play no
    // part in the match.
    for (const char* name : {"base.dat", "Dir/SUB/Base.DAT", "BASE.DAT"}) {
        error = STRING();
        inside = true;
        EXPECT_TRUE(checker.checkBuffer(listed, name, inside, error)) << name << ": " << error.str();
        EXPECT_FALSE(inside);
        EXPECT_EQ(checker.signedLength(), listed.size());
    }
    error = STRING();
    // The name is part of what is listed. The same bytes under another name are not found, nor are
    // other bytes under the right name.
    EXPECT_FALSE(checker.checkBuffer(listed, "other.dat", inside, error));
    EXPECT_EQ(error.str(), "Signature 6 check failed, result 'Hash is not found'");
    error = STRING();
    EXPECT_FALSE(checker.checkBuffer(pattern(100, 2), "base.dat", inside, error));
    EXPECT_EQ(error.str(), "Signature 6 check failed, result 'Hash is not found'");
    error = STRING();
    EXPECT_FALSE(checker.checkBuffer(Bytes(), "base.dat", inside, error));
    // rfind with position 0 tests for a prefix, as the library's result text at the end is left
    // open.
    EXPECT_EQ(error.str().rfind("Signature 6 check error: failed to add buffered file to QVSL library, result '", 0),
              0u)
        << error.str();
    // Brings the counter to 9 whatever the failed checks above added, so the next check must give
    // exactly 10. This shows one step per check and that identifiers of two digits work.
    for (int i = checker.objectCounter(); i < 9; ++i) checker.checkBuffer(listed, "base.dat", inside, error);
    EXPECT_TRUE(checker.checkBuffer(listed, "base.dat", inside, error));
    EXPECT_EQ(checker.objectCounter(), 10);
}

TEST_F(Verify, KeySetKeepsBodiesOnceAndReadKeysMarksChanged) {
    VXUPD::SignatureChecker checker(&log);
    EXPECT_FALSE(checker.changed());
    checker.keySet().add(Bytes());
    EXPECT_FALSE(checker.changed());
    feed(checker);
    EXPECT_TRUE(checker.changed());
    bool inside = false;
    STRING error;
    ASSERT_TRUE(checker.checkBuffer(listed, "base.dat", inside, error)) << error.str();
    // A check takes in the pending bodies and clears the changed mark. Adding the same three again
    // is ignored, so the mark stays clear and the size stays 3.
    EXPECT_FALSE(checker.changed());
    feed(checker);
    EXPECT_FALSE(checker.changed());
    EXPECT_EQ(checker.keySet().size(), 3u);

    // Unlike add, a successful readKeys marks the set changed even when every body in the index is
    // already held.
    checker.readKeys(indexWithRegistries({chain.root}), callbacks);  // nothing new, still a successful parse
    EXPECT_TRUE(checker.changed());
    EXPECT_EQ(checker.keySet().size(), 3u);
    EXPECT_TRUE(checker.checkBuffer(listed, "base.dat", inside, error)) << error.str();

    // Dropped so that the messages expected below can come only from the two failing reads.
    recorder.clear();
    checker.readKeys(Bytes(), callbacks);
    EXPECT_TRUE(recorder.contains("Failed to read signature 6 first and second level keys, buffer is corrupted"));
    // The closing tag does not match the open one, which makes the parse fail; an empty buffer
    // gets a different message.
    const std::string broken = "<UpdateFiles><Registry UpdateType=\"REGISTRY\" Body=\"AAAA\"></Oops>";
    checker.readKeys(Bytes(broken.begin(), broken.end()), callbacks);
    EXPECT_TRUE(recorder.contains("Failed to read signature 6 first and second level keys, XML parse error"));
}

// The entry decides which proof is used. An inlined body passes at once, then a matching FileSign
// or MD5 passes, and signature 6 is asked only when the entry has neither.
TEST_F(Verify, OrderOfProofs) {
    // The content carries a valid signature 5, but the registry does not list it, so signature 6
    // cannot accept it in mode 1.
    const Bytes signed5 = signature5(pattern(4000, 3));
    const std::string file = write("base.dat", signed5);
    const std::string text = signature5Text(signed5);
    ASSERT_EQ(text.size(), 58u);
    const Bytes rightMd5 = md5Of(signed5);
    const Bytes wrongMd5(16, 0x55);
    // 58 characters, as long as the real text, so the mismatch lies in the characters and not in
    // the length.
    const std::string wrongText = std::string(57, 'q') + "w";

    // sig6Checks is the expected object counter. It tells a refusal by signature 6 (1) from one
    // where it was never asked (0), as when FileSign and MD5 are both wrong.
    struct Case {
        const char* name;
        bool inlined;
        std::string fileSign;
        Bytes md5;
        bool expected;
        int sig6Checks;
    } cases[] = {
        {"inlined", true, "", {}, true, 0},
        {"right FileSign", false, text, {}, true, 0},
        {"right MD5", false, "", rightMd5, true, 0},
        {"wrong FileSign, right MD5", false, wrongText, rightMd5, true, 0},
        {"both wrong", false, wrongText, wrongMd5, false, 0},
        {"FileSign wrong only", false, wrongText, {}, false, 0},
        {"neither", false, "", {}, false, 1},
    };
    for (const Case& c : cases) {
        // A new checker for each case, because the counter is compared from zero.
        VXUPD::SignatureChecker checker(&log);
        feed(checker);
        FileInfo entry("base.dat");
        if (c.inlined) entry.inlinedBody = Bytes{1};
        entry.signature5 = STRING(c.fileSign);
        entry.md5 = c.md5;
        STRING error;
        EXPECT_EQ(check(file, entry, 1, checker, error), c.expected) << c.name;
        EXPECT_EQ(checker.objectCounter(), c.sig6Checks) << c.name;
        // An inlined entry passes and still leaves a text in error, so a filled error alone does
        // not mean failure.
        if (c.inlined) {
            EXPECT_EQ(error.str(), "inlined file's signature checked on index file signature check");
        } else if (c.sig6Checks == 0) {
            EXPECT_EQ(error.str(), "") << c.name;
        }
    }
    // A wrong FileSign is written to the log and not to error, with the text found in the file and
    // the one expected.
    EXPECT_TRUE(recorder.contains("Wrong signature 5 for file '" + file + "', actually '" + text + "' expected '" +
                                  wrongText + "'"));

    VXUPD::SignatureChecker checker(&log);
    feed(checker);
    STRING error;
    const std::string missing = dir.file("missing.dat");
    // An unreadable file fails in mode 2 as well. Only the start of the message is compared,
    // because the result number after it is left open.
    EXPECT_FALSE(check(missing, FileInfo("missing.dat"), 2, checker, error));
    EXPECT_EQ(error.str().rfind("signature check error, unable to read file '" + missing + "', result ", 0), 0u)
        << error.str();
}

// 59 bytes is one less than the 60 that the signature 5 text is read from. That failure is logged,
// but it does not end the check: the MD5 still proves the file.
TEST_F(Verify, ShortFileLogsReadFailureAndPassesOnMd5) {
    const Bytes content = pattern(59, 4);
    const std::string file = write("short.dat", content);
    VXUPD::SignatureChecker checker(&log);
    FileInfo entry("short.dat");
    entry.signature5 = STRING(std::string(58, 'a'));
    entry.md5 = md5Of(content);
    STRING error;
    EXPECT_TRUE(check(file, entry, 0, checker, error));
    EXPECT_TRUE(recorder.contains("Failed to extract signature from file '" + file + "', failed to read file"));
    // Room for the 58 characters and a closing zero.
    char buffer[59];
    EXPECT_FALSE(VXUPD::readSignature5Text(STRING(file), buffer, nullptr));
}

TEST_F(Verify, ModesForIndexAndBaseFiles) {
    // With no FileSign or MD5 in the entry and no listed hash, the appended signature 5 is the
    // only proof left, and for an index it counts in mode 1 but not in mode 0.
    const Bytes index5 = signature5(pattern(3000, 5));  // unlisted, signature 5 appended
    const std::string plain = write("index.xml", index5);
    FileInfo indexEntry("index.xml", "/", VXUPD::TYPE_INDEX);
    for (int mode : {0, 1}) {
        VXUPD::SignatureChecker checker(&log);
        feed(checker);
        STRING error;
        EXPECT_EQ(check(plain, indexEntry, mode, checker, error), mode == 1) << mode;
    }

    const Bytes insideSigned =
        qvslkit::signContent("level2", pattern(3000, 6), {qvslkit::nameProperty("index.xml")});
    const std::string signedIndex = write("signed/index.xml", insideSigned);
    // The same signed index is refused in mode 0 and accepted in modes 1 and 2, so the mode
    // decides and not the signature.
    for (int mode : {0, 1, 2}) {
        VXUPD::SignatureChecker checker(&log);
        feed(checker);
        STRING error;
        EXPECT_EQ(check(signedIndex, indexEntry, mode, checker, error), mode != 0) << mode;
        if (mode == 0) {
            EXPECT_EQ(error.str(), "inside signature is not allowed for current operation");
        } else {
            // Only the 3000 bytes before the signature block are vouched for, not the whole file.
            EXPECT_EQ(checker.signedLength(), 3000u);
        }
    }
    VXUPD::SignatureChecker checker(&log);
    feed(checker);
    STRING error;
    // The entry has the same name but is not of the index type. The inside signature is then
    // refused even in mode 2, while the local check below accepts the same file and entry.
    FileInfo baseEntry("index.xml");
    EXPECT_FALSE(check(signedIndex, baseEntry, 2, checker, error));
    EXPECT_EQ(error.str(), "inside signature for non-index files is error");
    error = STRING();
    EXPECT_TRUE(VXUPD::checkLocalFileSignature(STRING(signedIndex), baseEntry, checker, error, &log)) << error.str();
}

// The checkers here start without keys. In mode 2 the index's own registries are read and the
// check is tried again, which succeeds only when those registries lead back to the known root.
TEST_F(Verify, ModeTwoReadsChainedKeysOnly) {
    struct Case {
        const char* name;
        Bytes root;
        bool expected;
    } cases[] = {
        {"chained", chain.root, true},
        {"unchained", qvslkit::signedRegistry("stray", VXUPD::qvsl::kRootType, false,
                                              {{qvslkit::publicKey("level1"), VXUPD::qvsl::kKeyRegistryType}}),
         false},
    };
    // Both indexes are signed with the level2 key and carry the same key registry; only the root
    // body differs. The stray one names the level1 key but is signed outside the chain, so the
    // keys below it prove nothing.
    for (const Case& c : cases) {
        const Bytes index = indexWithRegistries({c.root, chain.keys});
        const std::string name = std::string(c.name) + "-index.xml";
        const Bytes content = qvslkit::signContent("level2", index, {qvslkit::nameProperty(name)});
        // Guards against an empty result from the signer, which would make the unchained case fail
        // for the wrong reason.
        ASSERT_FALSE(content.empty());
        const std::string file = write(name, content);
        FileInfo entry(STRING(name), "/", VXUPD::TYPE_INDEX);
        VXUPD::SignatureChecker checker(&log);
        STRING error;
        EXPECT_EQ(check(file, entry, 2, checker, error), c.expected) << c.name << ": " << error.str();
        // The refusal must come from the chain, so the index itself has to be read without a parse
        // error in both cases.
        EXPECT_TRUE(recorder.contains("Failed to read signature 6") == false) << c.name;
        if (c.expected) {
            EXPECT_EQ(checker.objectCounter(), 1);  // the first attempt found no keys at all
            EXPECT_EQ(checker.signedLength(), index.size());
            // Bytes appended after the block are not vouched for.
            Bytes longer = content;
            // A registry entry placed after the signature block. The check still passes, and
            // signedLength stays at the size of the signed index, so the tail is outside what was
            // proved.
            const std::string tail = "<Registry UpdateType=\"REGISTRY\" Body=\"AAAA\"/>";
            longer.insert(longer.end(), tail.begin(), tail.end());
            write(name, longer);
            VXUPD::SignatureChecker again(&log);
            error = STRING();
            EXPECT_TRUE(check(file, entry, 2, again, error)) << error.str();
            EXPECT_EQ(again.signedLength(), index.size());
        }
    }
}

// One body that is no registry and one signed outside the chain join a working set. Neither may
// spoil the keys already accepted.
TEST_F(Verify, RejectedBodyLeavesTheSetUsable) {
    VXUPD::SignatureChecker checker(&log);
    feed(checker);
    bool inside = false;
    STRING error;
    ASSERT_TRUE(checker.checkBuffer(listed, "base.dat", inside, error)) << error.str();
    const std::string junk = "VXrg junk";
    checker.keySet().add(Bytes(junk.begin(), junk.end()));
    checker.keySet().add(qvslkit::signedRegistry("stray", VXUPD::qvsl::kRootType, false,
                                                 {{qvslkit::publicKey("level1"), VXUPD::qvsl::kKeyRegistryType}}));
    EXPECT_TRUE(checker.checkBuffer(listed, "base.dat", inside, error)) << error.str();
    // Checked twice: the first check meets the pending bad bodies, the second shows the set still
    // works after they were dealt with.
    EXPECT_TRUE(checker.checkBuffer(listed, "base.dat", inside, error)) << error.str();
}

// Any one proof is enough here: the size in the entry, signature 5 at the end, the MD5 or
// signature 6.
TEST_F(Verify, DownloadCompleteness) {
    VXUPD::SignatureChecker checker(&log);
    feed(checker);
    const Bytes content = pattern(1000, 7);
    FileInfo entry("unlisted.dat");
    entry.size = 1000;
    EXPECT_TRUE(VXUPD::isDownloadComplete(content, checker, entry));
    // One byte more than the content has, and no other proof to fall back on.
    entry.size = 1001;
    EXPECT_FALSE(VXUPD::isDownloadComplete(content, checker, entry));
    // Without a size, the unlisted content has nothing to prove it. Appending signature 5 or
    // giving its MD5 then makes it complete.
    entry.size = -1;
    EXPECT_FALSE(VXUPD::isDownloadComplete(content, checker, entry));
    EXPECT_TRUE(VXUPD::isDownloadComplete(signature5(content), checker, entry));
    entry.md5 = md5Of(content);
    EXPECT_TRUE(VXUPD::isDownloadComplete(content, checker, entry));
    // Empty content is never complete; here the entry also still has the MD5 of the 1000 bytes.
    EXPECT_FALSE(VXUPD::isDownloadComplete(Bytes(), checker, entry));
    FileInfo listedEntry("base.dat");
    // No size and no MD5 are set, so the registry entry for base.dat is what proves it.
    EXPECT_TRUE(VXUPD::isDownloadComplete(listed, checker, listedEntry));
}

TEST_F(Verify, Signature5KeySetting) {
    // Signed with key A while the built-in key is in force, so the first checks have to fail.
    const Bytes signedByA = signature5(pattern(2000, 8), lyrkit::KitKey::A);
    const std::string file = write("a.dat", signedByA);
    VXUPD::SignatureChecker checker(&log);
    FileInfo entry("a.dat");
    STRING error;
    EXPECT_FALSE(VXUPD::checkSignature5File(STRING(file)));
    EXPECT_FALSE(VXUPD::checkLocalFileSignature(STRING(file), entry, checker, error, &log));
    // A text that is not a key is refused with false.
    EXPECT_FALSE(VXUPD::setSignature5Key("not a key"));
    ASSERT_TRUE(VXUPD::setSignature5Key(lyrkit::keyText(lyrkit::kitKey(lyrkit::KitKey::A).record)));
    EXPECT_TRUE(VXUPD::checkSignature5File(STRING(file)));
    EXPECT_TRUE(VXUPD::checkSignature5Buffer(signedByA));
    EXPECT_TRUE(VXUPD::checkLocalFileSignature(STRING(file), entry, checker, error, &log));
    // A set key replaces the built-in one and is not added to it: content signed with the built-in
    // key no longer passes.
    EXPECT_FALSE(VXUPD::checkSignature5Buffer(signature5(pattern(2000, 8))));
}

TEST_F(Verify, FileLargerThanItsEntryIsNotRead) {
    const std::string file = write("base.dat", listed);
    VXUPD::SignatureChecker checker(&log);
    feed(checker);
    FileInfo entry("base.dat");
    // The entry says 4999 bytes and the file has 5000. The check stops at reading, so the counter
    // stays 0 even though the content is listed; with the exact size it passes.
    entry.size = int(listed.size()) - 1;
    STRING error;
    EXPECT_FALSE(check(file, entry, 2, checker, error));
    EXPECT_EQ(error.str().rfind("signature check error, unable to read file '" + file + "', result ", 0), 0u);
    EXPECT_EQ(checker.objectCounter(), 0);
    entry.size = int(listed.size());
    error = STRING();
    EXPECT_TRUE(check(file, entry, 0, checker, error)) << error.str();
}

}  // namespace
