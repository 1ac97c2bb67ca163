/*
 * Opens, identifies and deletes the files under examination, working from device and inode numbers
 * rather than from names alone. Two single slots at file scope carry state between calls: the
 * examined file with its identity, and a descriptor offered for one path. An offer has to come
 * before the open that should use it; openForReading then takes the descriptor over, and
 * withdrawOpenedFile closes one that was not taken.
 */
#include "core/object_file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/base_state_file.h"
#include "io/filecache.h"
#include "io/lyrio.h"
#include "io/tempfiles.h"

FileIdentity identityFrom(const struct stat& info) {
    FileIdentity identity;
    identity.known = true;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    identity.size = info.st_size;
    identity.modified = info.st_mtim;
    return identity;
}

FileIdentity identityOf(CachedFile* file) {
    if (!cachedFileOpen(file)) return FileIdentity();
    lyrio::FileHandle handle = CachedFile::handle(file);
    if (handle == nullptr || handle == lyrio::invalid_handle() || handle->descriptor < 0) return FileIdentity();
    struct stat info {};
    if (::fstat(handle->descriptor, &info) != 0) return FileIdentity();
    return identityFrom(info);
}

bool sameFile(const FileIdentity& identity, const struct stat& info) {
    // An unknown identity matches no file, not even one with device and inode 0.
    return identity.known && S_ISREG(info.st_mode) && info.st_dev == identity.device && info.st_ino == identity.inode;
}

bool unchangedFile(const FileIdentity& identity, const struct stat& info) {
    return sameFile(identity, info) && info.st_size == identity.size &&
           info.st_mtim.tv_sec == identity.modified.tv_sec && info.st_mtim.tv_nsec == identity.modified.tv_nsec;
}

namespace {
CachedFile* g_examinedFile = nullptr;
FileIdentity g_examinedIdentity;
}  // namespace

void rememberExaminedFile(CachedFile* file, const FileIdentity& identity) {
    g_examinedFile = file;
    g_examinedIdentity = identity;
}

void forgetExaminedFile(CachedFile* file) {
    // Closing some other file, such as that of a nested object, must leave the remembered identity
    // in place.
    if (g_examinedFile != file) return;
    g_examinedFile = nullptr;
    g_examinedIdentity = FileIdentity();
}

FileIdentity examinedIdentity(CachedFile* file) {
    return file != nullptr && file == g_examinedFile ? g_examinedIdentity : FileIdentity();
}

namespace {
std::string g_offeredPath;
int g_offered = -1;
struct stat g_offeredInfo;
}  // namespace

void offerOpenedFile(const char* path, int fd, const struct stat& info) {
    // There is one slot, so an earlier offer that was not taken is closed here rather than leaked.
    withdrawOpenedFile();
    // A refused offer stays with the caller, since the descriptor is not stored.
    if (path == nullptr || fd < 0) return;
    g_offeredPath = path;
    g_offered = fd;
    g_offeredInfo = info;
}

void withdrawOpenedFile() {
    if (g_offered >= 0) ::close(g_offered);
    g_offered = -1;
    g_offeredPath.clear();
}

CachedFile* openForReading(const char* path, FileIdentity* identity) {
    int fd = -1;
    struct stat info {};
    if (g_offered >= 0 && path != nullptr && g_offeredPath == path) {
        fd = g_offered;
        info = g_offeredInfo;
        // The descriptor now belongs to the cached file. Emptying the slot keeps
        // withdrawOpenedFile from closing it a second time, and a later open of the same path goes
        // by name.
        g_offered = -1;
        g_offeredPath.clear();
    } else {
        fd = openRegularFile(path, O_RDONLY, &info);
    }
    if (fd < 0) return CachedFile::invalid();
    CachedFile* file = cachedFileOver(path, fd, info);
    if (identity != nullptr) *identity = cachedFileOpen(file) ? identityFrom(info) : FileIdentity();
    return file;
}

int deleteExaminedFile(const char* path, const FileIdentity& identity) {
    if (identity.known) {
        struct stat info {};
        // lstat reports a link itself, so a link put at the path fails the regular-file test.
        if (::lstat(path, &info) != 0 || !S_ISREG(info.st_mode) || info.st_dev != identity.device ||
            info.st_ino != identity.inode)
            return 0;
    }
    if (lyrio::delete_file(path)) return 1;
    if (!(lyrio::file_attributes(path) & lyrio::ATTR_READ_ONLY)) return 0;
    lyrio::set_read_only(path, 0);
    return lyrio::delete_file(path);
}
