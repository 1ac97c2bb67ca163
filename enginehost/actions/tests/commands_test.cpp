/*
 * Runs shell commands through the object and container action classes and checks what the command
 * saw, which notices were recorded and what stayed on disk. The Recording wrapper collects the
 * notices, while the fixture points TMP at an empty private folder, so a leftover command or list
 * file shows up as an entry there. Path splitting, quoting, error texts and user macro expansion
 * are checked without running anything.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <regex>
#include <string>
#include <vector>

#include "recording_actions.h"
#include "testsupport/tempdir.h"

namespace {

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

class CwdScope {
public:
    explicit CwdScope(const std::string& folder) {
        // An empty m_Old marks an unreadable old folder; the destructor then stays where it is.
        if (::getcwd(m_Old, sizeof m_Old) == nullptr) m_Old[0] = '\0';
        if (::chdir(folder.c_str()) != 0) ADD_FAILURE() << "chdir " << folder;
    }
    ~CwdScope() {
        if (m_Old[0] && ::chdir(m_Old) != 0) ADD_FAILURE() << "chdir back";
    }

private:
    char m_Old[PATH_MAX];
};

// Member order matters: dir is built first because tmp and work are paths inside it, and scope is
// declared last so that TMP is restored before dir goes.
class CommandsTest : public ::testing::Test {
protected:
    CommandsTest() : tmp(dir.file("tmp")), work(dir.file("work")) {
        ::mkdir(tmp.c_str(), 0700);
        ::mkdir(work.c_str(), 0700);
        scope = std::make_unique<TmpScope>(tmp);
    }

    FileVerdict verdictOf(std::vector<ObjectVerdict> objects) {
        FileVerdict v;
        v.objects = std::move(objects);
        return v;
    }

    TempDir dir;
    std::string tmp;
    std::string work;
    std::unique_ptr<TmpScope> scope;
};

TEST_F(CommandsTest, MacroValuesReachTheCommandAsLiteralWords) {
    const std::string folder = work + "/my folder";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // One name holds a quote, a semicolon and a command substitution, the other macro text and
    // backticks. Both must come out unchanged, so an inserted value is not searched for macros
    // again.
    const std::vector<std::string> names = {"a'b;$(touch X) \"c\".txt", "x%FILENAME%y`touch X`"};
    const std::string detection = "Lyr.Test.$(touch X)'";
    // Run from the work folder, so that a touch X that got executed would leave work/X, which is
    // looked for below.
    CwdScope cwd(work);
    for (const auto& name : names) {
        const std::string path = folder + "/" + name;
        writeFile(path, "x");
        Recording<LyrActions_Object> actions;
        const std::string out = dir.file("out.txt");
        actions.runCommand("/bin/echo %FILENAME% %FULLPATH% %VIRUSNAME% %FILENAME% > " + out, path,
                           verdictOf({{name, detection, 0x4}}), "");
        EXPECT_EQ(readFile(out), name + " " + folder + " " + detection + " " + name + "\n") << name;
        ASSERT_EQ(actions.notices.size(), 1u);
        EXPECT_EQ(actions.notices[0].kind, ActionNotice::EXECUTED);
        EXPECT_EQ(actions.notices[0].path, path);
        EXPECT_EQ(actions.notices[0].exitCode, 0);
        EXPECT_EQ(::access((work + "/X").c_str(), F_OK), -1) << name;
    }
    EXPECT_TRUE(entriesOf(tmp).empty()) << "command files left behind";
}

TEST_F(CommandsTest, ExitStatusSignalsAndStandardDescriptors) {
    // A shell killed by a signal is reported as 128 plus the signal number: kill -KILL $$ gives
    // 137 and kill -TERM $$ gives 143.
    struct Case {
        const char* command;
        int exitCode;
    } cases[] = {{"exit 3", 3}, {"true", 0}, {"kill -KILL $$", 128 + 9}, {"kill -TERM $$", 128 + 15}};
    for (const auto& c : cases) {
        Recording<LyrActions> actions;
        actions.exec(c.command, "/some/file");
        ASSERT_EQ(actions.notices.size(), 1u);
        EXPECT_EQ(actions.notices[0].exitCode, c.exitCode) << c.command;
        EXPECT_EQ(actions.notices[0].command, c.command);
    }
    Recording<LyrActions> actions;
    const std::string out = dir.file("fds");
    // Inside a command substitution $$ is still the main shell's pid, so readlink sees that
    // shell's own descriptors and not the pipe of the substitution. The redirection to the out
    // file applies to echo alone. Reading from /dev/null meets end of file at once, which makes
    // read return 1.
    actions.exec("in=$(readlink /proc/$$/fd/0); out=$(readlink /proc/$$/fd/1); read line; echo $in $out $? > " + out,
                 "f");
    EXPECT_EQ(readFile(out), "/dev/null /dev/null 1\n");
    EXPECT_TRUE(entriesOf(tmp).empty());
}

TEST(ActionMacros, FolderAndNameOfAPath) {
    // A file directly under the root gives an empty folder, while a bare name without any slash
    // gives "/".
    const struct {
        const char* path;
        const char* folder;
        const char* name;
    } cases[] = {{"/home/u/a.txt", "/home/u", "a.txt"}, {"/a.txt", "", "a.txt"}, {"a.txt", "/", "a.txt"},
                 {"dir/a.txt", "dir", "a.txt"}};
    for (const auto& c : cases) {
        EXPECT_EQ(ActionMacros::folderOf(c.path), c.folder) << c.path;
        EXPECT_EQ(ActionMacros::nameOf(c.path), c.name) << c.path;
    }
    EXPECT_EQ(ActionMacros::shellQuoted("it's"), "'it'\\''s'");
}

TEST_F(CommandsTest, WrongMacrosForTheVariantRunNothing) {
    const std::string marker = dir.file("ran");
    Recording<LyrActions_Object> object;
    // With both macros present the error names %LIST%, though %CONTAINERTYPE% stands first in the
    // command, so the report does not follow the order in the text.
    const struct {
        std::string command;
        const char* message;
    } objectCases[] = {{"touch " + marker + " %CONTAINERTYPE% %LIST%", "Syntax error(%LIST%)"},
                       {"touch " + marker + " %CONTAINERTYPE%", "Syntax error(%CONTAINERTYPE%)"}};
    for (const auto& c : objectCases) {
        try {
            object.runCommand(c.command, "/a/b", verdictOf({}), "zip");
            ADD_FAILURE() << c.command;
        } catch (const LyrActions::Error& e) {
            EXPECT_EQ(e.kind, LyrActions::Error::SYNTAX);
            EXPECT_EQ(e.message(), c.message);
        }
    }
    Recording<LyrActions_Container> container;
    try {
        container.runCommand("touch " + marker + " %LIST% %VIRUSNAME%", "/a/b.zip",
                             verdictOf({{"b.zip/x", "V", 0x4}}), "zip");
        ADD_FAILURE();
    } catch (const LyrActions::Error& e) {
        EXPECT_EQ(e.kind, LyrActions::Error::SYNTAX);
        EXPECT_EQ(e.detail, "%VIRUSNAME%");
    }
    EXPECT_EQ(::access(marker.c_str(), F_OK), -1);
    EXPECT_TRUE(object.notices.empty() && container.notices.empty());
    // The container command does use %LIST%, so a list file written before the bad macro was met
    // would show here.
    EXPECT_TRUE(entriesOf(tmp).empty()) << "list file left behind";
}

// Entries with flags 0 and 0x8 stay out of the list; those with 0x4, 0x10 and 0xC0 appear in
// verdict order as detection, tab, name and newline.
TEST_F(CommandsTest, ContainerListNamesOnlyFlaggedEntries) {
    const std::string copy = dir.file("list copy");
    const std::string out = dir.file("type");
    Recording<LyrActions_Container> container;
    FileVerdict verdict = verdictOf({{"a.zip/clean.txt", "", 0},
                                     {"a.zip/eicar.com", "Lyr.Test.EICAR", 0x4},
                                     {"a.zip/in.exe", "Lyr.Test.Half", 0x10},
                                     {"a.zip/cured.exe", "Lyr.Test.Cured", 0x8},
                                     {"a.zip/odd.exe", "Lyr.Test.Odd", 0x40 | 0x80}});
    container.runCommand("cp %LIST% '" + copy + "'; echo %CONTAINERTYPE% %FILENAME% > " + out, "/x/a.zip", verdict,
                         "ZIP archive");
    EXPECT_EQ(readFile(copy),
              "Lyr.Test.EICAR\ta.zip/eicar.com\nLyr.Test.Half\ta.zip/in.exe\nLyr.Test.Odd\ta.zip/odd.exe\n");
    EXPECT_EQ(readFile(out), "ZIP archive a.zip\n");
    EXPECT_TRUE(entriesOf(tmp).empty());

    // With nothing flagged the list file still exists but is empty; had cp failed, the copy would
    // keep the three lines from the first run.
    container.runCommand("cp %LIST% '" + copy + "'", "/x/a.zip", verdictOf({{"a.zip/c", "", 0}}), "");
    EXPECT_EQ(readFile(copy), "");
}

// A command that cannot be started still takes its list file away.
class FailingExec : public LyrActions_Container {
public:
    void exec(const std::string&, const std::string&) override {
        throw Error(Error::EXEC, "Resource temporarily unavailable");
    }
};

TEST_F(CommandsTest, ListFileGoesWhenTheCommandFails) {
    FailingExec container;
    EXPECT_THROW(container.runCommand("cat %LIST%", "/x/a.zip", verdictOf({{"a", "V", 4}}), "zip"),
                 LyrActions::Error);
    EXPECT_TRUE(entriesOf(tmp).empty());
}

TEST_F(CommandsTest, TemporaryFilesAreExclusiveInTheFirstUsableFolder) {
    char name[4096];
    int fd = createTempFile(name, sizeof name);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_TRUE(std::regex_match(name, std::regex(tmp + "/ld[0-9a-f]+[0-9a-f]{4}\\.tmp"))) << name;
    struct stat info;
    ASSERT_EQ(::stat(name, &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    // An unusable TMP falls back to TEMP.
    TmpScope missing(dir.file("absent"));
    const std::string temp = dir.file("temp");
    ::mkdir(temp.c_str(), 0700);
    ::setenv("TEMP", temp.c_str(), 1);
    fd = createTempFile(name, sizeof name);
    ::unsetenv("TEMP");
    // TEMP is already unset at this point, so a failed assertion cannot leave it set for later
    // tests.
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(std::string(name).rfind(temp + "/ld", 0), 0u) << name;
}

TEST(ActionsError, MessagesByKind) {
    const struct {
        int kind;
        const char* detail;
        const char* text;
    } cases[] = {{0, "Permission denied", "Can't remove file(Permission denied)"},
                 {1, "", "Can't rename file"},
                 {2, "No such file or directory", "Can't exec file(No such file or directory)"},
                 {3, "File opening error", "Can't backup file(File opening error)"},
                 {4, "%LIST%", "Syntax error(%LIST%)"},
                 {7, "", "Err = 7"},
                 {-1, "x", "Err = -1(x)"}};
    for (const auto& c : cases) EXPECT_EQ(LyrActions::Error(c.kind, c.detail).message(), c.text);
}

TEST(UserMacros, ExpandedInNameOrderAndNeverForever) {
    LyrActions actions;
    // In name order %A% becomes [%B%] first, and the %B% it brought in is replaced afterwards,
    // giving [b]; the other order could leave %B% standing.
    actions.userMacros = {{"%B%", "b"}, {"%A%", "[%B%]"}, {"%LOOP%", "x%LOOP%"}};
    std::string command = "%A% %A% %B%";
    actions.expandUserMacros(command);
    EXPECT_EQ(command, "[b] [b] b");
    command = "%LOOP%";
    actions.expandUserMacros(command);
    // %LOOP% contains itself, so expansion has to stop at some limit; only three leading x are
    // required, which leaves the exact limit open.
    EXPECT_EQ(command.rfind("xxx", 0), 0u);
}

}  // namespace
