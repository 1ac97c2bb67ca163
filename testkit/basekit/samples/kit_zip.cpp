/*
 * Builds a zip archive in memory. Each added entry is deflated or kept as it is, described in a
 * list and appended to the body as local header, name and data. Finishing copies the body and
 * derives the central directory and end record from that list, so both descriptions of an entry
 * agree. It changes nothing in the writer, which can take more entries and be finished again.
 */
#include "kit_zip.h"

#include <stdexcept>

#include "kit_deflate.h"
#include "kit_sample_bytes.h"

namespace lyrkit {

namespace {

// Every entry is dated 2026-01-01 12:00:00, so the samples are reproducible.
constexpr uint32_t kDosTime = 12u << 11;
// Years since 1980 start at bit 9 and the month at bit 5: 46 * 512 + 32 + 1 = 23585.
constexpr uint32_t kDosDate = ((2026u - 1980u) << 9) | (1u << 5) | 1u;
// Host 3 is Unix, which tells readers to take the file mode from the upper half of the external
// attributes.
constexpr uint32_t kMadeByUnix = (3u << 8) | 20u;
constexpr uint32_t kRegularFile0644 = 0100644u << 16;

uint32_t versionNeeded(ZipMethod method) { return method == ZipMethod::Deflated ? 20 : 10; }

// Sizes and offsets go into 32-bit fields, so larger values must be refused before they are
// narrowed.
void checkOffset(uint64_t offset) {
    if (offset > 0xFFFFFFFFull) throw std::length_error("zip archive over 4 GiB");
}

}  // namespace

void ZipWriter::add(const std::string& name, const std::string& data, ZipMethod method) {
    if (name.empty() || name.size() > 0xFFFF) throw std::invalid_argument("zip entry name empty or too long");
    checkOffset(data.size());
    const std::string packed = method == ZipMethod::Deflated ? deflateFixed(data) : data;

    ZipEntryInfo info;
    info.name = name;
    info.method = method;
    info.crc = zipCrc32(data);
    info.size = uint32_t(data.size());
    info.compressedSize = uint32_t(packed.size());
    info.localOffset = m_Body.size();
    // The fixed part of a local header is 30 bytes; the name follows, then the data.
    info.dataOffset = m_Body.size() + 30 + name.size();
    // Runs before the body grows, so a refused entry leaves the writer as it was.
    checkOffset(uint64_t(m_Base) + info.dataOffset + packed.size());

    putLe32(m_Body, 0x04034b50);
    putLe16(m_Body, versionNeeded(method));
    putLe16(m_Body, 0);  // flags
    putLe16(m_Body, uint32_t(method));
    putLe16(m_Body, kDosTime);
    putLe16(m_Body, kDosDate);
    putLe32(m_Body, info.crc);
    putLe32(m_Body, info.compressedSize);
    putLe32(m_Body, info.size);
    putLe16(m_Body, uint32_t(name.size()));
    putLe16(m_Body, 0);  // extra field
    m_Body += name;
    m_Body += packed;
    m_Entries.push_back(info);
}

std::string ZipWriter::finish() const {
    std::string out = m_Body;
    const size_t directoryStart = out.size();
    for (const ZipEntryInfo& e : m_Entries) {
        putLe32(out, 0x02014b50);
        putLe16(out, kMadeByUnix);
        putLe16(out, versionNeeded(e.method));
        putLe16(out, 0);
        putLe16(out, uint32_t(e.method));
        putLe16(out, kDosTime);
        putLe16(out, kDosDate);
        putLe32(out, e.crc);
        putLe32(out, e.compressedSize);
        putLe32(out, e.size);
        putLe16(out, uint32_t(e.name.size()));
        putLe16(out, 0);  // extra field
        putLe16(out, 0);  // comment
        putLe16(out, 0);  // disk number
        putLe16(out, 0);  // internal attributes
        putLe32(out, kRegularFile0644);
        // With a base of 777 the first entry is recorded at 777, its place in the combined file.
        putLe32(out, uint32_t(m_Base + e.localOffset));
        out += e.name;
    }
    if (m_Entries.size() > 0xFFFF) throw std::length_error("more zip entries than the end record can count");
    checkOffset(uint64_t(m_Base) + out.size());
    const size_t directorySize = out.size() - directoryStart;
    putLe32(out, 0x06054b50);
    putLe16(out, 0);  // this disk
    putLe16(out, 0);  // disk of the directory
    putLe16(out, uint32_t(m_Entries.size()));
    putLe16(out, uint32_t(m_Entries.size()));
    putLe32(out, uint32_t(directorySize));
    putLe32(out, uint32_t(m_Base + directoryStart));
    putLe16(out, 0);  // comment
    return out;
}

}  // namespace lyrkit
