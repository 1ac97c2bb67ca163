// The files of the container steps: temporary files named in the engine's
// temporary folder and deleted on every way out, the work-area slots saved
// around a nested object, and the container reopened for its module's cure.
#ifndef LYR_CORE_CONTAINER_FILES_H
#define LYR_CORE_CONTAINER_FILES_H

#include <cstdint>

#include "core/base_state_file.h"
#include "core/base_work.h"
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

// The object's file opened a second time, for reading and writing, as the
// object's file of the work area while the archiver's cure routine runs at
// the top (only while it is still the file examined; its read-only
// attribute lifted when needed). On the way out that file is closed, the
// scan's own file put back and taken up again in place, and the attribute
// restored.
class WritableObjectFile {
public:
    WritableObjectFile(CBaseWork* core, EngineObject* object);
    ~WritableObjectFile();
    WritableObjectFile(const WritableObjectFile&) = delete;
    WritableObjectFile& operator=(const WritableObjectFile&) = delete;

    bool open();

private:
    const char* path() const;
    CBaseWork* m_core;
    EngineObject* m_object;
    CachedFile* m_own = nullptr;
    CachedFile* m_writable = nullptr;
    bool m_cleared = false;
};

#endif
