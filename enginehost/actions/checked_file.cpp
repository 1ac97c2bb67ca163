/*
 * Reaches a file by opening each folder of its path in turn, refusing links, and keeps the last
 * folder open as the base for later work. CheckedFile::open must succeed first: it records the
 * folder descriptor, the last name and the stat result that the other methods compare against.
 * Reading, unlinking and renaming then use only that descriptor and name, so changes higher up in
 * the path no longer matter to them.
 */
#include "enginehost/actions/checked_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

namespace ActionFiles {

namespace {

// Empty pieces are dropped: "/a//b/" gives "a" and "b", and "/" gives no names.
std::vector<std::string> namesOf(const std::string& path) {
    std::vector<std::string> names;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        if (slash > at) names.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return names;
}

std::string absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return std::string();
    return std::string(cwd) + "/" + path;
}

// The lexical form is the real one here: the walk followed no link.
std::string lexical(const std::string& path) {
    std::vector<std::string> kept;
    for (const std::string& name : namesOf(path)) {
        if (name == ".") continue;
        if (name == "..") {
            // A ".." at the root has nothing to take away, so "/a/../../b" becomes "/b".
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(name);
    }
    std::string out;
    for (const std::string& name : kept) out += "/" + name;
    return out.empty() ? "/" : out;
}

const int FOLDER_FLAGS = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Descends from start through names; takes ownership of start.
int descend(int start, const std::vector<std::string>& names, size_t count) {
    // One folder is held at a time. When openat fails, fd becomes -1, the loop ends and the parent
    // is already closed; errno is kept across that close for the caller.
    int fd = start;
    for (size_t i = 0; i < count && fd >= 0; ++i) {
        int next = ::openat(fd, names[i].c_str(), FOLDER_FLAGS);
        const int error = errno;
        ::close(fd);
        fd = next;
        errno = error;
    }
    return fd;
}

int walk(const std::string& path, size_t drop, std::vector<std::string>* names) {
    *names = namesOf(path);
    // drop is how many names to leave unopened at the end: 1 for a file, 0 for a folder. Refusing
    // "/" with drop 1 also guarantees that open() finds a last name.
    if (names->size() < drop) {
        errno = EINVAL;
        return -1;
    }
    const bool rooted = !path.empty() && path[0] == '/';
    int start = ::open(rooted ? "/" : ".", FOLDER_FLAGS);
    if (start < 0) return -1;
    return descend(start, *names, names->size() - drop);
}

}  // namespace

CheckedFile::~CheckedFile() {
    if (m_Folder >= 0) ::close(m_Folder);
}

bool CheckedFile::open(const std::string& path) {
    // The object may be reused. After a failed open the descriptor stays -1, which makes the later
    // methods refuse.
    if (m_Folder >= 0) ::close(m_Folder);
    m_Folder = -1;
    std::vector<std::string> names;
    int folder = walk(path, 1, &names);
    if (folder < 0) return false;
    const std::string& leaf = names.back();
    if (leaf == "." || leaf == "..") {
        ::close(folder);
        errno = EISDIR;
        return false;
    }
    if (::fstatat(folder, leaf.c_str(), &m_Info, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        ::close(folder);
        errno = error;
        return false;
    }
    m_Folder = folder;
    m_Leaf = leaf;
    m_Canonical = lexical(absolute(path));
    return true;
}

bool CheckedFile::unchanged() const {
    struct stat now;
    if (m_Folder < 0 || ::fstatat(m_Folder, m_Leaf.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!identity().matches(now)) {
        errno = ESTALE;
        return false;
    }
    return true;
}

int CheckedFile::openForRead() const {
    if (m_Folder < 0) {
        errno = EBADF;
        return -1;
    }
    // O_NONBLOCK keeps the open from hanging if a FIFO has taken the name. The fstat below looks
    // at what was really opened, so a swap just before this call is noticed.
    int fd = ::openat(m_Folder, m_Leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !identity().matches(info)) {
        ::close(fd);
        errno = ESTALE;
        return -1;
    }
    return fd;
}

bool CheckedFile::unlink() const {
    if (!unchanged()) return false;
    // Without AT_REMOVEDIR this does not remove a folder.
    return ::unlinkat(m_Folder, m_Leaf.c_str(), 0) == 0;
}

bool CheckedFile::renameTo(int toFolder, const std::string& name) const {
    if (!unchanged()) return false;
    // errno is left as renameat set it, so the caller can tell EXDEV and copy instead.
    return ::renameat(m_Folder, m_Leaf.c_str(), toFolder, name.c_str()) == 0;
}

int openCheckedFolder(const std::string& folder) {
    std::vector<std::string> names;
    return walk(folder, 0, &names);
}

}  // namespace ActionFiles
