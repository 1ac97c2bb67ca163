/*
 * Reads the applications setup file line by line into InstallInfo entries and picks the update
 * program's own. Both loadInstallInfo overloads empty the reader and hand an open stream to
 * readEntries, which starts an entry at a section header and fills it from the keys that follow.
 * selectProduct then goes over a loaded reader and leaves its choice in the process-wide
 * selectedProduct.
 */
#include "frontend/installinfo.h"

#include <cerrno>
#include <cstring>

#include "sysroot/systempaths.h"

namespace VXUPD {

namespace {

bool readEntries(InstallInfoReader& reader, std::FILE* file) {
    std::string section;
    std::string line;
    bool tooLong = false;
    while (readConfigLine(file, line, tooLong)) {
        ++reader.lineNumber;
        if (tooLong) {
            reader.errorText = "Config error in line " + std::to_string(reader.lineNumber) + ": line too long";
            return false;
        }
        const ConfigLine parsed = parseConfigLine(line);
        if (parsed.kind == ConfigLine::COMMENT) continue;
        if (parsed.kind == ConfigLine::SECTION) {
            section = parsed.section;
            // A header with an empty name adds no entry and leaves section empty, so a key after
            // it is refused below.
            if (!section.empty()) {
                reader.entries.emplace_back();
                reader.entries.back().id = NO_PRODUCT_ID;
            }
            continue;
        }
        if (parsed.kind == ConfigLine::MALFORMED) {
            reader.errorText = "Config error in line " + std::to_string(reader.lineNumber) + ": not a key=value pair";
            return false;
        }
        reader.currentKey = parsed.key;
        reader.currentValue = parsed.value;
        try {
            // The thrown value is a std::string, the type that the handler below catches and puts
            // behind the line number.
            if (section.empty()) throw "key " + reader.currentKey + " belongs to no section";
            // A key goes to the last entry, whatever section it stands in.
            InstallInfo& entry = reader.entries.back();
            if (reader.currentKey == "ID") entry.id = reader.parseIntegerValue(0, 100000);
            else if (reader.currentKey == "DEFAULTCONFIG") entry.defaultConfig = reader.currentValue;
            else if (reader.currentKey == "VERSION") entry.version = reader.currentValue;
            else if (reader.currentKey == "NAME") entry.name = reader.currentValue;
        } catch (const std::string& reason) {
            reader.errorText = "Config error in line " + std::to_string(reader.lineNumber) + ": " + reason;
            return false;
        }
    }
    // The loop ends alike at the end of the file and on a read error; ferror separates the two,
    // and EIO is used when errno is 0.
    if (std::ferror(file)) {
        reader.errorText = std::strerror(errno != 0 ? errno : EIO);
        return false;
    }
    return !reader.entries.empty();
}

}  // namespace

bool loadInstallInfo(InstallInfoReader& reader, std::FILE* file) {
    reader.entries.clear();
    reader.lineNumber = 0;
    if (file == nullptr) {
        reader.errorText = std::strerror(EBADF);
        return false;
    }
    // The stream is read from its current position and stays open; closing it is left to the
    // caller.
    return readEntries(reader, file);
}

bool loadInstallInfo(InstallInfoReader& reader, const char* path) {
    reader.entries.clear();
    reader.lineNumber = 0;
    std::FILE* file = path != nullptr ? std::fopen(path, "re") : nullptr;
    if (file == nullptr) {
        reader.errorText = std::strerror(path != nullptr ? errno : ENOENT);
        return false;
    }
    const bool loaded = readEntries(reader, file);
    std::fclose(file);
    return loaded;
}

std::string installInfoPath() { return LyrSystem::systemPath(LyrSystem::APPLICATIONS_SETUP); }

bool selectProduct(const InstallInfoReader& reader) {
    for (const InstallInfo& entry : reader.entries) {
        // The copy comes before the test, so without a match the last entry stays selected, and an
        // empty reader leaves the earlier choice untouched.
        selectedProduct = entry;
        if (entry.id == UPDATER_PRODUCT_ID) return true;
    }
    return false;
}

}  // namespace VXUPD
