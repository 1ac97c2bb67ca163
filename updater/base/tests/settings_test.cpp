// The settings record, its dump and the identity string sent to update servers.
#include <gtest/gtest.h>

#include <string>

#include "base/settings.h"

using namespace VXUPD;

namespace {

// Adds the pairs in the given order, repeats included, so a case can hold the same name twice.
LAX::Attributes attributes(const std::vector<std::pair<std::string, std::string>>& pairs) {
    LAX::Attributes out;
    for (const auto& pair : pairs) out.add(pair.first.data(), pair.first.size(), pair.second.data(), pair.second.size());
    return out;
}

}  // namespace

TEST(UpdSettings, FreshRecordAndItsDump) {
    UpdaterSettings s;
    EXPECT_EQ(s.region, "<default>");
    EXPECT_TRUE(s.passiveFtp);
    EXPECT_EQ(s.networkTimeout, 0);
    EXPECT_FALSE(s.updateRequested());
    EXPECT_FALSE(s.retranslationRequested());
    EXPECT_TRUE(s.sources.empty());
    // A fresh record takes its session identifier from the clock. Without a fixed value the
    // identity string at the end of the dump would differ between runs.
    s.sessionIdentifier = 3;
    // The prefix stands in front of each line and twice in front of the statistics lines; the last
    // line has no newline. Empty fields still print their label.
    EXPECT_EQ(s.toString("P:"),
              "P:local region <default>\n"
              "P:language: \n"
              "P:OS: OS  \n"
              "P:Update objects: no object to update\n"
              "P:Retranslation is not required\n"
              "P:retranslation folder: \n"
              "P:temporary folder: \n"
              "P:Castellan transport is disabled\n"
              "P:network timeout: 0\n"
              "P:FTP works in passive mode \n"
              "P:proxy server address: :0\n"
              "P:authorization methods: none\n"
              "P:Update build number filter: ''\n"
              "P:version: ''\n"
              "P:  ** Data for statistics (not used for filtering) **\n"
              "P:P:application: 0\n"
              "P:P:build identifier: \n"
              "P:P:installation identifier: 0\n"
              "P:P:session identifier: 3\n"
              "P:P:updater identity string: AAAAADA");
}

TEST(UpdSettings, FilledDumpNeverShowsThePassword) {
    UpdaterSettings s(nullptr, 1234567, 7, "abc");
    s.sessionIdentifier = 5;
    s.region = "eu";
    s.language = "en";
    s.osName = "Linux";
    s.osVersion = "6.1";
    s.updateObjects = UpdateObjects(true, true, false);
    s.updateComponents = {"KAV", "AH"};
    s.retranslate = true;
    s.retranslationObjects = UpdateObjects(false, false, true);
    s.retranslateListedOnly = true;
    s.retranslationFilter.componentMode = FILTER_WHITE_LIST;
    s.retranslationFilter.components = {"KAV", "CORE"};
    s.retranslationFilter.applicationMode = FILTER_BLACK_LIST;
    addNamedList(s.retranslationFilter.applications, "1100", {STRING("6.0"), STRING("6.1")});
    s.retranslationFolder = "/srv/mirror";
    s.temporaryFolder = "/var/tmp/upd";
    s.networkTimeout = 60;
    s.passiveFtp = false;
    s.bypassProxyForLocal = true;
    s.proxyHost = "proxy.example";
    s.proxyPort = 3128;
    // The user name appears in the dump, the password must not. The search further down uses only
    // the fragment s3cret, so a password that was cut short would be caught too.
    s.proxyCredentials.set("me", "s3cret-word");
    s.authorizationMethods.add(AUTHORIZATION_BASIC, true);
    s.authorizationMethods.add(AUTHORIZATION_NTLM, false);
    s.buildNumberFilter = "44";
    s.versionFilter = "8.1";
    // Filter lines carry two tabs of their own instead of the dump's prefix. The application part
    // is built with namedListsText, so this test fixes where that text stands, not how it is laid
    // out.
    const std::string filters = "\t\tcomponent while list: KAV,CORE\n\t\tapplication black list: " +
                                namedListsText(s.retranslationFilter.applications) + "\n";
    const std::string expected =
        "-local region eu\n"
        "-language: en\n"
        "-OS: OS Linux 6.1\n"
        "-Update objects: update bases enabled, update only urgent patches\n"
        "-Update white list component filter: KAV,AH\n"
        "-Retranslation objects: , update patches enabled\n"
        "-Retranslation filters: \n" +
        filters +
        "-retranslation folder: /srv/mirror\n"
        "-temporary folder: /var/tmp/upd\n"
        "-Castellan transport is disabled\n"
        "-network timeout: 60\n"
        "-FTP works in active mode\n"
        "-bypass proxy server for local addresses mode\n"
        "-proxy server address: proxy.example:3128\n"
        "-proxy user name for authorization: me\n"
        "-authorization methods: Basic authorization, NTLM authorization\n"
        "-Update build number filter: '44'\n"
        "-version: '8.1'\n"
        "-  ** Data for statistics (not used for filtering) **\n"
        "--application: 7\n"
        "--build identifier: abc\n"
        "--installation identifier: 1234567\n"
        "--session identifier: 5\n"
        "--updater identity string: HAAAn01FFAEYWJj";
    EXPECT_EQ(s.toString("-"), expected);
    EXPECT_EQ(s.toString("-").find("s3cret"), std::string::npos);

    // Detection on replaces the address line; listed-only off replaces the filters.
    s.detectProxy = true;
    s.retranslateListedOnly = false;
    const std::string detected = s.toString("-");
    EXPECT_NE(detected.find("-obtain proxy server settings automatically\n"), std::string::npos);
    EXPECT_EQ(detected.find("proxy server address"), std::string::npos);
    // The folder line must follow at once, which shows that the filter lines between the two are
    // gone.
    EXPECT_NE(detected.find("-Retranslate only listed applications mode disabled\n-retranslation folder"),
              std::string::npos);
    // A retranslation without objects is not requested.
    s.retranslationObjects = UpdateObjects();
    // The retranslate switch is still true here, so a request needs both the switch and at least
    // one object.
    EXPECT_NE(s.toString("-").find("-Retranslation is not required\n"), std::string::npos);
}

