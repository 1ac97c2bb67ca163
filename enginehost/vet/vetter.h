// The checked-file cache: remembers files found clean, keyed by the content
// digest, in an SFDB database shared by the processes that name its path.
#ifndef LYR_VET_VETTER_H
#define LYR_VET_VETTER_H

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "vet/digest_file.h"

struct SFDB;

namespace Vet {

// kind 0 database unusable, 1 lookup failed, 2 update failed, 3 file not
// openable, 4 file type without a key; `code` the database's code or -1.
struct Error {
    int kind;
    int code;
};

std::string errorText(const Error& error);

// The 12-byte database record of a file.
struct VetRecord {
    std::uint32_t firstSeen;  // bases time of the first store
    std::uint32_t lastBases;  // newest bases time under which it was found clean
    std::uint32_t options;    // options word of the last store
};
static_assert(sizeof(VetRecord) == 12, "the record is stored as three words");

struct BasesDate {
    std::uint8_t day;
    std::uint8_t month;
    std::uint16_t year;
};

class Vetter {
public:
    // Touches no file; the database opens at the first lookup.
    Vetter(const std::string& dbPath, std::uint32_t optionsWord, BasesDate basesDate, std::int16_t daysLimit);
    virtual ~Vetter();
    Vetter(const Vetter&) = delete;
    Vetter& operator=(const Vetter&) = delete;

    // Keys the file and reads its record: true when one exists. `keyed`
    // tells whether the file's type has a key at all; only regular files,
    // opened without blocking and without following a link, have one.
    bool lookup(const std::string& path, bool& keyed, bool mailObject);
    // False when the last looked-up file is known clean and need not be scanned.
    bool isChecked() const;
    // Records the last keyed file as clean; the database's result. Nothing
    // is stored (0) when the file at that path is no longer the one keyed:
    // another device, inode, size, modification or change time.
    int store();
    // Forgets the last keyed file; the database's result.
    int remove();
    // Saves and closes the database; a later lookup opens it again.
    void close();

private:
    void openDatabase();
    bool unchangedSinceKeyed() const;

    std::uint32_t optionsWord;
    std::int32_t basesTime;
    std::int16_t daysLimit;
    DigestFile fileContext;
    SFDB* database = nullptr;
    unsigned char key[8] = {};
    VetRecord record = {};
    std::string dbPath;
    bool keyed = false;
    bool isOpen = false;
    std::string keyedPath;
    struct stat keyedState {};
};

}  // namespace Vet

#endif
