/*
 * Guards for the container steps whose destructors clean up on every way out. The temporary file
 * deletes its name, and the slot guards write back the values read at construction. The cure guard
 * puts a copy into the object file slot: open() comes first, commit() only after a successful
 * cure, and without a commit the copy never replaces the original.
 */
#include "core/container_files.h"

#include "core/object_file_access.h"
#include "io/filecache.h"

TempFile::TempFile(const char* directory) : m_directory(directory) {}

TempFile::~TempFile() {
    close();
}

bool TempFile::open() {
    lyrio::temp_file_name(m_directory, "OXR", 0, m_name, sizeof m_name);
    if (m_name[0] == '\0') return false;
    CachedFile* file = CachedFile::open(m_name, lyrio::ACCESS_READ_WRITE, 0, nullptr, lyrio::DISP_CREATE_ALWAYS,
                                        CACHED_TEMP_FILE, nullptr);
    if (!cachedFileOpen(file)) {
        lyrio::delete_file(m_name);
        // With the name empty, close() has nothing to delete, so the destructor does not delete a
        // second time.
        m_name[0] = '\0';
        return false;
    }
    m_file = file;
    return true;
}

void TempFile::close() {
    if (m_file != nullptr) CachedFile::close(m_file);
    m_file = nullptr;
    if (m_name[0] != '\0') cachedDeleteFile(m_name);
    m_name[0] = '\0';
}

SavedFileSlots::SavedFileSlots(WorkArea* area)
    : m_area(area), m_object(area->objectFile), m_p(area->pFile), m_v(area->vFile) {}

SavedFileSlots::~SavedFileSlots() {
    restore();
}

void SavedFileSlots::restore() {
    m_area->objectFile = m_object;
    m_area->pFile = m_p;
    m_area->vFile = m_v;
}

SavedSlots::SavedSlots(WorkArea* area)
    : m_area(area), m_files(area), m_name(area->name), m_ext(area->ext), m_length(area->fileLength) {}

// m_files is destroyed after this body, which puts the three file slots back too.
SavedSlots::~SavedSlots() {
    m_area->name = m_name;
    m_area->ext = m_ext;
    m_area->fileLength = m_length;
}

WritableObjectFile::WritableObjectFile(CBaseWork* core, EngineObject* object) : m_core(core), m_object(object) {}

bool WritableObjectFile::open() {
    WorkArea* area = m_core->workArea;
    // A file the caller opened stays the caller's: it is written as it is.
    if (m_object->openFile != nullptr) return cachedFileOpen(area->objectFile);
    if (!cachedFileOpen(area->objectFile)) return false;
    // Set before the copy is made, so the destructor puts the scan's file back even when create()
    // or fillFrom() fails. While it is null, commit() and the destructor change nothing.
    m_own = area->objectFile;
    if (!m_replacement.create(objectPath(m_object), examinedIdentity(m_own)) || !m_replacement.fillFrom(m_own, m_core)) return false;
    area->objectFile = m_replacement.file();
    return true;
}

bool WritableObjectFile::commit() {
    if (m_own == nullptr) return true;
    m_core->workArea->objectFile = m_own;
    if (!m_replacement.commit()) return false;
    m_replacement.takeOver(m_own);
    return true;
}

WritableObjectFile::~WritableObjectFile() {
    if (m_own == nullptr) return;
    WorkArea* area = m_core->workArea;
    area->objectFile = m_own;
    // A committed cure can change the length, so it is taken anew; 0xFFFFFFFF is stored as 0.
    area->fileLength = m_own->fileSize == 0xFFFFFFFFu ? 0 : m_own->fileSize;
    CachedFile::seek(m_own, 0, nullptr, lyrio::ORIGIN_BEGIN);
}
