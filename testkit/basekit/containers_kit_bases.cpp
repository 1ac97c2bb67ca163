/*
 * Builds one base file in memory from compiled object modules and signature entries, then writes
 * it beside the object-processing base with a set file naming both. Entries refer to modules and
 * names by position alone, so the name list, the module constants and the order of objects in each
 * module record must change together.
 */
#include "containers_kit_bases.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "set_writer.h"

namespace basekit {

namespace {

// Each value is an index into kNames and so into the offsets from nameOffsets: kLineMail is 2,
// which picks kMailExtractorName. Reordering one list alone gives entries the wrong name.
enum NameLine : uint32_t { kLineComment, kLineZip, kLineMail, kLinePacker, kLineVolumes };
const std::vector<std::string> kNames = {"# Lyr test kit: containers", kZipArchiverName, kMailExtractorName,
                                         kKitPackerName, kVolumesArchiverName};

// Module places: the decoder and the CRC-32 in list 0 come first, so that
// their names are known when the others link.
constexpr uint16_t kZipModule = 0;
// Positions count within one module list: this is the second object of list 7, while kZipModule
// and kPackerModule are both 0 because they belong to lists 7 and 6.
constexpr uint16_t kMailModule = 1;
constexpr uint16_t kVolumesModule = 2;
constexpr uint16_t kPackerModule = 0;

// Binary mode keeps object bytes from being translated as text line ends.
Bytes readModule(const std::string& moduleDir, const std::string& name) {
    std::ifstream in(moduleDir + "/" + name + ".obj", std::ios::binary);
    if (!in) throw std::runtime_error("kit module not built: " + moduleDir + "/" + name + ".obj");
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A container entry: a two-byte mark at the header page's start, every
// entry type, and the module's word on the rest.
Bytes containerEntry(int table, const char mark[2], uint16_t module, uint32_t line,
                     const std::vector<uint32_t>& names) {
    EntryDescription d;
    d.offset1 = 0;
    // Exactly two characters are taken, so "PK" gives 0x50, 0x4B and the literal's terminator is
    // left out.
    d.bytes1 = {uint8_t(mark[0]), uint8_t(mark[1])};
    d.typeMask = 0xFF;
    d.module = module;
    d.nameLine = line;
    return describedEntry(table, d, names);
}

}  // namespace

BaseContents containersKitBase(const std::string& moduleDir) {
    const std::vector<uint32_t> names = nameOffsets(kNames);
    BaseContents contents;
    contents.records.push_back(namesRecord(kNames));
    contents.records.push_back(tableRecord(7, {containerEntry(7, "PK", kZipModule, kLineZip, names),
                                           containerEntry(7, "Fr", kMailModule, kLineMail, names),
                                           containerEntry(7, "LY", kVolumesModule, kLineVolumes, names)}));
    // Table 7 uses the mark "LY" too, so these two bytes alone do not tell a packed file from a
    // volume archive.
    contents.records.push_back(tableRecord(6, {containerEntry(6, "LY", kPackerModule, kLinePacker, names)}));
    contents.records.push_back(modulesRecord(0, {readModule(moduleDir, "containers_inflate"), readModule(moduleDir, "containers_crc")}));
    contents.records.push_back(modulesRecord(6, {readModule(moduleDir, "containers_pack")}));
    contents.records.push_back(
        modulesRecord(7, {readModule(moduleDir, "containers_zip"), readModule(moduleDir, "containers_mail"),
                          readModule(moduleDir, "containers_volumes")}));
    return contents;
}

std::string writeContainersKitSet(const std::string& folder, const std::string& moduleDir) {
    const std::string setPath = writeObjprocKitSet(folder, moduleDir);
    const std::string basePath = folder + "/" + kContainersBaseFile;
    if (!writeFileBytes(basePath, writeBase(containersKitBase(moduleDir))))
        throw std::runtime_error("cannot write " + basePath);
    // Written last, to the path the first step returned, so that the set names both bases, the
    // object-processing one first. An exception earlier leaves the files already written in place.
    if (!writeSetFile(setPath, setFileLines({kObjprocBaseFile, kContainersBaseFile})))
        throw std::runtime_error("cannot write " + setPath);
    return setPath;
}

}  // namespace basekit
