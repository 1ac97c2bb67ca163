/*
 * Writes the kit's bases directory for a test and reads two facts about the process: its working
 * directory and its open descriptors.
 */
#include "recording_engine.h"

#include <dirent.h>
#include <unistd.h>

#include "kit_bases_dir.h"

KitBases::KitBases() : m_Bases(m_Dir.file("bases")) {
    basekit::writeKitBasesDirectory(m_Bases, basekit::kitModuleDir());
}

std::string currentDirectory() {
    char buffer[8192];
    return ::getcwd(buffer, sizeof(buffer)) != nullptr ? std::string(buffer) : std::string();
}

int openDescriptorCount() {
    // The dot entries and the descriptor of opendir itself are counted too, so compare two counts
    // instead of reading one.
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr) ++count;
        ::closedir(dir);
    }
    return count;
}
