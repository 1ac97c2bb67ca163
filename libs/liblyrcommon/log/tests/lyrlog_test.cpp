/*
 * Drives LyrLog through its public calls and checks what arrives in the report file or at the
 * syslog calls. File tests write into a temporary folder and read the report back, while syslog
 * tests swap the global call table for a recorder. Together they fix the level filter, the line
 * layouts, when the file is opened or reopened, and which targets count as syslog. Tests that use
 * bare file names change the process's working directory and put it back afterwards.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "log/lyrlog.h"
#include "testsupport/tempdir.h"

namespace {

using testsupport::readFile;
using testsupport::writeFile;

// Records the syslog calls of the logger instead of reaching the system log.
class SyslogRecorder {
public:
    // The old table is copied into m_Saved before the body replaces it. The table holds plain
    // function pointers, so the lambdas cannot capture this and find the recorder through
    // current() instead. That allows one live recorder at a time.
    SyslogRecorder() : m_Saved(lyrLogSyslogCalls()) {
        current() = this;
        lyrLogSyslogCalls() = {
            [](const char* ident, int, int facility) {
                current()->opened.emplace_back(ident, facility);
            },
            [](int priority, const char* message) { current()->lines.emplace_back(priority, message); },
            []() { ++current()->closed; }};
    }
    // The table is restored before current() is cleared, so the recording lambdas are out of reach
    // once there is no instance.
    ~SyslogRecorder() {
        lyrLogSyslogCalls() = m_Saved;
        current() = nullptr;
    }

    std::vector<std::pair<std::string, int>> opened;
    std::vector<std::pair<int, std::string>> lines;
    int closed = 0;

private:
    // Returns a reference to the pointer so that the constructor and destructor can assign through
    // it.
    static SyslogRecorder*& current() {
        static SyslogRecorder* instance = nullptr;
        return instance;
    }
    LyrLogSyslogCalls m_Saved;
};

// Only text ended by a newline becomes a line; an unfinished tail is dropped.
std::vector<std::string> linesOf(const std::string& path) {
    std::vector<std::string> out;
    std::string all = readFile(path), line;
    for (char c : all) {
        if (c == '\n') {
            out.push_back(line);
            line.clear();
        } else {
            line.push_back(c);
        }
    }
    return out;
}

TEST(LyrLog, LevelFiltersTypesAndMarksFollowTheTable) {
    testsupport::TempDir dir;
    std::string path = dir.file("report.log");
    LyrLog log("test", path.c_str(), LOG_USER);
    log.setLevel(3);
    // A type passes when it is not above the level: with level 3, types 0 to 3 are written and 4
    // is not.
    for (unsigned type = 0; type <= 4; ++type) log.write(false, type, "type %u", type);
    EXPECT_EQ(linesOf(path), (std::vector<std::string>{"type 0", "type 1", "type 2", "type 3"}));

    // Types from 5 up share the mark D and LOG_DEBUG. Mark and priority are separate mappings:
    // type 2 is marked W yet also goes out as LOG_DEBUG.
    const struct {
        unsigned type;
        char mark;
        int priority;
    } table[] = {{0, 'F', LOG_ERR},    {1, 'E', LOG_ERR},    {2, 'W', LOG_DEBUG}, {3, 'I', LOG_INFO},
                 {4, 'A', LOG_NOTICE}, {5, 'D', LOG_DEBUG},  {12, 'D', LOG_DEBUG}, {99, 'D', LOG_DEBUG}};
    for (const auto& row : table) {
        EXPECT_EQ(LyrLog::markOf(row.type), row.mark) << row.type;
        EXPECT_EQ(LyrLog::priorityOf(row.type), row.priority) << row.type;
    }
}

TEST(LyrLog, LevelZeroWritesOnlyFailures) {
    testsupport::TempDir dir;
    std::string path = dir.file("report.log");
    LyrLog log("test", path.c_str(), LOG_USER);
    log.write(false, 1, "error");
    // No level was set, so the initial one drops type 1. A dropped line must not even create the
    // file.
    EXPECT_FALSE(std::filesystem::exists(path));
    log.write(false, 0, "failure");
    EXPECT_EQ(linesOf(path), std::vector<std::string>{"failure"});
}

TEST(LyrLog, DefaultStampPattern) {
    testsupport::TempDir dir;
    std::string path = dir.file("report.log");
    // Empty format strings select the default formats, which the pattern below spells out.
    LyrLog log("test", path.c_str(), "", "", LOG_USER);
    log.setLevel(13);
    log.write(true, 3, "Reloading lyrmonitor");
    log.write(true, 12, "trace");
    auto lines = linesOf(path);
    ASSERT_EQ(lines.size(), 2u);
    std::regex stamped(R"(\[\d\d-\d\d-\d{4} \d\d:\d\d:\d\d I\] Reloading lyrmonitor)");
    EXPECT_TRUE(std::regex_match(lines[0], stamped)) << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\[.* D\] trace)"))) << lines[1];
}

TEST(LyrLog, GivenFormatsAndPrintForm) {
    testsupport::TempDir dir;
    std::string path = dir.file("report.log");
    LyrLog log("test", path.c_str(), "%Y", "%H", LOG_USER);
    log.setLevel(3);
    log.write(true, 1, "x");
    log.print(true, "y %d", 5);
    log.print(false, "z");
    auto lines = linesOf(path);
    ASSERT_EQ(lines.size(), 3u);
    // write puts the type mark inside the brackets and a space after them; print, checked next,
    // has neither, giving "]y 5".
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\[\d{4} \d\d E\] x)"))) << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\[\d{4} \d\d\]y 5)"))) << lines[1];
    EXPECT_EQ(lines[2], "z");
}

TEST(LyrLog, LongMessageIsCutTo1022Characters) {
    testsupport::TempDir dir;
    std::string path = dir.file("report.log");
    LyrLog log("test", path.c_str(), LOG_USER);
    std::string message(2000, 'm');
    log.write(false, 0, "%s", message.c_str());
    // The cut applies to the message, and the newline is added after it, so the file holds 1023
    // bytes.
    EXPECT_EQ(readFile(path), std::string(1022, 'm') + "\n");
}

TEST(LyrLog, WriteRawWritesExactlyItsBytes) {
    testsupport::TempDir dir;
    std::string path = dir.file("report.log");
    LyrLog log("test", path.c_str(), LOG_USER);
    const char data[5] = {'a', '\0', 'b', '\n', 'c'};
    log.writeRaw(0, "P:", data, 5);
    // The length 7 is given because the bytes contain a NUL: two of prefix and five of data, with
    // no newline added.
    EXPECT_EQ(readFile(path), std::string("P:a\0b\nc", 7));
    log.writeRaw(1, "P:", data, 5);  // above the level
    EXPECT_EQ(readFile(path).size(), 7u);
}

TEST(LyrLog, ReopenFileRecreatesARemovedReport) {
    testsupport::TempDir dir;
    std::string path = dir.file("report.log");
    LyrLog log("test", path.c_str(), LOG_USER);
    log.write(false, 0, "first");
    std::filesystem::remove(path);
    // The stream stays open between lines, so this one goes to the unlinked file and the path does
    // not come back.
    log.write(false, 0, "to the removed file");
    EXPECT_FALSE(std::filesystem::exists(path));
    // The flag is a one-time request: the next write opens the path anew and resets it to 0.
    log.reopenFile = 1;
    log.write(false, 0, "second");
    EXPECT_EQ(readFile(path), "second\n");
    EXPECT_EQ(log.reopenFile, 0);
}

TEST(LyrLog, WithoutFollowingLinksOnlyARegularFileIsWritten) {
    testsupport::TempDir dir;
    const std::string path = dir.file("report.log");
    const std::string target = dir.file("precious");
    writeFile(target, "precious\n");
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    LyrLog log("test", path.c_str(), LOG_USER);
    // Set before the first write, because that is when the file is opened.
    log.followLinks = 0;
    log.write(false, 0, "through a link");
    EXPECT_EQ(readFile(target), "precious\n");
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // The path now names something else, so a reopen is requested for it to be examined again. A
    // plain blocking open of a FIFO for writing would wait for a reader.
    log.reopenFile = 1;
    log.write(false, 0, "into a FIFO without a reader");  // returns at once
    ASSERT_EQ(::unlink(path.c_str()), 0);
    log.reopenFile = 1;
    log.write(false, 0, "first");
    log.write(false, 0, "second");
    EXPECT_EQ(readFile(path), "first\nsecond\n");
}

TEST(LyrLog, SyslogTargetNeverCreatesAFile) {
    testsupport::TempDir dir;
    auto cwd = std::filesystem::current_path();
    // The target "syslog" taken as a file name would be created in the working directory, so the
    // test moves into an empty folder and later checks that it is still empty.
    std::filesystem::current_path(dir.path());
    {
        // The recorder encloses the logger's scope, so the closelog made by the logger's
        // destructor is still recorded and can be counted.
        SyslogRecorder rec;
        {
            LyrLog log("lyrtest", "syslog", LOG_DAEMON);
            log.setLevel(13);
            log.write(true, 2, "warn %d", 2);
            log.write(true, 4, "result");
            log.write(true, 12, "trace");
            log.write(true, 0, "fail");
            log.print(true, "printed");
            log.writeRaw(0, "xx", "12345", 5);
            ASSERT_EQ(rec.opened.size(), 1u);
            EXPECT_EQ(rec.opened[0].first, "lyrtest");
            EXPECT_EQ(rec.opened[0].second, LOG_DAEMON);
        }
        EXPECT_EQ(rec.closed, 1);
        // The messages carry no stamp although stamp was true. print goes out as LOG_NOTICE, and
        // the writeRaw call leaves no entry.
        std::vector<std::pair<int, std::string>> expected = {
            {LOG_DEBUG, "warn 2"}, {LOG_NOTICE, "result"}, {LOG_DEBUG, "trace"},
            {LOG_ERR, "fail"},     {LOG_NOTICE, "printed"}};
        EXPECT_EQ(rec.lines, expected);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    std::filesystem::current_path(cwd);
}

// Inside a private folder, so that the targets are the bare names a
// configuration would give and not paths that could never be "syslog".
class InPrivateFolder {
public:
    // dir is declared before m_Previous, so the folder exists before the body enters it. The
    // destructor's body leaves the folder before dir is destroyed.
    InPrivateFolder() : m_Previous(std::filesystem::current_path()) { std::filesystem::current_path(dir.path()); }
    ~InPrivateFolder() { std::filesystem::current_path(m_Previous); }
    testsupport::TempDir dir;

private:
    std::filesystem::path m_Previous;
};

TEST(LyrLog, TargetsThatOnlyLookLikeSyslogAreFiles) {
    InPrivateFolder folder;
    SyslogRecorder rec;
    // Only the exact word selects syslog: another case, a space on either side, a suffix or a path
    // all make it a file name.
    for (const char* name : {"Syslog", "syslog ", " syslog", "syslog.log", "./syslog"}) {
        LyrLog log("t", name, LOG_USER);
        log.write(false, 0, "line");
        EXPECT_EQ(readFile(folder.dir.file(name)), "line\n") << '"' << name << '"';
    }
    EXPECT_TRUE(rec.opened.empty());
    EXPECT_TRUE(rec.lines.empty());
}

TEST(LyrLog, EmptyTargetWritesNothing) {
    InPrivateFolder folder;
    SyslogRecorder rec;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The cast gives both elements the same type, which the braced list needs to be deduced.
    for (const char* target : {static_cast<const char*>(nullptr), ""}) {
        LyrLog log("t", target, LOG_USER);
        log.setLevel(13);
        log.write(true, 0, "nothing");
        log.print(true, "nothing");
        log.writeRaw(0, "p", "d", 1);
    }
    // Capturing ends before the checks, so their failure messages reach the real output.
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    EXPECT_TRUE(rec.opened.empty());
    EXPECT_TRUE(rec.lines.empty());
    EXPECT_TRUE(std::filesystem::is_empty(folder.dir.path()));
}

TEST(LyrLog, UnwritableReportRecoversOnceWritable) {
    testsupport::TempDir dir;
    std::string sub = dir.file("logs");
    std::string path = sub + "/report.log";
    LyrLog log("test", path.c_str(), LOG_USER);
    // A failed open loses this line but is not final: the next write tries again, and the lost
    // line is not written later.
    log.write(false, 0, "lost");  // the folder does not exist yet
    std::filesystem::create_directory(sub);
    log.write(false, 0, "kept");
    EXPECT_EQ(readFile(path), "kept\n");
}

}  // namespace
