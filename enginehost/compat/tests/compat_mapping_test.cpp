/*
 * Checks file mappings of the compatibility layer: views over a disk file, anonymous memory shared
 * by fork, and named objects that show up as libcompat_ files in the test's private folder. Most
 * tests pair the returned handle and last error with a look at the size, content or existence of
 * the file behind them. Tests with several processes use gates to fix the order of steps and
 * report a child's failure through its exit code or a signalled value. A named object is followed
 * from creation to the close of its last holder, including holders that were killed.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <algorithm>
#include <set>

#include "compat_fixture.h"

namespace {

class CompatMapping : public CompatTest {
protected:
    // The invalid handle value asks for memory without a caller's file behind it. Callers read the
    // last error straight afterwards: 0 means the object was created, 183 that an existing one was
    // joined.
    static HANDLE createNamed(const char* name, DWORD size, DWORD protection = COMPAT_PAGE_READWRITE) {
        return Compat_CreateFileMapping(COMPAT_INVALID_HANDLE_VALUE, nullptr, protection, 0, size, name);
    }
    static std::uintmax_t sizeOf(const std::string& path) { return std::filesystem::file_size(path); }
};

TEST_F(CompatMapping, ViewsStartAtPageBoundariesAndAreKnownByTheirStart) {
    std::string path = dir.file("backing");
    std::string content(3 * 4096, '\0');
    // Each page is filled with its own letter: bytes 0 to 4095 hold 'a', 4096 to 8191 'b' and the
    // rest 'c', so one byte tells which page a view shows.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i / 4096 + 'a');
    testsupport::writeFile(path, content);
    HANDLE file = Compat_CreateFile(path.c_str(), 0xC0000000u, 0, nullptr, COMPAT_OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, COMPAT_INVALID_HANDLE_VALUE);
    // Size 0 takes the length of the file, which is why the whole view below can reach byte 12287.
    HANDLE mapping = Compat_CreateFileMapping(file, nullptr, COMPAT_PAGE_READWRITE, 0, 0, nullptr);
    ASSERT_NE(mapping, nullptr);

    // Offset 1 is rounded up to the next page, 4096, so the first byte is 'b'; rounding down would
    // show 'a'.
    auto* shifted = static_cast<char*>(Compat_MapViewOfFile(mapping, COMPAT_FILE_MAP_READ, 0, 1, 4096));
    ASSERT_NE(shifted, nullptr);
    EXPECT_EQ(shifted[0], 'b');
    auto* whole = static_cast<char*>(Compat_MapViewOfFile(mapping, COMPAT_FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole[3 * 4096 - 1], 'c');
    whole[0] = 'Z';
    EXPECT_EQ(Compat_FlushViewOfFile(whole, 0), 1);
    EXPECT_EQ(testsupport::readFile(path)[0], 'Z');

    // A view is known only by its exact start address. One byte further in, flushing and unmapping
    // both fail, and the failed flush leaves the last error at 0.
    EXPECT_EQ(Compat_FlushViewOfFile(whole + 1, 0), 0);
    EXPECT_EQ(Compat_GetLastError(), 0u);
    EXPECT_EQ(Compat_UnmapViewOfFile(whole + 1), 0);
    EXPECT_EQ(Compat_UnmapViewOfFile(whole), 1);
    // The first unmap forgot the view, so the same address is now unknown.
    EXPECT_EQ(Compat_UnmapViewOfFile(whole), 0);
    EXPECT_EQ(Compat_UnmapViewOfFile(shifted), 1);

    EXPECT_EQ(Compat_MapViewOfFile(mapping, 0x10, 0, 0, 0), nullptr);
    // A file handle is not a mapping handle, and using it as one is refused with error 6.
    EXPECT_EQ(Compat_MapViewOfFile(file, COMPAT_FILE_MAP_READ, 0, 0, 0), nullptr);
    EXPECT_EQ(Compat_GetLastError(), 6u);
    // A private copy leaves the file alone.
    auto* copy = static_cast<char*>(Compat_MapViewOfFile(mapping, COMPAT_FILE_MAP_COPY, 0, 0, 4096));
    ASSERT_NE(copy, nullptr);
    copy[1] = 'Y';
    EXPECT_EQ(Compat_UnmapViewOfFile(copy), 1);
    // The shared view wrote only byte 0, so byte 1 still being 'a' shows that the write to the
    // copy stayed private.
    EXPECT_EQ(testsupport::readFile(path)[1], 'a');
    Compat_CloseHandle(mapping);
    Compat_CloseHandle(file);
}

TEST_F(CompatMapping, MappingOverAFileGrowsItOnlyWhenItMayWrite) {
    std::string path = dir.file("small");
    testsupport::writeFile(path, "abc");
    HANDLE file = Compat_CreateFile(path.c_str(), 0xC0000000u, 0, nullptr, COMPAT_OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, COMPAT_INVALID_HANDLE_VALUE);
    // The file has 3 bytes, so a mapping of 8192 would have to grow it. Read-only and
    // copy-on-write protection may not do that, and the size check after both calls confirms that
    // neither touched the file.
    EXPECT_EQ(Compat_CreateFileMapping(file, nullptr, COMPAT_PAGE_READONLY, 0, 8192, nullptr), nullptr);
    EXPECT_EQ(Compat_GetLastError(), 0xFFFFFFFFu);
    EXPECT_EQ(Compat_CreateFileMapping(file, nullptr, COMPAT_PAGE_WRITECOPY, 0, 8192, nullptr), nullptr);
    EXPECT_EQ(sizeOf(path), 3u);
    // Two bytes fit into the three that exist, so read-only protection is enough here.
    HANDLE small = Compat_CreateFileMapping(file, nullptr, COMPAT_PAGE_READONLY, 0, 2, nullptr);
    EXPECT_NE(small, nullptr);
    HANDLE mapping = Compat_CreateFileMapping(file, nullptr, COMPAT_PAGE_READWRITE, 0, 8192, nullptr);
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(sizeOf(path), 8192u);
    EXPECT_EQ(Compat_SetFilePointer(file, 0, nullptr, 1), 0u);  // position kept
    // Growth keeps the old content and fills up with zeros. The expected string needs its explicit
    // length of 4, as the constructor would otherwise stop at the NUL.
    EXPECT_EQ(testsupport::readFile(path).substr(0, 4), std::string("abc\0", 4));
    Compat_CloseHandle(small);
    Compat_CloseHandle(mapping);
    Compat_CloseHandle(file);
}

TEST_F(CompatMapping, AnonymousMappingIsSharedWithForkedChildren) {
    HANDLE mapping = Compat_CreateFileMapping(COMPAT_INVALID_HANDLE_VALUE, nullptr, 4, 0, 4096, nullptr);
    ASSERT_NE(mapping, nullptr);
    // The view is mapped before the child starts, so the child uses the inherited address.
    // Volatile keeps the compiler from reusing an old value for a byte that another process
    // changes.
    auto* view = static_cast<volatile char*>(Compat_MapViewOfFile(mapping, COMPAT_FILE_MAP_ALL_ACCESS, 0, 0, 4096));
    ASSERT_NE(view, nullptr);
    Children children;
    pid_t child = children.start([&] {
        view[0] = 'c';
        return 0;
    });
    // Waiting for the child to exit puts its write before the read below.
    EXPECT_EQ(children.wait(child), 0);
    EXPECT_EQ(view[0], 'c');
    Compat_UnmapViewOfFile(const_cast<char*>(view));
    Compat_CloseHandle(mapping);
}

TEST_F(CompatMapping, NamedMappingIsSharedAndRemovedByTheLastHolder) {
    HANDLE mine = createNamed("shared", 8192);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(Compat_GetLastError(), 0u);
    EXPECT_EQ(sizeOf(objectFile("shared")), 8192u);
    auto* view = static_cast<volatile char*>(Compat_MapViewOfFile(mine, COMPAT_FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(view, nullptr);

    Gate toChild, toParent;
    Children children;
    pid_t child = children.start([&] {
        // The larger size has no effect on an object that already exists: the parent checks later
        // that the file still has 8192 bytes.
        HANDLE theirs = createNamed("shared", 16384);
        if (theirs == nullptr || theirs == mine) return 1;  // a handle of its own: the parent's slot is taken
        if (Compat_GetLastError() != 183) return 2;
        auto* other = static_cast<volatile char*>(Compat_MapViewOfFile(theirs, COMPAT_FILE_MAP_WRITE, 0, 0, 0));
        if (other == nullptr) return 3;
        other[1] = 'c';
        toParent.signal();
        // The child keeps its handle and view until the parent has written 'p', so both directions
        // are tested while both processes hold the object.
        if (toChild.wait() < 0) return 4;
        if (other[0] != 'p') return 5;
        Compat_UnmapViewOfFile(const_cast<char*>(other));
        Compat_CloseHandle(theirs);
        return 0;
    });
    // Blocks until the child has written its byte; a child that returns early with a code never
    // sends the expected 1.
    ASSERT_EQ(toParent.wait(), 1);
    EXPECT_EQ(view[1], 'c');
    EXPECT_EQ(sizeOf(objectFile("shared")), 8192u);
    view[0] = 'p';
    toChild.signal();
    EXPECT_EQ(children.wait(child), 0);
    EXPECT_TRUE(std::filesystem::exists(objectFile("shared")));  // the parent still holds it

    EXPECT_EQ(Compat_UnmapViewOfFile(const_cast<char*>(view)), 1);
    // This is the last holder, since the child closed its handle before exiting, so the close also
    // removes the file.
    EXPECT_EQ(Compat_CloseHandle(mine), 1);
    EXPECT_FALSE(std::filesystem::exists(objectFile("shared")));
}

TEST_F(CompatMapping, StaleObjectsOfKilledHoldersAreReplacedOrReportedMissing) {
    Children children;
    std::vector<pid_t> holders;
    Gate ready;
    for (int i = 0; i < 2; ++i) {
        holders.push_back(children.start([&]() -> int {
            HANDLE held = createNamed("stale", 4096);
            // Signals on failure too, with 2, so that the parent's check fails instead of waiting
            // for a child that never reports.
            ready.signal(held != nullptr ? 1 : 2);
            // The child must never return or close its handle: it has to die as a holder for the
            // object to become stale.
            for (;;) ::pause();
        }));
        ASSERT_EQ(ready.wait(), 1);
    }
    for (pid_t pid : holders) children.kill(pid);
    // Killed holders cannot clean up, so the file outlives both of them.
    ASSERT_TRUE(std::filesystem::exists(objectFile("stale")));

    // No live holder is left, so creation starts afresh: the error is 0 and not 183, and the size
    // is the new 12288 and not the old 4096.
    HANDLE fresh = createNamed("stale", 12288);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(Compat_GetLastError(), 0u);
    EXPECT_EQ(sizeOf(objectFile("stale")), 12288u);
    EXPECT_EQ(Compat_CloseHandle(fresh), 1);

    pid_t last = children.start([&]() -> int {
        HANDLE held = createNamed("stale2", 4096);
        ready.signal(held != nullptr ? 1 : 2);
        for (;;) ::pause();
    });
    ASSERT_EQ(ready.wait(), 1);
    children.kill(last);
    // Opening never creates, so an object whose only holder is dead counts as missing. The call
    // also removes the leftover file, and the second open gives the same error 2 with nothing
    // there.
    EXPECT_EQ(Compat_OpenFileMapping(COMPAT_FILE_MAP_WRITE, 0, "stale2"), nullptr);
    EXPECT_EQ(Compat_GetLastError(), 2u);
    EXPECT_FALSE(std::filesystem::exists(objectFile("stale2")));
    EXPECT_EQ(Compat_OpenFileMapping(COMPAT_FILE_MAP_WRITE, 0, "stale2"), nullptr);
    EXPECT_EQ(Compat_GetLastError(), 2u);
    EXPECT_EQ(Compat_OpenFileMapping(0x10, 0, "stale2"), nullptr);
}

TEST_F(CompatMapping, OpenJoinsALiveObject) {
    HANDLE created = createNamed("joined", 4096);
    ASSERT_NE(created, nullptr);
    auto* view = static_cast<char*>(Compat_MapViewOfFile(created, COMPAT_FILE_MAP_WRITE, 0, 0, 0));
    std::strcpy(view, "hello");
    HANDLE opened = Compat_OpenFileMapping(COMPAT_FILE_MAP_READ, 0, "joined");
    ASSERT_NE(opened, nullptr);
    auto* seen = static_cast<char*>(Compat_MapViewOfFile(opened, COMPAT_FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(seen, nullptr);
    EXPECT_STREQ(seen, "hello");
    Compat_UnmapViewOfFile(seen);
    Compat_UnmapViewOfFile(view);
    // The creator closes first on purpose: the object belongs to all its holders alike, and the
    // opened handle alone keeps the file in place.
    Compat_CloseHandle(created);
    EXPECT_TRUE(std::filesystem::exists(objectFile("joined")));
    Compat_CloseHandle(opened);
    EXPECT_FALSE(std::filesystem::exists(objectFile("joined")));
}

TEST_F(CompatMapping, EightCreatorsAtOnceMakeOneObject) {
    constexpr int CREATORS = 8;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        Gate start, results, finish;
        Children children;
        std::vector<pid_t> pids;
        for (int i = 0; i < CREATORS; ++i) {
            pids.push_back(children.start([&, i] {
                // Each child gives up its inherited write ends before it waits, leaving the parent
                // to open these gates.
                start.closeWriteEnd();
                finish.closeWriteEnd();
                start.wait();
                HANDLE mapping = createNamed("race", 4096);
                // Read before the view is mapped, as a later call of the layer could change the
                // last error.
                DWORD error = Compat_GetLastError();
                auto* slots = mapping != nullptr ? static_cast<volatile pid_t*>(
                                                       Compat_MapViewOfFile(mapping, COMPAT_FILE_MAP_WRITE, 0, 0, 0))
                                                 : nullptr;
                if (slots != nullptr) slots[i] = ::getpid();
                // Reports 'c' for created, 'j' for joined, 'x' for no mapping or view, and 'e' for
                // any other error.
                results.signal(slots == nullptr ? 'x' : error == 183 ? 'j' : error == 0 ? 'c' : 'e');
                finish.wait();
                return 0;
            }));
        }
        start.open();
        std::string outcomes;
        // One answer per child means that all eight have written their slots before the parent
        // looks. They stay alive until finish opens.
        for (int i = 0; i < CREATORS; ++i) outcomes += static_cast<char>(results.wait());
        EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), 'c'), 1) << outcomes;
        EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), 'j'), CREATORS - 1) << outcomes;

        HANDLE ninth = Compat_OpenFileMapping(COMPAT_FILE_MAP_READ, 0, "race");
        ASSERT_NE(ninth, nullptr);
        auto* slots = static_cast<const pid_t*>(Compat_MapViewOfFile(ninth, COMPAT_FILE_MAP_READ, 0, 0, 0));
        ASSERT_NE(slots, nullptr);
        // Had two creators made separate objects, some process ids would be absent from the one
        // opened here.
        for (int i = 0; i < CREATORS; ++i) EXPECT_EQ(slots[i], pids[i]) << i;
        Compat_UnmapViewOfFile(slots);
        finish.open();
        for (pid_t pid : pids) EXPECT_EQ(children.wait(pid), 0);
        Compat_CloseHandle(ninth);
        // The children returned without closing their handles, yet the ninth close still removes
        // the object, so holders that have exited do not count.
        EXPECT_FALSE(std::filesystem::exists(objectFile("race")));
    }
}

TEST_F(CompatMapping, ObjectsOfAnotherUserAreNeitherJoinedNorReplaced) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant a file owned by another user";
    struct Case {
        const char* file;
        std::function<HANDLE()> call;
    } cases[] = {
        {"libcompat_foreign", [] { return createNamed("foreign", 4096); }},
        {"libcompat_foreign", [] { return Compat_OpenFileMapping(COMPAT_FILE_MAP_WRITE, 0, "foreign"); }},
        {"libcompat_foreign_event", [] { return Compat_CreateEvent(nullptr, 1, 1, "foreign"); }},
        {"libcompat_foreign_mutex", [] { return Compat_OpenMutex(0, 0, "foreign"); }},
    };
    // Each round plants its own file and unlinks it at the end, because the first two cases use
    // the same name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string path = layerTempPath() + c.file;
        // Event and mutex names get a FIFO planted, mapping names a regular file.
        if (std::string(c.file).find("_event") != std::string::npos || std::string(c.file).find("_mutex") != std::string::npos)
            ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
        else
            testsupport::writeFile(path, "planted");
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        EXPECT_EQ(c.call(), nullptr);
        EXPECT_EQ(Compat_GetLastError(), 5u);
        struct stat status;
        ASSERT_EQ(::lstat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, 65534u);
        // Only a regular file is read back; opening a FIFO for reading would block without a
        // writer.
        if (S_ISREG(status.st_mode)) {
            EXPECT_EQ(testsupport::readFile(path), "planted");
        }
        ::unlink(path.c_str());
    }
}

TEST_F(CompatMapping, SymlinkAtTheObjectNameIsNotFollowed) {
    std::string target = dir.file("target");
    testsupport::writeFile(target, "keep");
    ASSERT_EQ(::symlink(target.c_str(), objectFile("linked").c_str()), 0);
    // Had the link been followed, the target would have been resized to 4096 bytes; instead both
    // calls fail and it keeps its content.
    EXPECT_EQ(createNamed("linked", 4096), nullptr);
    EXPECT_EQ(testsupport::readFile(target), "keep");
    EXPECT_EQ(Compat_OpenFileMapping(COMPAT_FILE_MAP_WRITE, 0, "linked"), nullptr);
    EXPECT_EQ(testsupport::readFile(target), "keep");
}

}  // namespace
