// A small Win32-style layer over POSIX: handles, files, directory searches,
// file mappings (named ones shared between processes through files in the
// temporary folder), temporary names, one process-wide last error, and a
// family of heap, thread-storage, interlocked, synchronisation, module and
// resource calls. Calls keep the Win32 argument lists and results: BOOL 1 or
// 0, handles -1 (files) or null (mappings) on failure, plus the last error.
//
// The layer keeps process-wide state without locks: callers are
// single-threaded processes.
#ifndef LYR_ENGINEHOST_COMPAT_COMPAT_H
#define LYR_ENGINEHOST_COMPAT_COMPAT_H

#include <cstddef>
#include <cstdint>

typedef void* HANDLE;
typedef std::uint32_t DWORD;
typedef std::int32_t LONG;
typedef int BOOL;
typedef std::uint16_t WORD;
typedef std::uint8_t BYTE;
typedef void* HMODULE;
typedef void* HRSRC;
typedef void* HGLOBAL;

#define COMPAT_INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(~std::uintptr_t(0)))

// Access words, dispositions, protections and attribute bits.
constexpr DWORD COMPAT_GENERIC_READ = 0x80000000u;
constexpr DWORD COMPAT_GENERIC_WRITE = 0x40000000u;
constexpr DWORD COMPAT_CREATE_NEW = 1;
constexpr DWORD COMPAT_CREATE_ALWAYS = 2;
constexpr DWORD COMPAT_OPEN_EXISTING = 3;
constexpr DWORD COMPAT_OPEN_ALWAYS = 4;
constexpr DWORD COMPAT_TRUNCATE_EXISTING = 5;
constexpr DWORD COMPAT_FILE_FLAG_BACKUP_SEMANTICS = 0x02000000u;
constexpr DWORD COMPAT_PAGE_READONLY = 0x02;
constexpr DWORD COMPAT_PAGE_READWRITE = 0x04;
constexpr DWORD COMPAT_PAGE_WRITECOPY = 0x08;
constexpr DWORD COMPAT_FILE_MAP_COPY = 0x01;
constexpr DWORD COMPAT_FILE_MAP_WRITE = 0x02;
constexpr DWORD COMPAT_FILE_MAP_READ = 0x04;
constexpr DWORD COMPAT_FILE_MAP_ALL_ACCESS = 0xF001Fu;
constexpr DWORD COMPAT_FILE_ATTRIBUTE_READONLY = 0x01;
constexpr DWORD COMPAT_FILE_ATTRIBUTE_HIDDEN = 0x02;
constexpr DWORD COMPAT_FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD COMPAT_FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD COMPAT_INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
constexpr DWORD COMPAT_INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
constexpr DWORD COMPAT_HEAP_ZERO_MEMORY = 0x08;
constexpr DWORD COMPAT_LOAD_LIBRARY_AS_DATAFILE = 0x02;
constexpr DWORD COMPAT_RT_RCDATA = 10;

// Last-error values the layer sets.
constexpr DWORD COMPAT_ERROR_SUCCESS = 0;
constexpr DWORD COMPAT_ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD COMPAT_ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD COMPAT_ERROR_ACCESS_DENIED = 5;
constexpr DWORD COMPAT_ERROR_INVALID_HANDLE = 6;
constexpr DWORD COMPAT_ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD COMPAT_ERROR_NO_MORE_FILES = 18;
constexpr DWORD COMPAT_ERROR_NOT_SUPPORTED = 50;
constexpr DWORD COMPAT_ERROR_FILE_EXISTS = 80;
constexpr DWORD COMPAT_ERROR_DISK_FULL = 112;
constexpr DWORD COMPAT_ERROR_ALREADY_EXISTS = 183;
constexpr DWORD COMPAT_ERROR_MAPPING_WOULD_GROW = 0xFFFFFFFFu;

