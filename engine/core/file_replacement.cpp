#include "core/file_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "core/base_calls.h"
#include "core/base_state_file.h"
#include "io/filecache.h"
#include "io/lyrio.h"
#include "io/tempfiles.h"

namespace {

constexpr uint32_t kBlock = 4096;
// Room left in a file name for the mark and number of the new file.
constexpr size_t kLongestKeptName = 200;
constexpr int kNameAttempts = 64;

std::string newFileName(const std::string& name, unsigned attempt) {
    static unsigned counter = 0;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".lyrcure.%d.%lx%x", int(::getpid()),
                  static_cast<unsigned long>(now.tv_nsec) ^ (++counter * 2654435761u), attempt);
    return "." + name.substr(0, kLongestKeptName) + suffix;
}

}  // namespace

template <typename Make>
int FileReplacement::nameNewFile(Make make) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        m_tempName = newFileName(m_name, static_cast<unsigned>(attempt));
        const int result = make(m_tempName.c_str());
        if (result >= 0) return result;
        if (errno != EEXIST) break;
    }
    m_tempName.clear();
    return -1;
}

int FileReplacement::linkToFolder(int fd, const char* name) const {
    if (::linkat(fd, "", m_folder, name, AT_EMPTY_PATH) == 0) return 0;
    if (errno == EEXIST) return -1;
    // Linking a descriptor needs a privilege; its /proc name does not.
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, self, m_folder, name, AT_SYMLINK_FOLLOW);
}

FileReplacement::~FileReplacement() {
    discard();
}

int FileReplacement::descriptor() const {
    lyrio::FileHandle handle = CachedFile::handle(m_file);
    return handle != nullptr && handle != lyrio::invalid_handle() ? handle->descriptor : -1;
}

bool FileReplacement::examinedStillThere(struct stat* now) const {
    struct stat info {};
    if (now == nullptr) now = &info;
    return ::fstatat(m_folder, m_name.c_str(), now, AT_SYMLINK_NOFOLLOW) == 0 && unchangedFile(m_examined, *now);
}

bool FileReplacement::create(const char* path, const FileIdentity& examined) {
    discard();
    m_committed = false;
    if (path == nullptr || !examined.known) return false;
    const std::string full(path);
    const size_t slash = full.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : full.substr(0, slash);
    m_name = slash == std::string::npos ? full : full.substr(slash + 1);
    if (m_name.empty() || m_name == "." || m_name == "..") return false;
    m_examined = examined;
    m_folder = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat original {};
    if (m_folder < 0 || !examinedStillThere(&original)) return false;

    // Without a name until the commit where the file system allows it, so
    // that not even a kill leaves it behind.
    int fd = ::openat(m_folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    m_unnamed = fd >= 0;
    if (fd < 0) {
        fd = nameNewFile([&](const char* name) {
            return ::openat(m_folder, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        });
    }
    if (fd < 0) return false;
    // The cured file belongs to whoever owns the examined one, with its
    // mode (a read-only file stays read-only). A file whose owner cannot be
    // kept is not replaced.
    struct stat created {};
    bool ok = ::fstat(fd, &created) == 0;
    if (ok && (created.st_uid != original.st_uid || created.st_gid != original.st_gid))
        ok = ::fchown(fd, original.st_uid, original.st_gid) == 0;
    if (ok) ok = ::fchmod(fd, original.st_mode & 07777) == 0;
    if (!ok) {
        ::close(fd);
        discard();
        return false;
    }
    m_file = cachedFileOver((folder + "/" + (m_unnamed ? m_name : m_tempName)).c_str(), fd);
    if (!cachedFileOpen(m_file)) {
        m_file = nullptr;
        discard();
        return false;
    }
    return true;
}

bool FileReplacement::fillFrom(CachedFile* source, CBaseWork* core) {
    const int fd = descriptor();
    if (fd < 0 || !cachedFileOpen(source) || CachedFile::seek(source, 0, nullptr, lyrio::ORIGIN_BEGIN) != 0)
        return false;
    // Written straight to the descriptor: the cache holds nothing of it yet.
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) return false;
    uint8_t block[kBlock];
    for (;;) {
        uint32_t got = 0;
        if (!CachedFile::read(source, block, sizeof block, &got)) return false;
        if (got == 0) break;
        if (!writeFully(fd, block, got)) return false;
        if (_Rotate(core, 1) != 0) return false;
    }
    if (_Rotate(core, 0) != 0) return false;
    // The cache learns the new size from the file.
    CachedFile::sync(m_file, true);
    m_file->fileSize = lyrio::file_size(CachedFile::handle(m_file), nullptr);
    return CachedFile::seek(m_file, 0, nullptr, lyrio::ORIGIN_BEGIN) == 0;
}

bool FileReplacement::commit() {
    if (m_file == nullptr || m_committed) return false;
    // Kept open past the cached file, to flush it and hand it over.
    const int fd = ::fcntl(descriptor(), F_DUPFD_CLOEXEC, 0);
    const bool written = CachedFile::close(m_file) != 0;
    m_file = nullptr;
    if (fd < 0) return false;
    bool ok = written && ::fsync(fd) == 0 && examinedStillThere();
    if (ok && m_unnamed) ok = nameNewFile([&](const char* name) { return linkToFolder(fd, name); }) == 0;
    ok = ok && ::renameat(m_folder, m_tempName.c_str(), m_folder, m_name.c_str()) == 0;
    if (ok) {
        m_committed = true;
        ::fsync(m_folder);
        m_kept = fd;
    } else {
        ::close(fd);
    }
    return ok;
}

bool FileReplacement::takeOver(CachedFile* scanned) {
    if (!m_committed || m_kept < 0 || !cachedFileOpen(scanned)) return false;
    // Whoever relies on the examined bytes reads them now, before they change.
    cachedFileChanging(scanned);
    CachedFile::sync(scanned, true);
    lyrio::FileHandle handle = CachedFile::handle(scanned);
    if (handle == nullptr || handle == lyrio::invalid_handle() || handle->descriptor < 0) return false;
    if (::dup3(m_kept, handle->descriptor, O_CLOEXEC) < 0) return false;
    // The examined file is the cured one from now on: a later cure or
    // deletion of the object must find that file under the name.
    struct stat now {};
    if (examinedIdentity(scanned).known && ::fstat(handle->descriptor, &now) == 0)
        rememberExaminedFile(scanned, identityFrom(now));
    scanned->fileSize = lyrio::file_size(handle, nullptr);
    CachedFile::seek(scanned, 0, nullptr, lyrio::ORIGIN_BEGIN);
    return true;
}

void FileReplacement::discard() {
    if (m_file != nullptr) CachedFile::close(m_file);
    m_file = nullptr;
    if (m_kept >= 0) ::close(m_kept);
    m_kept = -1;
    if (!m_committed && m_folder >= 0 && !m_tempName.empty()) ::unlinkat(m_folder, m_tempName.c_str(), 0);
    m_tempName.clear();
    m_unnamed = false;
    if (m_folder >= 0) ::close(m_folder);
    m_folder = -1;
}
