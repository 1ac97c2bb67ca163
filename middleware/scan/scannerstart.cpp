/*
 * Starts a task's scanner as a child process with the identity of the task's user. startScanner
 * checks that the task may run, writes the config file, forks and records the pid; the child
 * switches to the user, writes the list of paths to scan and executes the scanner. Both files
 * reach the scanner by name on its command line, and the parent registers the names for later
 * removal. The order matters: settings and limits are checked before files are made, and the child
 * changes identity before it looks at a path the user chose.
 */
#include "scannerstart.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <sstream>
#include <stdexcept>

#include "leftovers/leftovers.h"
#include "mydispatcher.h"
#include "programsettings.h"
#include "textutils.h"

namespace {

// Bounds the search for a free name, so that a folder full of collisions cannot hold the caller
// forever.
const int CREATE_ATTEMPTS = 100;
// Both prefixes serve twice, in the names startScanner builds and in isChildTemporaryName; the
// token length is shared in the same way.
const char* const CONFIG_PREFIX = "LYRmid";
const char* const LIST_PREFIX = "LYRmidF";
const int SCANNER_NICE = 10;
const size_t TOKEN_LENGTH = 12;

std::string randomToken() {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device source;
    // The array holds 62 characters and a closing NUL, so sizeof is 63 and the last usable index
    // is 61.
    std::uniform_int_distribution<int> pick(0, sizeof(alphabet) - 2);
    std::string token;
    for (size_t i = 0; i < TOKEN_LENGTH; ++i) token += alphabet[pick(source)];
    return token;
}

// Every item is closed by a colon, the last one too: "/a" and "/b" give "/a:/b:". An empty list
// leaves the key with no value.
void writeList(std::ostream& out, const char* key, const std::vector<std::string>& items) {
    out << key;
    for (const std::string& item : items) out << item << ':';
    out << '\n';
}

void writeFlag(std::ostream& out, const char* key, bool flag) {
    out << key;
    writeYesNo(out, flag);
    out << '\n';
}

// What the child needs, put together before the fork so that the group lookup and the argument
// list are finished in the parent.
struct ScannerChild {
    UserIdentity identity;
    gid_t taskGid;
    std::string listName;
    std::vector<OdsSettings::Include> include;
    ArgVector args;
};

// Runs in the forked child only; leaves with _exit on every path.
[[noreturn]] void runScannerChild(const ScannerChild& child) {
    prepareChildForExec();
    const UserIdentity& user = child.identity;
    // Groups must change first, then the gid, and the uid last: once setuid has given up root, the
    // process may no longer change its groups. If a step fails the child leaves before exec, so
    // the scanner never runs with rights that were meant to be dropped.
    if (user.groups.empty() || ::setgroups(user.groups.size(), user.groups.data()) != 0 || ::setgid(user.gid) != 0 ||
        ::setuid(user.uid) != 0)
        ::_exit(0);
    errno = 0;
    (void)!::nice(SCANNER_NICE);
    // Created after the switch of identity, so with the user's rights. O_EXCL refuses a name that
    // already exists, a link included.
    const int fd = ::open(child.listName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Someone else's file under the name: the scanner would read their paths.
    if (fd < 0) ::_exit(0);
    (void)!::fchown(fd, user.uid, child.taskGid);
    ::fchmod(fd, 0600);
    std::ostringstream list;
    // Folders are read here in the child, as the user, so the list holds only names that the user
    // could find.
    for (const OdsSettings::Include& include : child.include) collectScanPaths(list, include);
    writeWhole(fd, list.str());
    ::close(fd);
    ::execvp(MiddlewareSettings::ScannerExe.c_str(), child.args.argv());
    ::_exit(0);
}

}  // namespace

// Must end with a slash, because prefix and token are appended directly: "/tmp/" + "LYRmid" +
// token.
std::string MyDispatcher::temporaryFolder = "/tmp/";
std::function<std::string()> MyDispatcher::temporaryToken = randomToken;

// write may take only part of the text, so the loop goes on from where it stopped: of 10 bytes
// with 6 taken, the next call offers the last 4. A signal before any byte is written just repeats
// the call. On false the file may hold part of the text; empty text succeeds without a write.
bool writeWhole(int fd, const std::string& text) {
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<size_t>(n);
    }
    return true;
}

