/*
 * Builds the object-processing test base in memory and writes it out with the set file that names
 * it. Small helpers each describe one detection as bytes to compare at fixed work-area offsets, a
 * type mask, a name line and, where needed, a module and cure method. The offsets rest on where
 * the entry routines load a file, while module numbers and name lines are positions in lists put
 * together here, so both sides must change together. Compiled modules are read from disk while the
 * contents are assembled, before anything is written.
 */
#include "objproc_kit_bases.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "kit_boot.h"
#include "kit_eicar.h"
#include "kit_file_samples.h"
#include "set_writer.h"

namespace basekit {

namespace {

// Work-area offsets the entries check.
constexpr uint16_t kPageA = 1024;
// The tail entry loads a file so that its last byte lies at 2047. A marker of n bytes at the
// file's end therefore starts at 2048 - n, whatever the file's length: 1984 for 64 bytes.
constexpr uint16_t kPageEnd = 2048;
constexpr uint16_t kMarkerAt = kPageEnd - lyrkit::kCurableMarkerSize;
constexpr uint16_t kEicarHead = 16;

constexpr uint8_t kCureCut = 3;           // CureStdFile: remove appended bytes
constexpr uint8_t kCureCleanRecord = 3;   // CureStdSector: clean record of the entry's kind
constexpr uint8_t kCureBootSector = 4;    // CureStdSector: clean boot sector

// Each value is the index of its line in kNames, so the two lists must keep the same order. A name
// inserted in one alone would make detections report a neighbour's name.
enum NameLine : uint32_t { kLineComment, kLineAppended, kLineEicar, kLineBoot, kLineSuspicious, kLineCorrupted, kLineSlow };

// The names text refers back by leading dots: "..EICAR" after
// "Lyr.Test.Appended" is "Lyr.Test.EICAR".
const std::vector<std::string> kNames = {"# Lyr test kit: object processing", "Lyr.Test.Appended", "..EICAR",
                                         "..Boot", "..Suspicious", "..Corrupted", "..Slow"};

Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Binary mode keeps the object's bytes as they are on platforms that translate line ends. A module
// that cannot be opened ends the build of the base with an exception that names its path.
Bytes readObject(const std::string& moduleDir, const std::string& name) {
    std::ifstream in(moduleDir + "/" + name + ".obj", std::ios::binary);
    if (!in) throw std::runtime_error("kit module not built: " + moduleDir + "/" + name + ".obj");
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes eicarEntry(const std::vector<uint32_t>& names) {
    const Bytes eicar = bytesOf(lyrkit::eicarTestFile());
    EntryDescription d;
    d.offset1 = kPageA;
    d.bytes1.assign(eicar.begin(), eicar.begin() + kEicarHead);
    d.typeMask = kFileStartEntry;
    // The second check starts where the first one ends, at 1024 + 16 = 1040, so together they
    // cover the whole test file without a gap.
    d.offset2 = kPageA + kEicarHead;
    d.bytes2.assign(eicar.begin() + kEicarHead, eicar.end());
    d.nameLine = kLineEicar;
    return describedEntry(4, d, names);
}

// The head of the marker is the first check, its body the second: a marker
// with another body is a warning (kind 24 is above 7). The module checks the
// whole marker and cures.
Bytes appendedEntry(const std::vector<uint32_t>& names) {
    EntryDescription d;
    d.offset1 = kMarkerAt;
    d.bytes1 = bytesOf(std::string(lyrkit::kCurableMarkerHead, 24));
    d.typeMask = kFileTailEntry;
    d.offset2 = kMarkerAt + 24;
    d.bytes2 = bytesOf(std::string(lyrkit::kCurableMarkerBody, 32));
    d.module = 0;
    d.nameLine = kLineAppended;
    d.cureMethod = kCureCut;
    // Method 3 of CureStdFile takes the number of appended bytes, low word first, so the marker's
    // own size cuts off the marker and leaves the program before it.
    d.cureArgs[0] = uint16_t(lyrkit::kCurableMarkerSize);
    return describedEntry(4, d, names);
}

Bytes bootEntry(const std::vector<uint32_t>& names) {
    EntryDescription d;  // kind 0: the module decides
    d.module = 0;
    d.nameLine = kLineBoot;
    // The shift brings 0x40 down to 4, the type without its lower four bits.
    d.typeMask = kMasterBootEntry >> 4;
    d.cureMethod = kCureCleanRecord;
    Bytes entry = describedEntry(3, d, names);
    // One byte holds both values: 0x80 | 4 = 0x84, the boot-record type in the upper half and the
    // cure method in the lower. It is patched after describedEntry has built the entry, so it
    // depends on that layout.
    entry[28] = uint8_t(kBootRecordEntry | kCureBootSector);  // variant B
    return entry;
}

Bytes suspicionEntry(const std::vector<uint32_t>& names) {
    const std::string marker = lyrkit::kSuspiciousMarker;
    EntryDescription d;
    d.offset1 = uint16_t(kPageEnd - marker.size());
    d.bytes1 = bytesOf(marker);
    d.typeMask = kFileTailEntry;
    d.nameLine = kLineSuspicious;
    return describedEntry(5, d, names);
}

// The damaged-file marker at the end of the tail page; the second file
// module marks the object corrupted.
Bytes corruptedEntry(const std::vector<uint32_t>& names) {
    const std::string marker = lyrkit::kCorruptedMarker;
    EntryDescription d;
    d.offset1 = uint16_t(kPageEnd - marker.size());
    d.bytes1 = bytesOf(marker.substr(0, 26));
    d.typeMask = kFileTailEntry;
    // The text is split after 26 bytes and the second offset moves on by the same 26. The three
    // numbers must stay equal, and substr throws if the marker is ever shorter than that.
    d.offset2 = uint16_t(kPageEnd - marker.size() + 26);
    d.bytes2 = bytesOf(marker.substr(26));
    d.module = 1;
    d.nameLine = kLineCorrupted;
    return describedEntry(4, d, names);
}

// The slow marker's text at the end of the tail page, before its round
// count; the third file module spends the rounds.
Bytes slowEntry(const std::vector<uint32_t>& names) {
    const std::string marker = lyrkit::kSlowMarker;
    // The extra 4 leaves room for the round count, which the slow module reads from the last four
    // bytes of page A, offsets 2044 to 2047.
    const uint16_t at = uint16_t(kPageEnd - marker.size() - 4);
    EntryDescription d;
    d.offset1 = at;
    d.bytes1 = bytesOf(marker.substr(0, 21));
    d.typeMask = kFileTailEntry;
    d.offset2 = uint16_t(at + 21);
    d.bytes2 = bytesOf(marker.substr(21));
    d.module = 2;
    d.nameLine = kLineSlow;
    return describedEntry(4, d, names);
}

}  // namespace

std::vector<Bytes> neverMatchingFileEntries(uint32_t count, const std::vector<uint32_t>& names) {
    constexpr uint16_t kPastTheWorkArea = 0xFFF0;
    // A fixed seed makes the entries the same on every run, so measurements can be compared. It
    // must not be zero, because the shifts and XORs would then yield zero for ever.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint32_t>(state >> 16);
    };
    std::vector<Bytes> entries;
    entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        EntryDescription d;
        d.kind = uint8_t(3 + next() % 5);  // no warnings below kind 8
        const uint32_t page = next() % 3;
        // Gives the start of one of three 1 KB pages plus a multiple of 4 up to 60. For example,
        // page 2 and step 15 give 2048 + 60 = 2108.
        d.offset1 = uint16_t(page * 1024 + (next() % 16) * 4);
        for (uint8_t b = 0; b < d.kind; ++b) d.bytes1.push_back(uint8_t(next()));
        d.typeMask = 0xFF;
        d.offset2 = kPastTheWorkArea;
        // A braced list is evaluated from left to right, so the four draws keep their order and
        // the sequence stays reproducible.
        d.bytes2 = {uint8_t(next()), uint8_t(next()), uint8_t(next()), uint8_t(next())};
        entries.push_back(describedEntry(4, d, names));
    }
    return entries;
}

