/*
 * Drives the INI class against real files in the fixture's temporary folder and checks what
 * loading yields, which edits are taken and which bytes reach the disk. An object writes pending
 * changes back when it is destroyed, so a test that reads the file afterwards keeps the object in
 * an inner block. Where that write is unwanted, forgetChanges has to come before the object's life
 * ends. Log lines go through the fixture's log into its recorder, where tests compare them as
 * text.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <string>

#include "files/inifile.h"
#include "recordinghosts.h"
#include "testsupport/tempdir.h"

using VXUPD::IniFile;

namespace {

struct UpdIni : ::testing::Test {
    testsupport::TempDir dir;
    updtest::Recorder recorder;
    // Bound to the recorder above, so the recorder has to stay declared first: members are built
    // in declaration order and destroyed in reverse.
    updtest::RecordingLog log{recorder};
    std::string path() const { return dir.file("f.ini"); }
};

}  // namespace

TEST_F(UpdIni, MissingFileIsEmptyAndNotWritten) {
    {
        IniFile ini(path(), &log);
        // The unnamed section, which holds keys standing before any header, is there even when
        // nothing was loaded.
        EXPECT_EQ(ini.sectionCount(), 1u);
        EXPECT_FALSE(ini.isModified());
    }
    // Checked after the block, so the line must come from loading and destruction must have added
    // none.
    EXPECT_EQ(recorder.lines(), std::vector<std::string>{"log: File does not exist '" + path() + "'"});
    EXPECT_EQ(::access(path().c_str(), F_OK), -1);
}

TEST_F(UpdIni, LoadingFollowsTheLineRules) {
    testsupport::writeFile(path(),
                           "top=1\n"
                           "; about main\n"
                           "[Main]\n"
                           "key = value\n"
                           "=value\n"
                           "; carried\n"
                           "\r\n"
                           "[MAIN]\n"
                           "other: x ; note\n"
                           "   \n"
                           "n=12abc\n"
                           "b1=1\nb2=10\nb3=TRUE\nb4=Yes\nb5=y\nb6=on\nb7= true\nb8=abc\n"
                           "[open\n"
                           "inside=1\n"
                           "; lost at the end\n");
    IniFile ini(path(), &log);
    // Loading an existing file already counts as a change, without any edit. Destroying the object
    // therefore rewrites the file in the writer's layout.
    EXPECT_TRUE(ini.isModified());
    EXPECT_EQ(ini.getString("top", ""), "1");
    ASSERT_NE(ini.findSection("main"), nullptr);
    // "[Main]" and "[MAIN]" are one section: names compare without regard to case, and the first
    // spelling is the one kept.
    EXPECT_EQ(ini.findSection("MAIN")->name, "Main");
    EXPECT_EQ(ini.findSection("Main")->comment, "\n; about main");
    // Blanks before the separator are dropped from the key, but those after it stay in the value.
    // A colon separates as well as "=", and "; note" at the end of a line is part of the value,
    // not a comment.
    EXPECT_EQ(ini.getString("key", "main"), " value");
    EXPECT_EQ(ini.getString("other", "Main"), " x ; note");
    // The lone carriage return is a key of its own; the comment before "=value" moved on to it.
    ASSERT_NE(ini.findKey("\r", "Main"), nullptr);
    EXPECT_EQ(ini.findKey("\r", "Main")->comment, "\n; carried");
    // Leading digits are enough, so "12abc" gives 12. Text without a number gives 0, while a
    // missing key gives INT_MIN, which lets a caller tell the two apart.
    EXPECT_EQ(ini.getInt("n", "Main"), 12);
    EXPECT_EQ(ini.getInt("key", "Main"), 0);
    EXPECT_EQ(ini.getInt("missing", "Main"), INT_MIN);
    for (const char* key : {"b1", "b2", "b3", "b4"}) EXPECT_TRUE(ini.getBool(false, key, "Main")) << key;
    // The default is true here and the answer still false: the default counts for a missing key,
    // not for an unrecognised value. "b7= true" fails because its leading blank was kept.
    for (const char* key : {"b5", "b6", "b7", "b8"}) EXPECT_FALSE(ini.getBool(true, key, "Main")) << key;
    EXPECT_TRUE(ini.getBool(true, "missing", "Main"));
    EXPECT_FALSE(ini.getBool(false, "missing", "Main"));
    // A section line without ']' names a section with the rest of the line.
    EXPECT_EQ(ini.getString("inside", "open"), "1");
    // Three are the unnamed section, "Main" and "open"; the second spelling of "Main" added none.
    EXPECT_EQ(ini.sectionCount(), 3u);
}

TEST_F(UpdIni, WriterLayoutAndChanges) {
    {
        IniFile ini(path(), nullptr);
        EXPECT_TRUE(ini.setValue("u", "0", "", ""));
        EXPECT_TRUE(ini.setValue("k", "v", "a", ""));
        EXPECT_TRUE(ini.setSectionComment("a", "; c"));
        EXPECT_TRUE(ini.setValue("n", "1", "b", "note"));
        EXPECT_TRUE(ini.setBool("t", true, "", "b"));
        EXPECT_TRUE(ini.setInt("i", -5, "b", ""));
    }
    // A section comment gets an empty line before and after it, a key comment just one before.
    // "note" gains the "; " it lacked, while "; c" already had it. Without these marks the text
    // would load back as a key.
    EXPECT_EQ(testsupport::readFile(path()), "u=0\n\n; c\n\n[a]\nk=v\n[b]\n\n; note\nn=1\nt=True\ni=-5\n");
    IniFile ini(path(), nullptr);
    EXPECT_TRUE(ini.getBool(false, "t", "B"));
    // An empty comment is not "leave as is": it erases the one that was loaded with the key.
    EXPECT_TRUE(ini.setValue("n", "2", "b", ""));
    EXPECT_EQ(ini.findKey("n", "b")->comment, "");
    EXPECT_FALSE(ini.setKeyComment("none", "x", "b"));
    EXPECT_TRUE(ini.removeKey("n", "b"));
    EXPECT_FALSE(ini.removeKey("n", "b"));
    EXPECT_TRUE(ini.removeSection("A"));
    EXPECT_FALSE(ini.addSection("b", ""));
    ini.clear();
    // Clearing removes the unnamed section too, unlike a fresh object, which starts with it. The
    // next setValue without a section name brings it back.
    EXPECT_EQ(ini.sectionCount(), 0u);
    EXPECT_TRUE(ini.setValue("x", "1", "", ""));
    EXPECT_EQ(ini.sectionCount(), 1u);
    ini.forgetChanges();

    // With the third argument 0, setValue changes existing keys but creates neither sections nor
    // keys. Those must come from addSection and addValue, as the following calls show.
    IniFile strict(dir.file("strict.ini"), nullptr, 0);
    EXPECT_FALSE(strict.setValue("k", "v", "s", ""));
    EXPECT_FALSE(strict.setValue("k", "v", "", ""));
    EXPECT_TRUE(strict.addSection("s", ""));
    EXPECT_FALSE(strict.setValue("k", "v", "s", ""));
    EXPECT_TRUE(strict.addValue("k", "v", "s", ""));
    EXPECT_FALSE(strict.setValue("k2", "v", "s", ""));
    // Entries passed with a new section are not merged by name: both "a" stay, which with "k" in
    // "s" makes three keys.
    EXPECT_TRUE(strict.addSectionWithEntries("t", "", {{"a", "1", ""}, {"a", "2", ""}}));
    EXPECT_EQ(strict.keyCount(), 3u);
    strict.forgetChanges();
}

TEST_F(UpdIni, RefusesTextsThatWouldChangeTheFile) {
    IniFile ini(path(), nullptr);
    // A line break would let the rest of the value load as a line of its own, here as key "b".
    EXPECT_FALSE(ini.setValue("k", "a\nb=1", "s", ""));
    EXPECT_FALSE(ini.setValue("k", "a\rb", "s", ""));
    EXPECT_FALSE(ini.setValue("k\n", "v", "s", ""));
    // Loading splits at a separator, so a key holding "=" or ":" would come back shorter, with its
    // tail in the value.
    EXPECT_FALSE(ini.setValue("k=x", "v", "s", ""));
    EXPECT_FALSE(ini.setValue("k:x", "v", "s", ""));
    EXPECT_FALSE(ini.setValue("k", "v", "s]\n[t", ""));
    EXPECT_FALSE(ini.addSection("a\nb", ""));
    EXPECT_FALSE(ini.setValue("k", "v", "s", "fine\nevil=1"));
    EXPECT_FALSE(ini.setSectionComment("", "x\n[y]"));
    // The first comment line gets its mark from the writer, but later lines must bring their own
    // ";" or "#". That is why "fine\nevil=1" was refused above and this text is taken.
    EXPECT_TRUE(ini.setValue("k", "v", "s", "first\n; second\n# third"));
    EXPECT_EQ(ini.keyCount(), 1u);
    ini.forgetChanges();
}

TEST_F(UpdIni, KeysThatWouldNotReadBackAreRefusedWithAnError) {
    // A key may not start like a header or a comment, even after blanks or a tab, nor hold a line
    // break.
    const std::string keys[] = {"[s]", "[", ";k", "#k", "  [k", "\t#k", "a\nb", "a\rb", "k\n[t]"};
    for (const std::string& key : keys) {
        recorder.clear();
        {
            IniFile ini(path(), &log);
            EXPECT_FALSE(ini.setValue(key, "v", "s", "")) << key;
            EXPECT_FALSE(ini.addValue(key, "v", "s", "")) << key;
            EXPECT_FALSE(ini.addSectionWithEntries("t", "", {IniFile::Entry{key, "v", ""}})) << key;
            EXPECT_TRUE(ini.setValue("kept", "1", "s", ""));
        }
        // One line for the missing file and one for each of the three refusals. Index 0 is that
        // first line, so the loop starts at 1.
        ASSERT_EQ(recorder.lines().size(), 4u) << key;
        for (size_t i = 1; i < 4; ++i)
            EXPECT_EQ(recorder.lines()[i].rfind("log: Refused key '", 0), 0u) << key << ": " << recorder.lines()[i];
        // What was written reads back as it was set: nothing more, nothing lost.
        IniFile again(path(), nullptr);
        // The unnamed section and "s". A refused entry must not leave its new section "t" behind.
        EXPECT_EQ(again.sectionCount(), 2u) << key;
        EXPECT_EQ(again.keyCount(), 1u) << key;
        EXPECT_EQ(again.getString("kept", "s"), "1") << key;
        again.forgetChanges();
        ::unlink(path().c_str());
    }
    // A key holding those characters after its first one is fine.
    {
        IniFile ini(path(), &log);
        EXPECT_TRUE(ini.setValue("k[1]#;", "v", "s", ""));
    }
    IniFile again(path(), nullptr);
    EXPECT_EQ(again.getString("k[1]#;", "s"), "v");
    again.forgetChanges();
}

TEST_F(UpdIni, LongLinesAndConfigparserAgree) {
    const std::string longValue(5000, 'x');
    testsupport::writeFile(path(), "[s]\nlong=" + longValue + "\nafter=1\n[t]\nk = v\n");
    { IniFile ini(path(), nullptr); }  // loaded, so rewritten at destruction
    IniFile ini(path(), nullptr);
    ini.forgetChanges();
    EXPECT_EQ(ini.getString("long", "s"), longValue);
    EXPECT_EQ(ini.getString("after", "s"), "1");
    // A second, independent reader checks the rewritten file. It strips the blank before "v",
    // which getString would return.
    const std::string command = "python3 -c 'import configparser, sys\n"
                                "c = configparser.ConfigParser()\n"
                                "c.read(sys.argv[1])\n"
                                "print(len(c[\"s\"][\"long\"]), c[\"s\"][\"after\"], c[\"t\"][\"k\"])' " +
                                path();
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[256] = {0};
    ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
    ::pclose(pipe);
    EXPECT_STREQ(line, "5000 1 v\n");
}

TEST_F(UpdIni, UnwritableSaveKeepsTheOldFile) {
    testsupport::writeFile(path(), "[s]\nk=old\n");
    ::chmod(dir.path().c_str(), 0755);
    const std::string file = path();
    // The save runs in a child process because dropping root cannot be undone in the test itself.
    // The child ends with _exit, so it does not run on into the framework or the fixture's
    // cleanup.
    const pid_t child = ::fork();
    if (child == 0) {
        // Root ignores permission bits. The group goes first, since after setuid the process may
        // no longer change it; 100 marks a failed drop.
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
        updtest::Recorder childRecorder;
        updtest::RecordingLog childLog(childRecorder);
        IniFile ini(file, &childLog);
        ini.setValue("k", "new", "s", "");
        const bool saved = ini.save();
        ini.forgetChanges();
        ::_exit(!saved && childRecorder.contains("Unable to save file '" + file + "'") ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(testsupport::readFile(path()), "[s]\nk=old\n");
    IniFile nameless("", &log);
    EXPECT_FALSE(nameless.save());
    EXPECT_TRUE(recorder.contains("Failed to save ini file, because no file name is specified"));
}

// Thousands of sections, found without regard to case after additions,
// removals, a clear and a reload, the first of equal names winning.
TEST_F(UpdIni, ManySectionsFoundByName) {
    const std::string path = dir.file("many.ini");
    {
        IniFile ini(path, nullptr);
        for (int i = 0; i < 3000; ++i) ASSERT_TRUE(ini.setValue("Key", std::to_string(i), "Section" + std::to_string(i), ""));
        EXPECT_EQ(ini.getString("KEY", "section1500"), "1500");
        EXPECT_TRUE(ini.removeSection("SECTION10"));
        EXPECT_EQ(ini.findSection("Section10"), nullptr);
        // Section11 stood right behind the removed section and Section2999 was the last, so a
        // lookup still using old positions would miss them.
        EXPECT_EQ(ini.getString("Key", "Section11"), "11");
        EXPECT_EQ(ini.getString("Key", "Section2999"), "2999");
        EXPECT_FALSE(ini.addSection("sEcTiOn11", ""));
        EXPECT_TRUE(ini.addSection("Section10", ""));
        // 3000 added, one removed, one added again, plus the unnamed section.
        EXPECT_EQ(ini.sectionCount(), 3001u);  // with the unnamed one
        EXPECT_TRUE(ini.save());
    }
    IniFile again(path, nullptr);
    EXPECT_EQ(again.getString("Key", "SECTION2998"), "2998");
    EXPECT_NE(again.findSection("section10"), nullptr);
    again.clear();
    EXPECT_EQ(again.findSection("Section11"), nullptr);
    EXPECT_TRUE(again.setValue("Key", "x", "Section11", ""));
    EXPECT_EQ(again.getString("Key", "section11"), "x");
    again.forgetChanges();
}
