// Paths, temporary names and the small string helpers of the file layer.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io/lyrio.h"
#include "io/tempfiles.h"

namespace lyrio {

namespace {

// The value of an environment variable naming a usable temporary directory
// that fits the buffer, or null.
const char* usableDirectory(const char* variable, std::uint32_t size) {
    const char* value = std::getenv(variable);
    if (value == nullptr || ::access(value, R_OK | W_OK) != 0) return nullptr;
    // A cut directory name would be another directory: pass it over.
    if (std::strlen(value) >= size) return nullptr;
    return value;
}

}  // namespace

// Copies at most size - 1 characters and points namePart into the copy, after its last slash.
// "/a/b.txt" gives "b.txt" and 8, but the cut comes first: with size 4 the copy is "/a/" and the
// name part is empty.
std::uint32_t split_path(const char* path, std::uint32_t size, char* buffer, char** namePart) {
    if (buffer == nullptr || size == 0) {
        if (namePart != nullptr) *namePart = buffer;
        return 0;
    }
    if (path == nullptr) path = "";
    const std::size_t length = ::strnlen(path, size - 1);
    std::memcpy(buffer, path, length);
    buffer[length] = '\0';
    if (namePart != nullptr) {
        char* slash = std::strrchr(buffer, '/');
        *namePart = slash != nullptr ? slash + 1 : buffer;
    }
    return static_cast<std::uint32_t>(length);
}

std::uint32_t temp_path(std::uint32_t size, char* buffer) {
    if (buffer == nullptr || size == 0) return 0;
    const char* directory = usableDirectory("TMP", size);
    if (directory == nullptr) directory = usableDirectory("TEMP", size);
    if (directory == nullptr) directory = "/tmp";
    const std::size_t length = std::strlen(directory);
    // Only the "/tmp" fallback can fail here, in a buffer under 5 bytes, as the variables were
    // already checked for fit.
    if (length >= size) {
        buffer[0] = '\0';
        return 0;
    }
    std::memcpy(buffer, directory, length + 1);
    return static_cast<std::uint32_t>(length);
}

// Reserves a name by registering an entry, without touching the disk. The result is unique in all
// cases, so failure shows only as an empty buffer.
std::uint32_t temp_file_name(const char* directory, const char* prefix, std::uint32_t unique, char* buffer,
                             std::size_t bufferSize) {
    static std::uint32_t counter = 1;
    if (buffer == nullptr || bufferSize == 0) return unique;
    buffer[0] = '\0';
    // The random part keeps names from being guessed and taken in advance in
    // a shared temporary directory.
    std::uint32_t random = 0;
    if (!randomBytes(&random, sizeof random)) return unique;
    // With directory "/tmp", prefix "ab", counter 1, process id 0x1a2b and random value 5, the
    // name is "/tmp/ab11a2b0005.tmp".
    const int length = std::snprintf(buffer, bufferSize, "%s/%s%x%x%04x.tmp", directory ? directory : "",
                                     prefix ? prefix : "", counter++, static_cast<unsigned>(::getpid()), random);
    if (length < 0 || static_cast<std::size_t>(length) >= bufferSize) {
        buffer[0] = '\0';
        return unique;
    }
    TTempFileManager& manager = tempFileManager();
    TFileEntry* entry = newEntry(buffer);
    if (entry == nullptr) {
        buffer[0] = '\0';
        return unique;
    }
    // Without room or a store the entry is registered all the same, with neither store nor
    // descriptor, and create_file later makes it on disk.
    if (manager.hasRoom()) {
        if (TMemStore* store = newStore(&manager)) attachStore(entry, store);
    }
    manager.add(entry);
    return unique;
}

const char* find_last(const char* string, int character) { return std::strrchr(string, character); }

char* find_last(char* string, int character) { return std::strrchr(string, character); }

// The first character is kept. Setting bit 0x20 turns 'B' (0x42) into 'b' (0x62) and leaves digits
// and '.' alone, since they already have it.
char* lower_tail(char* string) {
    if (string == nullptr || string[0] == '\0') return string;
    for (char* p = string + 1; *p != '\0'; ++p) *p = static_cast<char>(*p | 0x20);
    return string;
}

const char* identity(const char* string) { return string; }

}  // namespace lyrio