BaseContents objprocKitBase(const std::string& moduleDir, const ObjprocBaseOptions& options) {
    const std::vector<uint32_t> names = nameOffsets(kNames);
    BaseContents contents;
    contents.records.push_back(namesRecord(kNames));
    // The extra entries go in behind these four, so the kit's own detections keep their places in
    // the table however many are added.
    std::vector<Bytes> fileEntries = {eicarEntry(names), appendedEntry(names), corruptedEntry(names),
                                      slowEntry(names)};
    if (options.extraFileEntries != 0) {
        std::vector<Bytes> extra = neverMatchingFileEntries(options.extraFileEntries, names);
        fileEntries.insert(fileEntries.end(), extra.begin(), extra.end());
    }
    contents.records.push_back(tableRecord(4, fileEntries));
    contents.records.push_back(tableRecord(3, {bootEntry(names)}, true));
    contents.records.push_back(tableRecord(5, {suspicionEntry(names)}));
    contents.records.push_back(modulesRecord(kEntryPointList, {readObject(moduleDir, "objproc_entries")}));
    // Either module takes place 0 of the file list, the number appendedEntry refers to, so the
    // entry itself is the same for both cures. The corrupted and slow modules must stay at places
    // 1 and 2 for the same reason.
    const char* fileCure = options.stubbornCure ? "objproc_stubborn" : "objproc_appended";
    contents.records.push_back(
        modulesRecord(4,
                      {readObject(moduleDir, fileCure), readObject(moduleDir, "objproc_corrupted"),
                       readObject(moduleDir, "objproc_slow")},
                      4));
    contents.records.push_back(modulesRecord(3, {readObject(moduleDir, "objproc_boot")}));
    return contents;
}

std::string writeObjprocKitSet(const std::string& folder, const std::string& moduleDir,
                               const ObjprocBaseOptions& options) {
    const std::string basePath = folder + "/" + kObjprocBaseFile;
    if (!writeFileBytes(basePath, writeBase(objprocKitBase(moduleDir, options))))
        throw std::runtime_error("cannot write " + basePath);
    // The set is written only after the base has succeeded, so a failed base write leaves no new
    // set file naming it. The set lists the base by its bare file name, without the folder.
    const std::string setPath = folder + "/" + kMainSet;
    if (!writeSetFile(setPath, setFileLines({kObjprocBaseFile})))
        throw std::runtime_error("cannot write " + setPath);
    return setPath;
}

}  // namespace basekit
