// Update sources, the source list's cursor, the proxy authorization list and
// the URL form written to traces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/authorization.h"
#include "base/sources.h"
#include "base/url.h"
#include "recordinghosts.h"

using namespace VXUPD;

// Type, normalised URL, proxy flag and difference path together decide whether a source is already
// in the list; a second one with all four equal is dropped. A change in one of them is enough for
// a new entry, so the size goes from 1 to 4.
TEST(UpdSources, DuplicatesAndNormalisation) {
    SourceList list;
    list.add(SOURCE_USER_URL, "http://h/x/", false, "");
    list.add(SOURCE_USER_URL, "http://h\\x", false, "");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.sources[0].url, "http://h/x/");
    list.add(SOURCE_VENDOR, "http://h/x/", false, "");
    list.add(SOURCE_USER_URL, "http://h/x/", false, "diff");
    list.add(SOURCE_USER_URL, "http://h/x/", true, "");
    EXPECT_EQ(list.size(), 4u);

    // A folder never uses the proxy, so it is a duplicate of the same folder without.
    list.add(SOURCE_USER_URL, "/srv/updates", true, "");
    list.add(SOURCE_USER_URL, "/srv/updates/", false, "");
    ASSERT_EQ(list.size(), 5u);
    EXPECT_FALSE(list.sources[4].useProxy);
    // A vendor source with an empty URL is a network source.
    list.add(SOURCE_VENDOR, "", true, "");
    EXPECT_TRUE(list.sources.back().useProxy);

    EXPECT_EQ(SourceList().toString("> "), "");
    // The proxy part is printed for network sources; a folder goes straight on to the difference
    // path, where an empty one shows as '/'.
    EXPECT_EQ(list.sources[2].toString(), "user defined URL http://h/x/, proxy disabled, difference path 'diff/'");
    EXPECT_EQ(list.sources[4].toString(), "user defined URL /srv/updates/, difference path '/'");
}

TEST(UpdSources, CursorSkipsProxiedSourcesAndTracesThem) {
    updtest::Recorder recorder;
    updtest::RecordingLog log(recorder);
    SourceList list(&log);
    list.add(SOURCE_USER_URL, "http://a/", true, "");
    list.add(SOURCE_USER_URL, "http://b/", false, "");
    list.add(SOURCE_USER_URL, "ftp://u:p@c/", true, "");
    EXPECT_EQ(list.toString("> "),
              "> user defined URL http://a/, proxy enabled, difference path '/'\n"
              "> user defined URL http://b/, proxy disabled, difference path '/'\n"
              "> user defined URL ftp://c/, proxy enabled, difference path '/'");

    list.rewind(true);
    Source current;
    ASSERT_TRUE(list.current(current));
    EXPECT_EQ(current.url, "http://b/");
    list.next(true);
    EXPECT_FALSE(list.isValid());
    // Past the end the queries still give an answer without a source to look at: false, structure
    // 0 and false.
    EXPECT_FALSE(list.current(current));
    EXPECT_EQ(list.currentUpdateStructure(), 0);
    EXPECT_FALSE(list.currentIsNotVendor());
    EXPECT_EQ(recorder.lines(),
              (std::vector<std::string>{
                  "log: Source skipped, because it uses proxy server: user defined URL http://a/, proxy enabled, "
                  "difference path '/'",
                  "log: Source skipped, because it uses proxy server: user defined URL ftp://c/, proxy enabled, "
                  "difference path '/'"}));
    // The third source was added with u:p@ in its URL, and the trace of its skip has to show the
    // address without it.
    for (const std::string& line : recorder.lines()) EXPECT_EQ(line.find("u:p"), std::string::npos);

    // Without skipping every source is visited and nothing is traced.
    recorder.clear();
    int visited = 0;
    for (list.rewind(false); list.isValid(); list.next(false)) ++visited;
    EXPECT_EQ(visited, 3);
    EXPECT_TRUE(recorder.lines().empty());

    list.rewind(false);
    // These calls change the stored source under the cursor, so the result can be read from
    // sources[0].
    list.setCurrentUpdateStructure(STRUCTURE_PLAIN);
    list.disableProxyForCurrent();
    EXPECT_EQ(list.currentUpdateStructure(), STRUCTURE_PLAIN);
    EXPECT_FALSE(list.sources[0].useProxy);
    EXPECT_TRUE(list.currentIsNotVendor());

    // Skipping everything ends invalid; no log, no trace, same answer.
    SourceList quiet;
    quiet.add(SOURCE_USER_URL, "http://a/", true, "");
    quiet.rewind(true);
    EXPECT_FALSE(quiet.isValid());
    EXPECT_EQ(detectRegion(nullptr), "*");
    recorder.clear();
    EXPECT_EQ(detectRegion(&log), "*");
    EXPECT_EQ(recorder.lines(),
              std::vector<std::string>{
                  "log: Automatic region dectection is not implemented, region defaulted to '*'"});
}

