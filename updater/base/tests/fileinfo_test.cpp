/*
 * Pins down the update file entry and its helpers through literal expectations: code numbers and
 * their texts, application filters, the one-line printed form, list operations and the path check.
 * Each test builds its entries in memory and reads no files, so a failure points at parsing,
 * matching or formatting. Many expectations fix exact spelling and letter case, because the
 * lookups give a different result for text in another case. The path test also needs recording
 * callbacks, since folder variables are expanded through their settings.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/fileinfo.h"
#include "recordinghosts.h"

using VXUPD::FileInfo;
using VXUPD::FileList;
using VXUPD::RangeFilter;

// The enum values are compared with plain numbers on purpose, so renumbering them breaks the test
// even if the names stay.
TEST(UpdFileInfo, DefaultsOfANewEntry) {
    const FileInfo entry("a.bin", "index", VXUPD::TYPE_INDEX, true, VXUPD::TRANSFER_DIFFERENCE);
    EXPECT_TRUE(entry.mandatory);
    // -1 means that the size is not known; an entry left at this value is printed as "size
    // unknown" in OneLineTexts.
    EXPECT_EQ(entry.size, -1);
    EXPECT_EQ(entry.change.status, 0);
    EXPECT_TRUE(entry.change.currentLocation.empty());
    EXPECT_TRUE(entry.change.newLocation.empty());
    EXPECT_EQ(entry.transferForm, 2);
    // The constructor turns the URL path into folder form with a closing slash: "index" becomes
    // "index/", and an empty path becomes "/".
    EXPECT_EQ(entry.relativeUrlPath.str(), "index/");
    EXPECT_TRUE(entry.isExternalIndexDescription());
    EXPECT_EQ(FileInfo("a", "").relativeUrlPath.str(), "/");
    EXPECT_FALSE(FileInfo("a", "/").isModifiedOrAdded());
}

// Text to code is an exact, case-sensitive lookup, and text it does not know gives 0 instead of an
// error. So "patch" is 1 but "Patch" is 0, and "REGISTRY" is 4 but "registry" is 0.
TEST(UpdFileInfo, CodeTexts) {
    EXPECT_EQ(VXUPD::fileTypeFromName("Patch"), 0);
    EXPECT_EQ(VXUPD::fileTypeFromName("patch"), 1);
    // Two texts may share one code: "executable" and "patch" both give 1, so a name does not
    // survive a round trip through its code.
    EXPECT_EQ(VXUPD::fileTypeFromName("executable"), 1);
    EXPECT_EQ(VXUPD::fileTypeFromName("desc"), 2);
    EXPECT_EQ(VXUPD::fileTypeFromName("REGISTRY"), 4);
    EXPECT_EQ(VXUPD::fileTypeFromName("registry"), 0);
    EXPECT_EQ(VXUPD::fileTypeFromName("VXKEY"), 5);
    EXPECT_EQ(VXUPD::fileTypeFromName(""), 0);
    // A number without a name still yields printable text, here with the number inside it; an
    // unknown change status gives a fixed text instead.
    EXPECT_EQ(VXUPD::fileTypeName(7), "unexpected value (7)");
    EXPECT_EQ(VXUPD::fileTypeName(4), "signature 6 registry");
    EXPECT_EQ(VXUPD::changeStatusName(9), "Invalid status");
    EXPECT_EQ(VXUPD::changeStatusName(3), "Deleted");
    EXPECT_EQ(VXUPD::changeStatusFromName("deleted"), 0);
    EXPECT_EQ(VXUPD::changeStatusFromName("Added"), 2);
    // Just the lower-case word "optional" is shown to switch the obligation off; the capitalised
    // form still counts as mandatory.
    EXPECT_TRUE(VXUPD::isMandatoryObligation("Optional"));
    EXPECT_FALSE(VXUPD::isMandatoryObligation("optional"));
}

// Covers how filter text is split into number ranges and names, how a value is matched against
// them, and the order in which a filter is printed.
TEST(UpdFileInfo, RangesAndFilters) {
    struct Case {
        const char* text;
        bool range;
        unsigned first, last;
    };
    // A single number becomes a range of itself, so "5" is 5 to 5, and both '-' and ',' separate
    // bounds. The first bound must be below the second: "7-3" and "5-5" are not ranges. 4294967295
    // is the largest value a 32-bit unsigned bound can hold, so one more makes the text a name
    // too.
    const Case cases[] = {{"5", true, 5, 5},        {"3-7", true, 3, 7},      {"3,7", true, 3, 7},
                          {"7-3", false, 0, 0},     {"5-5", false, 0, 0},     {"1-2-3", false, 0, 0},
                          {"4294967295", true, 4294967295u, 4294967295u}, {"4294967296", false, 0, 0},
                          {"1-4294967296", false, 0, 0}, {"-5", false, 0, 0}, {"a-b", false, 0, 0}};
    for (const Case& c : cases) {
        RangeFilter filter;
        filter.add(c.text);
        // Text that fails as a range is not dropped but kept as a name, so each case must land in
        // exactly one of the two containers.
        EXPECT_EQ(filter.ranges.size(), c.range ? 1u : 0u) << c.text;
        EXPECT_EQ(filter.names.size(), c.range ? 0u : 1u) << c.text;
        if (c.range) {
            EXPECT_EQ(filter.ranges[0].first, c.first) << c.text;
            EXPECT_EQ(filter.ranges[0].second, c.last) << c.text;
        }
    }
    // Empty text adds neither a range nor a name, so the filter still counts as empty.
    RangeFilter none;
    none.add("");
    EXPECT_TRUE(none.isEmpty());

    FileInfo entry("a", "/");
    // An entry without filters accepts any application; the same entry becomes selective once the
    // range is added below.
    EXPECT_TRUE(entry.matchesFilters("anything"));
    entry.applicationFilter.add("100-200");
    EXPECT_TRUE(entry.hasNoFilters() == false);
    // Against 100-200 a range matches when it overlaps: "190-300" shares 190 to 200, while "1-99"
    // ends one short. Both ends are inclusive, so "100" and "200" match and "201" does not. Empty
    // text matches even though a filter is set.
    const std::pair<const char*, bool> matches[] = {
        {"150", true}, {"190-300", true}, {"201", false}, {"abc", false}, {"", true}, {"100", true}, {"200", true},
        {"1-99", false}};
    for (const auto& m : matches) EXPECT_EQ(entry.matchesFilters(m.first), m.second) << m.first;
    FileInfo named("a", "/");
    named.applicationFilter.add("X");
    EXPECT_TRUE(named.matchesFilters("X"));
    EXPECT_FALSE(named.matchesFilters("x"));

    // Names are printed before ranges, each group in the order it was added, so the output order
    // differs from the input order. The range 1 to 1 is printed as "1" again.
    RangeFilter mixed;
    for (const char* v : {"X", "1", "Y", "5-9"}) mixed.add(v);
    EXPECT_EQ(mixed.toString(), "X;Y;1;5-9");
}

// The whole line is compared, so wording, separators and field order are all fixed by these two
// texts.
TEST(UpdFileInfo, OneLineTexts) {
    FileInfo entry("a.bin", "/b/");
    entry.localPath = "/c/";
    entry.originalLocalPath = "%X%";
    entry.size = 10;
    EXPECT_EQ(entry.toString(),
              "base 'a.bin', relative URL '/b/', local path '/c/', original path '%X%', size 10, status 'Unchanged'");

    // Fills nearly every field to show what each one adds. A non-empty body puts "inlined" in
    // front, the bytes of "abc" appear as base64 "YWJj", and a system without a version is printed
    // without a colon. The size is left unset, and the comment field must not appear in the text.
    FileInfo full("k", "/i/", VXUPD::TYPE_PUBLIC_KEY);
    full.inlinedBody = {1};
    full.applicationFilter.add("X");
    full.applicationFilter.add("1-2");
    full.components = {"Core", "Updater"};
    full.fromAppVersions = {"1.0", "2.0"};
    full.toAppVersion = "3.0";
    full.mandatory = false;
    full.date = "15122006 1430";
    full.signature5 = "SIG";
    full.md5 = {'a', 'b', 'c'};
    full.osList = {{"Linux", "2.4"}, {"Unix", ""}};
    full.languages = {"en", "ru"};
    full.localizationSet = "L";
    full.localizationSetCS = "C";
    full.fixName = "F";
    full.comment = "never shown";
    full.change = VXUPD::ChangeRecord(1, "/cur", "/new");
    EXPECT_TRUE(full.isForUpdater());
    EXPECT_EQ(full.toString(true),
              "inlined signature 6 public key 'k', relative URL '/i/', local path '', original path '', size unknown, "
              "application filter 'X;1-2', components Core,Updater, application versions '1.0' '2.0', update to "
              "'3.0', optional, date '15122006 1430', signature 5 'SIG', MD5 'YWJj', OS: (Linux:2.4) (Unix), "
              "language(s): 'en' 'ru', localization set 'L', localization set Castellan 'C', status 'Modified',\n"
              "\t\t\ttransaction information: current location '/cur', new location '/new', fix 'F'");
}

// Two entries are the same file when name and relative URL agree, with the flag deciding whether
// letter case is ignored. The local path takes no part: these two differ in it and still match.
TEST(UpdFileInfo, SameFileAndListOperations) {
    FileInfo upper("A.DAT", "/x/");
    upper.localPath = "/one/";
    FileInfo lower("a.dat", "/X/");
    lower.localPath = "/two/";
    EXPECT_TRUE(upper.isSameFile(lower, true));
    EXPECT_FALSE(upper.isSameFile(lower, false));

    FileList list;
    // Starts as true so that the first call has to write false for the check to pass.
    bool replaced = true;
    FileList::addOrReplace(list, upper, upper, replaced, true);
    EXPECT_FALSE(replaced);
    FileInfo other("b", "/x/");
    FileList::addOrReplaceFront(list, other, other, replaced, true);
    EXPECT_FALSE(replaced);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].fileName.str(), "b");
    // The match is replaced where it stands: index 1 now holds the lower-case entry, and "b" keeps
    // the front place it was given.
    FileList::addOrReplace(list, lower, lower, replaced, true);
    EXPECT_TRUE(replaced);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].fileName.str(), "a.dat");
    EXPECT_TRUE(FileList::containsFile(list, upper, true));
    EXPECT_FALSE(FileList::containsFile(list, upper, false));
    FileInfo found;
    EXPECT_TRUE(FileList::find(list, upper, found, true));
    EXPECT_EQ(found.localPath.str(), "/two/");
    // A failed search must leave the output entry as the caller passed it, so this one has a name
    // to check afterwards.
    FileInfo untouched("keep", "/");
    EXPECT_FALSE(FileList::find(list, FileInfo("none", "/"), untouched, true));
    EXPECT_EQ(untouched.fileName.str(), "keep");
    EXPECT_EQ(std::count_if(list.begin(), list.end(), VXUPD::SameFilePredicate(true, upper)), 1);
}

// Starts from an entry that passes and spoils one field in each copy, so every rejection comes
// from that field alone.
TEST(UpdFileInfo, PathsSafeAppliesTheGuard) {
    updtest::Recorder recorder;
    updtest::RecordingCallbacks callbacks(recorder, nullptr);
    callbacks.settings.folderVariables = {{"%BaseFolder%", "/var/lib/bases"}};
    FileInfo entry("a.dat", "/bases/");
    // With the variable set above this expands to /var/lib/bases/sub, which lies inside a
    // configured folder.
    entry.localPath = "%BaseFolder%/sub";
    EXPECT_TRUE(entry.pathsSafe(callbacks));

    FileInfo climbing = entry;
    climbing.fileName = "../x";
    FileInfo folderName = entry;
    folderName.fileName = "a/b";
    FileInfo broken = entry;
    broken.fileName = "a\nb";
    FileInfo url = entry;
    // The first ".." only cancels "a"; the second climbs above the starting folder.
    url.relativeUrlPath = "a/../../b/";
    FileInfo outside = entry;
    outside.localPath = "/etc";
    FileInfo escaping = entry;
    // Begins with a known variable but expands to /var/lib/bases/../../etc, which is /var/etc and
    // outside the base folder.
    escaping.localPath = "%BaseFolder%/../../etc";
    for (const FileInfo* bad : {&climbing, &folderName, &broken, &url, &outside, &escaping})
        EXPECT_FALSE(bad->pathsSafe(callbacks)) << bad->toString();
}
