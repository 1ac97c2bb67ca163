// The base kit's writer of base files: the "QJ.8" record container that the
// engine loads, with its signature tables, names text and code modules, and
// broken variants of it for the loader's tests.
//
// Layout written: filler bytes up to the header offset (64, 128 or 144), the
// 70-byte header, every record's data in record order, then the record table
// of 36-byte records. Numbers are little-endian.
#ifndef LYR_BASEKIT_BASE_WRITER_H
#define LYR_BASEKIT_BASE_WRITER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace basekit {

using Bytes = std::vector<uint8_t>;

constexpr char kBaseMagic[] = "QJ.8";
constexpr uint32_t kBaseHeaderSize = 70;
constexpr uint32_t kRecordSize = 36;

// Record types.
constexpr uint16_t kRecordTable = 0;
constexpr uint16_t kRecordModules = 2;
constexpr uint16_t kRecordNames = 256;

constexpr int kTableCount = 8;
// Bytes of one entry of table t, and where its names-text offset lies (-1: none).
uint32_t tableEntrySize(int table);
int tableNameAt(int table);

// One record as it goes into the file. The index is written as given, so a
// record may name a table or module list the engine does not have.
struct BaseRecord {
    uint16_t type = kRecordTable;
    uint16_t index = 0;
    uint32_t count = 0;
    Bytes data;                               // unpacked bytes
    bool packed = false;                      // stored packed and XOR-stepped
    std::optional<uint32_t> unpackedSizeField;  // overrides the true unpacked size
    std::optional<uint32_t> sumField;           // overrides the check value
};

// Creation date and time of a base file, as the header holds it.
struct BaseDate {
    uint16_t year = 2026;
    uint16_t month = 12;
    uint16_t dayOfWeek = 4;
    uint16_t day = 17;
    uint16_t hour = 10;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t milliseconds = 0;
};

// A signature entry of tables 3 to 7 described by its checks. The check
// values are computed from sample bytes: the first check compares the first
// word of bytes1 (placed at offset1) and, for kind 3 and above, CalcSum of
// its kind bytes; the second check is CalcSum of bytes2 at offset2.
struct EntryDescription {
    uint8_t kind = 0;       // 0 means 'no byte check'; else from bytes1 unless set
    uint16_t offset1 = 0;
    Bytes bytes1;           // value and sum 1 come from these bytes
    uint8_t typeMask = 1;   // tables 4 to 7
    uint16_t offset2 = 0;
    Bytes bytes2;           // length 2 and sum 2 come from these bytes
    uint16_t module = 0xFFFF;
    uint32_t nameLine = 0;  // line number in the names text (0-based)
    uint8_t cureMethod = 0; // table 4
    uint16_t cureArgs[5] = {0, 0, 0, 0, 0};
};

// The contents of one base file.
struct BaseContents {
    uint32_t headerOffset = 64;
    BaseDate date;
    std::vector<BaseRecord> records;
};

// Offset of each line within the names text written by namesRecord.
std::vector<uint32_t> nameOffsets(const std::vector<std::string>& lines);

// A names-text record of the lines (each ended by '\n').
BaseRecord namesRecord(const std::vector<std::string>& lines, bool packed = false);
// A record of table t with the given entries, each exactly the table's size.
BaseRecord tableRecord(int table, const std::vector<Bytes>& entries, bool packed = false);
// A module record for module list `list`: each entry is a size word, a
// length word, `skip` filler bytes and the COFF object.
BaseRecord modulesRecord(int list, const std::vector<Bytes>& objects, uint32_t skip = 0, bool packed = false);

// An entry of table t (3 to 7) from its description; the name field holds
// the offset of description.nameLine in names (from nameOffsets).
Bytes describedEntry(int table, const EntryDescription& description, const std::vector<uint32_t>& names);
// An entry of table t filled with the byte `fill`, its name field (if any)
// holding nameOffset.
Bytes plainEntry(int table, uint8_t fill, uint32_t nameOffset = 0);

// Where the parts of a written base lie.
struct BaseLayout {
    uint32_t headerOffset = 0;
    uint32_t recordTableOffset = 0;
    std::vector<uint32_t> dataOffsets;   // per record
    std::vector<uint32_t> storedSizes;   // per record
};

Bytes writeBase(const BaseContents& contents, BaseLayout* layout = nullptr);

// Ways to spoil a base for the loader's tests.
enum class Damage {
    BadMagic,             // the header's magic is not "QJ.8"
    TruncatedRecordTable, // the file ends in the middle of the record table
    WrongCalcSum,         // the first record's check value is off by one
    WrongUnpackedSize,    // the first packed record announces one byte more
    TableIndex8,          // the first table record names table 8
    ModuleIndex8,         // the first module record names module list 8
    NamesOffsetOutside,   // an entry's name lies beyond the names text
    TablesWithoutNames,   // the names record is left out
};
const char* damageName(Damage damage);
// The base of these contents with the damage done; the contents must hold the parts the
// damage needs (a packed record, a table with names, a module record...).
Bytes writeBrokenBase(BaseContents contents, Damage damage);

bool writeFileBytes(const std::string& path, const Bytes& bytes);

// The stored form of a packed record: the data packed in the engine's record
// format, then byte i XORed with the low 8 bits of i.
Bytes packedRecordBytes(const Bytes& data);
// The byte step alone; applying it twice gives the bytes back.
void xorByPosition(Bytes& bytes);

}  // namespace basekit

#endif
