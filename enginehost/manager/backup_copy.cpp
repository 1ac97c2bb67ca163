/*
 * Copies a file into a mirror of its own folder path under the backup folder before the engine
 * changes the original. The missing folders come first, then a new target file, then the data, and
 * the result is true only once the target has also closed without error. A failure in these steps
 * cancels the scan, while a path without a slash, or one that lstat cannot read, just returns
 * false.
 */
#include "backup_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "enginehost/actions/file_copy.h"
#include "wrapper/lyrav_engine.h"

namespace {

// Gives callers one statement to cancel and report failure; an exception from the cancel is
// dropped.
bool fail(LyrAvEngine& engine) {
    try {
        engine.cancel();
    } catch (const LyrAVerror&) {
    }
    return false;
}

}  // namespace

bool makeFolders(LyrAvEngine& engine, const std::string& folder) {
    struct stat st;
    if (lstat(folder.c_str(), &st) == 0) return true;
    size_t start = folder.find('/');
    if (start == std::string::npos) return fail(engine);
    std::string built = folder.substr(0, start);
    while (start < folder.size()) {
        size_t end = folder.find('/', start + 1);
        if (end == std::string::npos) end = folder.size();
        built += folder.substr(start, end - start);
        start = end;
        // A doubled slash leaves a prefix that ends in '/', which needs no folder of its own:
        // "/a//b" creates "/a", skips "/a/" and creates "/a//b".
        if (built.empty() || built.back() == '/') continue;
        if (lstat(built.c_str(), &st) != 0 && mkdir(built.c_str(), 0755) != 0) return fail(engine);
    }
    return true;
}

bool backupBeforeCure(LyrAvEngine& engine, const std::string& backupFolder, const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return false;
    if (!makeFolders(engine, backupFolder + path.substr(0, slash))) return false;
    const std::string target = backupFolder + "/" + path;

    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return false;
    int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat opened;
    if (in != -1 && fstat(in, &opened) == 0) st = opened;  // the file the copy reads
    // An earlier copy of the same path gives way, as the target must be a new file.
    unlink(target.c_str());
    int out = in == -1 ? -1 : ActionFiles::createCopyTarget(target.c_str(), st.st_mode, O_WRONLY);
    if (in == -1 || out == -1) {
        if (in != -1) close(in);
        if (out != -1) close(out);
        return fail(engine);
    }
    fchmod(out, st.st_mode & 0777);  // the umask must not narrow the copy's bits
    // The cure changes the original next: the copy must be whole and on disk.
    const bool copied = ActionFiles::copyDurably(in, out, static_cast<int64_t>(st.st_size));
    close(in);
    bool closed = close(out) == 0;
    if (copied && closed) return true;
    unlink(target.c_str());
    return fail(engine);
}
