// What a killed daemon leaves behind in its own folders, removed by the next
// instance of that daemon at start-up: only entries bearing one of its own
// names, owned by the daemon's user, never through a link. Anything else
// under a look-alike name (another user's file, a link, a folder where a
// file is expected) stays as it is.
#ifndef LYR_LEFTOVERS_LEFTOVERS_H
#define LYR_LEFTOVERS_LEFTOVERS_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace LyrLeftovers {

using NameTest = std::function<bool(const std::string& name)>;

// One entry of the daemon's own that was removed, or could not be.
struct Outcome {
    std::string path;
    bool removed = false;
    std::string error;  // why it stays

    // "removed PATH, left by an earlier DAEMON" or "could not remove PATH,
    // left by an earlier DAEMON: ERROR", for the daemon's log.
    std::string describe(const std::string& daemon) const;
};

// Removes from the folder the regular files and sockets whose names pass
// isOwn and whose owner is the given user.
std::vector<Outcome> removeFiles(const std::string& folder, const NameTest& isOwn, uid_t owner);

// Removes from the folder the folders whose names pass isOwn and whose owner
// is the given user, after the files and sockets in them that pass
// isOwnEntry and have that owner; a folder still holding anything else stays.
std::vector<Outcome> removeFolders(const std::string& folder, const NameTest& isOwn, const NameTest& isOwnEntry,
                                   uid_t owner);

// Whether the name is the prefix followed by at least min and at most max
// characters, each one of the alphabet's.
bool followedBy(const std::string& name, const std::string& prefix, const char* alphabet, size_t min, size_t max);

extern const char* const DIGITS;
extern const char* const HEX_DIGITS;    // lower case
extern const char* const LETTERS_AND_DIGITS;

}  // namespace LyrLeftovers

#endif