// A slash or a second '@' inside the password must not leave part of it in the text. Without a
// scheme the text is a folder and stays as it is, '@' included.
TEST(UpdSources, DisplayUrlDropsCredentials) {
    const std::pair<const char*, const char*> cases[] = {
        {"ftp://u:p@h/", "ftp://h/"},
        {"http://user@h:8080/x/y.xml", "http://h:8080/x/y.xml"},
        {"ftp://u:pa/ss@h/idx/", "ftp://h/idx/"},
        {"ftp://u:p@ss@h/", "ftp://h/"},
        // The URL reader takes everything before the first '@' for credentials.
        {"http://h/a/b@c", "http://c"},
        {"http://h/x/", "http://h/x/"},
        {"/srv/u:p@x/", "/srv/u:p@x/"},
        {"ftp://u:p@h", "ftp://h"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(displayUrl(c.first), c.second) << c.first;
}

// The argument of reset and next says whether flagged methods count. With false the cursor stops
// only at unflagged ones: none, then NTLM, then the end. With true it goes through the methods in
// list order.
TEST(UpdAuthorization, CursorRules) {
    AuthorizationList flaggedOnly;
    flaggedOnly.add(AUTHORIZATION_BASIC, true);
    AuthorizationMethod method;
    flaggedOnly.reset(false);
    // A list with nothing but flagged methods is empty for a cursor that leaves them out.
    EXPECT_FALSE(flaggedOnly.valid());
    EXPECT_FALSE(flaggedOnly.current(method));
    flaggedOnly.reset(true);
    ASSERT_TRUE(flaggedOnly.current(method));
    EXPECT_EQ(method, AuthorizationMethod(AUTHORIZATION_BASIC, true));
    EXPECT_FALSE(flaggedOnly.next(true));
    EXPECT_FALSE(flaggedOnly.current(method));

    AuthorizationList list;
    list.add(AUTHORIZATION_NONE, false);
    list.add(AUTHORIZATION_BASIC, true);
    list.add(AUTHORIZATION_NTLM, false);
    list.add(AUTHORIZATION_NTLM_WITH_CREDENTIALS, true);
    list.reset(false);
    ASSERT_TRUE(list.current(method));
    EXPECT_EQ(method.type, AUTHORIZATION_NONE);
    EXPECT_TRUE(list.next(false));
    list.current(method);
    EXPECT_EQ(method.type, AUTHORIZATION_NTLM);
    EXPECT_FALSE(list.next(false));
    list.reset(true);
    EXPECT_TRUE(list.next(true));
    list.current(method);
    EXPECT_EQ(method.type, AUTHORIZATION_BASIC);

    // Copies carry the cursor.
    AuthorizationList copy = list;
    copy.current(method);
    EXPECT_EQ(method.type, AUTHORIZATION_BASIC);

    // The cursor stood on the second entry. Removing entries changes what a position means, so
    // keepFlagged sets it back to 0.
    list.keepFlagged();
    EXPECT_EQ(list.cursor, 0);
    EXPECT_EQ(list.toString(), "Basic authorization, NTLM authorization (with credentials)");
    EXPECT_EQ(AuthorizationList().toString(), "none");
    AuthorizationList empty;
    empty.reset(true);
    EXPECT_FALSE(empty.valid());
    EXPECT_FALSE(empty.next(true));
}

// An offer is compared by its first four letters without regard to case, so "basic realm=x" and
// "ntlmX" match while "Bas" is too short. One NTLM offer keeps both NTLM methods. "No
// authorization" stays when at least one offer is not empty; the undefined type and type 9 are
// dropped in each case.
TEST(UpdAuthorization, KeepOfferedLooksAtFourLetters) {
    struct Case {
        std::vector<std::string> offered;
        std::string kept;
    } cases[] = {
        {{"basic realm=x"}, "no authorization, Basic authorization"},
        {{"Bas"}, "no authorization"},
        {{"NTLM"}, "no authorization, NTLM authorization, NTLM authorization (with credentials)"},
        {{"", "ntlmX", "BASIC"}, "no authorization, Basic authorization, NTLM authorization, NTLM authorization (with credentials)"},
        {{}, "none"},
        {{"", ""}, "none"},
    };
    for (const Case& c : cases) {
        AuthorizationList list;
        list.add(AUTHORIZATION_UNDEFINED, false);
        list.add(AUTHORIZATION_NONE, false);
        list.add(AUTHORIZATION_BASIC, true);
        list.add(AUTHORIZATION_NTLM, false);
        list.add(AUTHORIZATION_NTLM_WITH_CREDENTIALS, true);
        list.add(9, false);
        // Moves the cursor off the first entry, so the check for 0 below can tell that keepOffered
        // sets it back.
        list.next(true);
        list.keepOffered(c.offered);
        EXPECT_EQ(list.cursor, 0);
        // Kept methods stay in the list's own order, not that of the offers: "ntlmX" ahead of
        // "BASIC" still gives Basic first.
        EXPECT_EQ(list.toString(), c.kept);
    }
}
