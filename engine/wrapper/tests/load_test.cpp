/*
 * Exercises loading of base sets through a RecordingEngine: which variant brings which names,
 * entries and date, and which error code comes back when a directory, set file, base, key or entry
 * point is bad. LoadTest gives each case a freshly written bases directory and its own engine;
 * most cases damage a file there, load again and look at code and state. The names callback is a
 * free function, so its results pass through a global list that TearDown empties. The built-in key
 * and the system root outlive a test, so the tests that change them put them back.
 */
#include <gtest/gtest.h>

#include "sysroot/systempaths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <string>
#include <vector>

#include "base_writer.h"
#include "core/engine_messages.h"
#include "kit_bases_dir.h"
#include "kit_keys.h"
#include "kit_signer.h"
#include "kit_vendorfile.h"
#include "objproc_kit_bases.h"
#include "recording_engine.h"
#include "set_writer.h"
#include "testsupport/tempdir.h"

namespace {

// Global because collectName has no access to the fixture; names of several loads add up here
// unless a test clears the list in between.
std::vector<std::string> g_Names;
// The value is the number given to loadBases beside the callback. Expecting 42 shows that it is
// handed through unchanged, so every load that uses this function has to pass 42.
void collectName(const char* name, int value) {
    EXPECT_EQ(value, 42);
    g_Names.push_back(name);
}

// Pairs a variant passed to loadBases with the kit's set file from which the expected bases are
// read.
struct SetCase {
    int variant;
    const char* setFile;
};

class LoadTest : public testing::Test {
protected:
    void TearDown() override { g_Names.clear(); }

    // Loads the default set expecting a failure; checks that nothing of the
    // load stays behind and returns the code.
    uint32_t failedLoad() {
        const std::string before = currentDirectory();
        const uint32_t code = codeOf([&] { engine.loadBases(bases.path().c_str()); });
        EXPECT_EQ(currentDirectory(), before);
        EXPECT_EQ(engine.state(), LyrAvEngine::StateNone);
        // The figures of an earlier good load must be gone as well, not just the state.
        EXPECT_EQ(codeOf([&] { engine.basesInfo(); }), LYRAV_E_NOT_READY);
        return code;
    }

    // Replaces the signature of a base: cuts the last SIGN_BLOCK_SIZE bytes and signs the rest
    // with the given key. The file must still end in its one signature block, or the cut takes
    // content away.
    void signWith(const std::string& name, const lyrkit::SigningKey& key) {
        std::string bytes = testsupport::readFile(bases.file(name));
        bytes.resize(bytes.size() - SIGN_BLOCK_SIZE);  // the kit signs each base with one key
        testsupport::writeFile(bases.file(name), bytes);
        lyrkit::signFile(bases.file(name), {&key});
    }

