/*
 * Writes a complete folder of test bases: a vendor key file, four signed base files, three signed
 * set files that list them and an XML index. writeKitBasesDirectory runs the steps in order and
 * throws std::runtime_error when the folder or one of the files checked here cannot be written.
 * Two bases get their contents from builders elsewhere, the other two from the line lists below
 * through namesOnlyBase. The functions returning names and dates describe those same contents to
 * callers, so they must change together with the lists. kitSetBases alone decides which bases a
 * set names.
 */
#include "kit_bases_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "containers_kit_bases.h"
#include "kit_keys.h"
#include "kit_public_file.h"
#include "kit_signer.h"
#include "kit_vendorfile.h"
#include "objproc_kit_bases.h"
#include "set_writer.h"

namespace basekit {

namespace {

// Leading dots reuse the parts of the line above. The last name is the
// main base's EICAR name too: one name that two bases carry.
const std::vector<std::string> kNamesLines = {"# Lyr test kit: extra names", "Lyr.Kit.Names.Alpha", "...Beta",
                                              "..Other.Gamma", kKitSharedName};
const std::vector<std::string> kExtendedLines = {"# Lyr test kit: extended set", "Lyr.Kit.Extended.Delta"};

// A names text and a few table-0 entries, which no object ever reaches.
BaseContents namesOnlyBase(const std::vector<std::string>& lines, const BaseDate& date) {
    BaseContents spec;
    spec.date = date;
    spec.records.push_back(namesRecord(lines, true));
    spec.records.push_back(tableRecord(0, {plainEntry(0, 0xA5), plainEntry(0, 0x5A)}));
    return spec;
}

// signFile is given only the path, so the contents must be on disk before it is called. Each file
// gets the signature of a single key.
void writeBaseFile(const std::string& path, const BaseContents& spec, lyrkit::KitKey key) {
    if (!writeFileBytes(path, writeBase(spec))) throw std::runtime_error("cannot write " + path);
    lyrkit::signFile(path, {&lyrkit::kitKey(key)});
}

// The lines come from kitSetBases, so a set file and what callers are told about it cannot differ.
// Sets are signed with the Builtin key, even where they list bases signed with another.
void writeSignedSet(const std::string& folder, const std::string& setFile) {
    const std::string path = folder + "/" + setFile;
    if (!writeSetFile(path, setFileLines(kitSetBases(setFile))))
        throw std::runtime_error("cannot write " + path);
    lyrkit::signFile(path, {&lyrkit::kitKey(lyrkit::KitKey::Builtin)});
}

}  // namespace

// The full forms of the names in kNamesLines: "...Beta" keeps three parts of the line above and
// becomes Lyr.Kit.Names.Beta, "..Other.Gamma" keeps two. kKitSharedName is left out of this list.
std::vector<std::string> kitNamesBaseNames() {
    return {"Lyr.Kit.Names.Alpha", "Lyr.Kit.Names.Beta", "Lyr.Kit.Other.Gamma"};
}

std::vector<std::string> kitExtendedBaseNames() {
    return {"Lyr.Kit.Extended.Delta"};
}

BaseDate kitNamesBaseDate() {
    BaseDate date;
    date.year = 2026;
    date.month = 12;
    date.day = 20;
    return date;
}

// Later than kitNamesBaseDate, and also the source of the index's update date. The minute keeps
// BaseDate's default.
BaseDate kitExtendedBaseDate() {
    BaseDate date;
    date.year = 2027;
    date.month = 1;
    date.day = 5;
    date.hour = 8;
    return date;
}

// The extended set adds one base to the main set and the extra set drops one. Any unknown name
// gets the main set's list instead of an error.
std::vector<std::string> kitSetBases(const std::string& setFile) {
    if (setFile == kExtendedSet) return {kKitMainBase, kKitContainersBase, kKitNamesBase, kKitExtendedBase};
    if (setFile == kExtraSet) return {kKitMainBase, kKitContainersBase};
    return {kKitMainBase, kKitContainersBase, kKitNamesBase};
}

void writeKitBasesDirectory(const std::string& folder, const std::string& moduleDir, const KitBasesOptions& options) {
    if (!lyrkit::makePublicFolder(folder)) throw std::runtime_error("cannot create " + folder);
    lyrkit::writeVendorFile(folder + "/" + lyrkit::kVendorFileName, lyrkit::kitExtraKeyTexts());
    ObjprocBaseOptions mainOptions;
    mainOptions.extraFileEntries = options.extraFileEntries;
    writeBaseFile(folder + "/" + kKitMainBase, objprocKitBase(moduleDir, mainOptions), lyrkit::KitKey::Builtin);
    writeBaseFile(folder + "/" + kKitContainersBase, containersKitBase(moduleDir), lyrkit::KitKey::Builtin);
    // The names base is signed with key A and the extended one with key B, so the folder holds
    // bases under three different keys.
    writeBaseFile(folder + "/" + kKitNamesBase, namesOnlyBase(kNamesLines, kitNamesBaseDate()), lyrkit::KitKey::A);
    writeBaseFile(folder + "/" + kKitExtendedBase, namesOnlyBase(kExtendedLines, kitExtendedBaseDate()),
                  lyrkit::KitKey::B);
    for (const char* setFile : {kMainSet, kExtendedSet, kExtraSet}) writeSignedSet(folder, setFile);
    writeMasterXml(folder + "/" + kMasterXml);
}

std::string kitMasterUpdateDate() {
    const BaseDate date = kitExtendedBaseDate();
    char text[16];
    // Day, month and year run together, then hour and minute: 5 January 2027 at 8 starts with
    // "05012027 08". For non-negative values the remainders keep the text at 13 characters, which
    // fits the buffer.
    std::snprintf(text, sizeof(text), "%02d%02d%04d %02d%02d", date.day % 100, date.month % 100, date.year % 10000,
                  date.hour % 100, date.minute % 100);
    return text;
}

void writeMasterXml(const std::string& path) {
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<UpdateFiles UpdateDate=\"" << kitMasterUpdateDate() << "\">\n";
    // Lists all four bases, also those that only some sets name. The names go into the attributes
    // unescaped, so they must not contain quotes, ampersands or angle brackets.
    for (const char* base : {kKitMainBase, kKitContainersBase, kKitNamesBase, kKitExtendedBase})
        out << "  <FileDescription Filename=\"" << base << "\" Comment=\"Lyr test kit base\"/>\n";
    out << "</UpdateFiles>\n";
    if (!lyrkit::writePublicFile(path, out.str())) throw std::runtime_error("cannot write " + path);
}

std::string kitModuleDir() {
    // A macro, so the path is fixed when this is compiled and cannot be changed at run time.
    return LYR_BASEKIT_MODULE_DIR;
}

}  // namespace basekit
