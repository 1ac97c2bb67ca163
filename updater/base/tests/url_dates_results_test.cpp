/*
 * Checks the base helpers that turn outside text and system codes into the updater's own values:
 * URL texts into parts, date texts into UTC times, errno values into result codes, and result
 * codes into texts. Fixed inputs are compared with exact outputs, so the odd rows belong to the
 * contract as much as the plain ones. The tests share no fixture. The date test alone sets
 * process-wide state, the TZ variable, and calls tzset after each change and once more after the
 * loop.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <set>
#include <string>

#include "base/dates.h"
#include "base/errors.h"
#include "base/results.h"
#include "base/url.h"
#include "testsupport/processes.h"

using VXUPD::Url;

// An absent part is expected as an empty string, an absent port as 0 and an absent folder as "/".
// Since all parts are compared for each row, a change to one parsing step also shows its effect on
// the later ones.
TEST(UpdUrl, PartsTable) {
    struct Case {
        const char* text;
        const char *scheme, *user, *password, *host;
        unsigned port;
        const char *path, *file;
    };
    // Without a scheme the first piece is still read as the host: "a/b" gives host "a" and file
    // "b", while "/d/e/" has an empty host and keeps its folder. Port 70000 is cut to 16 bits,
    // 70000 - 65536 = 4464. In "u:p:q" only the first colon divides user from password.
    const Case cases[] = {
        {"", "", "", "", "", 0, "/", ""},
        {"ftp://a", "ftp", "", "", "a", 0, "/", ""},
        {"ftp://a/", "ftp", "", "", "a", 0, "/", ""},
        {"x://a:2121/d/e/f.xml", "x", "", "", "a", 2121, "/d/e/", "f.xml"},
        {"http://u:p:q@h/f", "http", "u", "p:q", "h", 0, "/", "f"},
        {"http://u@h/f", "http", "u", "", "h", 0, "/", "f"},
        {"x://a/b@c/f", "x", "a/b", "", "c", 0, "/", "f"},
        {"a/b", "", "", "", "a", 0, "/", "b"},
        {"/d/e/", "", "", "", "", 0, "/d/e/", ""},
        {"x://h:70000/f", "x", "", "", "h", 4464, "/", "f"},
        {"x://a:/f", "x", "", "", "a", 0, "/", "f"},
        {"x://h\\d\\f", "x", "", "", "h", 0, "/d/", "f"},
        {"x://h//d//e/f", "x", "", "", "h", 0, "/d/e/", "f"},
    };
    for (const Case& c : cases) {
        const Url url(c.text);
        EXPECT_EQ(url.text.str(), c.text);
        EXPECT_EQ(url.scheme.str(), c.scheme) << c.text;
        EXPECT_EQ(url.user.str(), c.user) << c.text;
        EXPECT_EQ(url.password.str(), c.password) << c.text;
        EXPECT_EQ(url.host.str(), c.host) << c.text;
        EXPECT_EQ(url.port, c.port) << c.text;
        EXPECT_EQ(url.path.str(), c.path) << c.text;
        EXPECT_EQ(url.fileName.str(), c.file) << c.text;
    }
}

TEST(UpdUrl, ProtocolAndNetworkSources) {
    EXPECT_EQ(VXUPD::protocolFromUrl(Url("ftp://a"), false), 1);
    EXPECT_EQ(VXUPD::protocolFromUrl(Url("ftp://a"), true), 2);
    EXPECT_EQ(VXUPD::protocolFromUrl(Url("FTPS://a"), false), 1);
    EXPECT_EQ(VXUPD::protocolFromUrl(Url("FTPS://a"), true), 2);
    // "ft" is too short to count as FTP, and the other schemes and the plain path give 3 although
    // the passive flag is set.
    for (const char* text : {"x://a", "file://a", "/mnt/a", "ft://a", "http://a"})
        EXPECT_EQ(VXUPD::protocolFromUrl(Url(text), true), 3) << text;

    // Type 2 alone accepts an empty address, "/" or one backslash as a network source. Types 0 and
    // 1 need the full prefix, and "ftp:/a" fails for want of the second slash.
    for (int type = 0; type <= 2; ++type) {
        EXPECT_TRUE(VXUPD::isNetworkUrl(type, "FTP://a")) << type;
        EXPECT_TRUE(VXUPD::isNetworkUrl(type, "http://a")) << type;
        EXPECT_FALSE(VXUPD::isNetworkUrl(type, "/mnt/bases")) << type;
        EXPECT_FALSE(VXUPD::isNetworkUrl(type, "ftp:/a")) << type;
        EXPECT_EQ(VXUPD::isNetworkUrl(type, ""), type == 2) << type;
        EXPECT_EQ(VXUPD::isNetworkUrl(type, "/"), type == 2) << type;
        EXPECT_EQ(VXUPD::isNetworkUrl(type, "\\"), type == 2) << type;
    }
    EXPECT_TRUE(VXUPD::pathOrEmptyIfRoot("/").empty());
    EXPECT_TRUE(VXUPD::pathOrEmptyIfRoot("\\").empty());
    EXPECT_EQ(VXUPD::pathOrEmptyIfRoot("//").str(), "//");
}

TEST(UpdDates, TextIsReadAsUtcWhateverTheZone) {
    // 13497 days of 86400 seconds make 1166140800, and 14:30 adds 52200.
    const time_t expected = 1166193000;  // 2006-12-15 14:30 UTC
    for (const char* zone : {"UTC", "Asia/Kolkata", "America/New_York"}) {
        // The tzset call below makes the C library take up this zone. A reader that went through
        // local time would then be off, by 19800 seconds for Asia/Kolkata.
        testsupport::ScopedEnv tz("TZ", zone);
        ::tzset();
        EXPECT_TRUE(VXUPD::isValidDateText("15122006 1430")) << zone;
        EXPECT_EQ(VXUPD::textToDate("15122006 1430"), expected) << zone;
        EXPECT_EQ(VXUPD::textToDate("15122006 1430 trailing"), expected) << zone;
    }
    ::tzset();
    EXPECT_FALSE(VXUPD::isValidDateText(""));
    EXPECT_FALSE(VXUPD::isValidDateText("abc"));
    // 0 is also the time value of the epoch itself, so isValidDateText is the way to tell bad text
    // from a date.
    EXPECT_EQ(VXUPD::textToDate("abc"), 0);
    EXPECT_EQ(VXUPD::textToDate(""), 0);
}

TEST(UpdErrors, TextsAndResultCodes) {
    EXPECT_EQ(VXUPD::errnoToResult(EACCES), 2);
    EXPECT_EQ(VXUPD::errnoToResult(EPERM), 2);
    EXPECT_EQ(VXUPD::errnoToResult(EROFS), 2);
    EXPECT_EQ(VXUPD::errnoToResult(ENOENT), 3);
    EXPECT_EQ(VXUPD::errnoToResult(ENOSPC), 18);
    // Even errno 0 gives the file failure code, so this mapping cannot serve as a test for
    // success.
    EXPECT_EQ(VXUPD::errnoToResult(0), 18);
    const std::string text = VXUPD::errnoText(ENOENT);
    EXPECT_EQ(text, "No such file or directory(2)");
    EXPECT_EQ(VXUPD::errnoText(ENOSPC), "No space left on device(28)");
}

TEST(UpdResults, TableTextsAndSuccessSet) {
    EXPECT_EQ(VXUPD::resultCodeCount(), 57u);
    // A set drops duplicates, so its size reaches 57 only if no two table entries share a code.
    std::set<int> codes;
    for (size_t i = 0; i < VXUPD::resultCodeCount(); ++i) codes.insert(VXUPD::resultCodeTable()[i].code);
    EXPECT_EQ(codes.size(), 57u);
    EXPECT_EQ(VXUPD::resultText(0), "Success");
    EXPECT_EQ(VXUPD::resultText(18), "File operation failure");
    EXPECT_EQ(VXUPD::resultText(27), "Updater logic error");
    EXPECT_EQ(VXUPD::resultText(119), "Replacing files");
    // Known codes have gaps: 4 lies between known ones and still gets the fallback text with its
    // number.
    EXPECT_EQ(VXUPD::resultText(4), "unknown error code 4");
    EXPECT_EQ(VXUPD::resultText(-1), "unknown error code -1");
    EXPECT_EQ(VXUPD::resultText(120), "unknown error code 120");
    EXPECT_EQ(VXUPD::resultText(999), "unknown error code 999");
    // Scanning -2 to 129 catches a code wrongly added to the success set as well as one lost from
    // it.
    for (int code = -2; code < 130; ++code)
        EXPECT_EQ(VXUPD::isSuccessResult(code),
                  code == 0 || code == 10 || code == 11 || code == 20 || code == 35 || code == 37)
            << code;

    EXPECT_EQ(VXUPD::joinStrings({}), "");
    EXPECT_EQ(VXUPD::joinStrings({"a", "b", "c"}), "a,b,c");
    EXPECT_EQ(VXUPD::splitList("a,b;c"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(VXUPD::splitList(",;a;;"), (std::vector<std::string>{"a"}));
    EXPECT_EQ(VXUPD::protocolName(0), "not defined");
    EXPECT_EQ(VXUPD::protocolName(1), "Active FTP");
    EXPECT_EQ(VXUPD::protocolName(2), "Passive FTP");
    EXPECT_EQ(VXUPD::protocolName(3), "File Protocol");
    EXPECT_EQ(VXUPD::protocolName(9), "unknown protocol 9");
}
