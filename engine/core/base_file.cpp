// Loading one "QJ.8" base file: header, record table, records (packed or
// not, each checked against its CalcSum), the names text and its references,
// and the linked code modules.
//
// Base files are outside input: every offset, size and count is checked
// against the file and the buffers before it is used, and a base whose
// entries would name text outside its names text is not kept.
#include "core/base_file.h"

#include <fcntl.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/base_memory.h"
#include "core/base_work.h"
#include "core/calc_sum.h"
#include "core/code_module.h"
#include "core/file_match_index.h"
#include "core/engine_messages.h"
#include "core/base_functions.h"
#include "core/lz_unpack.h"
#include "core/record_fields.h"
#include "core/symbol_table.h"
#include "io/checked_open.h"
#include "io/filecache.h"
#include "io/lyrio.h"

LoadProgress LPS;

namespace {

constexpr char kMagic[4] = {'Q', 'J', '.', '8'};
constexpr uint32_t kHeaderSize = 70;
// 198 is 128 + 70, so one read covers a whole header at 64 or at 128. A header at 144 would end at
// 214 and needs a read of its own.
constexpr uint32_t kFirstRead = 198;
constexpr uint32_t kRereadAt64 = 134;
constexpr uint32_t kHeaderAt64 = 64;
constexpr uint32_t kHeaderAt128 = 128;
constexpr uint32_t kHeaderAt144 = 144;
constexpr uint32_t kRecordSize = 36;
// A packed record cannot grow more than this many times (a 4-byte long match
// gives 256 bytes); larger announced sizes are refused before allocating.
constexpr uint64_t kMaxUnpackRatio = 128;
// A record's buffers carry two spare bytes and CalcSum counts in 32 signed
// bits: larger stored or unpacked sizes are refused, not wrapped.
constexpr uint32_t kMaxRecordSize = INT32_MAX - 2;

// Engine memory that frees itself; the host's sink may end a load by
// throwing from a message, so nothing the loader holds may leak then.
struct EngineFree {
    void operator()(void* block) const { engineFree(block); }
};
using Buffer = std::unique_ptr<uint8_t[], EngineFree>;

// Null when memory runs out, so callers test the Buffer before use. The bytes are not initialised.
Buffer allocate(size_t size) {
    return Buffer(static_cast<uint8_t*>(engineAlloc(size)));
}

// The path LPS reports: a copy, so it outlives a base that is not kept.
char g_currentPath[512];

// Drops the host's answer. Where the answer decides something, engineMessageCallback is called
// directly instead.
void message(unsigned int number, const void* data) {
    engineMessageCallback(number, const_cast<void*>(data));
}

int loaderYield() {
    return engineMessageCallback(engine_message::kYield, nullptr);
}

bool hasMagic(const uint8_t* at) {
    return std::memcmp(at, kMagic, sizeof kMagic) == 0;
}

// A short read counts as a failure, so after true the buffer holds all count bytes.
bool readAt(CachedFile* file, uint32_t offset, void* buffer, uint32_t count) {
    if (CachedFile::seek(file, int32_t(offset), nullptr, 0) != offset) return false;
    uint32_t got = 0;
    return CachedFile::read(file, buffer, count, &got) && got == count;
}

char* copyText(const char* text) {
    size_t length = std::strlen(text);
    char* copy = static_cast<char*>(engineAlloc(length + 1));
    if (copy != nullptr) std::memcpy(copy, text, length + 1);
    return copy;
}

struct Record {
    uint16_t type;
    uint16_t index;
    uint32_t offset;
    uint32_t stored;
    uint32_t unpacked;
    uint16_t packed;
    uint32_t count;
    uint32_t sum;
};

// The braces fill Record in declaration order, so its members and these offsets must change
// together. Bytes 18 to 19 and 28 to 35 of a 36-byte entry are not read.
Record recordAt(const uint8_t* at) {
    return Record{readU16(at),      readU16(at + 2),  readU32(at + 4),  readU32(at + 8),
                  readU32(at + 12), readU16(at + 16), readU32(at + 20), readU32(at + 24)};
}

// One load into one base. run() finds the header, loadRecords() walks the record table, and
// loadRecord() hands each wanted record to the base. Names are resolved only after that walk,
// because a table may come before the names text it refers to. The pointers given to the
// constructor are borrowed and must stay valid until run() returns.
class Loader {
public:
    Loader(BaseFile* base, const char* path, SymbolTable* symbols, CBaseWork* core, CachedFile* opened)
        : m_base(base), m_path(path), m_symbols(symbols), m_core(core), m_opened(opened) {}