// Results of the waits and of the identifier parser.
constexpr DWORD COMPAT_WAIT_OBJECT_0 = 0;
constexpr DWORD COMPAT_WAIT_TIMEOUT = 258;
constexpr DWORD COMPAT_WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD COMPAT_INFINITE = 0xFFFFFFFFu;
constexpr LONG COMPAT_E_INVALIDARG = static_cast<LONG>(0x80070057u);

constexpr std::size_t COMPAT_HANDLE_SLOTS = 1000;
constexpr std::size_t COMPAT_MAX_PATH = 4096;

// A time of the layer: units of 100 microseconds since 1970-01-01 UTC
// (seconds x 10000), low word first.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

struct WIN32_FIND_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    char cFileName[COMPAT_MAX_PATH];
    char cAlternateFileName[14];
};

struct SYSTEM_INFO {
    DWORD dwPageSize;
};

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

struct BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
};

struct WIN32_FILE_ATTRIBUTE_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
};

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};

// --- start-up ---------------------------------------------------------
// Every translation unit that includes this header holds one helper; the
// first one constructed initialises the layer, the last one destroyed shuts
// it down, so the layer is ready before any caller's static code runs.
class CompatInitHelper {
public:
    CompatInitHelper();
    ~CompatInitHelper();
    CompatInitHelper(const CompatInitHelper&) = delete;
    CompatInitHelper& operator=(const CompatInitHelper&) = delete;
    static int IsInitialized;
};
static CompatInitHelper compatInitHelper;

// Initialises the layer (last-error slot first, heap, empty handle table,
// start second, temporary folder from TMP/TEMP); Compat_Shutdown releases
// every handle still open. Called by CompatInitHelper.
void Compat_Init();
void Compat_Shutdown();

// --- last error, temporary folder, system information -----------------
DWORD Compat_GetLastError();
void Compat_SetLastError(DWORD error);
DWORD Compat_GetTempPath(DWORD length, char* buffer);
DWORD Compat_GetTempFileName(const char* path, const char* prefix, unsigned unique, char* name);
void Compat_GetSystemInfo(SYSTEM_INFO* info);

// --- files --------------------------------------------------------------
HANDLE Compat_CreateFile(const char* path, DWORD access, DWORD share, void* security, DWORD disposition,
                         DWORD flags, HANDLE templateFile);
BOOL Compat_ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read, void* overlapped);
BOOL Compat_WriteFile(HANDLE file, const void* data, DWORD toWrite, DWORD* written, void* overlapped);
BOOL Compat_FlushFileBuffers(HANDLE file);
BOOL Compat_CloseHandle(HANDLE handle);
BOOL Compat_DeleteFile(const char* path);
DWORD Compat_SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method);
DWORD Compat_GetFileSize(HANDLE file, DWORD* sizeHigh);
BOOL Compat_SetEndOfFile(HANDLE file);
BOOL Compat_GetFileTime(HANDLE file, FILETIME* creation, FILETIME* access, FILETIME* write);
BOOL Compat_GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info);
BOOL Compat_CopyFile(const char* from, const char* to, BOOL failIfExists);
BOOL Compat_MoveFile(const char* from, const char* to);
DWORD Compat_GetFileAttributes(const char* path);
BOOL Compat_GetFileAttributesEx(const char* path, int level, void* info);
BOOL Compat_SetFileAttributes(const char* path, DWORD attributes);
DWORD Compat_GetCurrentDirectory(DWORD length, char* buffer);

// --- directory searches -----------------------------------------------
HANDLE Compat_FindFirstFile(const char* pattern, WIN32_FIND_DATA* data);
BOOL Compat_FindNextFile(HANDLE search, WIN32_FIND_DATA* data);
BOOL Compat_FindClose(HANDLE search);

// --- file mappings and views --------------------------------------------
HANDLE Compat_CreateFileMapping(HANDLE file, void* security, DWORD protection, DWORD sizeHigh, DWORD sizeLow,
                                const char* name);
