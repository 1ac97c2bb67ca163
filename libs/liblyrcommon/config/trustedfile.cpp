/*
 * Decides from owner and mode bits whether a file or folder may be relied on, and answers with a
 * reason text that is empty when nothing is wrong. The file checks apply to an effective user of
 * root and share one rule, whether the file is reached by path or by descriptor. The folder check
 * walks from the resolved path up to the root folder and stops at the first one that fails.
 */
#include "config/trustedfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace LyrConfig {

namespace {

// The owner is tested first, so a file that fails both tests is reported for its owner.
std::string untrustedReasonOf(const struct stat& info, const std::string& path) {
    if (info.st_uid != 0) return path + " is not owned by root";
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return path + " is writable by group or others";
    return std::string();
}

std::string refusal(const std::string& reason, const std::string& what) {
    return reason.empty() ? reason : "Refusing the " + what + ": " + reason;
}

}  // namespace

std::string untrustedReason(const std::string& path) { return untrustedReasonFor(path, ::geteuid()); }

std::string untrustedReasonFor(const std::string& path, unsigned effectiveUid) {
    if (effectiveUid != 0) return std::string();
    struct stat info;
    // The file that is read or run: a link is followed as the reader would.
    // A file that is not there is reported by whoever opens it.
    if (::stat(path.c_str(), &info) != 0) return errno == ENOENT ? std::string() : path + ": " + std::strerror(errno);
    return untrustedReasonOf(info, path);
}

std::string untrustedReason(int fd, const std::string& path) {
    if (::geteuid() != 0) return std::string();
    struct stat info;
    // No exception for ENOENT here: the file is already open, so any failure of fstat is a reason
    // to refuse.
    if (::fstat(fd, &info) != 0) return path + ": " + std::strerror(errno);
    return untrustedReasonOf(info, path);
}

std::string refusalText(const std::string& path, const std::string& what) {
    return refusal(untrustedReason(path), what);
}

std::string refusalText(int fd, const std::string& path, const std::string& what) {
    return refusal(untrustedReason(fd, path), what);
}

std::string untrustedFolderReason(const std::string& path, unsigned effectiveUid) {
    // With a null buffer realpath allocates the result by malloc, hence free as the deleter. Links
    // are gone from the result, so cutting off its last part gives the real parent.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return path + ": " + std::strerror(errno);
    std::string folder = resolved.get();
    for (;;) {
        struct stat info;
        if (::stat(folder.c_str(), &info) != 0) return folder + ": " + std::strerror(errno);
        // Root is accepted as owner beside the user, since the upper folders normally belong to
        // it.
        if (info.st_uid != effectiveUid && info.st_uid != 0) return folder + " is owned by another user";
        if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0)
            return folder + " is writable by group or others without the sticky bit";
        if (folder == "/") return std::string();
        const size_t slash = folder.rfind('/');
        // Moves to the parent: "/a/b" becomes "/a", then the slash at 0 is kept and "/" remains,
        // which ends the loop after its own check.
        folder.erase(slash == 0 ? 1 : slash);
    }
}

std::string foreignStateFileReason(unsigned ownerUid, unsigned mode, unsigned effectiveUid) {
    if (ownerUid == effectiveUid && (mode & (S_IWGRP | S_IWOTH)) == 0) return std::string();
    char octal[8];
    // The mask leaves three octal digits at most, such as "664", so the text fits the buffer.
    std::snprintf(octal, sizeof(octal), "%03o", mode & 0777);
    return "owned by uid " + std::to_string(ownerUid) + " with mode " + octal +
           "; it must be the daemon's own and writable by it alone";
}

}  // namespace LyrConfig