TEST(UpdSettings, TextsOfCodesAndObjects) {
    EXPECT_EQ(updateObjectsText(false, false, false), "no object to update");
    // The flags stand for bases, urgent patches and all patches, and the third wins over the
    // second: with both on, the text no longer speaks of urgent ones. The comma belongs to the
    // patch text, so it is there even when bases are off.
    EXPECT_EQ(updateObjectsText(false, true, false), ", update only urgent patches");
    EXPECT_EQ(updateObjectsText(false, true, true), ", update patches enabled");
    EXPECT_EQ(updateObjectsText(true, false, false), "update bases enabled");
    EXPECT_EQ(updateObjectsText(true, true, true), "update bases enabled, update patches enabled");

    const std::pair<int, const char*> types[] = {{0, "authorization is not defined"}, {1, "no authorization"},
                                                 {2, "Basic authorization"},           {3, "NTLM authorization"},
                                                 {4, "NTLM authorization (with credentials)"},
                                                 {7, "unknown authorization type 7"}, {-1, "unknown authorization type -1"}};
    for (const auto& row : types) EXPECT_EQ(authorizationTypeName(row.first), row.second);
    const std::pair<int, const char*> phases[] = {{0, "no information about authorization"},
                                                  {1, "authorization is not required"},
                                                  {2, "basic authorization is required"},
                                                  {3, "about to sent initial NTLM token"},
                                                  {4, "NTLM token has been obtained"},
                                                  {5, "connection is NTLM-authorized"},
                                                  {6, "unknown authorization phase 6"}};
    for (const auto& row : phases) EXPECT_EQ(authorizationPhaseName(row.first), row.second);
    EXPECT_EQ(protocolName(2), "Passive FTP");
    EXPECT_EQ(protocolName(9), "unknown protocol 9");
    EXPECT_EQ(sourceTypeName(2), "Vexadyne Laboratory");
    EXPECT_EQ(sourceTypeName(7), "undefined source type 7");

    // The component mode comes first, then the application mode. Empty lists still print their
    // label, and the given prefix stands before both lines.
    RetranslationFilter black(FILTER_BLACK_LIST, FILTER_WHITE_LIST);
    EXPECT_EQ(retranslationFilterText(black, ">"), ">component black list: \n>application while list: ");
    EXPECT_EQ(settingsVariableText(SettingsVariable{"A", "int", "5"}), "name 'A', type 'int', value '5'");
    EXPECT_EQ(osText("Linux", "6"), "OS Linux 6");
    EXPECT_EQ(joinStrings({}), "");
    // Commas and semicolons both separate, and empty pieces are dropped: here the one between the
    // two commas and the one after the last semicolon.
    EXPECT_EQ(splitList("a,,b;c;"), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(UpdSettings, ValueTypes) {
    Credentials c;
    c.set("u", "p");
    EXPECT_EQ(c.user(), "u");
    c.clear();
    EXPECT_TRUE(c.userName.empty() && c.password.empty());

    AddressPort a;
    // The port is kept in 16 bits: 70000 - 65536 = 4464. Two addresses made from 70000 are equal
    // because both ports are cut in the same way, while the host is compared with regard to case.
    a.set("proxy", 70000);
    EXPECT_EQ(a.toString(), "proxy:4464");
    EXPECT_EQ(a, AddressPort("proxy", 70000));
    EXPECT_NE(a, AddressPort("Proxy", 70000));
    a.clear();
    EXPECT_EQ(a.toString(), ":0");
}

// The defaults are 120 and 20, and a value that is refused leaves its default in place. Refused
// here are a letter, a minus sign, an empty text and a number too large for a 32-bit int. When a
// name is repeated the last one counts, so "1" then "2" gives 2.
TEST(UpdSettings, UpdatePeriodsTakeOnlyExactNamesAndDigits) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> attributes;
        int success, failure;
    } cases[] = {
        {{{"SuccPeriod", "60"}, {"FailPeriod", "5"}}, 60, 5},
        {{{"succperiod", "60"}}, 120, 20},
        {{{"SuccPeriod", "12a"}, {"FailPeriod", "-5"}}, 120, 20},
        {{{"SuccPeriod", ""}, {"FailPeriod", "99999999999"}}, 120, 20},
        {{{"SuccPeriod", "1"}, {"SuccPeriod", "2"}, {"Other", "3"}}, 2, 20},
    };
    for (const Case& c : cases) {
        // Each case needs a new record: refused values leave the fields alone, and the numbers of
        // an earlier case would show through.
        UpdatePeriods periods;
        readUpdatePeriods(periods, attributes(c.attributes));
        EXPECT_EQ(periods.success, c.success);
        EXPECT_EQ(periods.failure, c.failure);
    }
}

