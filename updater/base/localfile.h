// Every file and folder operation of the update library on the local disk.
// Operations return an update result code (or a bool) and write one trace line
// per failure and per completed move, copy or removal when a log is given.
#pragma once

#include <cstdint>
#include <vector>

#include "base/vxstring.h"

namespace VXUPD {

class Log;

using Bytes = std::vector<unsigned char>;

class LocalFile {
public:
    // Largest file read() takes when the caller names no cap.
    static constexpr uint64_t kNoCap = UINT64_MAX;

    LocalFile(const STRING& path, Log* log) : m_Path(path), m_Log(log) {}

    const STRING& path() const { return m_Path; }
    Log* log() const { return m_Log; }

    // The whole file; a file larger than the cap (or than memory allows) gives 18.
    int read(Bytes& out, uint64_t cap = kNoCap) const;
    // Creates or truncates the file; flush, sync and close failures are failures.
    int write(const Bytes& bytes) const;
    // Writes a temporary file beside the target, syncs it, renames it over the
    // target and syncs the folder: the path holds the whole old or the whole new file.
    int writeAtomic(const Bytes& bytes) const;
    int moveTo(const LocalFile& destination) const;
    // The length, or 0 (with its trace line) when the file cannot be opened or is
    // 2 GiB or larger.
    uint32_t size() const;
    // A file, a link (the link itself) or an empty folder.
    int remove() const;
    int copyTo(const STRING& target) const;

private:
    STRING m_Path;
    Log* m_Log;
};

int copyFile(const STRING& source, const STRING& destination, Log* log);
// Removes the folder with everything in it; links inside are unlinked, never followed.
bool cleanFolder(const STRING& folder, Log* log);
bool createFolderRecursively(const STRING& folder, Log* log);
bool createFolder(const STRING& folder);
// Appends the full paths of the content, depth first, a folder before its content.
// Links are listed as entries and not followed.
bool enumerateFolder(const STRING& folder, std::vector<STRING>& out, Log* log, bool includeFolders);
bool isFolder(const STRING& path);
bool isReadOnly(const LocalFile& file);
STRING pathBaseName(const STRING& path);
bool isFileReadable(const STRING& path);
// Syncs the folder that holds the path (after a rename into it).
bool syncParentFolder(const STRING& path);

}  // namespace VXUPD
