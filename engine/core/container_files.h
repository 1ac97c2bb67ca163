// The files of the container steps: temporary files named in the engine's
// temporary folder and deleted on every way out, the work-area slots saved
// around a nested object, and the container reopened for its module's cure.
#ifndef LYR_CORE_CONTAINER_FILES_H
#define LYR_CORE_CONTAINER_FILES_H

#include <cstdint>

#include "core/base_state_file.h"
#include "core/base_work.h"
#include "core/file_replacement.h"
#include "io/lyrio.h"

struct CachedFile;

// A temporary cached file, created anew for reading and writing.
class TempFile {
public:
    explicit TempFile(const char* directory);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool open();
    CachedFile* file() const { return m_file; }
    // Closes the file and deletes its name.
    void close();

private:
    const char* m_directory;
    char m_name[lyrio::NAME_BUFFER_SIZE] = {};
    CachedFile* m_file = nullptr;
};

// The work area's three file slots, put back when it goes (also when an
// exception leaves a step half-way).
class SavedFileSlots {
public:
    explicit SavedFileSlots(WorkArea* area);
    ~SavedFileSlots();
    SavedFileSlots(const SavedFileSlots&) = delete;
    SavedFileSlots& operator=(const SavedFileSlots&) = delete;
    // Puts them back now (and again when it goes).
    void restore();

private:
    WorkArea* m_area;
    CachedFile* m_object;
    CachedFile* m_p;
    CachedFile* m_v;
};

// The work area's file slots, names and length, put back when it goes.
class SavedSlots {
public:
    explicit SavedSlots(WorkArea* area);
    ~SavedSlots();
    SavedSlots(const SavedSlots&) = delete;
    SavedSlots& operator=(const SavedSlots&) = delete;

private:
    WorkArea* m_area;
    SavedFileSlots m_files;
    char* m_name;
    char* m_ext;
    uint32_t m_length;
};

// The archiver's cure routine at the top works on a copy of the object's
// file, which takes the file's place only when the cure succeeds (see
// FileReplacement); meanwhile the copy is the work area's object file. On
// the way out the scan's own file is put back (reading the cured content
// after a commit). A file the caller opened is cured as it is.
class WritableObjectFile {
public:
    WritableObjectFile(CBaseWork* core, EngineObject* object);
    ~WritableObjectFile();
    WritableObjectFile(const WritableObjectFile&) = delete;
    WritableObjectFile& operator=(const WritableObjectFile&) = delete;

    bool open();
    // The cure succeeded: the copy takes the file's place. False when it
    // could not.
    bool commit();

private:
    CBaseWork* m_core;
    EngineObject* m_object;
    CachedFile* m_own = nullptr;
    FileReplacement m_replacement;
};

#endif
