// Fixture writers for base and index differences: OXM bases in their packed,
// plain and prepared forms (and the short form), SQZE data, DIFF records and
// BDIF containers over the unpackers' table builder, XML difference sets with
// full and incremental records, and index texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/localfile.h"

namespace updkit {

using VXUPD::Bytes;

// ---- OXM bases ----

struct OxmBlock {
    uint16_t type = 0;
    uint16_t kind = 0;
    uint32_t count = 0;
    Bytes data;              // unpacked bytes
    bool empty = false;      // stored and unpacked sizes 0: the record keeps these fields
    uint32_t emptyOffset = 0;
    uint32_t emptyHash = 0;
    uint16_t carried18 = 0;  // record bytes carried over by the codec
    uint64_t carried28 = 0;
};

struct OxmBase {
    Bytes leading;     // 64 bytes (zeros when empty)
    Bytes baseHeader;  // 134 bytes from the magic's part on (filled when empty); magic, sizes and hashes are set
    std::vector<OxmBlock> blocks;
};

enum class OxmForm {
    Packed,    // every block with content compressed; file size counts the 64-byte trailer
    Plain,     // every block stored as it is
    Prepared,  // plain, with the signature table fields delta-coded
};

// The layout the codec writes: header, the table at 198, blocks in table order.
Bytes oxmBase(const OxmBase& base, OxmForm form);
// The short form: the file begins with the base header (magic at 64), the table at 134.
Bytes oxmShortForm(const OxmBase& base, OxmForm form);

// Record size and field offset of signature table kinds 2 to 7 (0, 0 for others).
uint32_t oxmRecordSize(uint16_t kind);
uint32_t oxmFieldOffset(uint16_t kind);
// A type-0 block of the kind with count records: random bytes, the field rising by small steps.
OxmBlock signatureTable(uint16_t kind, uint32_t count, uint32_t seed);
// A base of every kind 2-7, a kind-1 table, a block of another type, an empty block.
OxmBase sampleOxmBase(uint32_t seed, uint32_t recordsPerTable = 40);
// The same base with some records changed, added and removed.
OxmBase changedOxmBase(const OxmBase& base, uint32_t seed);

// ---- SQZE data ----

// SQZE header (version 1, header size >= 24, extra header bytes from the seed) and the LZ stream.
Bytes sqzeData(const Bytes& data, uint32_t headerSize = 24, uint32_t seed = 0);
// The unpacked form the applier sees: the same header with "SQZU", then the data.
Bytes sqzuData(const Bytes& data, uint32_t headerSize = 24, uint32_t seed = 0);

// ---- DIFF records and BDIF containers ----

// A DIFF record turning the prepared base into the result (both as the applier
// sees them); flag 4 packs the table with raw LZMA, flag 8 carries the trailer.
Bytes diffRecord(const Bytes& preparedBase, const Bytes& result, uint16_t flags, const Bytes& trailer = Bytes(64, 0xEE),
                 size_t chunk = 4096, uint32_t lzmaPreset = 6);
// Recomputes the record's CRC (after a fixture edited it).
void refreshDiffCrc(Bytes& record);
Bytes bdifContainer(const std::vector<Bytes>& records);
void refreshBdifCrc(Bytes& container);

void putLe16(Bytes& out, size_t at, uint16_t value);
void putLe32(Bytes& out, size_t at, uint32_t value);

// ---- XML difference sets ----

Bytes varint(uint32_t value);

struct ScriptOp {
    uint32_t copy;
    uint32_t skip;
    Bytes insert;
};
// The triples with their inserted bytes, ended by 0, 0, 0 when asked.
Bytes editScript(const std::vector<ScriptOp>& ops, bool terminate = true);
// A short script turning one text into another: common prefix and suffix copied, the middle replaced.
Bytes scriptBetween(const Bytes& from, const Bytes& to);

struct TextEdit {
    size_t position;  // in the old text; edits sorted and apart
    size_t remove;
    std::string insert;
};
// The new text and the script that makes it of the old one.
Bytes applyEdits(const Bytes& oldText, const std::vector<TextEdit>& edits, Bytes* script);

struct VxdRecord {
    uint32_t boundA;
    uint32_t boundB;
    bool incremental;
    Bytes script;
    int lengthOverride = -1;  // body length field in place of the script's size
};
// "VXD1" without a digest, "VXD2" with the 16-byte digest (and extra extended header bytes).
Bytes vxdSet(uint32_t newVersion, const std::vector<VxdRecord>& records, const Bytes* digest = nullptr,
             const Bytes& extendedExtra = Bytes());
Bytes md5Of(const Bytes& data);
// Hostile sets for the old index (both without a digest): steps incremental
// records that each copy the whole 20 KB working script, so the work grows
// with the square of the set; and steps incremental records whose scripts run
// on into the records after them and insert insert bytes of them, so the
// working script grows at every step. Applied without bounds either gives a
// text: 5000 'a', or the old index.
Bytes costlyVxdSet(const Bytes& oldIndex, size_t steps);
Bytes growingVxdSet(const Bytes& oldIndex, size_t steps, uint32_t insert);

// An index text beginning <?xml ...?><Index UpdateDate="DATE" ...> with about size bytes of entries.
Bytes indexText(const std::string& date, size_t size, uint32_t seed);
// The version formula over DDMMYYYY hhmm, for the tests' expectations.
uint32_t versionOf(unsigned day, unsigned month, unsigned year, unsigned hour, unsigned minute);

}  // namespace updkit