int createTemporaryFile(const std::string& prefix, std::string& name) {
    for (int attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
        name = prefix + MyDispatcher::temporaryToken();
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Only a name already in use is worth another token. Any other error, such as a missing
        // folder, would come back each time and is returned at once as -1. On success the caller
        // owns the descriptor and the file called name.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Must keep step with the names startScanner makes: one of the two prefixes, then a token as long
// as randomToken's and from the same kind of characters.
bool isChildTemporaryName(const std::string& name) {
    using LyrLeftovers::followedBy;
    const char* alphabet = LyrLeftovers::LETTERS_AND_DIGITS;
    return followedBy(name, CONFIG_PREFIX, alphabet, TOKEN_LENGTH, TOKEN_LENGTH) ||
           followedBy(name, LIST_PREFIX, alphabet, TOKEN_LENGTH, TOKEN_LENGTH);
}

void writeYesNo(std::ostream& out, bool flag) {
    out << (flag ? "yes" : "no");
}

std::string avbasesSetName(int level) {
    switch (level) {
        case 1:
            return "extended";
        case 2:
            return "redundant";
        case 3:
            return "paranoid";
        // Level 0, negative levels and those above 3 all end here.
        default:
            return "standard";
    }
}

void writeChildPathConfig(const MiddlewareConfig& config, std::ostream& out) {
    out << "[path]\nBasesPath=" << config.BasesPath << "\nVetterDbFile=" << config.VetterDbFile << "\n\n"
        << "[network]\nMiddlewareAddress=" << config.MiddlewareAddress << "\n\n";
}

void writeReportLines(std::ostream& out, const MiddlewareConfig& config, const char* logName) {
    // Below level 1 the file name is written empty, and startScanner prepares no report folder.
    if (config.ReportLevel < 1) {
        out << "ReportFileName=\nReportLevel=0\n";
    } else {
        out << "ReportFileName=" << config.ReportsDir << "/" << logName
            << "\nReportLevel=" << config.ReportLevel << '\n';
    }
}

// The path is relative to ReportsDir, "1000/lyrscanner_middleware.log" for uid 1000. Its folder
// part must equal the name that prepareUserReportFolder creates.
std::string scannerReportName(uid_t owner) { return std::to_string(owner) + "/lyrscanner_middleware.log"; }

// Works on descriptors, not on paths: the folder is opened once, and the check and the change of
// owner both act on that descriptor. Replacing the name in between therefore cannot turn the
// change onto another folder.
void prepareUserReportFolder(const std::string& reportsDir, uid_t owner, gid_t group) {
    const std::string name = std::to_string(owner);
    const std::string folder = reportsDir + "/" + name;
    const int base = ::open(reportsDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (base < 0) throw std::runtime_error("cannot open the reports folder " + reportsDir);
    // An existing folder is the normal case from the second run on; whether it may be used is
    // decided by its owner below.
    if (::mkdirat(base, name.c_str(), 0700) != 0 && errno != EEXIST) {
        ::close(base);
        throw std::runtime_error("cannot create the report folder " + folder);
    }
    // O_NOFOLLOW makes the open fail if the name is a symbolic link, so a link ends as not usable.
    const int fd = ::openat(base, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(base);
    struct stat info;
    bool usable = fd >= 0 && ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
    // Made by root just now (or before a failed hand-over), or the user's own.
    if (usable && info.st_uid == 0 && owner != 0)
        usable = ::fchown(fd, owner, group) == 0 && ::fchmod(fd, 0700) == 0;
    else if (usable)
        usable = info.st_uid == owner;
    if (fd >= 0) ::close(fd);
    if (!usable) throw std::runtime_error("the report folder " + folder + " is not the user's own");
}

std::string scannerConfigText(const MiddlewareConfig& config, const OdsSettings& settings, uid_t owner) {
    std::ostringstream out;
    writeChildPathConfig(config, out);
    out << "[locale]\nDateFormat=%d/%m/%y\nTimeFormat=%H:%M:%S\n\n[scanner.options]\n";
    // ask_gui alone also writes Cure=yes; what happens to each object is then settled by the
    // answer to the scanner's question.
    writeFlag(out, "Cure=", settings.cure || settings.ask_gui);
    writeList(out, "ExcludeDirs=", settings.exclude_dirs);
    writeList(out, "ExcludeMask=", settings.exclude_mask);
    writeFlag(out, "Heuristic=", settings.heuristic);
    writeFlag(out, "FollowSymlinks=", settings.follow_symlinks);
    // groups is a bit mask with one bit for each kind of container. A value of 9 (8 + 1) turns on
    // Archives and MailBases and leaves the other three off.
    writeFlag(out, "Archives=", settings.groups & 1);
    writeFlag(out, "MailBases=", settings.groups & 8);
    writeFlag(out, "MailPlain=", settings.groups & 16);
    writeFlag(out, "Packed=", settings.groups & 2);
    writeFlag(out, "SelfExtArchives=", settings.groups & 4);
    out << "Recursion=yes\n";
    writeFlag(out, "Vetter=", settings.vetter);
    writeFlag(out, "LocalFS=", settings.localfs);
    out << "UseAVbasesSet=" << avbasesSetName(settings.bases) << "\n\n";
    out << "[scanner.display]\nShowContainerResultOnly=no\nShowObjectResultOnly=no\nShowOk=no\nShowProgress="
           "no\n\n";
    // All of a user's tasks share one report name, so a new run adds to the file instead of
    // replacing it.
    out << "[scanner.report]\nAppend=yes\nShowOk=no\nShowContainerResultOnly=no\nShowObjectResultOnly=no\n";
    writeReportLines(out, config, scannerReportName(owner).c_str());
    out << '\n';
    return out.str();
}

void collectScanPaths(std::ostream& out, const OdsSettings::Include& include) {
    const std::string& path = include.path;
    // Relative paths are skipped without an error, since they would depend on the working
    // directory.
    if (path.empty() || path[0] != '/') return;
    if (include.recurse) {
        // A recursive entry is passed on as it stands, without a look at the disk; the scanner
        // does the descending.
        out << path << '\n';
        return;
    }
    // The config says Recursion=yes for every scan, so a folder on the list would be searched to
    // the bottom. A non-recursive entry is therefore turned into the single files it covers.
    std::string directory = path, mask;
    struct stat info;
    // A name that exists wins over its reading as a mask: a file really called "a*.txt" is listed
    // as that one file.
    if (::stat(path.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) {
            out << path << '\n';
            return;
        }
    } else {
        const size_t slash = path.rfind('/');
        directory = path.substr(0, slash);
        mask = path.substr(slash + 1);
    }
    DIR* folder = ::opendir(directory.empty() ? "/" : directory.c_str());
    if (folder == nullptr) return;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string entryName = entry->d_name;
        if (entryName == "." || entryName == "..") continue;
        const std::string name = directory + "/" + entryName;
        // stat follows links, so a link to a file is listed, while a link to a folder and a
        // dangling one are skipped.
        if (::stat(name.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) continue;
        if (mask.empty() || wildcardMatch(entryName, mask)) out << name << '\n';
    }
    ::closedir(folder);
}

bool holdsLineBreak(const std::string& text) {
    // The length 3 is needed: built from the literal alone, the string would end at the NUL and
    // never search for it.
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// Covers the strings that go into the config or the path list, both read line by line. An exclude
// mask of "*.tmp", a line break and "Cure=yes" would otherwise become a setting of its own.
bool settingsHoldLineBreak(const OdsSettings& settings) {
    for (const OdsSettings::Include& include : settings.include)
        if (holdsLineBreak(include.path)) return true;
    for (const auto* list : {&settings.exclude_dirs, &settings.exclude_mask})
        for (const std::string& item : *list)
            if (holdsLineBreak(item)) return true;
    return false;
}

void requireUsersGroup(uid_t uid) {
    gid_t gid = 0;
    // Root is exempt and skips the lookup; for others only the group's existence matters here, and
    // the gid is dropped.
    if (uid != 0 && !lookUpUsersGroup(gid)) throw std::runtime_error(USERS_GROUP_MISSING);
}

void MyDispatcher::checkScannerBounds(uid_t uid) const {
    size_t usersScanners = 0;
    for (const auto& running : tasksByPid)
        if (running.second->uid == uid) ++usersScanners;
    // The scanner about to start is not in tasksByPid yet, hence >= and not >: with a limit of 3
    // and 3 running, a fourth is refused.
    if (usersScanners >= MiddlewareSettings::MaxScannersPerUser)
        throw std::runtime_error("Too many scans running: a user may run at most " +
                                 std::to_string(MiddlewareSettings::MaxScannersPerUser) + " at once");
    if (tasksByPid.size() >= MiddlewareSettings::MaxScanners)
        throw std::runtime_error("Too many scans running: at most " + std::to_string(MiddlewareSettings::MaxScanners) +
                                 " run at once");
}

// Returns the task's state and throws std::runtime_error when no scanner could be started. A task
// that is neither finished nor stopped already has its run, so the call changes nothing and
// returns the current state.
int MyDispatcher::startScanner(ODSInfo& task) {
    if (task.state != ODSInfo::FINISHED && task.state != ODSInfo::STOPPED) return task.state;
    // The scanner reaches the socket through the users' group; without it,
    // it could never report and would only be killed at the time limit.
    gid_t usersGid = 0;
    const bool usersGroup = lookUpUsersGroup(usersGid);
    if (task.uid != 0 && !usersGroup) throw std::runtime_error(USERS_GROUP_MISSING);
    // Cleared before the remaining checks, so after a refused start both flags are false whatever
    // the last run left.
    task.failure = false;
    task.finished = false;
    if (settingsHoldLineBreak(task.settings))
        throw std::runtime_error("scan settings must not hold line breaks or NUL characters");
    checkScannerBounds(task.uid);
    // The files of the run before, when its scanner has not been reaped yet.
    task.removeTempFiles();

    // Every user's tasks report into a folder of that user alone: one
    // user's report never reaches another's, nor a file a link names.
    if (config.ReportLevel >= 1) prepareUserReportFolder(config.ReportsDir, task.uid, task.gid);

    std::string configName;
    const int fd = createTemporaryFile(temporaryFolder + CONFIG_PREFIX, configName);
    if (fd < 0) throw std::runtime_error("failed to create tmporary file");
    // The steps run in order and stop at the first failure. The file must be handed to the user
    // because the scanner reads it after giving up root.
    const bool written = writeWhole(fd, scannerConfigText(config, task.settings, task.uid)) &&
                         ::fchown(fd, task.uid, task.gid) == 0 && ::fchmod(fd, 0600) == 0;
    ::close(fd);
    if (!written) {
        ::unlink(configName.c_str());
        throw std::runtime_error("failed to create tmporary file");
    }

    // The user's own groups, so that it can do (and cure) what the user can
    // and nothing more, plus the users' group for the socket.
    ScannerChild child{userIdentity(task.uid, task.gid, usersGroup ? &usersGid : nullptr),
                       task.gid,
                       temporaryFolder + LIST_PREFIX + temporaryToken(),
                       task.settings.include,
                       ArgVector()};
    // The first argument is the program's own name by convention; execvp gets the full path
    // separately. The command reads: name, -c config, -W address, -@list.
    child.args.pushString(baseName(MiddlewareSettings::ScannerExe));
    child.args.push("-c");
    child.args.pushString(configName);
    child.args.push("-W");
    child.args.pushString(config.MiddlewareAddress);
    child.args.pushString("-@" + child.listName);
    // execvp finds the end of the arguments by this null pointer, so nothing may be pushed after
    // it.
    child.args.push(nullptr);

    const pid_t pid = ::fork();
    // The config file is not registered yet at this point, so it has to be removed by hand.
    if (pid < 0) {
        ::unlink(configName.c_str());
        throw std::runtime_error("failed to create child proccess");
    }
    // The child never comes back from this call; everything below runs in the parent only.
    if (pid == 0) runScannerChild(child);

    const time_t now = clock();
    watchList.push_back(ChildProcess{now, pid, ExitCallback()});
    // Results of the last run are cleared only once the fork has succeeded, so a start that fails
    // leaves them readable.
    task.warned.clear();
    task.start_time = now;
    task.total_dirs = task.total_files = task.scanned_files = task.scanned_objects = 0;
    task.total_size = task.scanned_size = 0;
    // Neither FINISHED nor STOPPED, so a second start request returns early from now on.
    task.state = ODSInfo::NOT_CONNECTED;
    task.requested = ODSInfo::REQUEST_RUN;
    // The child creates the list file itself, perhaps only after this loop; the name is enough to
    // register it.
    for (const std::string& name : {configName, child.listName}) {
        registerTempFile(name);
        task.scanTempFiles.push_back(name);
    }
    task.pid = pid;
    // From here the run counts towards the scanner limits. The map shares ownership, so the task
    // outlives its removal elsewhere while this entry stands; shared_from_this requires that a
    // shared_ptr already owns the task.
    tasksByPid[pid] = task.shared_from_this();
    return task.state;
}
