/*
 * Keeps a stack of variable-length records in a temporary file. Saving appends the data and then
 * its byte count, so loading can begin at the end of the file, read the count, step back over the
 * data and cut the file there. Both directions treat a null slot and the invalid file alike as not
 * open.
 */
#include "core/base_state_file.h"

#include "core/record_fields.h"
#include "io/filecache.h"
#include "io/lyrio.h"

namespace {
constexpr uint32_t kCountSize = 4;
// The flags the state file is opened with; of them only the temporary-file
// flag has an effect here.
constexpr uint32_t kStateFileFlags = 0x4000000 | CACHED_TEMP_FILE;
}  // namespace

bool cachedFileOpen(CachedFile* file) {
    return file != nullptr && file != CachedFile::invalid();
}

uint32_t saveStateRecord(CachedFile** slot, const char* tempDir, const void* data, uint32_t length,
                         uint32_t* resultFlags) {
    if (!cachedFileOpen(*slot)) {
        char name[lyrio::NAME_BUFFER_SIZE];
        name[0] = '\0';
        lyrio::temp_file_name(tempDir != nullptr ? tempDir : "", "OXR", 0, name, sizeof name);
        CachedFile* file = CachedFile::invalid();
        if (name[0] != '\0')
            file = CachedFile::open(name, lyrio::ACCESS_READ_WRITE, 0, nullptr, lyrio::DISP_CREATE_ALWAYS,
                                    kStateFileFlags, lyrio::invalid_handle());
        if (!cachedFileOpen(file)) {
            *resultFlags |= kFlagIoFailure;
            return 0;
        }
        *slot = file;
    }
    CachedFile* file = *slot;
    if (CachedFile::seek(file, 0, nullptr, lyrio::ORIGIN_END) == lyrio::SEEK_FAILED) return 0;
    uint32_t written = 0;
    if (length > 0 && data != nullptr) CachedFile::write(file, data, length, &written);
    // The count holds the bytes actually written, not length, so after a short write it still
    // matches the data before it.
    if (written > 0) {
        uint8_t count[kCountSize];
        writeU32(count, written);
        CachedFile::write(file, count, kCountSize, nullptr);
    }
    return written;
}

// buffer must have room for the largest record saved, as no capacity is passed in.
uint32_t loadStateRecord(CachedFile* file, void* buffer) {
    if (!cachedFileOpen(file)) return 0;
    uint32_t size = CachedFile::size(file);
    if (size == 0xFFFFFFFFu || size <= kCountSize) return 0;
    uint8_t count[kCountSize];
    uint32_t got = 0;
    if (CachedFile::seek(file, static_cast<int32_t>(size - kCountSize), nullptr, lyrio::ORIGIN_BEGIN) ==
            lyrio::SEEK_FAILED ||
        !CachedFile::read(file, count, kCountSize, &got) || got != kCountSize)
        return 0;
    uint32_t n = readU32(count);
    if (n == 0 || n > size - kCountSize) return 0;
    // In a 30-byte file whose last count is 10, the data starts at 30 - 4 - 10 = 16, and the file
    // is cut to 16 bytes.
    uint32_t start = size - kCountSize - n;
    if (CachedFile::seek(file, static_cast<int32_t>(start), nullptr, lyrio::ORIGIN_BEGIN) == lyrio::SEEK_FAILED ||
        !CachedFile::read(file, buffer, n, &got) || got != n)
        return 0;
    // The file is cut at the current position, hence the seek back. This comes after the full
    // read, so a failed read leaves the record in place.
    CachedFile::seek(file, static_cast<int32_t>(start), nullptr, lyrio::ORIGIN_BEGIN);
    CachedFile::setEnd(file);
    return n;
}
