/*
 * Builds base files in memory for tests, either well formed or with one chosen damage. Helpers
 * first turn lines, table entries and module objects into records; writeBase then lays out filler
 * text, a header, the data of the records and finally the record table, and fills in the header
 * once the offsets are known. writeBrokenBase edits its own copy of the contents or the finished
 * bytes and relies on writeBase for the rest. Name offsets tie entries to the names text, so both
 * must come from the same lines in the same order.
 */
#include "base_writer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "core/calc_sum.h"
#include "kit_public_file.h"
#include "tree/packer_record.h"
#include "tree/stream_wrapper.h"

namespace basekit {

namespace {

// Indexed by table number. In tables 5 to 7 the name offset at 19 ends the entry, giving 23 bytes;
// table 4 adds a cure method at 23 and five 16-bit arguments from 24 to 33, giving 34.
constexpr uint32_t kEntrySizes[kTableCount] = {2, 24, 25, 34, 34, 23, 23, 23};
// Where the 32-bit name offset starts in an entry, or -1 for a table without names. For tables 3
// to 7 it must agree with the positions describedEntry writes to.
constexpr int kNameAt[kTableCount] = {-1, -1, 13, 18, 19, 19, 19, 19};

// Low byte first, whatever the host's byte order: 0x1234 is stored as 34 12. The buffer must
// already reach past at + 1.
void put16(Bytes& out, size_t at, uint16_t value) {
    out[at] = uint8_t(value);
    out[at + 1] = uint8_t(value >> 8);
}

void put32(Bytes& out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(value >> (8 * i));
}

void append32(Bytes& out, uint32_t value) {
    out.resize(out.size() + 4);
    put32(out, out.size() - 4, value);
}

void checkTable(int table) {
    if (table < 0 || table >= kTableCount) throw std::invalid_argument("no such table");
}

// Throws instead of returning null, so callers use the result directly. The pointer leads into
// contents.records and is valid until that vector changes.
BaseRecord* firstRecord(BaseContents& contents, uint16_t type) {
    for (BaseRecord& record : contents.records)
        if (record.type == type) return &record;
    throw std::invalid_argument("the base has no record of the type this damage needs");
}

}  // namespace

uint32_t tableEntrySize(int table) {
    checkTable(table);
    return kEntrySizes[table];
}

int tableNameAt(int table) {
    checkTable(table);
    return kNameAt[table];
}

// The extra 1 is the line feed namesRecord puts after each line: "ab" and "c" start at 0 and 3.
std::vector<uint32_t> nameOffsets(const std::vector<std::string>& lines) {
    std::vector<uint32_t> offsets;
    uint32_t at = 0;
    for (const std::string& line : lines) {
        offsets.push_back(at);
        at += uint32_t(line.size() + 1);
    }
    return offsets;
}

BaseRecord namesRecord(const std::vector<std::string>& lines, bool packed) {
    BaseRecord record;
    record.type = kRecordNames;
    // Counts lines, not bytes; the byte size is worked out in writeBase.
    record.count = uint32_t(lines.size());
    for (const std::string& line : lines) {
        record.data.insert(record.data.end(), line.begin(), line.end());
        record.data.push_back('\n');
    }
    record.packed = packed;
    return record;
}

BaseRecord tableRecord(int table, const std::vector<Bytes>& entries, bool packed) {
    BaseRecord record;
    record.type = kRecordTable;
    record.index = uint16_t(table);
    record.count = uint32_t(entries.size());
    for (const Bytes& entry : entries) {
        // Entries are stored back to back without lengths, so one of the wrong size would shift
        // all that follow.
        if (entry.size() != tableEntrySize(table)) throw std::invalid_argument("entry size does not fit the table");
        record.data.insert(record.data.end(), entry.begin(), entry.end());
    }
    record.packed = packed;
    return record;
}

BaseRecord modulesRecord(int list, const std::vector<Bytes>& objects, uint32_t skip, bool packed) {
    BaseRecord record;
    record.type = kRecordModules;
    record.index = uint16_t(list);
    record.count = uint32_t(objects.size());
    for (const Bytes& object : objects) {
        // The length counts its own 8-byte head as well: with a skip of 4 and an object of 10
        // bytes the fields hold 22 and 4, followed by 4 fill bytes and the object.
        append32(record.data, uint32_t(8 + skip + object.size()));
        append32(record.data, skip);
        record.data.insert(record.data.end(), skip, uint8_t(0xEE));
        record.data.insert(record.data.end(), object.begin(), object.end());
    }
    record.packed = packed;
    return record;
}

// Fills an entry from named properties; nameLine is an index into names, which supplies the offset
// to store. Fields not set below stay zero.
Bytes describedEntry(int table, const EntryDescription& d, const std::vector<uint32_t>& names) {
    if (table < 3 || table >= kTableCount) throw std::invalid_argument("described entries are of tables 3 to 7");
    if (d.nameLine >= names.size()) throw std::invalid_argument("the entry names a line the text does not have");
    Bytes entry(tableEntrySize(table), 0);
    // A kind of 0 means "use the length of bytes1"; another value is kept even when it differs
    // from that length.
    uint8_t kind = d.kind != 0 ? d.kind : uint8_t(d.bytes1.size());
    uint16_t value = 0;
    // The first two bytes are read low byte first, so 4D 5A becomes 0x5A4D. A single byte is used
    // as it is, and no bytes leave 0.
    if (d.bytes1.size() >= 2) value = uint16_t(d.bytes1[0] | (d.bytes1[1] << 8));
    else if (d.bytes1.size() == 1) value = d.bytes1[0];
    // Up to two bytes fit into value, so a sum is needed only from kind 3 on. The smaller of kind
    // and length keeps CalcSum inside bytes1: kind 5 with three bytes sums three.
    uint32_t sum1 = kind >= 3 ? CalcSum(d.bytes1.data(), int32_t(std::min<size_t>(kind, d.bytes1.size()))) : 0;
    uint32_t sum2 = CalcSum(d.bytes2.data(), int32_t(d.bytes2.size()));
    entry[0] = kind;
    put16(entry, 1, d.offset1);
    put16(entry, 3, value);
    if (table == 3) {
        put32(entry, 5, sum1);
        entry[9] = uint8_t(d.bytes2.size());
        put16(entry, 10, d.offset2);
        put32(entry, 12, sum2);
        put16(entry, 16, d.module);
        put32(entry, 18, names[d.nameLine]);
        // Table 3 shares one byte between both: mask 3 and method 2 give 0x32. Only the low four
        // bits of each survive.
        entry[22] = uint8_t(d.typeMask << 4 | (d.cureMethod & 0xF));
        put16(entry, 23, d.cureArgs[0]);
        put16(entry, 25, d.cureArgs[1]);
        // Only the low byte of the third argument is stored, and the last two arguments are not
        // used for this table.
        entry[27] = uint8_t(d.cureArgs[2]);
        return entry;
    }
    // From table 4 on the mask has a byte of its own here, which moves each later field up to the
    // name offset one place beyond its position in table 3.
    entry[5] = d.typeMask;
    put32(entry, 6, sum1);
    entry[10] = uint8_t(d.bytes2.size());
    put16(entry, 11, d.offset2);
    put32(entry, 13, sum2);
    put16(entry, 17, d.module);
    put32(entry, 19, names[d.nameLine]);
    // Tables 5 to 7 have no room for cure data, so cureMethod and cureArgs are ignored for them.
    if (table == 4) {
        entry[23] = d.cureMethod;
        for (int i = 0; i < 5; ++i) put16(entry, 24 + 2 * i, d.cureArgs[i]);
    }
    return entry;
}

// Works for every table, including 0 to 2, which describedEntry refuses. The name offset is
// written over the fill bytes, or ignored if the table has none.
Bytes plainEntry(int table, uint8_t fill, uint32_t nameOffset) {
    Bytes entry(tableEntrySize(table), fill);
    if (tableNameAt(table) >= 0) put32(entry, size_t(tableNameAt(table)), nameOffset);
    return entry;
}

Bytes writeBase(const BaseContents& contents, BaseLayout* layout) {
    if (contents.headerOffset < 64) throw std::invalid_argument("the header lies at 64 or beyond");
    // The header's space is reserved as zeros, so the first record's data starts right behind it
    // and header fields not set below read as zero.
    Bytes out(contents.headerOffset + kBaseHeaderSize, 0);
    static const char kFiller[] = "Lyr base kit test base. ";
    // The 1 taken off leaves out the closing NUL, so the text repeats without gaps.
    for (uint32_t i = 0; i < contents.headerOffset; ++i) out[i] = uint8_t(kFiller[i % (sizeof kFiller - 1)]);

    BaseLayout where;
    where.headerOffset = contents.headerOffset;
    // Collected separately because the table follows all the data, while each entry is made as its
    // data is placed.
    Bytes table;
    for (const BaseRecord& record : contents.records) {
        Bytes stored = record.data;
        if (record.packed) stored = packedRecordBytes(record.data);
        Bytes entry(kRecordSize, 0);
        put16(entry, 0, record.type);
        put16(entry, 2, record.index);
        // Taken before the data is appended, so the current size is exactly where that data will
        // start.
        put32(entry, 4, uint32_t(out.size()));
        put32(entry, 8, uint32_t(stored.size()));
        // An override, when set, is written in place of the true size; WrongUnpackedSize relies on
        // this. Otherwise it is the size before packing.
        put32(entry, 12, record.unpackedSizeField.value_or(uint32_t(record.data.size())));
        put16(entry, 16, record.packed ? 1 : 0);
        put32(entry, 20, record.count);
        // Covers the bytes as stored, after packing and the XOR step, not the plain data.
        put32(entry, 24, record.sumField.value_or(CalcSum(stored.data(), int32_t(stored.size()))));
        where.dataOffsets.push_back(uint32_t(out.size()));
        where.storedSizes.push_back(uint32_t(stored.size()));
        out.insert(out.end(), stored.begin(), stored.end());
        table.insert(table.end(), entry.begin(), entry.end());
    }
    where.recordTableOffset = uint32_t(out.size());
    out.insert(out.end(), table.begin(), table.end());

    uint32_t h = contents.headerOffset;
    std::memcpy(&out[h], kBaseMagic, 4);
    // Possible only now, since the table's offset depends on the stored size of every record.
    put32(out, h + 16, where.recordTableOffset);
    put32(out, h + 20, uint32_t(contents.records.size()));
    const BaseDate& d = contents.date;
    // The same field order as a Windows SYSTEMTIME, with the day of the week before the day; it
    // fills 16 bytes from 40 on.
    const uint16_t date[8] = {d.year, d.month, d.dayOfWeek, d.day, d.hour, d.minute, d.second, d.milliseconds};
    for (int i = 0; i < 8; ++i) put16(out, h + 40 + 2 * i, date[i]);
    if (layout != nullptr) *layout = where;
    return out;
}

const char* damageName(Damage damage) {
    switch (damage) {
    case Damage::BadMagic: return "BadMagic";
    case Damage::TruncatedRecordTable: return "TruncatedRecordTable";
    case Damage::WrongCalcSum: return "WrongCalcSum";
    case Damage::WrongUnpackedSize: return "WrongUnpackedSize";
    case Damage::TableIndex8: return "TableIndex8";
    case Damage::ModuleIndex8: return "ModuleIndex8";
    case Damage::NamesOffsetOutside: return "NamesOffsetOutside";
    case Damage::TablesWithoutNames: return "TablesWithoutNames";
    }
    return "?";
}

// contents is taken by value, so the changes below never reach the caller's base.
Bytes writeBrokenBase(BaseContents contents, Damage damage) {
    switch (damage) {
    case Damage::BadMagic: {
        Bytes out = writeBase(contents);
        out[contents.headerOffset + 3] = '9';
        return out;
    }
    case Damage::TruncatedRecordTable: {
        BaseLayout layout;
        Bytes out = writeBase(contents, &layout);
        // Keeps the first half of the table, which is the last part of the file. With two records
        // the first entry stays whole and the second is gone, while the header still counts two.
        out.resize(layout.recordTableOffset + (out.size() - layout.recordTableOffset) / 2);
        return out;
    }
    case Damage::WrongCalcSum: {
        if (contents.records.empty()) throw std::invalid_argument("the base has no record");
        BaseLayout layout;
        Bytes out = writeBase(contents, &layout);
        // The first write serves to get the stored bytes, which differ from record.data when the
        // record is packed. The second write then puts the sum, off by one, into the table.
        uint32_t sum = CalcSum(out.data() + layout.dataOffsets[0], int32_t(layout.storedSizes[0]));
        contents.records[0].sumField = sum + 1;
        return writeBase(contents);
    }
    case Damage::WrongUnpackedSize:
        for (BaseRecord& record : contents.records) {
            if (!record.packed) continue;
            record.unpackedSizeField = uint32_t(record.data.size() + 1);
            return writeBase(contents);
        }
        throw std::invalid_argument("the base has no packed record");
    case Damage::TableIndex8:
        // Table numbers run from 0 to 7, so 8 is the first invalid one. It is set afterwards
        // because tableRecord would refuse entries for such a table.
        firstRecord(contents, kRecordTable)->index = 8;
        return writeBase(contents);
    case Damage::ModuleIndex8:
        firstRecord(contents, kRecordModules)->index = 8;
        return writeBase(contents);
    case Damage::NamesOffsetOutside: {
        uint32_t textSize = uint32_t(firstRecord(contents, kRecordNames)->data.size());
        for (BaseRecord& record : contents.records) {
            // The index is tested before tableNameAt, which throws for an unknown table. A record
            // without entries is passed over because it has no name offset to change.
            if (record.type != kRecordTable || record.index >= kTableCount || tableNameAt(record.index) < 0 ||
                record.count == 0)
                continue;
            // Changes the first entry only: with 20 bytes of names its offset becomes 27, beyond
            // the end of the text.
            put32(record.data, size_t(tableNameAt(record.index)), textSize + 7);
            return writeBase(contents);
        }
        throw std::invalid_argument("the base has no table with names");
    }
    case Damage::TablesWithoutNames: {
        std::vector<BaseRecord> kept;
        for (BaseRecord& record : contents.records)
            if (record.type != kRecordNames) kept.push_back(record);
        contents.records = kept;
        return writeBase(contents);
    }
    }
    throw std::invalid_argument("unknown damage");
}

Bytes packedRecordBytes(const Bytes& data) {
    // The packer allocates through the stream layers' hooks.
    if (SWAllocator == nullptr) SW_SetMemoryFunctions(std::malloc, std::free);
    Bytes packed;
    if (!packRecord(data.data(), data.size(), packed)) throw std::runtime_error("the record cannot be packed");
    // Comes after packing, so a reader has to undo it before unpacking.
    xorByPosition(packed);
    return packed;
}

// Combines each byte with the low 8 bits of its position: 0x10 at position 3 becomes 0x13, and the
// pattern repeats every 256 bytes. Running it twice restores the input.
void xorByPosition(Bytes& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(bytes[i] ^ (i & 0xFF));
}

bool writeFileBytes(const std::string& path, const Bytes& bytes) {
    return lyrkit::writePublicFile(path, bytes.data(), bytes.size());
}

}  // namespace basekit