    int run();

private:
    bool locateHeader(uint8_t* header);
    void takeDate(const uint8_t* header);
    bool loadRecords(const uint8_t* header);
    bool loadRecord(const Record& record);
    Buffer readData(const Record& record, uint32_t& size);
    bool keepTable(const Record& record, Buffer data, uint32_t size);
    void keepNames(const Record& record, Buffer data, uint32_t size);
    bool linkModules(const Record& record, uint8_t* data, uint32_t size);
    bool resolveNames();

    BaseFile* m_base;
    const char* m_path;
    SymbolTable* m_symbols;
    CBaseWork* m_core;
    CachedFile* m_opened;          // opened by the caller, or null
    CachedFile* m_file = nullptr;  // held by run()
    uint32_t m_fileSize = 0;
    // Counts records whose data was read and checked, including one whose table or module list is
    // then refused.
    int m_records = 0;
};

// A format error alone does not make the result 0: the records loaded before it stay in the base
// and are counted. The result is 0 when the file cannot be opened, a name offset is out of range
// or the table-4 index cannot be built.
int Loader::run() {
    m_base->owner = m_core;
    m_base->path = copyText(m_path);
    CachedFileHolder own;
    // Only a file opened here goes into the holder. One passed in by the caller is left open for
    // the caller to close.
    if (m_opened == nullptr) own.reset(openBaseForReading(m_path));
    m_file = m_opened != nullptr ? m_opened : own.get();
    if (m_file == CachedFile::invalid() || CachedFile::seek(m_file, 0, nullptr, lyrio::ORIGIN_BEGIN) != 0) {
        message(engine_message::kCannotOpen, m_path);
        return 0;
    }
    m_fileSize = CachedFile::size(m_file);
    // strncpy writes no terminator when the path fills the buffer, so the last byte is set by
    // hand; longer paths are cut to 511 characters.
    std::strncpy(g_currentPath, m_path, sizeof g_currentPath - 1);
    g_currentPath[sizeof g_currentPath - 1] = '\0';
    LPS.currentPath = g_currentPath;
    LPS.currentDone = 0;
    LPS.currentSize = m_fileSize;

    bool formatError = false;
    bool loaded = false;
    uint8_t header[kFirstRead];
    if (!locateHeader(header)) {
        // A record count of 0 at offset 20 is not an error: the base just stays empty and the host
        // is not asked about it.
        formatError = true;
    } else if (readU32(header + 20) != 0) {
        takeDate(header);
        // A nonzero answer makes the loader skip this base without reporting it as malformed.
        if (engineMessageCallback(engine_message::kBaseHeaderRead, &LPS) == 0) {
            message(engine_message::kLoadProgress, &LPS);
            message(engine_message::kYield, nullptr);
            loaded = true;
            formatError = !loadRecords(header);
        }
    }
    if (formatError) message(engine_message::kMalformedBase, m_path);
    // Also after a format error: the tables kept must name text of this base.
    bool namesSound = !loaded || resolveNames();
    if (!namesSound && !formatError) message(engine_message::kMalformedBase, m_path);

    LPS.currentDone = LPS.currentSize;
    message(engine_message::kLoadProgress, &LPS);
    message(engine_message::kBaseFinished, &LPS);
    own.reset();
    m_file = nullptr;
    message(engine_message::kStepDone, nullptr);
    if (!namesSound || !buildFileIndex(m_base)) return 0;
    return m_records;
}

// Tries offsets 64, 128 and 144 in that order and takes the first with the magic. On success the
// header's 70 bytes stand at the start of the buffer, so callers use the same field offsets
// wherever it was found.
bool Loader::locateHeader(uint8_t* header) {
    uint32_t got = 0;
    CachedFile::seek(m_file, 0, nullptr, 0);
    std::memset(header, 0, kFirstRead);
    CachedFile::read(m_file, header, kFirstRead, &got);
    LPS.currentDone = got;
    if (got >= kHeaderAt64 + kHeaderSize && hasMagic(header + kHeaderAt64)) {
        // The header at 64: the first 134 bytes hold it whole.
        std::memset(header, 0, kFirstRead);
        CachedFile::seek(m_file, 0, nullptr, 0);
        CachedFile::read(m_file, header, kRereadAt64, &got);
        LPS.currentDone = got;
        // memmove because source and target may overlap: 70 bytes move down by only 64.
        std::memmove(header, header + kHeaderAt64, kHeaderSize);
        return true;
    }
    if (got >= kHeaderAt128 + kHeaderSize && hasMagic(header + kHeaderAt128)) {
        std::memmove(header, header + kHeaderAt128, kHeaderSize);
        return true;
    }
    std::memset(header, 0, kFirstRead);
    if (!readAt(m_file, kHeaderAt144, header, kHeaderSize)) return false;
    return hasMagic(header);
}

// Reads 16-bit words from header offset 40: year, month, an unused word, day, hour, minute,
// second, milliseconds. The time is packed with the hour on top, so plain integer comparison
// orders it: 13:05:09.870 becomes 0x0D050957, where 0x57 is 87 hundredths.
void Loader::takeDate(const uint8_t* header) {
    const uint8_t* date = header + 40;
    LPS.files += 1;
    LPS.fileYear = readU16(date);
    LPS.fileMonth = uint8_t(readU16(date + 2));
    LPS.fileDay = uint8_t(readU16(date + 6));
    LPS.fileTime = uint32_t(readU16(date + 8) & 0xFF) << 24 | uint32_t(readU16(date + 10) & 0xFF) << 16 |
                   uint32_t(readU16(date + 12) & 0xFF) << 8 | uint32_t((readU16(date + 14) / 10) & 0xFF);
    // Compares from the year down, and a later field counts only when the earlier ones are equal.
    // An equal date leaves the newest one as it is.
    auto newer = [](uint16_t y, uint8_t m, uint8_t d, uint32_t t, const LoadProgress& p) {
        if (y != p.newestYear) return y > p.newestYear;
        if (m != p.newestMonth) return m > p.newestMonth;
        if (d != p.newestDay) return d > p.newestDay;
        return t > p.newestTime;
    };
    if (newer(LPS.fileYear, LPS.fileMonth, LPS.fileDay, LPS.fileTime, LPS)) {
        LPS.newestYear = LPS.fileYear;
        LPS.newestMonth = LPS.fileMonth;
        LPS.newestDay = LPS.fileDay;
        LPS.newestTime = LPS.fileTime;
    }
}

bool Loader::loadRecords(const uint8_t* header) {
    uint32_t tableOffset = readU32(header + 16);
    uint32_t count = readU32(header + 20);
    // 64 bits keep the product from wrapping: 0x08000000 records need 4831838208 bytes, which in
    // 32 bits would look like 536870912.
    uint64_t tableBytes = uint64_t(count) * kRecordSize;
    // Subtracting after the first test avoids the overflow that offset plus length could have.
    if (tableOffset > m_fileSize || tableBytes > m_fileSize - tableOffset) return false;
    Buffer table = allocate(size_t(tableBytes));
    if (!table || !readAt(m_file, tableOffset, table.get(), uint32_t(tableBytes))) return false;
    // Stops at the first bad record; what earlier records put into the base stays there.
    for (uint32_t i = 0; i < count; ++i)
        if (!loadRecord(recordAt(table.get() + i * kRecordSize))) return false;
    return true;
}

// Returns the record's plain bytes, or null when a bound, the memory, the read, the sum or the
// unpacking fails. size is meaningful only with a non-null result. Either buffer has the two spare
// bytes, so keepNames() need not know whether the record was packed.
Buffer Loader::readData(const Record& record, uint32_t& size) {
    if (record.offset > m_fileSize || record.stored > m_fileSize - record.offset ||
        record.stored > kMaxRecordSize)
        return nullptr;
    // Two spare bytes: names text gets a newline in front and a terminator.
    Buffer stored = allocate(size_t(record.stored) + 2);
    // The sum covers the bytes as stored in the file, so it is checked before the XOR below
    // changes them.
    if (!stored || !readAt(m_file, record.offset, stored.get(), record.stored) ||
        CalcSum(stored.get(), int32_t(record.stored)) != record.sum)
        return nullptr;
    message(engine_message::kYield, nullptr);
    size = record.stored;
    if (record.packed != 0) {
        // With 100 stored bytes the limit is 100 * 128 + 1024 = 13824 unpacked bytes; the constant
        // part leaves room for very small records.
        if (record.unpacked > kMaxRecordSize ||
            uint64_t(record.unpacked) > uint64_t(record.stored) * kMaxUnpackRatio + 1024)
            return nullptr;
        Buffer unpacked = allocate(size_t(record.unpacked) + 2);
        if (!unpacked) return nullptr;
        uint8_t* bytes = stored.get();
        // Each packed byte is XORed with the low byte of its position, so byte 257 is XORed with
        // 1. This must be undone before unpacking.
        for (uint32_t i = 0; i < record.stored; ++i) bytes[i] = uint8_t(bytes[i] ^ (i & 0xFF));
        int32_t produced = lzUnpack(bytes, record.stored, unpacked.get(), record.unpacked, &loaderYield);
        // Output shorter than announced is refused too, since the rest of the buffer would be
        // uninitialised.
        if (produced < 0 || uint32_t(produced) != record.unpacked) return nullptr;
        stored = std::move(unpacked);
        size = record.unpacked;
    }
    message(engine_message::kYield, nullptr);
    return stored;
}

bool Loader::loadRecord(const Record& record) {
    message(engine_message::kYield, nullptr);
    CachedFile::seek(m_file, int32_t(record.offset), nullptr, 0);
    // Skipped records count as progress as well; run() finally sets currentDone to the full size.
    LPS.currentDone += record.stored;
    // Records of other types are passed over without an error.
    if (record.type != kRecordTable && record.type != kRecordModules && record.type != kRecordNames) return true;
    // index selects a table or module list and is used as an array subscript later. Names records
    // do not use it, so it is not checked for them.
    if (record.type != kRecordNames && record.index >= kBaseTables) return false;
    uint32_t size = 0;
    Buffer data = readData(record, size);
    if (!data) return false;
    ++m_records;
    bool sound = true;
    switch (record.type) {
    case kRecordNames:
        keepNames(record, std::move(data), size);
        break;
    case kRecordTable:
        sound = keepTable(record, std::move(data), size);
        break;
    default:
        // The buffer is freed when this method returns, so a linked module must not depend on
        // pointers into it.
        sound = linkModules(record, data.get(), size);
        break;
    }
    message(engine_message::kLoadProgress, &LPS);
    return sound;
}

// Shifts the text up by one to put a newline in front and a NUL behind: "ab" with size 2 fills
// four bytes. A later names record replaces an earlier one. nameLines holds the announced count
// until resolveNames() replaces it with the lines it found.
void Loader::keepNames(const Record& record, Buffer data, uint32_t size) {
    std::memmove(data.get() + 1, data.get(), size);
    data[0] = '\n';
    data[size + 1] = '\0';
    engineFree(m_base->namesText);
    m_base->namesText = reinterpret_cast<char*>(data.release());
    m_base->namesSize = size;
    m_base->nameLines = int32_t(record.count > INT32_MAX ? INT32_MAX : record.count);
}

bool Loader::keepTable(const Record& record, Buffer data, uint32_t size) {
    // Ten entries of table 1 need 10 * 24 = 240 bytes; surplus bytes are accepted. As an entry
    // takes at least 2 bytes and size is below INT32_MAX, a count that passes also fits int32_t.
    uint64_t bytes = uint64_t(record.count) * kTableEntrySize[record.index];
    if (bytes > size) return false;
    engineFree(m_base->tables[record.index]);
    m_base->tables[record.index] = data.release();
    m_base->tableCounts[record.index] = int32_t(record.count);
    LPS.entries += record.count;
    LPS.tableEntries[record.index] += record.count;
    return true;
}

// Each entry is an 8-byte head (entry size, skip), skip bytes, then the object. With size 100 and
// skip 12 at offset 0, the object starts at 20, is 80 bytes long, and the next entry begins at
// 100.
bool Loader::linkModules(const Record& record, uint8_t* data, uint32_t size) {
    uint32_t at = 0;
    for (uint32_t i = 0; i < record.count; ++i) {
        if (size - at < 8) return false;
        uint32_t entrySize = readU32(data + at);
        uint32_t skip = readU32(data + at + 4);
        // entrySize - 8 wraps when entrySize is below 8, but the last test still refuses that
        // case. Passing all three keeps at within size, so size - at cannot wrap in the next
        // round.
        if (entrySize > size - at || skip > entrySize - 8 || entrySize < 8) return false;
        message(engine_message::kYield, nullptr);
        CodeModule* module = new (std::nothrow) CodeModule;
        if (module == nullptr) return false;
        module->setSymbolTable(m_symbols);
        // Once added, the module belongs to the base and baseFileDelete() frees it; until then it
        // must be deleted here.
        if (m_base->modules[record.index].add(module) < 0) {
            delete module;
            return false;
        }
        uint32_t objectAt = at + 8 + skip;
        // A module that fails to link is reported but stays in the list, and the load goes on.
        if (!module->link(data + objectAt, entrySize - 8 - skip, m_core->codePages))
            message(engine_message::kModuleNotLinked, &LPS);
        at += entrySize;
    }
    return true;
}

// First cuts the names text into NUL-ended lines, then turns the name offsets in the tables into
// pointers. It may run only once on a table, since afterwards the fields no longer hold offsets.
bool Loader::resolveNames() {
    char* text = m_base->namesText;
    if (text != nullptr) {
        char* line = text + 1;
        char* end = text + 1 + m_base->namesSize;
        int32_t lines = 0;
        // Ends at the announced count or at the end of the text, whichever comes first. For
        // "A\n#b\nC" with a count of 9, nameLines becomes 3 and LPS.names grows by 2, as lines
        // starting with '#' are not counted as names.
        for (int32_t i = 0; i < m_base->nameLines && line < end; ++i) {
            char* newline = static_cast<char*>(std::memchr(line, '\n', size_t(end - line)));
            if (newline != nullptr) *newline = '\0';
            ++lines;
            if (line[0] != '#') {
                LPS.names += 1;
                message(engine_message::kYield, nullptr);
                // After a cancel the host gets no more names, but splitting and counting go on
                // because the tables still need the text.
                if (callbackNames != 0 && (bdata == nullptr || bdata->cancel == 0))
                    message(engine_message::kNameLoaded, line);
            }
            if (newline == nullptr) break;
            line = newline + 1;
        }
        m_base->nameLines = lines;
    }
    for (int t = 0; t < kBaseTables; ++t) {
        if (kTableNameAt[t] < 0 || m_base->tables[t] == nullptr) continue;
        for (int32_t e = 0; e < m_base->tableCounts[t]; ++e) {
            uint8_t* field = m_base->tables[t] + size_t(e) * kTableEntrySize[t] + kTableNameAt[t];
            uint32_t offset = readU32(field);
            // Offsets count from the first line, not from the leading newline, hence the + 1. A
            // table with entries but no names text fails here.
            if (text == nullptr || offset >= m_base->namesSize) return false;
            storePointer(field, text + offset + 1);
        }
    }
    return true;
}

}  // namespace

