/*
 * Finds and removes entries of a folder by name, kind and owner, and reports each attempt as an
 * Outcome. removeFiles and removeFolders open the folder once and then work relative to that
 * descriptor: namesIn lists the matching names, a stat that does not follow links decides on each,
 * and unlinked removes it. The paths built along the way serve only the report. A folder that
 * cannot be opened gives an empty list, the same as one with nothing to remove.
 */
#include "leftovers/leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace LyrLeftovers {

const char* const DIGITS = "0123456789";
const char* const HEX_DIGITS = "0123456789abcdef";
const char* const LETTERS_AND_DIGITS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

namespace {

// The names in the open folder that pass the test ("." and ".." never do).
std::vector<std::string> namesIn(int folder, const NameTest& isOwn) {
    std::vector<std::string> names;
    // closedir also closes the descriptor under the listing, so it gets a copy and the caller's
    // stays open for the removals. Both share one read position, so each descriptor is listed just
    // once.
    const int copy = ::dup(folder);
    if (copy < 0) return names;
    DIR* listing = ::fdopendir(copy);
    if (listing == nullptr) {
        ::close(copy);
        return names;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && isOwn(name)) names.push_back(name);
    }
    ::closedir(listing);
    return names;
}

bool ownedFileOrSocket(const struct stat& info, uid_t owner) {
    return info.st_uid == owner && (S_ISREG(info.st_mode) || S_ISSOCK(info.st_mode));
}

Outcome unlinked(int folder, const std::string& path, const std::string& name, int flags) {
    Outcome outcome;
    outcome.path = path;
    outcome.removed = ::unlinkat(folder, name.c_str(), flags) == 0;
    if (!outcome.removed) outcome.error = std::strerror(errno);
    return outcome;
}

void removeFilesIn(int folder, const std::string& path, const NameTest& isOwn, uid_t owner,
                   std::vector<Outcome>& outcomes) {
    for (const std::string& name : namesIn(folder, isOwn)) {
        struct stat info;
        // An entry that has vanished since the listing, or is of another kind or owner, is passed
        // over without an Outcome.
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !ownedFileOrSocket(info, owner))
            continue;
        outcomes.push_back(unlinked(folder, path + "/" + name, name, 0));
    }
}

int openFolder(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

std::string Outcome::describe(const std::string& daemon) const {
    if (removed) return "removed " + path + ", left by an earlier " + daemon;
    return "could not remove " + path + ", left by an earlier " + daemon + ": " + error;
}

std::vector<Outcome> removeFiles(const std::string& folder, const NameTest& isOwn, uid_t owner) {
    std::vector<Outcome> outcomes;
    const int fd = openFolder(folder);
    if (fd < 0) return outcomes;
    removeFilesIn(fd, withoutTrailingSlash(folder), isOwn, owner, outcomes);
    ::close(fd);
    return outcomes;
}

std::vector<Outcome> removeFolders(const std::string& folder, const NameTest& isOwn, const NameTest& isOwnEntry,
                                   uid_t owner) {
    std::vector<Outcome> outcomes;
    const int fd = openFolder(folder);
    if (fd < 0) return outcomes;
    const std::string base = withoutTrailingSlash(folder);
    for (const std::string& name : namesIn(fd, isOwn)) {
        struct stat named, opened;
        if (::fstatat(fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(named.st_mode) ||
            named.st_uid != owner)
            continue;
        // Fails if a link has taken the folder's place since the stat above.
        const int inner = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inner < 0) continue;
        // Still the folder examined: its entries go relative to it alone.
        const bool same = ::fstat(inner, &opened) == 0 && opened.st_dev == named.st_dev &&
                          opened.st_ino == named.st_ino && opened.st_uid == owner;
        const std::string path = base + "/" + name;
        if (same) removeFilesIn(inner, path, isOwnEntry, owner, outcomes);
        ::close(inner);
        // Has to follow the removal of the entries, as AT_REMOVEDIR takes only an empty folder;
        // one that still holds something is reported with removed false.
        if (same) outcomes.push_back(unlinked(fd, path, name, AT_REMOVEDIR));
    }
    ::close(fd);
    return outcomes;
}

bool followedBy(const std::string& name, const std::string& prefix, const char* alphabet, size_t min, size_t max) {
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    // The prefix test above also fails for a name shorter than the prefix, so this cannot wrap
    // below zero. For "own.123" and the prefix "own." rest is 3, and the search for a character
    // outside the alphabet starts at index 4.
    const size_t rest = name.size() - prefix.size();
    return rest >= min && rest <= max && name.find_first_not_of(alphabet, prefix.size()) == std::string::npos;
}

}  // namespace LyrLeftovers
