// The applications setup reader and the choice of the update program's
// product.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/installinfo.h"
#include "sysroot/systempaths.h"
#include "testsupport/tempdir.h"

namespace {

using VXUPD::InstallInfo;
using VXUPD::InstallInfoReader;

// Writes setup files to temporary folders, loads them and checks the entries, the error text and
// the product chosen from them. The table test runs one SetupCase after another; the later tests
// cover the texts of an entry, a second load and the location of the file. The choice ends up in
// the global selectedProduct, which outlives a test and so must be reset before a result is
// compared.
struct SetupCase {
    const char* name;
    const char* text;  // null: no file at all
    bool loaded;
    std::string error;              // errorText afterwards
    std::vector<int> ids;           // of the entries read
    int selectedId;                 // selectedProduct.id after the choice (when loaded)
    bool found;                     // whether product 52 was found
};

TEST(InstallInfoTable, EachSetupGivesItsEntriesAndChoice) {
    const SetupCase cases[] = {
        {"product 52 after two others",
         "# installer\n[1]\nID=1\nNAME=one\n[7]\nID=7\n\n[52]\nID=52\nNAME=Lyr updater\nVERSION=5.1\n"
         "DEFAULTCONFIG=/etc/lyr/lyr.conf\nOTHER=ignored\n",
         true, "", {1, 7, 52}, 52, true},
        {"the highest and a negative ID", "[a]\nID=100000\n[b]\nID=-1\n", false,
         "Config error in line 4: value -1 is less than minimum allowed value 0", {100000, -1}, 0, false},
        {"an ID beyond the highest", "[a]\nID=100001\n", false,
         "Config error in line 2: value 100001 is greater than maximum allowed value 100000", {-1}, 0, false},
        {"an ID with a suffix", "[52]\nNAME=x\nVERSION=1\nID=52x\n", false,
         "Config error in line 4: value 52x is not a valid integer number", {-1}, 0, false},
        {"a key before any section", "\nID=52\n[52]\nID=52\n", false,
         "Config error in line 2: key ID belongs to no section", {}, 0, false},
        {"an entry without ID never matches", "[52]\nNAME=no id\nDEFAULTCONFIG=/x\n[3]\nID=3\n", true, "", {-1, 3}, 3,
         false},
        {"keys go to the last entry", "[52]\n[52]\nID=52\n[]\nNAME=late\n", false,
         "Config error in line 5: key NAME belongs to no section", {-1, 52}, 0, false},
        {"a header with trailing text", "[52] product\nID=52\n", true, "", {52}, 52, true},
        {"an empty file", "", false, "", {}, 0, false},
        {"only comments and empty headers", "; x\n[]\n#y\n", false, "", {}, 0, false},
        {"a line without =", "[52]\nID 52\n", false, "Config error in line 2: not a key=value pair", {-1}, 0, false},
        {"a missing file", nullptr, false, "No such file or directory", {}, 0, false},
    };
    for (const SetupCase& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const std::string path = dir.file("applications.setup");
        if (c.text != nullptr) testsupport::writeFile(path, c.text);
        InstallInfoReader reader;
        EXPECT_EQ(VXUPD::loadInstallInfo(reader, path.c_str()), c.loaded);
        EXPECT_EQ(reader.errorText, c.error);
        // Compared after failed loads too: entries read before the error stay in the reader, and
        // one whose ID was missing or refused shows -1.
        std::vector<int> ids;
        for (const InstallInfo& entry : reader.entries) ids.push_back(entry.id);
        EXPECT_EQ(ids, c.ids);
        // The choice is tested only on a successful load. With IDs -1 and 3 there is no product
        // 52: entry 3 is selected, yet selectProduct returns false.
        if (!c.loaded) continue;
        // Clears the global, or the choice of an earlier case could pass for the result of this
        // one.
        VXUPD::selectedProduct = InstallInfo();
        EXPECT_EQ(VXUPD::selectProduct(reader), c.found);
        EXPECT_EQ(VXUPD::selectedProduct.id, c.selectedId);
    }
}

TEST(InstallInfoTable, TheChosenEntryCarriesItsTexts) {
    testsupport::TempDir dir;
    const std::string path = dir.file("applications.setup");
    // Carriage returns at the line ends and blanks around key and value must not reach the stored
    // texts.
    testsupport::writeFile(path, "[52]\r\n ID = 52 \r\nNAME=Lyr updater\r\nVERSION=5.1\r\nDEFAULTCONFIG=/etc/lyr.conf\r\n");
    InstallInfoReader reader;
    ASSERT_TRUE(VXUPD::loadInstallInfo(reader, path.c_str())) << reader.errorText;
    ASSERT_TRUE(VXUPD::selectProduct(reader));
    EXPECT_EQ(VXUPD::selectedProduct.name, "Lyr updater");
    EXPECT_EQ(VXUPD::selectedProduct.version, "5.1");
    EXPECT_EQ(VXUPD::selectedProduct.defaultConfig, "/etc/lyr.conf");
    // A second load starts afresh.
    testsupport::writeFile(path, "[9]\nID=9\n");
    ASSERT_TRUE(VXUPD::loadInstallInfo(reader, path.c_str()));
    // One entry and not two: the same reader was used before, and its old entries must be gone.
    EXPECT_EQ(reader.entries.size(), 1u);
}

TEST(InstallInfoTable, TheSetupFileLiesUnderTheSystemRoot) {
    testsupport::TempDir dir;
    ::setenv("LYR_SYSTEM_ROOT", dir.path().string().c_str(), 1);
    // The reset follows each change of the variable, so that the path is worked out from the new
    // value. The checks are EXPECTs, so a failure still reaches the clean-up.
    LyrSystem::resetSystemRootForTests();
    EXPECT_EQ(VXUPD::installInfoPath(), dir.path().string() + "/var/opt/vexadyne/applications.setup");
    ::unsetenv("LYR_SYSTEM_ROOT");
    LyrSystem::resetSystemRootForTests();
    EXPECT_EQ(VXUPD::installInfoPath(), "/var/opt/vexadyne/applications.setup");
}

}  // namespace