HANDLE Compat_OpenFileMapping(DWORD access, BOOL inherit, const char* name);
void* Compat_MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, std::size_t bytes);
BOOL Compat_FlushViewOfFile(const void* address, std::size_t bytes);
BOOL Compat_UnmapViewOfFile(const void* address);

// --- calendar, ticks, process, debug output, identifiers ----------------
BOOL Compat_FileTimeToSystemTime(const FILETIME* time, SYSTEMTIME* calendar);
void Compat_GetSystemTime(SYSTEMTIME* calendar);
void Compat_GetLocalTime(SYSTEMTIME* calendar);
DWORD Compat_GetTickCount();
DWORD Compat_GetCurrentProcessId();
void Compat_OutputDebugString(const char* text);
LONG Compat_StringToGuid(const char* text, GUID* guid);

// --- heaps ----------------------------------------------------------------
HANDLE Compat_HeapCreate(DWORD options, std::size_t initialSize, std::size_t maximumSize);
BOOL Compat_HeapDestroy(HANDLE heap);
HANDLE Compat_GetProcessHeap();
void* Compat_HeapAlloc(HANDLE heap, DWORD flags, std::size_t bytes);
void* Compat_HeapReAlloc(HANDLE heap, DWORD flags, void* block, std::size_t bytes);
BOOL Compat_HeapFree(HANDLE heap, DWORD flags, void* block);
std::size_t Compat_HeapSize(HANDLE heap, DWORD flags, const void* block);

// --- thread-storage slots and interlocked operations --------------------
DWORD Compat_TlsAlloc();
void* Compat_TlsGetValue(DWORD index);
BOOL Compat_TlsSetValue(DWORD index, void* value);
BOOL Compat_TlsFree(DWORD index);
LONG Compat_InterlockedIncrement(volatile LONG* value);
LONG Compat_InterlockedDecrement(volatile LONG* value);
LONG Compat_InterlockedExchange(volatile LONG* target, LONG value);
LONG Compat_InterlockedExchangeAdd(volatile LONG* target, LONG value);

// --- synchronisation objects and waits ------------------------------------
HANDLE Compat_CreateMutex(void* security, BOOL initialOwner, const char* name);
HANDLE Compat_OpenMutex(DWORD access, BOOL inherit, const char* name);
BOOL Compat_ReleaseMutex(HANDLE mutex);
HANDLE Compat_CreateSemaphore(void* security, LONG initialCount, LONG maximumCount, const char* name);
HANDLE Compat_OpenSemaphore(DWORD access, BOOL inherit, const char* name);
BOOL Compat_ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount);
HANDLE Compat_CreateEvent(void* security, BOOL manualReset, BOOL initialState, const char* name);
HANDLE Compat_OpenEvent(DWORD access, BOOL inherit, const char* name);
BOOL Compat_SetEvent(HANDLE event);
BOOL Compat_ResetEvent(HANDLE event);
BOOL Compat_PulseEvent(HANDLE event);
DWORD WaitForAnyObjects(DWORD count, const HANDLE* handles, DWORD milliseconds);
DWORD WaitForAllObjects(DWORD count, const HANDLE* handles, DWORD milliseconds);
DWORD Compat_WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD Compat_WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// --- modules and resources --------------------------------------------------
HMODULE Compat_LoadLibrary(const char* path);
HMODULE Compat_LoadLibraryEx(const char* path, HANDLE reserved, DWORD flags);
void* Compat_GetProcAddress(HMODULE module, const char* name);
BOOL Compat_FreeLibrary(HMODULE module);
DWORD Compat_GetModuleFileName(HMODULE module, char* buffer, DWORD length);
HRSRC Compat_FindResource(HMODULE module, const char* name, std::uintptr_t type);
HGLOBAL Compat_LoadResource(HMODULE module, HRSRC resource);
void* Compat_LockResource(HGLOBAL data);
DWORD Compat_SizeofResource(HMODULE module, HRSRC resource);
BOOL Compat_FreeResource(HGLOBAL data);

#endif
