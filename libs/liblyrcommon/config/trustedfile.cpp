#include "config/trustedfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace LyrConfig {

std::string untrustedReason(const std::string& path) { return untrustedReasonFor(path, ::geteuid()); }

std::string untrustedReasonFor(const std::string& path, unsigned effectiveUid) {
    if (effectiveUid != 0) return std::string();
    struct stat info;
    // The file that is read or run: a link is followed as the reader would.
    // A file that is not there is reported by whoever opens it.
    if (::stat(path.c_str(), &info) != 0) return errno == ENOENT ? std::string() : path + ": " + std::strerror(errno);
    if (info.st_uid != 0) return path + " is not owned by root";
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return path + " is writable by group or others";
    return std::string();
}

std::string foreignStateFileReason(unsigned ownerUid, unsigned mode, unsigned effectiveUid) {
    if (ownerUid == effectiveUid && (mode & (S_IWGRP | S_IWOTH)) == 0) return std::string();
    char octal[8];
    std::snprintf(octal, sizeof(octal), "%03o", mode & 0777);
    return "owned by uid " + std::to_string(ownerUid) + " with mode " + octal +
           "; it must be the daemon's own and writable by it alone";
}

}  // namespace LyrConfig
