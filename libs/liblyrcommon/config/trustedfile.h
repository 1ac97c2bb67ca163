// What a process running as root may obey: a configuration it reads or a
// program it runs must be owned by root and writable by no one else, or a
// user could make root do what the user wrote.
#ifndef LYR_CONFIG_TRUSTEDFILE_H
#define LYR_CONFIG_TRUSTEDFILE_H

#include <string>

namespace LyrConfig {

// Empty when path may be trusted (always so for a process that is not
// root); otherwise the reason, such as "<path> is not owned by root".
std::string untrustedReason(const std::string& path);

// The same check for an explicit effective user id (tests).
std::string untrustedReasonFor(const std::string& path, unsigned effectiveUid);

// The check of a file already open on fd (path names it in the reason), so
// that what is judged is what is read.
std::string untrustedReason(int fd, const std::string& path);

// "Refusing the <what>: <reason>" when root may not obey path (or the file
// open on fd); otherwise "".
std::string refusalText(const std::string& path, const std::string& what);
std::string refusalText(int fd, const std::string& path, const std::string& what);

// Empty when the folder at path, and every folder above it, is safe to keep
// files of effectiveUid in: each is owned by that user or by root, and one
// that group or others can write has the sticky bit (so no one else can
// rename or replace what the user puts there). Otherwise the reason, such as
// "<folder> is owned by another user". A link on the way is judged by the
// folder it leads to.
std::string untrustedFolderReason(const std::string& path, unsigned effectiveUid);

// Empty when a state file a daemon wrote for itself may be read back (its
// effective user's own, writable by no one else); otherwise the reason.
std::string foreignStateFileReason(unsigned ownerUid, unsigned mode, unsigned effectiveUid);

// The widest mode a root daemon gives a file it writes.
const unsigned SAVED_FILE_MODE_MASK = 0644;

}  // namespace LyrConfig

#endif
