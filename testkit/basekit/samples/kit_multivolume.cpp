/*
 * Writes and reads archives whose entries form one continuous stream that is cut into numbered
 * volumes. The writer builds the stream first and cuts it afterwards, so a cut may fall inside an
 * entry's header, name or data. The reader therefore checks and joins all volumes before it parses
 * a single entry. Volume payloads and entry data carry separate checksums, and the name check is
 * shared by both directions.
 */
#include "kit_multivolume.h"

#include <cstring>
#include <stdexcept>

#include "kit_sample_bytes.h"

namespace lyrkit {

namespace {

// Each entry is a 14-byte header (magic, name length, data length, checksum), then name and data.
// A first entry named "a.txt" thus has its data at offset 19. The size limits keep the narrowing
// casts below lossless.
std::string entryStream(const std::vector<NamedBytes>& entries, std::vector<size_t>* dataOffsets) {
    std::string stream;
    for (const auto& [name, data] : entries) {
        if (name.empty() || name.size() > 0xFFFF || data.size() > 0xFFFFFFFFu)
            throw std::invalid_argument("multi-volume entry name or size out of range");
        stream.append(kVolumeEntryMagic, 4);
        putLe16(stream, uint32_t(name.size()));
        putLe32(stream, uint32_t(data.size()));
        putLe32(stream, zipCrc32(data));
        stream += name;
        if (dataOffsets) dataOffsets->push_back(stream.size());
        stream += data;
    }
    return stream;
}

std::string volumeName(const std::string& baseName, size_t number) {
    return baseName + (number < 10 ? ".v0" : ".v") + std::to_string(number);
}

}  // namespace

bool isPlainVolumeName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    // The unsigned type lets bytes from 0x80 up pass; as signed chars they would be negative and
    // fail the control-character test.
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
    return true;
}

std::vector<size_t> multiVolumeDataOffsets(const std::vector<NamedBytes>& entries) {
    std::vector<size_t> offsets;
    // Only the recorded offsets are wanted; the stream itself is dropped.
    entryStream(entries, &offsets);
    return offsets;
}

std::vector<NamedBytes> multiVolumeArchive(const std::string& baseName, const std::vector<NamedBytes>& entries,
                                           const std::vector<size_t>& cuts) {
    const std::string stream = entryStream(entries, nullptr);
    std::vector<size_t> bounds{0};
    for (size_t cut : cuts) {
        // Cuts must rise strictly and lie inside the stream, so no cut makes an empty volume. A
        // 100-byte stream cut at 40 and 70 gives payloads of 40, 30 and 30 bytes. With no entries
        // and no cuts, one volume with an empty payload results.
        if (cut <= bounds.back() || cut >= stream.size()) throw std::invalid_argument("bad volume cut");
        bounds.push_back(cut);
    }
    bounds.push_back(stream.size());
    const size_t count = bounds.size() - 1;
    if (count > 99) throw std::invalid_argument("more than 99 volumes");
    // Checking the first name is enough, as the others differ only in their digits. The length
    // limit leaves room for the suffix in the 16-bit name length.
    if (!isPlainVolumeName(volumeName(baseName, 1)) || baseName.size() > 0xFF00)
        throw std::invalid_argument("volume base name must be a plain file name");

    std::vector<NamedBytes> volumes;
    for (size_t i = 0; i < count; ++i) {
        const std::string payload = stream.substr(bounds[i], bounds[i + 1] - bounds[i]);
        const std::string next = i + 1 < count ? volumeName(baseName, i + 2) : std::string();
        std::string v(kVolumeMagic, 8);
        putLe16(v, kVolumeFormatVersion);
        putLe16(v, uint32_t(i + 1));
        putLe16(v, uint32_t(count));
        putLe16(v, uint32_t(next.size()));
        putLe32(v, uint32_t(payload.size()));
        putLe32(v, zipCrc32(payload));
        v += next;
        v += payload;
        volumes.emplace_back(volumeName(baseName, i + 1), v);
    }
    return volumes;
}

std::optional<std::vector<NamedBytes>> readMultiVolume(const std::vector<std::string>& volumes) {
    if (volumes.empty() || volumes.size() > 0xFFFF) return std::nullopt;
    std::string stream;
    for (size_t i = 0; i < volumes.size(); ++i) {
        const std::string& v = volumes[i];
        if (v.size() < kVolumeHeaderSize || v.compare(0, 8, kVolumeMagic, 8) != 0) return std::nullopt;
        // The stored number must match the position in the list and the stored count its size, so
        // a swapped, missing or surplus volume is refused.
        if (getLe16(v, 8) != kVolumeFormatVersion || getLe16(v, 10) != i + 1 || getLe16(v, 12) != volumes.size())
            return std::nullopt;
        const size_t nameLength = getLe16(v, 14), payloadLength = getLe32(v, 16);
        // The name length is checked before it is subtracted, so neither difference can wrap. The
        // payload must fill the rest of the volume exactly.
        if (v.size() - kVolumeHeaderSize < nameLength || v.size() - kVolumeHeaderSize - nameLength != payloadLength)
            return std::nullopt;
        const std::string next = v.substr(kVolumeHeaderSize, nameLength);
        const bool last = i + 1 == volumes.size();
        // Only the last volume may leave the next name empty. The name is checked for form alone,
        // because the caller passes contents without file names.
        if (last ? !next.empty() : !isPlainVolumeName(next)) return std::nullopt;
        const std::string payload = v.substr(kVolumeHeaderSize + nameLength);
        if (zipCrc32(payload) != getLe32(v, 20)) return std::nullopt;
        stream += payload;
    }

    std::vector<NamedBytes> entries;
    size_t at = 0;
    while (at < stream.size()) {
        if (stream.size() - at < kVolumeEntryHeaderSize || stream.compare(at, 4, kVolumeEntryMagic, 4) != 0)
            return std::nullopt;
        const size_t nameLength = getLe16(stream, at + 4), dataLength = getLe32(stream, at + 6);
        const uint32_t crc = getLe32(stream, at + 10);
        at += kVolumeEntryHeaderSize;
        // The same order of checks as for volumes, but data may be followed by further entries, so
        // here it only has to fit.
        if (nameLength == 0 || stream.size() - at < nameLength || stream.size() - at - nameLength < dataLength)
            return std::nullopt;
        std::string name = stream.substr(at, nameLength);
        std::string data = stream.substr(at + nameLength, dataLength);
        if (zipCrc32(data) != crc) return std::nullopt;
        at += nameLength + dataLength;
        entries.emplace_back(std::move(name), std::move(data));
    }
    return entries;
}

}  // namespace lyrkit