CachedFile* openBaseForReading(const char* path) {
    const int fd = openRegularFile(path, O_RDONLY);
    return fd < 0 ? CachedFile::invalid() : cachedFileOver(path, fd, lyrio::ACCESS_READ);
}

void CachedFileCloser::operator()(CachedFile* file) const {
    if (file != CachedFile::invalid()) CachedFile::close(file);
}

BaseFile* baseFileNew(CBaseWork* core) {
    // Without parentheses, new leaves the plain members uninitialised, so each pointer must be set
    // below before baseFileDelete() can be used on the base.
    BaseFile* base = new (std::nothrow) BaseFile;
    if (base == nullptr) return nullptr;
    base->namesText = nullptr;
    base->nameLines = 0;
    base->owner = core;
    base->valid = 1;
    base->path = nullptr;
    for (int t = 0; t < kBaseTables; ++t) {
        base->tables[t] = nullptr;
        base->tableCounts[t] = 0;
    }
    for (FileIndexSlot& slot : base->fileIndex) slot = FileIndexSlot{0, nullptr};
    base->keys = nullptr;
    base->namesSize = 0;
    base->matchIndex = nullptr;
    return base;
}

void baseFileDelete(BaseFile* base) {
    if (base == nullptr) return;
    // Dropped before the keys and table-4 rests it was built from.
    delete base->matchIndex;
    engineFree(base->keys);
    for (FileIndexSlot& slot : base->fileIndex) engineFree(slot.runs);
    for (uint8_t* table : base->tables) {
        if (table == nullptr) continue;
        message(engine_message::kYield, nullptr);
        engineFree(table);
    }
    for (PtrArray& list : base->modules) {
        for (int32_t i = 0; i < list.getSize(); ++i) {
            CodeModule* module = static_cast<CodeModule*>(list.getAt(i));
            // Each module is unloaded before it is deleted, and the list is emptied so that no
            // dangling pointers remain in it.
            module->unload();
            delete module;
        }
        list.removeAll();
    }
    engineFree(base->namesText);
    engineFree(base->path);
    delete base;
    message(engine_message::kStepDone, nullptr);
}

int loadBaseFile(BaseFile* base, const char* path, SymbolTable* symbols, CBaseWork* core, CachedFile* opened) {
    // core is required because linking modules reads its code pages; opened may be null.
    if (base == nullptr || path == nullptr || core == nullptr) return 0;
    return Loader(base, path, symbols, core, opened).run();
}
