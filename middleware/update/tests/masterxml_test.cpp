/*
 * Checks the date reader on files written to a temporary directory, with the time zone fixed to
 * UTC for each test. The reader parses only the first half of a file, so the sample documents
 * carry filler elements that keep the first start tag inside that half. The cases cover good and
 * malformed dates, an unreadable file, external DTDs that must stay unopened, and the test kit's
 * own master.xml.
 */
#include "masterxml.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>

#include "kit_bases_dir.h"
#include "testsupport/tempdir.h"

namespace {

// Dates read as local standard time: UTC makes the expected values plain.
class MasterXml : public ::testing::Test {
protected:
    MasterXml() {
        const char* tz = std::getenv("TZ");
        // The old value is copied because setenv() may invalidate the pointer getenv() gave. m_Had
        // tells an empty TZ from an unset one when it is restored.
        if (tz != nullptr) m_Saved = tz, m_Had = true;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    ~MasterXml() override {
        if (m_Had) {
            ::setenv("TZ", m_Saved.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    time_t load(const std::string& text) {
        testsupport::writeFile(dir.file("master.xml"), text);
        return loadMasterXml(dir.file("master.xml"));
    }
    // With a 13-character date the first tag ends within the first 63 of some 414 characters, well
    // before the cut at half.
    static std::string withDate(const std::string& date) {
        return "<?xml version=\"1.0\"?>\n<UpdateFiles UpdateDate=\"" + date + "\">\n" + padding() +
               "</UpdateFiles>\n";
    }
    static std::string padding() {
        std::string text;
        for (int i = 0; i < 8; ++i)
            text += "  <FileDescription Filename=\"base" + std::to_string(i) + ".oxm\"/>\n";
        return text;
    }
    testsupport::TempDir dir;

private:
    std::string m_Saved;
    bool m_Had = false;
};

// In the short one-line case 20 of 41 characters survive, which ends inside the attribute's name.
// In the Inner case the first element has no date, and the parse stops there without looking at
// the nested one.
TEST_F(MasterXml, TheFirstElementsDateOrZero) {
    struct Case {
        std::string text;
        time_t expected;
    } cases[] = {
        {withDate("15092008 1230"), 1221481800},
        {withDate("01012009 0000"), 1230768000},
        {withDate("32012009 0000"), 1233446400},  // day 32: into the next month
        {withDate("15092008 1230 and more"), 1221481800},
        {withDate("15092008 120"), 0},  // minute "0": nothing left after the zero
        {withDate("15092008 1"), 0},    // too short for the minute
        {withDate("1509200x 1230"), 0},
        {"<?xml version=\"1.0\"?>\n<UpdateFiles>\n<Inner UpdateDate=\"15092008 1230\"/>\n" + padding() +
             "</UpdateFiles>\n",
         0},
        {"<UpdateFiles UpdateDate=\"15092008 1230\"/>", 0},  // one short line: cut inside the tag
        {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(load(c.text), c.expected) << c.text;
    EXPECT_EQ(loadMasterXml(dir.file("absent.xml")), 0);
}

TEST_F(MasterXml, NoDtdOrExternalEntityIsEverRead) {
    // If it were read, this DTD would give the element its date.
    const std::string dtd = dir.file("ext.dtd");
    testsupport::writeFile(dtd, "<!ATTLIST UpdateFiles UpdateDate CDATA \"15092008 1230\">\n");
    // The watch is added after the DTD is written, so only opens and reads made by the loader
    // count. Being non-blocking, the descriptor makes read() fail at once when no event is queued.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, dtd.c_str(), IN_OPEN | IN_ACCESS), 0);
    // Double padding makes up for the DOCTYPE line in front, so that the element's start tag still
    // falls in the first half.
    const std::string body = "<UpdateFiles>\n" + padding() + padding() + "</UpdateFiles>\n";
    EXPECT_EQ(load("<?xml version=\"1.0\"?>\n<!DOCTYPE UpdateFiles SYSTEM \"" + dtd + "\">\n" + body), 0);
    // The same DTD is offered a second way, as a parameter entity used in the internal subset.
    EXPECT_EQ(load("<?xml version=\"1.0\"?>\n<!DOCTYPE UpdateFiles [<!ENTITY % ext SYSTEM \"" + dtd +
                   "\"> %ext;]>\n" + body),
              0);
    char events[4096];
    EXPECT_LT(::read(watch, events, sizeof(events)), 0) << "the DTD was opened";
    ::close(watch);
}

TEST_F(MasterXml, TheKitBasesCarryTheirDate) {
    basekit::writeMasterXml(dir.file("master.xml"));
    EXPECT_EQ(basekit::kitMasterUpdateDate(), "05012027 0800");
    // The first number is midnight UTC on 5 January 2027, and the hour field "08" adds eight
    // hours.
    EXPECT_EQ(loadMasterXml(dir.file("master.xml")), 1799107200 + 8 * 3600);
}

}  // namespace