    // Declared before the engine, so the directory is written before the engine exists and is
    // destroyed after it.
    KitBases bases;
    RecordingEngine engine;
};

// One engine loads all the sets in turn, so each row after the first also checks that a reload
// replaces the previous set instead of adding to it.
TEST_F(LoadTest, EverySetVariantLoadsWithItsNamesEntriesAndNewestDate) {
    const SetCase table[] = {{LYRAV_SET_MAIN, basekit::kMainSet},
                             {LYRAV_SET_EXTENDED, basekit::kExtendedSet},
                             {LYRAV_SET_EXTRA, basekit::kExtraSet}};
    // Filled in table order: index 0 is main, 1 extended, 2 extra. The comparisons after the loop
    // rely on that order.
    std::vector<uint32_t> nameCounts, entryCounts;
    for (const SetCase& row : table) {
        // Both the list and the header counter add up over loads; without the reset the second row
        // would be compared with the sum of two sets.
        g_Names.clear();
        engine.headers = 0;
        engine.loadBases(bases.path().c_str(), 42, collectName, row.variant);
        ASSERT_EQ(engine.state(), LyrAvEngine::StateReady);
        const LyrBasesInfo& info = engine.basesInfo();
        const std::vector<std::string> set = basekit::kitSetBases(row.setFile);
        const std::string& last = set.back();
        // Guards the subtraction in the next check: with a text shorter than the name the unsigned
        // difference would wrap and substr would throw.
        ASSERT_GE(info.text.size(), last.size());
        EXPECT_EQ(info.text.substr(info.text.size() - last.size()), last) << row.setFile;
        EXPECT_EQ(info.names, g_Names.size()) << row.setFile;

        // What to expect is read from the set file itself, so the name checks below follow the
        // kit's sets.
        const bool hasNames = std::count(set.begin(), set.end(), basekit::kKitNamesBase) != 0;
        const bool hasExtended = std::count(set.begin(), set.end(), basekit::kKitExtendedBase) != 0;
        // Exactly 1 catches a name that is missing as well as one delivered twice; 0 shows that a
        // set without this base brings none of its names.
        for (const std::string& name : basekit::kitNamesBaseNames())
            EXPECT_EQ(std::count(g_Names.begin(), g_Names.end(), name), hasNames ? 1 : 0) << name;
        for (const std::string& name : basekit::kitExtendedBaseNames())
            EXPECT_EQ(std::count(g_Names.begin(), g_Names.end(), name), hasExtended ? 1 : 0) << name;
        // The extended base's date counts as the newest when it is in the set. With neither base
        // the date is a default one, which the check below skips.
        const basekit::BaseDate newest =
            hasExtended ? basekit::kitExtendedBaseDate() : hasNames ? basekit::kitNamesBaseDate() : basekit::BaseDate();
        if (hasNames) {
            EXPECT_EQ(info.year, newest.year) << row.setFile;
            EXPECT_EQ(info.month, newest.month) << row.setFile;
            EXPECT_EQ(info.day, newest.day) << row.setFile;
        }
        EXPECT_EQ(engine.headers, static_cast<int>(set.size())) << row.setFile;
        nameCounts.push_back(info.names);
        entryCounts.push_back(info.entries);
    }
    // Names and entries must both rank extra below main and main below extended, which would fail
    // if two variants loaded the same set.
    EXPECT_LT(nameCounts[2], nameCounts[0]);
    EXPECT_LT(nameCounts[0], nameCounts[1]);
    EXPECT_LT(entryCounts[2], entryCounts[0]);
    EXPECT_LT(entryCounts[0], entryCounts[1]);
    // The progress list is not cleared between rows, so this is the last report of the third load.
    EXPECT_EQ(engine.progress.back(), 100u);
    // Counts the keys taken from the vendor file, not the built-in one: the count is 0 where that
    // file is refused, although the built-in key still works there.
    EXPECT_EQ(LyrAvEngine::vendorKeyCount(), 2);
    // Names that refer back by dots arrive composed.
    EXPECT_EQ(std::count(g_Names.begin(), g_Names.end(), std::string(basekit::kEicarName)), 1);
}

TEST_F(LoadTest, TheNamesCallbackIsOnlyCalledDuringItsLoad) {
    engine.loadBases(bases.path().c_str(), 42, collectName);
    const size_t first = g_Names.size();
    // Without this the test would also pass if no name had ever been delivered.
    EXPECT_GT(first, 0u);
    // No callback this time; had the engine kept the one from the first load, the list would grow.
    engine.loadBases(bases.path().c_str());
    EXPECT_EQ(g_Names.size(), first);
}

TEST_F(LoadTest, ASecondInstanceIsRefused) {
    EXPECT_EQ(codeOf([] { RecordingEngine second; }), LYRAV_E_ALREADY_CREATED);
    // The refused constructor must not disturb the existing instance, so the fixture's engine
    // still has to load.
    engine.loadBases(bases.path().c_str());
    EXPECT_EQ(engine.state(), LyrAvEngine::StateReady);
}

// Does without the fixture because its last check needs a process in which no engine exists.
TEST(EngineGlobals, VersionAndMonitorProbe) {
    EXPECT_EQ(engineVersion(), 0x30000u);
    // The answer can be foretold only where the host has no such device; elsewhere this check is
    // left out.
    if (::access("/dev/lyrmonitor", F_OK) != 0) {
        EXPECT_EQ(probeMonitorDevice(), 2);
    }
    // Under a test root the probe opens that root's device node: a plain file
    // there opens and refuses the request; none there means no device.
    testsupport::TempDir root;
    ::mkdir(root.file("dev").c_str(), 0755);
    ::setenv("LYR_SYSTEM_ROOT", root.path().c_str(), 1);
    // Called after each change of LYR_SYSTEM_ROOT, on setting and on unsetting it, so that later
    // probes do not go on with the former root.
    LyrSystem::resetSystemRootForTests();
    EXPECT_EQ(probeMonitorDevice(), 2);
    testsupport::writeFile(root.file("dev/lyrmonitor"), "");
    EXPECT_EQ(probeMonitorDevice(), 1);
    ::unsetenv("LYR_SYSTEM_ROOT");
    LyrSystem::resetSystemRootForTests();
    // Without an instance the sink has nobody to tell.
    EXPECT_EQ(codeOf([] { engineMessageCallback(258, nullptr); }), LYRAV_E_NOT_READY);
}

// codeOf gives 0 when nothing is thrown, so each of these lines also fails if the call quietly
// succeeds.
TEST_F(LoadTest, NothingWorksBeforeALoad) {
    EXPECT_EQ(codeOf([&] { engine.basesInfo(); }), LYRAV_E_NOT_READY);
    // The file exists, so the refusal is about the bases not being loaded and not about the path.
    EXPECT_EQ(codeOf([&] { engine.scanFile(bases.file(basekit::kMainSet).c_str(), 0); }), LYRAV_E_NOT_READY);
    EXPECT_EQ(codeOf([&] { engine.scanDisk("/dev/null", 0); }), LYRAV_E_NOT_READY);
    EXPECT_EQ(codeOf([&] { engine.cancel(); }), LYRAV_E_NOT_READY);
}

TEST_F(LoadTest, AMissingDirectoryIsReportedAndTheOldBasesAreGone) {
    // Gives the engine bases to lose; otherwise the state checked below would say nothing about
    // old ones.
    engine.loadBases(bases.path().c_str());
    const std::string before = currentDirectory();
    EXPECT_EQ(codeOf([&] { engine.loadBases(bases.file("absent").c_str()); }), LYRAV_E_DIR_NOT_FOUND);
    EXPECT_EQ(currentDirectory(), before);
    EXPECT_EQ(engine.state(), LyrAvEngine::StateNone);
    // A null path is a bad argument, told apart from a directory that is not there.
    EXPECT_EQ(codeOf([&] { engine.loadBases(nullptr); }), LYRAV_E_INVALID_ARGUMENT);
}

TEST_F(LoadTest, ABaseThatFailsItsSignatureLeavesNoBasesUntilAGoodLoad) {
    engine.loadBases(bases.path().c_str());
    std::string bytes = testsupport::readFile(bases.file(basekit::kKitMainBase));
    // Flips one bit a third of the way in, for example in byte 1000 of 3000; the length stays the
    // same.
    bytes[bytes.size() / 3] ^= 0x01;
    testsupport::writeFile(bases.file(basekit::kKitMainBase), bytes);
    EXPECT_EQ(failedLoad(), LYRAV_E_INTEGRITY);
    // Scans refuse rather than answer clean with no bases.
    EXPECT_EQ(codeOf([&] { engine.scanFile(bases.file(basekit::kMainSet).c_str(), 0); }), LYRAV_E_NOT_READY);

    // The same XOR a second time restores the byte, so the file matches its signature again and
    // the same engine must recover.
    bytes[bytes.size() / 3] ^= 0x01;
    testsupport::writeFile(bases.file(basekit::kKitMainBase), bytes);
    engine.loadBases(bases.path().c_str());
    EXPECT_EQ(engine.state(), LyrAvEngine::StateReady);
}

// Puts other bytes under a base file's name right after its signature was
// checked.
class SwappingLoadEngine : public RecordingEngine {
public:
    // Serves both to recognise the message and as the path to replace, so it is resolved against
    // the working directory of the moment. It must not be empty, since an empty string is found in
    // every name.
    std::string swapName;
    // Limits the swap to one and tells the test that it happened; a failed rename takes it back.
    bool swapped = false;

