/*
 * Decides whether a file needs scanning from a record found by the digest of its content. lookup
 * opens the file, keys it and loads its record; isChecked judges that record against the current
 * bases date and options, and store or remove changes it in the database. All three work on what
 * the last lookup left behind, so lookup has to come first. The database opens on demand in lookup
 * and stays open until close or the destructor.
 */
#include "vet/vetter.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "sfdb/sfdb.h"

namespace Vet {

namespace {

constexpr std::uint32_t RECORD_SIZE = sizeof(VetRecord);
constexpr std::uint32_t DATABASE_KIND = 1;
// Negative as an int, so lookup must test for it before its general check for negative results.
constexpr int UNSUPPORTED_TYPE = static_cast<int>(0x800001c5u);
constexpr int SECONDS_PER_DAY = 86400;

// Gives mktime the bases date with a zero time of day. struct tm counts years from 1900 and months
// from 0, so March 2024 goes in as 124 and 2.
std::int32_t localMidnight(const BasesDate& date) {
    time_t now = std::time(nullptr);
    struct tm current;
    std::memset(&current, 0, sizeof current);
    ::localtime_r(&now, &current);
    struct tm midnight;
    std::memset(&midnight, 0, sizeof midnight);
    midnight.tm_year = date.year - 1900;
    midnight.tm_mon = date.month - 1;
    midnight.tm_mday = date.day;
    midnight.tm_isdst = current.tm_isdst;
    return static_cast<std::int32_t>(std::mktime(&midnight));
}

// The database path must name our own regular file that others may not
// write; a missing one is made empty, never through a link.
void prepareDatabaseFile(const std::string& path) {
    // lstat describes a link itself, so a link at this path fails the regular-file test below.
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno != ENOENT) throw Error{0, -1};
        // O_EXCL makes this fail if something appeared at the path after lstat. The umask can
        // strip bits from the mode given here, so fchmod sets 0640 again.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
        if (fd < 0) throw Error{0, -1};
        ::fchmod(fd, 0640);
        ::close(fd);
        return;
    }
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & S_IWOTH) != 0)
        throw Error{0, -1};
}

// Closes the descriptor on every way out of lookup, exceptions included, and leaves -1 in the
// member that outlives the call.
struct FileCloser {
    ~FileCloser() {
        if (context->fd >= 0) ::close(context->fd);
        context->fd = -1;
    }
    DigestFile* context;
};

}  // namespace

std::string errorText(const Error& error) {
    const char* text;
    switch (error.kind) {
    case 0:
        text = "Can't create vetter db file err_no=";
        break;
    case 1:
        text = "Error getting file info from vetter db file err_no=";
        break;
    case 2:
        text = "Error updating file info in vetter db file err_no=";
        break;
    case 3:
        return "Error opening file";
    case 4:
        return "This file type is not supported";
    default:
        return "Unknown vetter error";
    }
    // Kinds 3 and 4 have already returned without a code. The rest print it as unsigned hex: -1
    // becomes ffffffff.
    char code[16];
    std::snprintf(code, sizeof code, "%x", static_cast<unsigned>(error.code));
    return std::string(text) + code;
}

Vetter::Vetter(const std::string& path, std::uint32_t options, BasesDate basesDate, std::int16_t limit)
    : optionsWord(options), basesTime(localMidnight(basesDate)), daysLimit(limit), dbPath(path) {}

Vetter::~Vetter() { close(); }

void Vetter::openDatabase() {
    prepareDatabaseFile(dbPath);
    SFDB* opened = nullptr;
    int result = SFDB_Open(&opened, dbPath.c_str(), RECORD_SIZE, DATABASE_KIND);
    // The handle stays local until success, so after a failure isOpen is still false and the next
    // lookup tries again.
    if (result < 0) throw Error{0, result};
    database = opened;
    isOpen = true;
}

