#include "core/container_files.h"

#include "io/filecache.h"

bool containerFileOpen(CachedFile* file) {
    return file != nullptr && file != CachedFile::invalid();
}

TempFile::TempFile(const char* directory) : m_directory(directory) {}

TempFile::~TempFile() {
    close();
}

bool TempFile::open() {
    lyrio::temp_file_name(m_directory, "OXR", 0, m_name, sizeof m_name);
    if (m_name[0] == '\0') return false;
    CachedFile* file = CachedFile::open(m_name, lyrio::ACCESS_READ_WRITE, 0, nullptr, lyrio::DISP_CREATE_ALWAYS,
                                        CACHED_TEMP_FILE, nullptr);
    if (!containerFileOpen(file)) {
        lyrio::delete_file(m_name);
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

SavedSlots::SavedSlots(WorkArea* area)
    : m_area(area),
      m_object(area->objectFile),
      m_p(area->pFile),
      m_v(area->vFile),
      m_name(area->name),
      m_ext(area->ext),
      m_length(area->fileLength) {}

SavedSlots::~SavedSlots() {
    m_area->objectFile = m_object;
    m_area->pFile = m_p;
    m_area->vFile = m_v;
    m_area->name = m_name;
    m_area->ext = m_ext;
    m_area->fileLength = m_length;
}

WritableObjectFile::WritableObjectFile(CBaseWork* core, EngineObject* object) : m_core(core), m_object(object) {}

const char* WritableObjectFile::path() const {
    return m_object->realPath != nullptr ? m_object->realPath : m_object->name;
}

bool WritableObjectFile::open() {
    WorkArea* area = m_core->workArea;
    // A file the caller opened stays the caller's: it is written as it is.
    if (m_object->openFile != nullptr) return containerFileOpen(area->objectFile);
    if (containerFileOpen(area->objectFile)) CachedFile::close(area->objectFile);
    area->objectFile = CachedFile::invalid();
    m_reopened = true;
    if (m_object->attributes & lyrio::ATTR_READ_ONLY) {
        if (!lyrio::set_read_only(path(), 0)) return false;
        m_attributeCleared = true;
    }
    area->objectFile = CachedFile::open(path(), lyrio::ACCESS_READ_WRITE, 0, nullptr, lyrio::DISP_OPEN_EXISTING, 0,
                                        nullptr);
    return containerFileOpen(area->objectFile);
}

WritableObjectFile::~WritableObjectFile() {
    if (!m_reopened) return;
    WorkArea* area = m_core->workArea;
    if (containerFileOpen(area->objectFile)) CachedFile::close(area->objectFile);
    if (m_attributeCleared) lyrio::set_read_only(path(), m_object->attributes);
    area->objectFile = CachedFile::open(path(), lyrio::ACCESS_READ, 0, nullptr, lyrio::DISP_OPEN_EXISTING, 0, nullptr);
    if (m_core->data != nullptr) m_core->data->objectFile = area->objectFile;
    if (!containerFileOpen(area->objectFile)) m_object->resultFlags |= 0x10000;
}
