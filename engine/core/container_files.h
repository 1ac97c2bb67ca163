// The files of the container steps: temporary files named in the engine's
// temporary folder and deleted on every way out, the work-area slots saved
// around a nested object, and the container reopened for its module's cure.
#ifndef LYR_CORE_CONTAINER_FILES_H
#define LYR_CORE_CONTAINER_FILES_H

#include <cstdint>

#include "core/base_work.h"
#include "io/lyrio.h"

struct CachedFile;

// Whether a file slot of the work area holds an open file.
bool containerFileOpen(CachedFile* file);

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

// The work area's file slots, names and length, put back when it goes.
class SavedSlots {
public:
    explicit SavedSlots(WorkArea* area);
    ~SavedSlots();
    SavedSlots(const SavedSlots&) = delete;
    SavedSlots& operator=(const SavedSlots&) = delete;

private:
    WorkArea* m_area;
    CachedFile* m_object;
    CachedFile* m_p;
    CachedFile* m_v;
    char* m_name;
    char* m_ext;
    uint32_t m_length;
};

// The object's file reopened for reading and writing for a cure at the top
// (its read-only attribute cleared when needed); on the way out it is
// reopened for reading and the attribute put back.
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
    bool m_reopened = false;
    bool m_attributeCleared = false;
};

#endif
