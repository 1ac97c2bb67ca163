/*
 * Builds the byte images that update tests feed on: block-structured bases, difference records and
 * their containers, edit scripts, version sets and index texts. A base description goes through
 * layOut to become bytes, changedOxmBase derives a later state from it, and diffRecord turns two
 * byte images into a record that bdifContainer can gather with others. Random content comes from
 * seeded generators, so the number and order of draws decide the bytes that follow. Sizes are
 * written before the checksums that cover them, and a record or container altered afterwards needs
 * its refresh function called again.
 */
#include "difffixtures.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "base/digests.h"
#include "unpack/xmldiff.h"
#include "unpackfixtures.h"

namespace updkit {

namespace {

// A xorshift generator: the state must not be zero, since zero would only yield zero again.
// Callers multiply their seed by the same odd number but add a constant of their own, so one seed
// gives different functions different sequences.
struct Random {
    uint32_t state;
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

uint32_t le32(const unsigned char* p) {
    // Each byte is widened before its shift; a plain int could not hold a top byte of 0x80 or more
    // shifted by 24.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void append32(Bytes& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// The stored bytes of one block in the form asked.
Bytes storedBytes(const OxmBlock& block, OxmForm form) {
    Bytes data = block.data;
    // Prepared form stores each record's field as its difference from the previous record's, so
    // 100, 130, 150 become 100, 30, 20. The plain value is read before it is overwritten because
    // the next record needs it. Unsigned wrap-around keeps a falling value recoverable. The data
    // must hold at least count records of the kind's size.
    if (form == OxmForm::Prepared && block.type == 0 && oxmRecordSize(block.kind)) {
        const uint32_t size = oxmRecordSize(block.kind), field = oxmFieldOffset(block.kind);
        uint32_t previous = 0;
        for (uint32_t r = 0; r < block.count; ++r) {
            const size_t at = size_t(r) * size + field;
            const uint32_t value = le32(&data[at]);
            putLe32(data, at, value - previous);
            previous = value;
        }
    }
    // Packed form starts from the plain fields, not the differences. After compression each byte
    // is XORed with the low eight bits of its index, a pattern that repeats every 256 bytes.
    if (form != OxmForm::Packed) return data;
    Bytes packed = lzPack(data);
    for (size_t k = 0; k < packed.size(); ++k) packed[k] ^= static_cast<unsigned char>(k);
    return packed;
}

// Lays the base out with its header at `headerAt` bytes before the magic's part:
// 64 for the full form (the leading block first), 0 for the short form.
Bytes layOut(const OxmBase& base, OxmForm form, bool shortForm) {
    // The header is built at its full 198 bytes in both forms, and the short form drops the first
    // 64 only in the final copy. The offsets used on it below therefore count from the full
    // layout. Shorter input leaves zeros behind it and longer input is cut.
    Bytes header(198, 0);
    if (!base.leading.empty()) std::copy_n(base.leading.begin(), std::min<size_t>(64, base.leading.size()), header.begin());
    if (base.baseHeader.empty()) {
        for (size_t i = 64; i < 198; ++i) header[i] = static_cast<unsigned char>(i * 7 + 3);
    } else {
        std::copy_n(base.baseHeader.begin(), std::min<size_t>(134, base.baseHeader.size()), header.begin() + 64);
    }
    // Written after the base header has been copied in, so it replaces whatever bytes were
    // supplied at this place.
    std::memcpy(&header[128], "QJ.8", 4);
    const size_t headerLength = shortForm ? 134 : 198;
    const size_t tableAt = headerLength;
    // Header and table are reserved as zeros first, so that out.size() is the file offset of the
    // next block's data. In the full form with two blocks the first data starts at 198 + 2 * 36 =
    // 270.
    Bytes out(headerLength + base.blocks.size() * 36, 0);
    for (size_t i = 0; i < base.blocks.size(); ++i) {
        const OxmBlock& block = base.blocks[i];
        Bytes record(36, 0);
        putLe16(record, 0, block.type);
        putLe16(record, 2, block.kind);
        putLe16(record, 18, block.carried18);
        putLe32(record, 20, block.count);
        for (int b = 0; b < 8; ++b) record[28 + b] = static_cast<unsigned char>(block.carried28 >> (8 * b));
        // An empty block keeps the offset and hash it was given, adds no data and leaves both size
        // fields zero.
        if (block.empty) {
            putLe32(record, 4, block.emptyOffset);
            putLe32(record, 24, block.emptyHash);
        } else {
            const Bytes stored = storedBytes(block, form);
            // The offset must be taken before the stored bytes are appended. The two sizes after
            // it are the stored one and the plain one, which differ only when packing changes the
            // length.
            putLe32(record, 4, static_cast<uint32_t>(out.size()));
            putLe32(record, 8, static_cast<uint32_t>(stored.size()));
            putLe32(record, 12, static_cast<uint32_t>(block.data.size()));
            putLe16(record, 16, form == OxmForm::Packed ? 1 : 0);
            // Delta coding rewrites the fields in place and leaves the hash of the plain bytes.
            const Bytes hashed = form == OxmForm::Prepared ? storedBytes(block, OxmForm::Plain) : stored;
            // For a packed block this covers the compressed and XORed bytes.
            putLe32(record, 24, VXUPD::blockHash(hashed.data(), hashed.size()));
            out.insert(out.end(), stored.begin(), stored.end());
        }
        std::copy(record.begin(), record.end(), out.begin() + tableAt + i * 36);
    }
    // The packed form states 64 bytes more than the length of the output, with either header form.
    putLe32(header, 140, static_cast<uint32_t>(out.size() + (form == OxmForm::Packed ? 64 : 0)));
    putLe32(header, 144, static_cast<uint32_t>(tableAt));
    putLe32(header, 148, static_cast<uint32_t>(base.blocks.size()));
    putLe32(header, 190, VXUPD::blockHash(&header[64], 64));
    // This hash covers bytes 128 to 193, which include the size, table offset, block count and the
    // hash just stored at 190. It must stay the last header field written.
    putLe32(header, 194, VXUPD::blockHash(&header[128], 66));
    std::copy(header.begin() + (shortForm ? 64 : 0), header.end(), out.begin());
    return out;
}

}  // namespace

// Overwrites bytes that already exist: at() throws std::out_of_range when the field does not fit,
// and the buffer never grows.
void putLe16(Bytes& out, size_t at, uint16_t value) {
    out.at(at) = static_cast<unsigned char>(value);
    out.at(at + 1) = static_cast<unsigned char>(value >> 8);
}

void putLe32(Bytes& out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.at(at + i) = static_cast<unsigned char>(value >> (8 * i));
}

Bytes oxmBase(const OxmBase& base, OxmForm form) { return layOut(base, form, false); }
Bytes oxmShortForm(const OxmBase& base, OxmForm form) { return layOut(base, form, true); }

// Zero means the kind has no known record layout, and callers then skip the field handling
// altogether.
uint32_t oxmRecordSize(uint16_t kind) {
    static const uint32_t sizes[] = {25, 34, 34, 23, 23, 23};
    return kind >= 2 && kind <= 7 ? sizes[kind - 2] : 0;
}

// Zero is also what an unknown kind gives here, so oxmRecordSize has to be asked first. For kinds
// 5 to 7 the four-byte field fills the end of the record, bytes 19 to 22 of 23.
uint32_t oxmFieldOffset(uint16_t kind) {
    static const uint32_t offsets[] = {13, 18, 19, 19, 19, 19};
    return kind >= 2 && kind <= 7 ? offsets[kind - 2] : 0;
}

OxmBlock signatureTable(uint16_t kind, uint32_t count, uint32_t seed) {
    OxmBlock block;
    block.type = 0;
    block.kind = kind;
    block.count = count;
    // Kinds without a known layout get 20-byte records, and their bytes are left without a rising
    // field.
    const uint32_t size = oxmRecordSize(kind) ? oxmRecordSize(kind) : 20;
    Random random{seed * 2654435761u + 11};
    block.data.resize(size_t(count) * size);
    // Records repeat much of their content, as signature tables do.
    const Bytes names = baseLikeBytes(size_t(count) * size, seed);
    for (size_t i = 0; i < block.data.size(); ++i)
        block.data[i] = (random.next() & 3) ? names[i] : static_cast<unsigned char>(random.next());
    if (oxmRecordSize(kind)) {
        // The field never falls from one record to the next while the sum stays within 32 bits: it
        // starts below 100000 and gains 0 to 3999 each time. It is written after the random fill,
        // which would otherwise overwrite it.
        uint32_t value = random.next() % 100000;
        for (uint32_t r = 0; r < count; ++r) {
            value += random.next() % 4000;
            putLe32(block.data, size_t(r) * size + oxmFieldOffset(kind), value);
        }
    }
    block.carried18 = static_cast<uint16_t>(random.next());
    block.carried28 = (uint64_t(random.next()) << 32) | random.next();
    return block;
}

OxmBase sampleOxmBase(uint32_t seed, uint32_t recordsPerTable) {
    OxmBase base;
    Random random{seed * 2654435761u + 5};
    base.leading.resize(64);
    for (unsigned char& byte : base.leading) byte = static_cast<unsigned char>(random.next());
    base.baseHeader.resize(134);
    for (unsigned char& byte : base.baseHeader) byte = static_cast<unsigned char>(random.next());
    // The kind is added to the record count, so these six tables all differ in length: with 10
    // records asked for, kind 2 gets 12 and kind 7 gets 17.
    for (uint16_t kind = 2; kind <= 7; ++kind)
        base.blocks.push_back(signatureTable(kind, recordsPerTable + kind, seed * 16 + kind));
    base.blocks.push_back(signatureTable(1, recordsPerTable, seed * 16 + 1));
    OxmBlock code;
    // Kind 3 has a known record size, but type 2 keeps this block out of the field handling, which
    // asks for type 0 as well.
    code.type = 2;
    code.kind = 3;
    code.count = 1;
    code.data = baseLikeBytes(3000 + recordsPerTable * 10, seed + 99);
    base.blocks.push_back(code);
    OxmBlock empty;
    empty.empty = true;
    empty.emptyOffset = 0x12345;
    empty.emptyHash = 0xCAFE;
    // Goes in after the tables of kinds 2, 3 and 4, so the entry without data has blocks with data
    // on both sides.
    base.blocks.insert(base.blocks.begin() + 3, empty);
    return base;
}

OxmBase changedOxmBase(const OxmBase& base, uint32_t seed) {
    OxmBase changed = base;
    Random random{seed * 2654435761u + 17};
    for (OxmBlock& block : changed.blocks) {
        if (block.empty || block.data.empty()) continue;
        const uint32_t size = block.type == 0 && oxmRecordSize(block.kind) ? oxmRecordSize(block.kind) : 0;
        if (!size) {
            // The block keeps its length. A position drawn twice gets its old byte back, so fewer
            // than 20 bytes may differ.
            for (int i = 0; i < 20; ++i) block.data[random.next() % block.data.size()] ^= 0x5A;
            continue;
        }
        // Drop one record, add two at the end with rising fields, alter a byte elsewhere.
        const uint32_t drop = random.next() % block.count;
        block.data.erase(block.data.begin() + size_t(drop) * size, block.data.begin() + size_t(drop + 1) * size);
        // One record is gone but count still has its old value, so the last remaining record is at
        // count - 2: of 10 records 9 are left, the last at index 8. With a single record nothing
        // remains and the fields start again from 0.
        uint32_t last = block.count > 1 ? le32(&block.data[(block.count - 2) * size_t(size) + oxmFieldOffset(block.kind)]) : 0;
        for (int k = 0; k < 2; ++k) {
            Bytes record(size);
            for (unsigned char& byte : record) byte = static_cast<unsigned char>(random.next());
            // Adding at least 1 puts each new field above the one before it.
            last += 1 + random.next() % 3000;
            putLe32(record, oxmFieldOffset(block.kind), last);
            block.data.insert(block.data.end(), record.begin(), record.end());
        }
        block.count += 1;
        // The division and multiplication round down to a record's first byte: with 25-byte
        // records, position 60 becomes 50. Known fields start at offset 13 or later, so their
        // rising order is not disturbed.
        block.data[random.next() % block.data.size() / size * size] ^= 0x21;
    }
    return changed;
}

// The body is the plain data, yet the fields at 16 and 20 give the size and CRC of its packed
// form. The header size must be at least 24, where the last fixed field ends; random bytes fill
// the rest of the header.
Bytes sqzuData(const Bytes& data, uint32_t headerSize, uint32_t seed) {
    Bytes out(headerSize, 0);
    Random random{seed * 2654435761u + 3};
    for (size_t i = 24; i < headerSize; ++i) out[i] = static_cast<unsigned char>(random.next());
    std::memcpy(out.data(), "SQZU", 4);
    putLe32(out, 4, 1);
    putLe32(out, 8, headerSize);
    putLe32(out, 12, static_cast<uint32_t>(data.size()));
    const Bytes packed = lzPack(data);
    putLe32(out, 16, static_cast<uint32_t>(packed.size()));
    putLe32(out, 20, VXUPD::standardCrc32(packed.data(), packed.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes sqzeData(const Bytes& data, uint32_t headerSize, uint32_t seed) {
    Bytes out = sqzuData(data, headerSize, seed);
    // Cuts off the plain body and keeps the header, whose packed size and CRC fit the new body as
    // long as lzPack gives equal output for equal input.
    out.resize(headerSize);
    std::memcpy(out.data(), "SQZE", 4);
    const Bytes packed = lzPack(data);
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
}

// Flag 8 puts a trailer, padded or cut to 64 bytes, between header and body, and flag 4 compresses
// the body. The size and CRC at 40 and 44 describe the uncompressed table in either case. Other
// flag bits are stored without changing the layout.
Bytes diffRecord(const Bytes& preparedBase, const Bytes& result, uint16_t flags, const Bytes& trailer, size_t chunk,
                 uint32_t lzmaPreset) {
    const Bytes table = buildDifferenceTable(preparedBase, result, chunk);
    Bytes out(48, 0);
    std::memcpy(out.data(), "DIFF", 4);
    putLe16(out, 12, 2);
    putLe16(out, 14, flags);
    unsigned char digest[8];
    VXUPD::foldedMd5(preparedBase, digest);
    std::copy(digest, digest + 8, out.begin() + 16);
    VXUPD::foldedMd5(result, digest);
    std::copy(digest, digest + 8, out.begin() + 24);
    putLe32(out, 32, static_cast<uint32_t>(preparedBase.size()));
    putLe32(out, 36, static_cast<uint32_t>(result.size()));
    putLe32(out, 40, static_cast<uint32_t>(table.size()));
    putLe32(out, 44, VXUPD::standardCrc32(table.data(), table.size()));
    if (flags & 8) {
        Bytes padded = trailer;
        padded.resize(64, 0);
        out.insert(out.end(), padded.begin(), padded.end());
    }
    const Bytes body = (flags & 4) ? rawLzmaPack(table, lzmaPreset) : table;
    out.insert(out.end(), body.begin(), body.end());
    // The total must be in place before the CRC is refreshed, because refreshDiffCrc reads it to
    // learn how far to go. A 100-byte table stored plain with a trailer gives 48 + 64 + 100 = 212.
    putLe32(out, 8, static_cast<uint32_t>(out.size()));
    refreshDiffCrc(out);
    return out;
}

void refreshDiffCrc(Bytes& record) {
    // The CRC starts at byte 8, leaving out the magic and the CRC itself, and ends at the stated
    // size or the real end, whichever comes first. The stated size must be at least 8.
    const uint32_t size = std::min<uint32_t>(le32(&record[8]), static_cast<uint32_t>(record.size()));
    putLe32(record, 4, VXUPD::standardCrc32(record.data() + 8, size - 8));
}

Bytes bdifContainer(const std::vector<Bytes>& records) {
    Bytes out(16, 0);
    std::memcpy(out.data(), "BDIF", 4);
    putLe16(out, 8, 1);
    for (const Bytes& record : records) append32(out, static_cast<uint32_t>(record.size()));
    // This value ends the list of sizes, and the records follow back to back. Two records of 100
    // and 200 bytes start at 16 + 3 * 4 = 28 and at 128, for a total of 328.
    append32(out, 0xFFFFFFFFu);
    for (const Bytes& record : records) out.insert(out.end(), record.begin(), record.end());
    putLe32(out, 12, static_cast<uint32_t>(out.size()));
    refreshBdifCrc(out);
    return out;
}

void refreshBdifCrc(Bytes& container) {
    // Here the total is read from offset 12, so it has to be stored before this runs; as with a
    // single record, it must be at least 8.
    const uint32_t size = std::min<uint32_t>(le32(&container[12]), static_cast<uint32_t>(container.size()));
    putLe32(container, 4, VXUPD::standardCrc32(container.data() + 8, size - 8));
}

Bytes varint(uint32_t value) {
    Bytes out;
    // Seven bits go out at a time, lowest first, with the top bit set while more follow: 300
    // becomes AC 02. Testing at the end of the loop lets zero still produce one byte.
    do {
        unsigned char byte = value & 0x7F;
        value >>= 7;
        if (value) byte |= 0x80;
        out.push_back(byte);
    } while (value);
    return out;
}

Bytes editScript(const std::vector<ScriptOp>& ops, bool terminate) {
    Bytes out;
    auto put = [&out](uint32_t value) {
        const Bytes bytes = varint(value);
        out.insert(out.end(), bytes.begin(), bytes.end());
    };
    for (const ScriptOp& op : ops) {
        put(op.copy);
        put(op.skip);
        put(static_cast<uint32_t>(op.insert.size()));
        out.insert(out.end(), op.insert.begin(), op.insert.end());
    }
    // Three zeros are what an operation with no copy, skip or insert encodes to, so such an
    // operation among the others looks the same as this ending.
    if (terminate) out.insert(out.end(), {0, 0, 0});
    return out;
}

Bytes scriptBetween(const Bytes& from, const Bytes& to) {
    size_t prefix = 0;
    while (prefix < from.size() && prefix < to.size() && from[prefix] == to[prefix]) ++prefix;
    // The suffix may not reach back into the prefix, or shared bytes would count twice: from "aa"
    // to "aaa" the prefix is 2, the suffix 0 and the insert one "a". From "abcd" to "abXd" the
    // result is copy 2, skip 1, insert "X", then copy 1.
    size_t suffix = 0;
    while (suffix < from.size() - prefix && suffix < to.size() - prefix &&
           from[from.size() - 1 - suffix] == to[to.size() - 1 - suffix])
        ++suffix;
    std::vector<ScriptOp> ops;
    ops.push_back({static_cast<uint32_t>(prefix), static_cast<uint32_t>(from.size() - prefix - suffix),
                   Bytes(to.begin() + prefix, to.end() - suffix)});
    if (suffix) ops.push_back({static_cast<uint32_t>(suffix), 0, Bytes()});
    return editScript(ops);
}

Bytes applyEdits(const Bytes& oldText, const std::vector<TextEdit>& edits, Bytes* script) {
    Bytes out;
    std::vector<ScriptOp> ops;
    size_t position = 0;
    for (const TextEdit& edit : edits) {
        // Positions refer to the old text, so edits must come in ascending order without overlap;
        // touching ones are accepted.
        if (edit.position < position || edit.position + edit.remove > oldText.size())
            throw std::invalid_argument("edits out of order");
        out.insert(out.end(), oldText.begin() + position, oldText.begin() + edit.position);
        out.insert(out.end(), edit.insert.begin(), edit.insert.end());
        // The copy count runs from the end of the previous edit. For "abcdef" with 2 bytes removed
        // at 1 and "X" inserted, this is copy 1, skip 2, insert "X"; the remaining 3 bytes are
        // copied after the loop, giving "aXdef".
        ops.push_back({static_cast<uint32_t>(edit.position - position), static_cast<uint32_t>(edit.remove),
                       Bytes(edit.insert.begin(), edit.insert.end())});
        position = edit.position + edit.remove;
    }
    out.insert(out.end(), oldText.begin() + position, oldText.end());
    if (position < oldText.size()) ops.push_back({static_cast<uint32_t>(oldText.size() - position), 0, Bytes()});
    if (script) *script = editScript(ops);
    return out;
}

Bytes vxdSet(uint32_t newVersion, const std::vector<VxdRecord>& records, const Bytes* digest,
             const Bytes& extendedExtra) {
    Bytes out{'V', 'X', 'D', static_cast<unsigned char>(digest ? '2' : '1')};
    append32(out, newVersion);
    // The digest pointer selects the variant: without one the mark is '1' and extendedExtra is
    // ignored. With one, a single length covers digest and extra together.
    if (digest) {
        const Bytes length = varint(static_cast<uint32_t>(digest->size() + extendedExtra.size()));
        out.insert(out.end(), length.begin(), length.end());
        out.insert(out.end(), digest->begin(), digest->end());
        out.insert(out.end(), extendedExtra.begin(), extendedExtra.end());
    }
    for (const VxdRecord& record : records) {
        append32(out, record.boundA);
        append32(out, record.boundB);
        const Bytes length =
            varint(record.lengthOverride >= 0 ? uint32_t(record.lengthOverride) : uint32_t(record.script.size()));
        out.insert(out.end(), length.begin(), length.end());
        out.push_back(record.incremental ? 1 : 0);
        out.insert(out.end(), record.script.begin(), record.script.end());
    }
    return out;
}

Bytes md5Of(const Bytes& data) {
    Bytes digest(16);
    VXUPD::calculateBufferMd5(data.data(), data.size(), digest.data());
    return digest;
}

Bytes indexText(const std::string& date, size_t size, uint32_t seed) {
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Index UpdateDate=\"" + date +
                       "\" BlackDate=\"" + date + "\" Version=\"2\">\n";
    Random random{seed * 2654435761u + 23};
    char entry[256];
    // Entries are added whole, so the text passes the requested size by up to part of an entry,
    // plus the closing tag.
    while (text.size() < size) {
        const uint32_t a = random.next(), b = random.next();
        const int n = std::snprintf(entry, sizeof entry,
                                    "  <File Name=\"base%04u.avc\" Size=\"%u\" Md5=\"%08x%08x\" Date=\"%s\" "
                                    "Folder=\"%%BaseFolder%%\" Comp=\"%s\"/>\n",
                                    a % 10000, b % 4000000, a, b, date.c_str(), (a & 1) ? "scan" : "core");
        // snprintf returns the full length even when it truncates, so the date must be short
        // enough for the line to fit the buffer.
        text.append(entry, size_t(n));
    }
    text += "</Index>\n";
    return Bytes(text.begin(), text.end());
}

uint32_t versionOf(unsigned day, unsigned month, unsigned year, unsigned hour, unsigned minute) {
    // Every month counts as 31 days and every year as 12 * 31 = 372, so versions rise with the
    // date but are not Unix times. The day is not reduced by one: midnight on 1 January 1970 gives
    // 86400.
    return (uint32_t(year) - 1970u) * 32140800u + (uint32_t(month) - 1u) * 2678400u + day * 86400u + hour * 3600u +
           minute * 60u;
}

// Incremental records that each copy the whole working script: every step
// costs the script's size, so the work grows with the square of the set.
Bytes costlyVxdSet(const Bytes& oldIndex, size_t steps) {
    const uint32_t version = VXUPD::indexVersion(oldIndex), elsewhere = version + 100000;
    // Each operation encodes to four bytes, 0, 0, 1 and 'a', so the script is about 20000 bytes
    // long for only 5000 bytes of inserted text.
    std::vector<ScriptOp> letters(5000, ScriptOp{0, 0, Bytes{'a'}});
    const Bytes full = editScript(letters);
    std::vector<VxdRecord> records = {{elsewhere, elsewhere, false, full}};
    for (size_t i = 0; i < steps; ++i) {
        // Only the last step carries the index's own version as its bounds; the full record and
        // the earlier steps carry one that differs from it.
        const uint32_t bound = i + 1 == steps ? version : elsewhere;
        records.push_back({bound, bound, true, editScript({{uint32_t(full.size()), 0, {}}})});
    }
    return vxdSet(version + 1, records);
}

// Incremental records whose scripts run on into the records after them and
// insert those bytes: the working script grows by the insert at every step.
Bytes growingVxdSet(const Bytes& oldIndex, size_t steps, uint32_t insert) {
    const uint32_t version = VXUPD::indexVersion(oldIndex), elsewhere = version + 100000;
    const Bytes full = editScript({{uint32_t(oldIndex.size()), 0, {}}});
    std::vector<VxdRecord> records = {{elsewhere, elsewhere, false, full}};
    uint32_t working = uint32_t(full.size());
    for (size_t i = 0; i < steps; ++i) {
        const uint32_t bound = i + 1 == steps ? version : elsewhere;
        // Built by hand because editScript would add the inserted bytes itself. The triple says
        // copy all, skip none and insert this many, with no bytes behind it, so they have to come
        // from what follows in the set.
        Bytes triple = varint(working);
        for (const uint32_t value : {0u, insert}) {
            const Bytes more = varint(value);
            triple.insert(triple.end(), more.begin(), more.end());
        }
        records.push_back({bound, bound, true, triple});
        // The next step must copy the script as this one leaves it: with 5 bytes at first and
        // inserts of 1000, the copy counts are 5, 1005, 2005 and so on.
        working += insert;
    }
    // Zeros where each inserted run ends: they end every script.
    records.push_back({elsewhere, elsewhere, false, Bytes(insert + 500, 0)});
    return vxdSet(version + 1, records);
}

}  // namespace updkit
