/*
 * Checks the layer's semaphores, events and mutexes, then its GUID parsing, heaps, thread-local
 * slots, atomic operations, clock and last error. Named objects are shared with forked children,
 * and a gate holds the child back until the parent has seen a wait time out. That order matters,
 * since an early release or set would make the first wait succeed. Waits with timeout 0 serve as
 * probes of the current state, but a successful one also takes a semaphore count, an automatic
 * event or a mutex.
 */
#include <cstring>
#include <filesystem>

#include "compat_fixture.h"

namespace {

class CompatSync : public CompatTest {};

TEST_F(CompatSync, SemaphoreSharedWithAnotherProcess) {
    HANDLE semaphore = Compat_CreateSemaphore(nullptr, 0, 5, "jobs");
    ASSERT_NE(semaphore, nullptr);
    EXPECT_EQ(Compat_GetLastError(), 0u);
    Gate toChild;
    Children children;
    pid_t child = children.start([&] {
        HANDLE theirs = Compat_OpenSemaphore(0, 0, "jobs");
        if (theirs == nullptr) return 1;
        if (toChild.wait() < 0) return 2;
        LONG previous = -1;
        // The count started at 0 and the parent's first wait timed out without taking anything, so
        // the previous count must be 0.
        if (!Compat_ReleaseSemaphore(theirs, 1, &previous) || previous != 0) return 3;
        // The parent's wait may already have taken the first count.
        if (!Compat_ReleaseSemaphore(theirs, 1, &previous) || (previous != 0 && previous != 1)) return 4;
        return 0;
    });
    // The child still waits at its gate, so the count is 0 and this must time out.
    EXPECT_EQ(Compat_WaitForSingleObject(semaphore, 100), COMPAT_WAIT_TIMEOUT);
    toChild.signal();
    EXPECT_EQ(Compat_WaitForSingleObject(semaphore, 10000), COMPAT_WAIT_OBJECT_0);
    EXPECT_EQ(children.wait(child), 0);
    // Two releases pay for exactly two waits; the probe after this one finds the count back at 0.
    EXPECT_EQ(Compat_WaitForSingleObject(semaphore, 10000), COMPAT_WAIT_OBJECT_0);
    EXPECT_EQ(Compat_WaitForSingleObject(semaphore, 0), COMPAT_WAIT_TIMEOUT);
    EXPECT_EQ(Compat_CloseHandle(semaphore), 1);
    EXPECT_FALSE(std::filesystem::exists(objectFile("jobs_semaphore")));
}

TEST_F(CompatSync, SemaphoreCountStopsAtTheMaximum) {
    HANDLE semaphore = Compat_CreateSemaphore(nullptr, 2, 2, nullptr);
    LONG previous = -1;
    // A release at the maximum still returns 1 and reports the previous count of 2, but adds
    // nothing: two waits succeed and the third times out.
    EXPECT_EQ(Compat_ReleaseSemaphore(semaphore, 1, &previous), 1);
    EXPECT_EQ(previous, 2);
    EXPECT_EQ(Compat_WaitForSingleObject(semaphore, 0), COMPAT_WAIT_OBJECT_0);
    EXPECT_EQ(Compat_WaitForSingleObject(semaphore, 0), COMPAT_WAIT_OBJECT_0);
    EXPECT_EQ(Compat_WaitForSingleObject(semaphore, 0), COMPAT_WAIT_TIMEOUT);
    Compat_CloseHandle(semaphore);
}

TEST_F(CompatSync, EventsSetByAnotherProcess) {
    // The second argument chooses the kind: 1 stays signalled until it is reset, 0 is used up by
    // one successful wait.
    HANDLE manual = Compat_CreateEvent(nullptr, 1, 0, "ready");
    HANDLE automatic = Compat_CreateEvent(nullptr, 0, 0, "once");
    ASSERT_NE(manual, nullptr);
    ASSERT_NE(automatic, nullptr);
    Gate toChild;
    Children children;
    pid_t child = children.start([&] {
        HANDLE m = Compat_OpenEvent(0, 0, "ready");
        HANDLE a = Compat_CreateEvent(nullptr, 0, 0, "once");
        // The last error is that of the create call just above, where 183 shows that it joined the
        // parent's event.
        if (m == nullptr || a == nullptr || Compat_GetLastError() != 183) return 1;
        if (toChild.wait() < 0) return 2;
        return Compat_SetEvent(m) && Compat_SetEvent(a) ? 0 : 3;
    });
    HANDLE both[] = {automatic, manual};
    EXPECT_EQ(Compat_WaitForMultipleObjects(2, both, 0, 100), COMPAT_WAIT_TIMEOUT);
    toChild.signal();
    EXPECT_EQ(children.wait(child), 0);
    EXPECT_EQ(Compat_WaitForSingleObject(manual, 10000), COMPAT_WAIT_OBJECT_0);
    EXPECT_EQ(Compat_WaitForSingleObject(manual, 0), COMPAT_WAIT_OBJECT_0);  // stays signalled
    // With the third argument 1 the wait needs both events. It uses up the automatic one and
    // leaves the manual one signalled.
    EXPECT_EQ(Compat_WaitForMultipleObjects(2, both, 1, 10000), COMPAT_WAIT_OBJECT_0);
    EXPECT_EQ(Compat_WaitForSingleObject(automatic, 0), COMPAT_WAIT_TIMEOUT);  // taken by the wait
    EXPECT_EQ(Compat_ResetEvent(manual), 1);
    EXPECT_EQ(Compat_WaitForSingleObject(manual, 0), COMPAT_WAIT_TIMEOUT);
    // Nobody is waiting, so the pulse releases no one and leaves the event unsignalled.
    EXPECT_EQ(Compat_PulseEvent(manual), 1);
    EXPECT_EQ(Compat_WaitForSingleObject(manual, 0), COMPAT_WAIT_TIMEOUT);
    // Waiting for no handles at all succeeds at once, and the null array is accepted.
    EXPECT_EQ(Compat_WaitForMultipleObjects(0, nullptr, 0, 0), COMPAT_WAIT_OBJECT_0);
    Compat_CloseHandle(manual);
    Compat_CloseHandle(automatic);
}

TEST_F(CompatSync, NamedMutexHeldTwiceIsOneHandle) {
    HANDLE first = Compat_CreateMutex(nullptr, 0, "guard");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Compat_GetLastError(), 0u);
    HANDLE second = Compat_CreateMutex(nullptr, 0, "guard");
    EXPECT_EQ(second, first);
    EXPECT_EQ(Compat_GetLastError(), 183u);
    // Two creates and one open now share a single handle, so it has to be closed three times.
    EXPECT_EQ(Compat_OpenMutex(0, 0, "guard"), first);

