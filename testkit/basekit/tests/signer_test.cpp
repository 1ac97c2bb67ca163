/*
 * Tests the signing side of the kit, from the domain parameters through keys and key files to
 * signed data. Signed files are checked with the engine's own Sign_check_file, so writer and
 * reader have to agree on the format. The parameter tests also tie the committed sources to the
 * seed they are generated from.
 */
#include <sys/stat.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "kit_domain.h"
#include "kit_keys.h"
#include "kit_paramfiles.h"
#include "kit_signer.h"
#include "sign/sign.h"
#include "sign/sign_format.h"
#include "testsupport/tempdir.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string source(const std::string& relative) { return testsupport::readFile(std::string(LYR_SOURCE_DIR) + "/" + relative); }

// Generates the domain again from the recorded seed and compares both the numbers and the full
// text of the two generated source files. Editing either file by hand, or changing the generator
// without writing them again, fails here.
TEST(KitParams, CommittedParametersFollowFromTheRecordedSeed) {
    lyrkit::Domain domain = lyrkit::generateDomain(lyrkit::kDomainSeed);
    const lyrkit::Domain& committed = lyrkit::kitDomain();
    EXPECT_EQ(domain.p, committed.p);
    EXPECT_EQ(domain.q, committed.q);
    EXPECT_EQ(domain.g, committed.g);
    lyrkit::SigningKey builtin = lyrkit::makeKitKey(lyrkit::KitKey::Builtin, domain);
    EXPECT_EQ(lyrkit::engineParamsSource(domain, builtin, lyrkit::kDomainSeed), source("engine/sign/sign_params.cpp"));
    EXPECT_EQ(lyrkit::kitParamsSource(domain, lyrkit::kDomainSeed), source("testkit/basekit/kit_params.cpp"));
}

// q must divide p - 1 for a subgroup of that order to exist. With g other than 1, g^q = 1 mod p
// shows that g lies in a subgroup whose order divides q.
TEST(KitParams, GroupOrderDividesTheModulusLessOne) {
    const lyrkit::Domain& d = lyrkit::kitDomain();
    EXPECT_EQ(d.p.bitLength(), 512u);
    EXPECT_EQ(d.q.bitLength(), 144u);
    EXPECT_TRUE(((d.p - lyrkit::BigNum(1)) % d.q).isZero());
    EXPECT_EQ(lyrkit::powMod(d.g, d.q, d.p), lyrkit::BigNum(1));
    EXPECT_NE(d.g, lyrkit::BigNum(1));
}

// The first 22 characters of the id are what tells signature blocks apart, so the three keys must
// differ there and not merely later in the id.
TEST(KitKeys, TestKeysHaveDistinctBlockNamesAndTheBuiltInSize) {
    const auto& builtin = lyrkit::kitKey(lyrkit::KitKey::Builtin);
    const auto& a = lyrkit::kitKey(lyrkit::KitKey::A);
    const auto& b = lyrkit::kitKey(lyrkit::KitKey::B);
    EXPECT_EQ(builtin.record.size(), size_t(SIGN_BUILTIN_KEY_SIZE));
    EXPECT_NE(builtin.id.substr(0, 22), a.id.substr(0, 22));
    EXPECT_NE(a.id.substr(0, 22), b.id.substr(0, 22));
    EXPECT_NE(builtin.id.substr(0, 22), b.id.substr(0, 22));
}

TEST(KitKeys, KeyFilesRoundTripAndBadOnesAreRefused) {
    lyrkit::SigningKey key = lyrkit::makeKey("An installation's own signing key", "some seed");
    lyrkit::SigningKey back = lyrkit::parseKeyFile(lyrkit::formatKeyFile(key));
    EXPECT_EQ(back.id, key.id);
    EXPECT_EQ(back.record, key.record);
    // Refused in turn: a missing secret, a secret of zero and an id that is too short.
    EXPECT_THROW(lyrkit::parseKeyFile("id=" + key.id + "\n"), std::exception);
    EXPECT_THROW(lyrkit::parseKeyFile("id=" + key.id + "\nsecret=0\n"), std::exception);
    EXPECT_THROW(lyrkit::parseKeyFile("id=short\nsecret=12\n"), std::exception);
}

TEST(KitSigner, SignedFileChecksWithTheKeysThatSignedIt) {
    testsupport::TempDir dir;
    std::string path = dir.file("base.dat");
    testsupport::writeFile(path, "[section]\nkey=value\n");
    lyrkit::SigningKey own = lyrkit::makeKey("An installation's own signing key", "own seed");
    lyrkit::signFile(path, {&lyrkit::kitKey(lyrkit::KitKey::Builtin), &own});
    std::string text = lyrkit::keyText(own.record);
    // The array holds a bare pointer into text, which must stay alive until the check is done.
    const void* keys[] = {text.c_str()};
    EXPECT_EQ(Sign_check_file(path.c_str(), 1, keys, 1, 1), 0);
    // The content is 20 bytes and each of the two signatures adds a 64-byte block, 148 in total.
    EXPECT_EQ(testsupport::readFile(path).size(), 20u + 2 * 64u);
}

TEST(KitSigner, DataEndingLikeABlockIsRefusedAndTheFileKept) {
    testsupport::TempDir dir;
    std::string path = dir.file("odd.dat");
    std::string data = "some data";
    // Imitates a signature block: 64 bytes with the marker in the first 4 and the end tag in the
    // last 2. Signing has to refuse such data, because its end could not be told from a real
    // block, and must leave the file as it was.
    std::string fake(64, 'x');
    fake.replace(0, 4, reinterpret_cast<const char*>(kSignMarker), 4);
    fake.replace(62, 2, reinterpret_cast<const char*>(kSignEndTag), 2);
    testsupport::writeFile(path, data + fake);
    EXPECT_THROW(lyrkit::signFile(path, {&lyrkit::kitKey(lyrkit::KitKey::A)}), std::runtime_error);
    EXPECT_EQ(testsupport::readFile(path), data + fake);
    EXPECT_THROW(lyrkit::signFile(dir.file("missing"), {&lyrkit::kitKey(lyrkit::KitKey::A)}), std::runtime_error);
    const auto& a = lyrkit::kitKey(lyrkit::KitKey::A);
    // The same key twice and empty data are refused as bad arguments.
    EXPECT_THROW(lyrkit::signData(Bytes(10, 1), {&a, &a}), std::invalid_argument);
    EXPECT_THROW(lyrkit::signData(Bytes(), {&a}), std::invalid_argument);
}

// Signing the same data with the same key gives identical bytes, so kit files can be compared from
// one build to the next.
TEST(KitSigner, SigningIsReproducible) {
    Bytes data(300, 7);
    const auto& a = lyrkit::kitKey(lyrkit::KitKey::A);
    EXPECT_EQ(lyrkit::signData(data, {&a}), lyrkit::signData(data, {&a}));
}

}  // namespace
