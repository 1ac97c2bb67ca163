/*
 * Checks how configuration classes load their files: the declared keys are checked first when
 * checking is on, then the values are read, with defaults for absent keys. It covers the
 * applications setup and a sample class built on the same loader. The constructors take the
 * storage kind and the path, and the file is opened only by load(), so it must exist by then.
 * Outcomes become one string, either the values read or a failure written as code, section in
 * brackets, key and message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/appsetup.h"
#include "config/schemaconfig.h"
#include "configfailure.h"
#include "testsupport/tempdir.h"

namespace {

using LyrConfig::AppSetup;
using LyrConfig::SchemaConfig;
using configtest::failure;

// One setup file with the checking switch and the result it must lead to; name only labels a
// mismatch.
struct SetupCase {
    const char* name;
    std::string file;
    bool validate;
    std::string outcome;  // the default configuration read, or the failure
};

TEST(AppSetup, ReadsOrChecksTheProductSection) {
    // The file's "DefaultConfig" is found as "defaultconfig", so the case of a key does not
    // matter. Checking is confined to section 52 and those nested in it: keys of 53 and 54 pass
    // unseen. A nested section must hold the mandatory key itself and is reported by its own name,
    // [x], yet the value read is that of the outer section, "/a" and not "/c".
    const SetupCase cases[] = {
        {"value found", "[52]\nDefaultConfig = /etc/x.conf\n", true, "/etc/x.conf"},
        {"value found unchecked", "[52]\nDefaultConfig = /etc/x.conf\n", false, "/etc/x.conf"},
        {"section missing unchecked", "[53]\nx=1\n", false, ""},
        {"section missing checked", "[53]\nx=1\n", true, "0 [52] defaultconfig: paramater is mandatory"},
        {"empty mandatory key", "[52]\ndefaultconfig =\n", true,
         "0 [52] defaultconfig: mandatory parameter cannot be empty"},
        {"unknown key checked", "[52]\ndefaultconfig=/a\nfoo=1\n", true, "1 [52] foo: unknown parameter found"},
        {"unknown key unchecked", "[52]\ndefaultconfig=/a\nfoo=1\n", false, "/a"},
        {"other products pass", "[53]\nanything=1\n[54]\n[54:z]\nq=2\n[52]\ndefaultconfig=/b\n", true, "/b"},
        {"key given twice", "[52]\ndefaultconfig=/first\ndefaultconfig=/second\n", true, "/first"},
        {"nested section held to the same keys", "[52]\ndefaultconfig=/a\n[52:x]\n", true,
         "0 [x] defaultconfig: paramater is mandatory"},
        {"nested section with the key", "[52]\ndefaultconfig=/a\n[52:x]\ndefaultconfig=/c\n", true, "/a"},
    };
    for (const auto& c : cases) {
        // The directory lives for one round, so no case finds the file of another.
        testsupport::TempDir dir;
        const std::string path = dir.file("applications.setup");
        testsupport::writeFile(path, c.file);
        AppSetup setup(0, path, c.validate);
        std::string outcome = failure([&] { setup.load(); });
        // Without a failure the value read takes its place, so one column of the table serves both
        // outcomes.
        if (outcome == "no failure") outcome = setup.defaultConfig;
        EXPECT_EQ(outcome, c.outcome) << c.name;
    }
}

// Turning checking off does not excuse a missing file.
TEST(AppSetup, AMissingFileCannotBeOpened) {
    testsupport::TempDir dir;
    const std::string path = dir.file("applications.setup");
    AppSetup setup(0, path, false);
    EXPECT_EQ(failure([&] { setup.load(); }), "7 [] : Cannot open " + path);
}

// Kind 0 goes with a path or a list of paths, kind 1 with four strings. A wrong pairing, or kind
// 2, is refused by the constructor, before any load.
TEST(AppSetup, StorageKindMustFitTheArguments) {
    const std::string wrong = "9 [] : wrong number of params in constructor";
    EXPECT_EQ(failure([] { AppSetup(1, "/x", false); }), wrong);
    EXPECT_EQ(failure([] { AppSetup(1, std::vector<std::string>{"/x"}, false); }), wrong);
    EXPECT_EQ(failure([] { AppSetup(0, "a", "b", "c", "d", false); }), wrong);
    EXPECT_EQ(failure([] { AppSetup(2, "/x", false); }), wrong);

    // This pairing fits, so the object can be built; the refusal comes only from load().
    AppSetup described(1, "a", "b", "c", "d", true);
    EXPECT_EQ(failure([&] { described.load(); }), "9 [] : This type of storage in unimplemented");
}

TEST(AppSetup, ThePathCanBePointedElsewhere) {
    // Holds only while no earlier test has left another path set.
    EXPECT_EQ(AppSetup::path(), "/var/opt/vexadyne/applications.setup");
    testsupport::TempDir dir;
    const std::string path = dir.file("applications.setup");
    testsupport::writeFile(path, "[52]\ndefaultconfig=/etc/lyr.conf\n");
    AppSetup::setPath(path);
    AppSetup setup(0, AppSetup::path(), true);
    setup.load();
    EXPECT_EQ(setup.defaultConfig, "/etc/lyr.conf");
    // The path belongs to the class and not to an object, so without this reset later tests would
    // go on using the temporary one.
    AppSetup::resetPath();
    EXPECT_EQ(AppSetup::path(), AppSetup::DEFAULT_PATH);
}

// Across files the last value wins, "/b" here, whereas a key repeated inside one file yields its
// first value.
TEST(AppSetup, LaterFilesOverrideEarlierOnes) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir.file("a"), "[52]\ndefaultconfig=/a\n");
    testsupport::writeFile(dir.file("b"), "[52]\ndefaultconfig=/b\n");
    AppSetup setup(0, std::vector<std::string>{dir.file("a"), dir.file("b")}, true);
    setup.load();
    EXPECT_EQ(setup.defaultConfig, "/b");
}

// A configuration class of its own, built on the shared machinery.
struct SampleConfig {
    SampleConfig(const std::string& path, bool validate) : schema(0, path, validate) {}
    void load() {
        // The loader takes two steps, one that declares the keys and one that reads them. Sections
        // can be opened only inside load(), so the reading has to happen in the second step.
        schema.load(
            [this] {
                // True marks a mandatory key. "zeta" stands before "alpha" so that declaration
                // order and name order differ.
                schema.declareSection("main", {{"zeta", true}, {"alpha", true}, {"level", false}});
                schema.declareSection("extra", {{"port", false}});
            },
            [this] {
                auto main = schema.openSection("main");
                // The default also serves a mandatory key that is absent, which can get this far
                // only when checking is off.
                zeta = main.getString("zeta", "z-default");
                alpha = main.getString("alpha", "a-default");
                level = main.getInt("level", "3");
                port = schema.openSection("extra").getPort("port", "8080");
            });
    }
    SchemaConfig schema;
    std::string zeta, alpha;
    int level = 0;
    int port = 0;
};

// Loads the text through the sample class and gives its four values joined by bars, or the
// failure.
std::string loadSample(const std::string& text, bool validate, bool refuseEmpty = true) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir.file("c.conf"), text);
    SampleConfig config(dir.file("c.conf"), validate);
    // Must be set before load(), because the check for empty keys runs there.
    config.schema.setRefuseEmptyMandatory(refuseEmpty);
    std::string outcome = failure([&] { config.load(); });
    if (outcome != "no failure") return outcome;
    return config.zeta + "|" + config.alpha + "|" + std::to_string(config.level) + "|" + std::to_string(config.port);
}

TEST(SchemaConfig, ChecksThenReadsEveryDeclaredKey) {
    // The file has no [extra] section, which passes the check because its only key is optional.
    EXPECT_EQ(loadSample("[main]\nzeta=z\nalpha=a\n", true), "z|a|3|8080");
    EXPECT_EQ(loadSample("", false), "z-default|a-default|3|8080");
    // Mandatory keys are tested in declaration order, not name order.
    EXPECT_EQ(loadSample("[main]\n", true), "0 [main] zeta: paramater is mandatory");
    EXPECT_EQ(loadSample("[main]\nzeta=z\n", true), "0 [main] alpha: paramater is mandatory");
    // A reading failure names the section opened.
    EXPECT_EQ(loadSample("[main]\nzeta=z\nalpha=a\nlevel=x\n[extra]\n", true),
              "2 [main] level: this value is not number");
    // Checking is off, yet port 0 is refused: the getters' own limits hold in either mode.
    EXPECT_EQ(loadSample("[extra]\nport=0\n", false), "2 [extra] port: invalid port");
}

TEST(SchemaConfig, EmptyMandatoryKeysAreRefusedUnlessTheClassAcceptsThem) {
    EXPECT_EQ(loadSample("[main]\nzeta=\nalpha=a\n", true), "0 [main] zeta: mandatory parameter cannot be empty");
    // An accepted empty key reads as empty text and not as its default, so the result starts with
    // a bar where "z-default" would otherwise stand.
    EXPECT_EQ(loadSample("[main]\nzeta=\nalpha=a\n", true, false), "|a|3|8080");
    // Missing stays refused either way.
    EXPECT_EQ(loadSample("[main]\nalpha=a\n", true, false), "0 [main] zeta: paramater is mandatory");
}

// Calls the check directly on hand-built sections, so the path is never opened.
TEST(SchemaConfig, OnlyTextsAndTextArraysPass) {
    SchemaConfig schema(0, "/unused", true);
    VXPARAM::Params section;
    VXPARAM::ArrayValue mixed;
    // The first item is a valid text, so the refusal shows that the check looks beyond the start
    // of an array.
    mixed.append(VXPARAM::StringValue("a"));
    mixed.append(VXPARAM::ParamsValue());
    section.set("k", mixed, true);
    EXPECT_EQ(failure([&] { schema.readParams(section, "s", {{"k", false}}); }),
              "2 [s] k: unsupported value type in params");

    VXPARAM::Params holes;
    VXPARAM::ArrayValue empty;
    // The array has one slot without a value, which is refused just like a nested section.
    empty.resize(1);
    holes.set("k", empty, true);
    EXPECT_EQ(failure([&] { schema.readParams(holes, "s", {{"k", false}}); }),
              "2 [s] k: unsupported value type in params");
}

// Before load() there is no tree to look in, so even asking for a section fails.
TEST(SchemaConfig, SectionsAreReachableOnlyWhileLoading) {
    SchemaConfig schema(0, "/unused", false);
    EXPECT_EQ(failure([&] { schema.getSection("main"); }), "8 [main] : params are not set for iter");
}

TEST(SchemaConfig, TheSourceIsDroppedWhenLoadingFails) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir.file("c.conf"), "[main]\n");
    SampleConfig config(dir.file("c.conf"), true);
    EXPECT_EQ(failure([&] { config.load(); }), "0 [main] zeta: paramater is mandatory");
    // The failed check must also discard the tree already read, so the object answers as if it had
    // never been loaded.
    EXPECT_EQ(failure([&] { config.schema.getSection("main"); }), "8 [main] : params are not set for iter");
}

}  // namespace