    EXPECT_EQ(Compat_WaitForSingleObject(first, 0), COMPAT_WAIT_OBJECT_0);
    // The mutex is not recursive: a second wait by the thread that holds it times out instead of
    // succeeding.
    EXPECT_EQ(Compat_WaitForSingleObject(first, 50), COMPAT_WAIT_TIMEOUT);
    EXPECT_EQ(Compat_ReleaseMutex(first), 1);
    EXPECT_EQ(Compat_WaitForSingleObject(first, 0), COMPAT_WAIT_OBJECT_0);
    EXPECT_EQ(Compat_CloseHandle(first), 1);
    EXPECT_EQ(Compat_CloseHandle(first), 1);
    // Two of the three holds are gone, and the file stays until the third close.
    EXPECT_TRUE(std::filesystem::exists(objectFile("guard_mutex")));
    EXPECT_EQ(Compat_CloseHandle(first), 1);
    EXPECT_FALSE(std::filesystem::exists(objectFile("guard_mutex")));
    EXPECT_EQ(Compat_OpenMutex(0, 0, "guard"), nullptr);
    EXPECT_EQ(Compat_GetLastError(), 2u);

    HANDLE file = Compat_CreateFile(dir.file("f").c_str(), 0xC0000000u, 0, nullptr, 2, 0, nullptr);
    // A file handle is valid but cannot be waited for, which gives a failure and not a timeout.
    EXPECT_EQ(Compat_WaitForSingleObject(file, 0), COMPAT_WAIT_FAILED);
    Compat_CloseHandle(file);
}

TEST_F(CompatSync, GuidsParseOrAreRefused) {
    GUID guid;
    EXPECT_EQ(Compat_StringToGuid("", &guid), 0);
    EXPECT_EQ(guid.Data1, 0u);
    EXPECT_EQ(Compat_StringToGuid(nullptr, &guid), 0);
    ASSERT_EQ(Compat_StringToGuid("01234567-89ab-cdef-0123-456789abcdef", &guid), 0);
    EXPECT_EQ(guid.Data1, 0x01234567u);
    EXPECT_EQ(guid.Data2, 0x89ab);
    EXPECT_EQ(guid.Data3, 0xcdef);
    // The last two groups fill Data4 byte by byte in text order, from 01 to ef.
    EXPECT_EQ(guid.Data4[0], 0x01);
    EXPECT_EQ(guid.Data4[7], 0xef);
    // In order: one digit short, one digit too many, the right length of 36 without dashes, a
    // wrong separator, digits that are not hexadecimal, and plain text.
    for (const char* bad : {"01234567-89ab-cdef-0123-456789abcde", "01234567-89ab-cdef-0123-456789abcdefa",
                            "0123456789abcdef0123456789abcdef0123", "01234567x89ab-cdef-0123-456789abcdef",
                            "zzzzzzzz-89ab-cdef-0123-456789abcdef", "not a guid"}) {
        EXPECT_EQ(Compat_StringToGuid(bad, &guid), static_cast<LONG>(0x80070057u)) << bad;
    }
}