bool Vetter::lookup(const std::string& path, bool& keyedOut, bool mailObject) {
    keyedOut = false;
    // Cleared before anything can throw, so store and remove cannot act on the key of an earlier
    // file.
    keyed = false;
    if (!isOpen) openDatabase();
    if (path.size() > DigestFile::NAME_CAPACITY - 1) throw Error{3, 0};
    // A fifo or device would block the key's reads (and a cancel cannot
    // reach a worker inside the cache); a link is not the file checked.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // O_NOFOLLOW reports a link as ELOOP, which counts as a file without a key, not as an
        // error.
        if (errno == ELOOP) return false;
        throw Error{3, 0};
    }
    // The state is taken before the content is digested, so a change made during or after the
    // digest shows up in store.
    if (::fstat(fd, &keyedState) != 0 || !S_ISREG(keyedState.st_mode)) {
        ::close(fd);
        return false;
    }
    keyedPath = path;
    fileContext = DigestFile();
    FileCloser closer{&fileContext};
    if (!fileContext.attach(fd)) {
        ::close(fd);
        // The descriptor is closed already; -1 keeps closer from closing it a second time.
        fileContext.fd = -1;
        throw Error{3, 0};
    }
    fileContext.setName(mailObject ? "tmp-mail" : path);
    record = VetRecord{};
    std::uint32_t recordSize = 0;
    int result = SFDB_Find(database, &recordSize, key, &fileContext, nullptr, 0, &record, RECORD_SIZE);
    if (result == UNSUPPORTED_TYPE) return false;
    if (result < 0) throw Error{1, result};
    keyed = true;
    keyedOut = true;
    // The record was zeroed before the search, so three zero words mean that none was found.
    return record.firstSeen != 0 || record.lastBases != 0 || record.options != 0;
}

bool Vetter::isChecked() const {
    if (!keyed || record.lastBases == 0) return true;
    if (record.options < optionsWord) return true;
    if (record.lastBases == static_cast<std::uint32_t>(basesTime)) return false;
    // Days between the first and the newest bases that found the file clean. With a limit of 7, a
    // difference of 864000 seconds gives 10 and the scan is skipped; 604800 gives 7 and the file
    // is scanned again.
    std::int32_t span = static_cast<std::int32_t>(record.lastBases - record.firstSeen) / SECONDS_PER_DAY;
    return span <= daysLimit;
}

bool Vetter::unchangedSinceKeyed() const {
    struct stat now;
    // The change time is compared as well because a program can set the modification time back.
    if (::lstat(keyedPath.c_str(), &now) != 0) return false;
    return now.st_dev == keyedState.st_dev && now.st_ino == keyedState.st_ino &&
           now.st_size == keyedState.st_size && now.st_mtim.tv_sec == keyedState.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == keyedState.st_mtim.tv_nsec && now.st_ctim.tv_sec == keyedState.st_ctim.tv_sec &&
           now.st_ctim.tv_nsec == keyedState.st_ctim.tv_nsec;
}

int Vetter::store() {
    if (!keyed) throw Error{4, 0};
    // What was scanned may not be what was keyed: a record for the key is
    // only as good as the file it was computed from.
    if (!unchangedSinceKeyed()) return 0;
    // firstSeen is kept once set and lastBases only moves forward, so the span isChecked measures
    // can grow but not shrink.
    if (record.firstSeen == 0) record.firstSeen = static_cast<std::uint32_t>(basesTime);
    if (record.lastBases < static_cast<std::uint32_t>(basesTime)) record.lastBases = static_cast<std::uint32_t>(basesTime);
    record.options = optionsWord;
    int result = SFDB_Update(database, key, &record, RECORD_SIZE);
    if (result < 0) throw Error{2, result};
    return result;
}

int Vetter::remove() {
    if (!keyed) throw Error{4, 0};
    int result = SFDB_Delete(database, key);
    if (result < 0) throw Error{2, result};
    return result;
}

void Vetter::close() {
    if (!isOpen) return;
    SFDB_Close(database);  // saves; the handle is freed either way
    database = nullptr;
    isOpen = false;
}

}  // namespace Vet