TEST(UpdSettings, IdentityString) {
    UpdaterSettings s(nullptr, 0x7fffffff, 52, "lyr-build 8.1.0.44");
    s.sessionIdentifier = -1;
    EXPECT_EQ(s.identityText(), "0BAAA___H_BAYbHlyLWJ1aWxkIDguMS4wLjQ0");

    // An empty build identifier ends after the last 0 value.
    UpdaterSettings empty(nullptr, 0, 0, "");
    empty.sessionIdentifier = 0;
    EXPECT_EQ(empty.identityText(), "AAAAAAA");

    // A 400-byte build identifier: its 536 base64 characters are cut to fill 511.
    std::string build;
    // Byte values run from 1 to 255 and start again at 1, never 0, because the text is handed over
    // as a C string and a zero byte would end it early.
    for (int i = 0; i < 400; ++i) build += char(1 + i % 255);
    UpdaterSettings large(nullptr, 2, 1, build.c_str());
    large.sessionIdentifier = 3;
    const std::string text = large.identityText();
    // 400 bytes make 134 groups of up to three, and 134 * 4 = 536 characters. The nine characters
    // in front leave room for 511 - 9 = 502 of them, yet the length written there is the uncut
    // 536.
    EXPECT_EQ(text.size(), 511u);
    EXPECT_EQ(text.substr(0, 9), "BAAACDA4Q");  // 536 as five-bit groups: "4Q"
}

TEST(UpdSettings, SameSecondSameSession) {
    // Both seed with the current second; retry when the second turns between them.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The clock is read before and after both constructors; equal readings mean that both saw
        // the same second and so must have drawn the same identifier.
        const time_t before = time(nullptr);
        UpdaterSettings a, b;
        if (time(nullptr) != before) continue;
        EXPECT_EQ(a.sessionIdentifier, b.sessionIdentifier);
        return;
    }
}
