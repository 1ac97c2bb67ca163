// The engine's file layer: Win32-style file calls over POSIX descriptors,
// with temporary files that live in memory pages until memory runs short.
//
// Every call reports failure by its result and never throws. A handle is a
// pointer to a file entry; invalid_handle() (all bits set) is accepted by
// every call and answered with 0.
#ifndef LYR_ENGINE_IO_LYRIO_H
#define LYR_ENGINE_IO_LYRIO_H

#include <cstddef>
#include <cstdint>

namespace lyrio {

struct TFileEntry;
using FileHandle = TFileEntry*;

inline FileHandle invalid_handle() { return reinterpret_cast<FileHandle>(~std::uintptr_t(0)); }

// Access words of create_file.
constexpr std::uint32_t ACCESS_READ = 0x80000000u;
constexpr std::uint32_t ACCESS_WRITE = 0x40000000u;
constexpr std::uint32_t ACCESS_READ_WRITE = ACCESS_READ | ACCESS_WRITE;

// Dispositions of create_file; any other value opens an existing file.
constexpr std::uint32_t DISP_CREATE = 1;             // create or open, never refused
constexpr std::uint32_t DISP_CREATE_ALWAYS = 2;      // create or truncate
constexpr std::uint32_t DISP_OPEN_EXISTING = 3;
constexpr std::uint32_t DISP_OPEN_ALWAYS = 4;        // create or open
constexpr std::uint32_t DISP_TRUNCATE_EXISTING = 5;

// Origins of seek_file.
constexpr std::uint32_t ORIGIN_BEGIN = 0;
constexpr std::uint32_t ORIGIN_CURRENT = 1;
constexpr std::uint32_t ORIGIN_END = 2;

// Results of file_attributes and the attribute bit of set_read_only.
constexpr std::uint32_t ATTR_READ_ONLY = 1;
constexpr std::uint32_t ATTR_DIRECTORY = 16;

// seek_file's failure result.
constexpr std::uint32_t SEEK_FAILED = 0xFFFFFFFFu;

// Size of the name buffers the engine hands to temp_path and temp_file_name.
constexpr std::size_t NAME_BUFFER_SIZE = 512;

// Opens or creates a file; a registered temporary name is served from its
// entry. Share and security are ignored. Returns a handle or invalid_handle().
FileHandle create_file(const char* path, std::uint32_t access, std::uint32_t share, void* security,
                       std::uint32_t disposition);
// 1 on success (also when nothing was left to read), 0 on failure.
int read_file(FileHandle handle, void* buffer, std::uint32_t size, std::uint32_t* bytesRead);
// 1 only when every byte was written.
int write_file(FileHandle handle, const void* data, std::uint32_t size, std::uint32_t* bytesWritten);
// Closes the descriptor; an unregistered entry is destroyed. Returns 1.
int close_file(FileHandle handle);
// Origin 0 takes the offset as unsigned, 1 and 2 as signed. The high part is
// ignored. Returns the new position or SEEK_FAILED (0 for the invalid handle).
std::uint32_t seek_file(FileHandle handle, std::int32_t offset, std::int32_t* high, std::uint32_t origin);
// Makes the current position the end of the file.
int set_end_of_file(FileHandle handle);
// Low 32 bits of the size; *high (when given) is set to 0.
std::uint32_t file_size(FileHandle handle, std::uint32_t* high);

// Copies at most size - 1 bytes of the path and points *namePart after the
// last '/' of the copy. Returns the copied length.
std::uint32_t split_path(const char* path, std::uint32_t size, char* buffer, char** namePart);
int delete_file(const char* path);
// Attribute bit ATTR_READ_ONLY set: remove every write permission; clear:
// add the owner's write permission.
int set_read_only(const char* path, std::uint32_t attributes);
// ATTR_DIRECTORY for a directory, plus ATTR_READ_ONLY when it is not
// writable; 0 for a registered temporary name or a missing path.
std::uint32_t file_attributes(const char* path);

// Writes the temporary directory (TMP, else TEMP, else "/tmp") and returns
// its length. A value that does not fit the buffer is passed over.
std::uint32_t temp_path(std::uint32_t size, char* buffer);
// Makes "dir/prefix<counter><pid><random>.tmp", registers it as a temporary
// file (in memory while there is room) and returns unique unchanged. When the
// name cannot be made the buffer holds an empty string.
std::uint32_t temp_file_name(const char* directory, const char* prefix, std::uint32_t unique, char* buffer,
                             std::size_t bufferSize = NAME_BUFFER_SIZE);
// Sets the memory budget of temporary files from LYRMAXMEMFILES (KB) or a
// quarter of physical memory, at most 256 MiB. Returns 1.
int initMemoryLimit();
// Forgets every temporary file and removes those on disk.
void temp_files_cleanup();

const char* find_last(const char* string, int character);
char* find_last(char* string, int character);
// ORs 0x20 into every byte after the first.
char* lower_tail(char* string);
const char* identity(const char* string);

}  // namespace lyrio

#endif
