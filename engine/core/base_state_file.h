// The state file through which base code keeps data across the passes over
// one object: records of data bytes, each followed by its 32-bit
// little-endian byte count, stacked so that the last saved is the first
// loaded. The file is a temporary file made on first use.
#ifndef LYR_CORE_BASE_STATE_FILE_H
#define LYR_CORE_BASE_STATE_FILE_H

#include <cstdint>

struct CachedFile;

// Result flag of an I/O failure on the object.
constexpr uint32_t kFlagIoFailure = 0x8000;

// True when slot holds an open file (neither null nor the invalid file).
bool cachedFileOpen(CachedFile* file);

// Appends a record of length bytes. On first use the state file is created
// in tempDir and stored in *slot; when that fails *resultFlags gets the I/O
// failure flag and nothing is saved. Returns the bytes saved (a record is
// written only when at least one byte was).
uint32_t saveStateRecord(CachedFile** slot, const char* tempDir, const void* data, uint32_t length,
                         uint32_t* resultFlags);

// Takes the last record off the state file into buffer and returns its byte
// count; 0 when there is no record, or when the stored count does not fit
// the file (the file is then left as it is).
uint32_t loadStateRecord(CachedFile* file, void* buffer);

#endif