TEST_F(CompatSync, HeapsTlsInterlockedAndClock) {
    HANDLE heap = Compat_HeapCreate(0, 0, 0);
    auto* block = static_cast<unsigned char*>(Compat_HeapAlloc(heap, 0, 16));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[15], 0);
    std::memset(block, 0xAA, 16);
    // Growing from 16 to 64 bytes keeps the old content, so byte 15 is still 0xAA, and clears the
    // added part, so byte 63 is 0.
    block = static_cast<unsigned char*>(Compat_HeapReAlloc(heap, COMPAT_HEAP_ZERO_MEMORY, block, 64));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[15], 0xAA);
    EXPECT_EQ(block[63], 0);
    EXPECT_EQ(Compat_HeapSize(heap, 0, block), 64u);
    void* other = Compat_HeapAlloc(heap, 0, 8);
    EXPECT_EQ(Compat_HeapFree(heap, 0, other), 1);
    EXPECT_EQ(Compat_HeapFree(Compat_GetProcessHeap(), 0, block), 0);  // not that heap's block
    // Left allocated on purpose, together with the 64-byte block, so that destroying the heap has
    // something to free.
    Compat_HeapAlloc(heap, 0, 100);
    EXPECT_EQ(Compat_HeapDestroy(heap), 1);  // frees what is left
    EXPECT_NE(Compat_GetProcessHeap(), nullptr);

    DWORD slot = Compat_TlsAlloc();
    EXPECT_EQ(Compat_TlsGetValue(slot), nullptr);
    int value = 0;
    EXPECT_EQ(Compat_TlsSetValue(slot, &value), 1);
    EXPECT_EQ(Compat_TlsGetValue(slot), &value);
    EXPECT_EQ(Compat_TlsSetValue(slot + 100, &value), 0);
    EXPECT_EQ(Compat_TlsGetValue(slot + 100), nullptr);
    EXPECT_EQ(Compat_TlsFree(slot), 1);

    // Increment and decrement return the new value, the two exchanges the old one: the counter
    // goes 5, 6, 5, 9, 12.
    volatile LONG counter = 5;
    EXPECT_EQ(Compat_InterlockedIncrement(&counter), 6);
    EXPECT_EQ(Compat_InterlockedDecrement(&counter), 5);
    EXPECT_EQ(Compat_InterlockedExchange(&counter, 9), 5);
    EXPECT_EQ(Compat_InterlockedExchangeAdd(&counter, 3), 9);
    EXPECT_EQ(counter, 12);

    FILETIME time{};
    // File times here count ten-thousandths of a second from 1970, unlike the Windows unit and
    // epoch. The extra 9999 stays below one second, and the conversion drops it, milliseconds
    // included.
    std::uint64_t units = 951782400ull * 10000u + 9999u;  // 2000-02-29 00:00:00 UTC, a Tuesday
    time.dwLowDateTime = static_cast<DWORD>(units);
    time.dwHighDateTime = static_cast<DWORD>(units >> 32);
    SYSTEMTIME calendar;
    ASSERT_EQ(Compat_FileTimeToSystemTime(&time, &calendar), 1);
    EXPECT_EQ(calendar.wYear, 2000);
    EXPECT_EQ(calendar.wMonth, 2);
    EXPECT_EQ(calendar.wDay, 29);
    EXPECT_EQ(calendar.wDayOfWeek, 2);
    EXPECT_EQ(calendar.wHour + calendar.wMinute + calendar.wSecond + calendar.wMilliseconds, 0);
    Compat_GetSystemTime(&calendar);
    EXPECT_GE(calendar.wYear, 2024);
    EXPECT_LT(Compat_GetTickCount(), 3600u * 1000u);  // counted from the layer's start
    EXPECT_EQ(Compat_GetCurrentProcessId(), static_cast<DWORD>(::getpid()));
    SYSTEM_INFO info;
    Compat_GetSystemInfo(&info);
    EXPECT_EQ(info.dwPageSize, static_cast<DWORD>(::sysconf(_SC_PAGESIZE)));
}

TEST_F(CompatSync, LastErrorIsOneValueForTheProcessFromTheStart) {
    Compat_SetLastError(1234);
    EXPECT_EQ(Compat_GetLastError(), 1234u);
    DWORD slot = Compat_TlsAlloc();  // a new slot does not disturb it
    // Storing null succeeds and must also leave the value 1234 in place.
    Compat_TlsSetValue(slot, nullptr);
    EXPECT_EQ(Compat_GetLastError(), 1234u);
    EXPECT_EQ(CompatInitHelper::IsInitialized > 0, true);
}

}  // namespace