    int onMessage(unsigned int message, void* data) override {
        const int answer = RecordingEngine::onMessage(message, data);
        if (message == engine_message::kCheckSignature && data != nullptr && !swapped &&
            std::string(static_cast<const char*>(data)).find(swapName) != std::string::npos) {
            swapped = true;
            // Written beside the base and renamed over it: the name then leads to a new file,
            // while a descriptor open on the old one still reads the checked bytes. Writing in
            // place would change those bytes too.
            testsupport::writeFile(swapName + ".new", "not a base file at all");
            if (::rename((swapName + ".new").c_str(), swapName.c_str()) != 0) swapped = false;
        }
        return answer;
    }
};

// Uses no fixture, because LoadTest already owns an engine and this one would be refused as a
// second instance.
TEST(LoadOnce, TheBaseFileLoadedIsTheOneWhoseSignatureWasChecked) {
    KitBases bases;
    SwappingLoadEngine engine;
    engine.swapName = basekit::kKitMainBase;
    engine.loadBases(bases.path().c_str());
    // Had the swap not taken place, the successful load below would prove nothing.
    EXPECT_TRUE(engine.swapped);
    EXPECT_EQ(engine.state(), LyrAvEngine::StateReady);
    EXPECT_GT(engine.basesInfo().entries, 0u);
}

TEST_F(LoadTest, UnsignedAndUnknownKeyBasesFail) {
    std::string bytes = testsupport::readFile(bases.file(basekit::kKitMainBase));
    testsupport::writeFile(bases.file(basekit::kKitMainBase), bytes.substr(0, bytes.size() - SIGN_BLOCK_SIZE));
    EXPECT_EQ(failedLoad(), LYRAV_E_INTEGRITY);

    // signWith cuts a signature block off, so the signed bytes must be back first; on the unsigned
    // file it would cut into the base's content.
    testsupport::writeFile(bases.file(basekit::kKitMainBase), bytes);
    const lyrkit::SigningKey stranger = lyrkit::makeKey("Lyr wrapper tests: a stranger's key", "stranger");
    signWith(basekit::kKitMainBase, stranger);
    EXPECT_EQ(failedLoad(), LYRAV_E_INTEGRITY);
}

TEST_F(LoadTest, ASetFileThatFailsItsSignatureFailsTheLoad) {
    // Unsigned, tampered (a base line dropped, as a forger hiding the
    // container base would) and signed by an unknown key.
    const std::string set = bases.file(basekit::kMainSet);
    const std::string good = testsupport::readFile(set);
    const std::string body = good.substr(0, good.size() - SIGN_BLOCK_SIZE);
    const std::string dropped = basekit::kKitContainersBase;
    std::string tampered = good;
    const size_t line = tampered.find(dropped);
    // If the set did not list this base, replace would throw instead of tampering with the file.
    ASSERT_NE(line, std::string::npos);
    // As many semicolons as the name has characters, so the length and the place of the signature
    // block stay the same and just the signed content differs.
    tampered.replace(line, dropped.size(), std::string(dropped.size(), ';'));
    const lyrkit::SigningKey stranger = lyrkit::makeKey("Lyr wrapper tests: a stranger's key", "stranger");

    testsupport::writeFile(set, body);
    EXPECT_EQ(failedLoad(), LYRAV_E_INTEGRITY);
    testsupport::writeFile(set, tampered);
    EXPECT_EQ(failedLoad(), LYRAV_E_INTEGRITY);
    testsupport::writeFile(set, body);
    lyrkit::signFile(set, {&stranger});
    EXPECT_EQ(failedLoad(), LYRAV_E_INTEGRITY);
    EXPECT_EQ(codeOf([&] { engine.scanFile(set.c_str(), LYRAV_ARCHIVES); }), LYRAV_E_NOT_READY);

    testsupport::writeFile(set, good);
    // The same engine went through all three refusals, so this shows that they leave nothing
    // behind that blocks a good load.
    engine.loadBases(bases.path().c_str());
    EXPECT_EQ(engine.state(), LyrAvEngine::StateReady);
}

TEST_F(LoadTest, ABaseSignedOnlyByAListedKeyNeedsTheSignedVendorFile) {
    // kit_names.oxm carries key A only.
    engine.loadBases(bases.path().c_str());
    EXPECT_EQ(engine.state(), LyrAvEngine::StateReady);

    // Both bad vendor files list the same key texts and differ in the variant alone.
    lyrkit::writeVendorFile(bases.file(lyrkit::kVendorFileName), lyrkit::kitExtraKeyTexts(),
                            lyrkit::VendorVariant::Unsigned);
    EXPECT_EQ(failedLoad(), LYRAV_E_INTEGRITY);
    // The count is static and would still show the keys of the good load above if they had not
    // been dropped.
    EXPECT_EQ(LyrAvEngine::vendorKeyCount(), 0);

    lyrkit::writeVendorFile(bases.file(lyrkit::kVendorFileName), lyrkit::kitExtraKeyTexts(),
                            lyrkit::VendorVariant::WrongRoot);
    EXPECT_EQ(failedLoad(), LYRAV_E_INTEGRITY);
    EXPECT_EQ(LyrAvEngine::vendorKeyCount(), 0);

    // The built-in key alone loads the set whose bases it signed.
    engine.loadBases(bases.path().c_str(), 0, nullptr, LYRAV_SET_EXTRA);
    // The vendor file is still the one written as WrongRoot, so a refused vendor file does not by
    // itself fail a load; it fails when a base needs one of its keys.
    EXPECT_EQ(engine.state(), LyrAvEngine::StateReady);
}

TEST_F(LoadTest, AMissingBaseFileAndAMissingEntryPointGiveTheirCodes) {
    ASSERT_EQ(::unlink(bases.file(basekit::kKitNamesBase).c_str()), 0);
    EXPECT_EQ(failedLoad(), LYRAV_E_FILE_NOT_FOUND);
    EXPECT_EQ(engine.openFailures, std::vector<std::string>{basekit::kKitNamesBase});  // relative to the bases

    // The spec gets a names record and nothing else, and the result is signed with the built-in
    // key, so the load fails on what the base lacks and not on its signature.
    basekit::BaseContents spec;
    spec.records.push_back(basekit::namesRecord({"Lyr.Test.NoEntries"}));
    ASSERT_TRUE(basekit::writeFileBytes(bases.file(basekit::kKitMainBase), basekit::writeBase(spec)));
    lyrkit::signFile(bases.file(basekit::kKitMainBase), {&lyrkit::kitKey(lyrkit::KitKey::Builtin)});
    engine.openFailures.clear();
    // The extra set is used because the names base was unlinked above and the default set would
    // fail on that missing file.
    EXPECT_EQ(codeOf([&] { engine.loadBases(bases.path().c_str(), 0, nullptr, LYRAV_SET_EXTRA); }),
              LYRAV_E_CORRUPTED_BASE);
    EXPECT_EQ(engine.state(), LyrAvEngine::StateNone);
}

TEST_F(LoadTest, AMalformedBaseIsABadFormat) {
    basekit::BaseContents spec;
    spec.records.push_back(basekit::namesRecord({"Lyr.Test.Broken"}));
    const basekit::Bytes broken = basekit::writeBrokenBase(spec, basekit::Damage::BadMagic);
    ASSERT_TRUE(basekit::writeFileBytes(bases.file(basekit::kKitNamesBase), broken));
    // Signed after the damage with the key this base normally carries, so the signature holds and
    // the format is what gets refused.
    lyrkit::signFile(bases.file(basekit::kKitNamesBase), {&lyrkit::kitKey(lyrkit::KitKey::A)});
    EXPECT_EQ(failedLoad(), LYRAV_E_BAD_FORMAT);
}

TEST_F(LoadTest, TheBuiltinKeyComesFromTheSettingWhenOneIsGiven) {
    const lyrkit::SigningKey other = lyrkit::makeKey("Lyr wrapper tests: an installation key", "installation");
    const std::string otherText = lyrkit::keyText(other.record);
    // The key belongs to the class and not to an engine, so it stays in force after this test
    // unless it is reset.
    LyrAvEngine::installBuiltinKey(otherText.c_str());
    EXPECT_EQ(failedLoad(), LYRAV_E_INTEGRITY);  // the kit's bases carry the kit's key
    EXPECT_EQ(codeOf([] { LyrAvEngine::installBuiltinKey("0001 not a key"); }), LYRAV_E_INVALID_ARGUMENT);
    LyrAvEngine::installBuiltinKey(nullptr);  // no setting: the key stays
    // Had the refused text or the null brought the kit's key back, this load would succeed; the
    // failure shows that the installation key is still in force.
    EXPECT_EQ(failedLoad(), LYRAV_E_INTEGRITY);
    // Null resets the key here, whereas installBuiltinKey takes null as no change.
    ASSERT_EQ(Sign_set_builtin_key(nullptr), SIGN_OK);  // back to the default for the other tests
    engine.loadBases(bases.path().c_str());
    EXPECT_EQ(engine.state(), LyrAvEngine::StateReady);
}

}  // namespace
