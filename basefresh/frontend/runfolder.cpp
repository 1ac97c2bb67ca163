// The run's temporary folder. It may hold the new bases before they are
// installed, so it is made for the owner alone, and its removal works on
// descriptors: a link planted anywhere in it, or in its place, is removed and
// never followed.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "config/trustedfile.h"
#include "frontend/folderform.h"
#include "frontend/textutils.h"
#include "frontend/updaterconfiguration.h"

namespace VXUPD {

namespace {

const char kNameAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwx";
constexpr int kAlphabetSize = sizeof kNameAlphabet - 1;
static_assert(kAlphabetSize == 60, "one character per second of a minute");

// How many names createTempFolder tries before it gives up.
constexpr int kNameTries = 1000;

// Within the same second the counter of folder names grows.
time_t g_LastNameSecond = 0;
int g_NameCounter = 0;

char nameCharacter(int index) {
    // A leap second (tm_sec 60) takes the last character.
    if (index < 0) index = 0;
    if (index >= kAlphabetSize) index = kAlphabetSize - 1;
    return kNameAlphabet[index];
}

std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::vector<std::string> entryNames(DIR* folder) {
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    return names;
}

// Empties the folder open on fd (taken over and closed); false after a stat
// failure, which ends the removal of this folder.
bool emptyFolder(int fd, const std::string& shownPath) {
    DIR* folder = ::fdopendir(fd);
    if (folder == nullptr) {
        ::close(fd);
        return true;
    }
    const int at = ::dirfd(folder);
    bool whole = true;
    for (const std::string& name : entryNames(folder)) {
        struct stat info;
        if (::fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            std::printf("Error. Can't get stat for file %s, errno: %d", (shownPath + "/" + name).c_str(), errno);
            std::fflush(stdout);
            whole = false;
            break;
        }
        if (S_ISDIR(info.st_mode)) {
            const int child = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            struct stat opened;
            if (child >= 0 && ::fstat(child, &opened) == 0 && opened.st_dev == info.st_dev &&
                opened.st_ino == info.st_ino)
                emptyFolder(child, shownPath + "/" + name);
            else if (child >= 0)
                ::close(child);
            if (::unlinkat(at, name.c_str(), AT_REMOVEDIR) != 0 && errno == ENOTDIR)
                ::unlinkat(at, name.c_str(), 0);  // swapped for a link meanwhile
        } else {
            ::unlinkat(at, name.c_str(), 0);
        }
    }
    ::closedir(folder);
    return whole;
}

// The pid in a run folder's name (seven characters, a three-digit counter,
// the pid), or 0 when the name is not one: the seventh character must match
// the pid as uniqueFolderName writes it.
pid_t runFolderPid(const std::string& name) {
    if (name.size() < 15 || name.size() > 20) return 0;
    for (size_t i = 0; i < 7; ++i)
        if (std::string(kNameAlphabet).find(name[i]) == std::string::npos) return 0;
    long pid = 0;
    for (size_t i = 7; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return 0;
        if (i >= 10) pid = pid * 10 + (name[i] - '0');
    }
    if (pid <= 0 || pid > INT32_MAX || nameCharacter(int(pid % 60)) != name[6]) return 0;
    return pid_t(pid);
}

// Removes the run folders a killed run of this user left in the base: the
// folder is this user's own and no process has its pid. Anything else stays.
void removeAbandonedRunFolders(const std::string& base) {
    const int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* folder = ::fdopendir(fd);
    if (folder == nullptr) {
        ::close(fd);
        return;
    }
    const int at = ::dirfd(folder);
    for (const std::string& name : entryNames(folder)) {
        const pid_t pid = runFolderPid(name);
        struct stat info;
        if (pid == 0 || pid == ::getpid() || ::fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
            continue;
        if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
        const int child = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat opened;
        if (child < 0) continue;
        if (::fstat(child, &opened) != 0 || opened.st_dev != info.st_dev || opened.st_ino != info.st_ino) {
            ::close(child);
            continue;
        }
        emptyFolder(child, base + "/" + name);
        ::unlinkat(at, name.c_str(), AT_REMOVEDIR);
    }
    ::closedir(folder);
}

}  // namespace

std::string UpdaterConfiguration::uniqueFolderName() {
    const time_t now = ::time(nullptr);
    struct tm parts {};
    ::localtime_r(&now, &parts);
    if (now == g_LastNameSecond) ++g_NameCounter;
    else g_NameCounter = 0;
    g_LastNameSecond = now;
    const int pid = int(::getpid());
    std::string name;
    name += nameCharacter(parts.tm_year % 60);
    name += nameCharacter(parts.tm_mon);
    name += nameCharacter(parts.tm_mday);
    name += nameCharacter(parts.tm_hour);
    name += nameCharacter(parts.tm_min);
    name += nameCharacter(parts.tm_sec);
    name += nameCharacter(pid % 60);
    return name + formatString("%.3d", g_NameCounter) + formatString("%.5d", pid);
}

bool UpdaterConfiguration::createTempFolder(const std::string& base) {
    if (::access(base.c_str(), R_OK | W_OK) != 0) {
        errorText = "Access failed to temp dir, " + base;
        return false;
    }
    // The run's files are named by path: no one else may be able to rename
    // or replace the folder or any folder above it.
    const std::string untrusted = LyrConfig::untrustedFolderReason(base, ::geteuid());
    if (!untrusted.empty()) {
        errorText = untrusted;
        return false;
    }
    removeTempFolder();
    removeAbandonedRunFolders(base);
    std::string candidate;
    for (int tries = 0; tries < kNameTries; ++tries) {
        candidate = base + "/" + uniqueFolderName();
        if (::access(candidate.c_str(), F_OK) == 0 || errno != ENOENT) continue;
        if (::mkdir(candidate.c_str(), 0700) == 0) {
            tempFolder = candidate;
            toFolderForm(tempFolder);
            return true;
        }
        if (errno != EEXIST) break;
    }
    errorText = "Can't create temp path " + candidate;
    return false;
}

void UpdaterConfiguration::removeFolderRecursively(const std::string& path) {
    const std::string folder = withoutTrailingSlashes(path);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) emptyFolder(fd, folder);
}

void UpdaterConfiguration::removeTempFolder() {
    const std::string folder = withoutTrailingSlashes(tempFolder);
    if (folder.empty() || folder == "/") return;
    struct stat info;
    if (::lstat(folder.c_str(), &info) != 0) return;
    if (!S_ISDIR(info.st_mode)) {
        ::unlink(folder.c_str());
        return;
    }
    removeFolderRecursively(folder);
    if (::rmdir(folder.c_str()) != 0 && errno == ENOTDIR) ::unlink(folder.c_str());  // swapped for a link
}

}  // namespace VXUPD
