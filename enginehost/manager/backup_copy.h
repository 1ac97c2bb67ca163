// The copy of a file into the backup folder before the engine cures it.
#ifndef LYR_MANAGER_BACKUP_COPY_H
#define LYR_MANAGER_BACKUP_COPY_H

#include <string>

class LyrAvEngine;

// Copies the whole file at path to backupFolder + "/" + path. The scan
// server runs as root: the copy is created new (never through a link), with
// the file's permission bits and no set-id bits, and new folders are not
// writable by group or others. A failure cancels the engine's scan.
bool backupBeforeCure(LyrAvEngine& engine, const std::string& backupFolder, const std::string& path);

// Creates every missing folder of an absolute path; true when it exists.
bool makeFolders(LyrAvEngine& engine, const std::string& folder);

#endif
