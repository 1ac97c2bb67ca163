/*
 * Decides whether an index entry may be kept by testing its name, its server path and the places
 * its copies would go, and makes control bytes visible for the log. The helpers each judge one
 * value; unsafeIndexEntryValue runs them in a fixed order and returns the first value that fails.
 * The folder tests compare finished paths, so the entry must arrive with its variables expanded.
 */
#include "indexguard.h"

#include <cstdio>

#include "base/pathguard.h"

namespace VXUPD {

namespace {

bool isControlByte(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool hasControlByte(const std::string& text) {
    // The byte is taken as unsigned: as a signed char, anything from 0x80 up, such as UTF-8 text,
    // would compare below 0x20 and count as a control byte.
    for (unsigned char c : text)
        if (isControlByte(c)) return true;
    return false;
}

bool isSafeName(const STRING& name) {
    return isSafeFileName(name) && !hasControlByte(name.value());
}

bool isSafeRelative(const STRING& path) { return isSafeRelativeUrlPath(path) && !hasControlByte(path.value()); }

// Both are normalised folder paths ending in '/': a prefix is a match by whole components.
bool startsWithFolder(const STRING& path, const STRING& folder) {
    // A path shorter than the folder compares unequal, so it is no match.
    return path.value().compare(0, folder.length(), folder.value()) == 0;
}

}  // namespace

std::string escapeControlBytes(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (isControlByte(c)) {
            // The longest text is four characters, such as \x1f, plus the terminator.
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02x", unsigned(c));
            out += buffer;
        } else {
            out += char(c);
        }
    }
    return out;
}

std::string unsafeIndexEntryValue(const FileInfo& entry, const STRING& writtenRelativePath, bool retranslation,
                                  CallbackInterface& callbacks) {
    if (!isSafeName(entry.fileName)) return entry.fileName.str();
    // The path is tested before and after expansion, so a bad part is found whichever form holds
    // it.
    if (!isSafeRelative(writtenRelativePath)) return writtenRelativePath.str();
    if (!isSafeRelative(entry.relativeUrlPath)) return entry.relativeUrlPath.str();

    STRING temporaryRoot = callbacks.temporaryFolder();
    temporaryRoot.normalizePath();
    const STRING temporaryPath = callbacks.temporaryFilePath(entry);
    if (hasControlByte(temporaryPath.value()) || !startsWithFolder(temporaryPath, temporaryRoot))
        return temporaryPath.str();

    // A retranslation is judged by its copy in the product folder and returns here; the local
    // folder test below is for updates.
    if (retranslation) {
        STRING root = callbacks.productFolder(true);
        root.normalizePath();
        const STRING copy = callbacks.productFilePath(entry, true);
        if (hasControlByte(copy.value()) || !startsWithFolder(copy, root)) return copy.str();
        return std::string();
    }
    if (hasControlByte(entry.localPath.value()) ||
        !isFolderInside(entry.localPath, callbacks.updaterSettings().folderVariables))
        return entry.localPath.str();
    return std::string();
}

}  // namespace VXUPD
