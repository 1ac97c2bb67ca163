#include "io/filecache.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

CacheArea* CACHE_DATA = nullptr;
int g_nCacheInitCount = 0;

namespace {

// Never a page offset: the handle's position must be set before use.
constexpr std::uint32_t POSITION_UNKNOWN = 0xFFFFFFFFu;
constexpr std::size_t CACHE_BUFFER_ALIGNMENT = 4096;

bool usable(const CachedFile* file) {
    return file != nullptr && file != CachedFile::invalid() && file->fileHandle != nullptr &&
           file->fileHandle != lyrio::invalid_handle();
}

void unlinkPage(CacheArea* area, CachePage* page) {
    if (page->previous != nullptr) page->previous->next = page->next; else area->head = page->next;
    if (page->next != nullptr) page->next->previous = page->previous; else area->tail = page->previous;
    page->next = page->previous = nullptr;
}

void moveToHead(CacheArea* area, CachePage* page) {
    if (area->head == page) return;
    unlinkPage(area, page);
    page->next = area->head;
    if (area->head != nullptr) area->head->previous = page;
    area->head = page;
    if (area->tail == nullptr) area->tail = page;
}

void moveToTail(CacheArea* area, CachePage* page) {
    if (area->tail == page) return;
    unlinkPage(area, page);
    page->previous = area->tail;
    if (area->tail != nullptr) area->tail->next = page;
    area->tail = page;
    if (area->head == nullptr) area->head = page;
}

void releasePage(CacheArea* area, CachePage* page) {
    page->owner = nullptr;
    page->dirty = 0;
    page->valid = 0;
    moveToTail(area, page);
}

// A page's first `valid` bytes are the file's; what the file holds past
// them in the page's range (the file grew through this cache: a gap left by
// a write beyond the end or a new end) is zeros. Makes the first `upTo`
// bytes valid by clearing the part not yet valid, when that part is needed:
// before a write further on, a write-back, or a read of the gap.
void zeroPast(CachePage* page, std::uint32_t upTo) {
    if (upTo <= page->valid) return;
    std::memset(page->buffer + page->valid, 0, upTo - page->valid);
    page->valid = upTo;
}

bool moveHandle(CachedFile* file, std::uint32_t offset) {
    if (file->handlePosition == offset) return true;
    if (lyrio::seek_file(file->fileHandle, static_cast<std::int32_t>(offset), nullptr, lyrio::ORIGIN_BEGIN) != offset) {
        file->handlePosition = POSITION_UNKNOWN;
        return false;
    }
    file->handlePosition = offset;
    return true;
}

}  // namespace

int cacheInit() {
    if (CACHE_DATA == nullptr) {
        // Page-aligned buffers: the kernel copies file data into them much
        // faster than into unaligned ones.
        void* block = nullptr;
        if (::posix_memalign(&block, CACHE_BUFFER_ALIGNMENT, sizeof(CacheArea)) != 0) return 0;
        auto* area = static_cast<CacheArea*>(block);
        std::memset(area, 0, sizeof(CacheArea));
        for (int i = 0; i < CACHE_PAGE_COUNT; ++i) {
            CachePage& page = area->pages[i];
            page.buffer = area->buffers[i];
            page.previous = i > 0 ? &area->pages[i - 1] : nullptr;
            page.next = i + 1 < CACHE_PAGE_COUNT ? &area->pages[i + 1] : nullptr;
        }
        area->head = &area->pages[0];
        area->tail = &area->pages[CACHE_PAGE_COUNT - 1];
        CACHE_DATA = area;
    }
    ++g_nCacheInitCount;
    return 1;
}

void cacheDone() {
    if (g_nCacheInitCount <= 0) return;
    if (--g_nCacheInitCount > 0) return;
    // Files still open keep their changes.
    for (CachePage& page : CACHE_DATA->pages) {
        if (page.owner != nullptr) CachePage::flush(&page);
    }
    std::free(CACHE_DATA);
    CACHE_DATA = nullptr;
}

namespace {

// The page of the file at a 64 KB-aligned offset, made the most recently
// used; null when it cannot be had.
CachePage* fetchPage(CachedFile* file, std::uint32_t offset, bool forWriting) {
    CacheArea* area = CACHE_DATA;
    if (area == nullptr) return nullptr;
    CachePage* page = nullptr;
    for (CachePage* p = area->head; p != nullptr && p->owner != nullptr; p = p->next) {
        if (p->owner == file && p->offset == offset) {
            page = p;
            break;
        }
    }
    const bool hit = page != nullptr;
    if (!hit) page = area->tail;
    moveToHead(area, page);

    if (!hit) {
        if (page->owner != nullptr) CachePage::flush(page);
        page->owner = file;
        page->offset = offset;
        page->dirty = forWriting ? 1 : 0;
        page->valid = 0;
        std::uint32_t got = 0;
        // A page that cannot be read is not kept, also for a write: written
        // back, its zero bytes would replace the file's own.
        if (!moveHandle(file, offset) || !lyrio::read_file(file->fileHandle, page->buffer, CACHE_PAGE_SIZE, &got)) {
            file->handlePosition = POSITION_UNKNOWN;
            releasePage(area, page);
            return nullptr;
        }
        page->valid = got;
        file->handlePosition += got;
    }
    if (forWriting) {
        // Nothing is cleared here: the writer zeros a gap it leaves inside
        // the page, and a write-back the bytes between `valid` and the end.
        page->dirty = 1;
        file->state = CACHE_STATE_WRITTEN;
    } else if (file->state == CACHE_STATE_EMPTY) {
        file->state = CACHE_STATE_CLEAN;
    }
    return page;
}

}  // namespace

std::uint8_t* CachePage::get(CachedFile* file, std::uint32_t offset, std::uint32_t* valid, bool forWriting) {
    CachePage* page = fetchPage(file, offset, forWriting);
    if (page == nullptr) return nullptr;
    if (valid != nullptr) *valid = page->valid;
    return page->buffer;
}

void CachePage::flush(CachePage* page) {
    if (!page->dirty) return;
    page->dirty = 0;
    CachedFile* file = page->owner;
    if (page->offset >= file->fileSize) return;
    const std::uint32_t count = std::min(file->fileSize - page->offset, CACHE_PAGE_SIZE);
    zeroPast(page, count);
    if (!moveHandle(file, page->offset)) {
        file->error = 1;
        return;
    }
    std::uint32_t written = 0;
    const int ok = lyrio::write_file(file->fileHandle, page->buffer, count, &written);
    page->valid = written;
    file->handlePosition += written;
    if (!ok || written != count) file->error = 1;
}

CachedFile* CachedFile::open(const char* path, std::uint32_t access, std::uint32_t share, void* security,
                             std::uint32_t disposition, std::uint32_t flags, lyrio::FileHandle handle) {
    auto* file = new (std::nothrow) CachedFile{};
    if (file == nullptr) return invalid();
    file->fileHandle = lyrio::invalid_handle();
    if (flags & CACHED_TEMP_FILE) file->firstWriteDone = 1;
    if (path == nullptr && handle != nullptr && handle != lyrio::invalid_handle()) {
        file->fileHandle = handle;
        file->borrowed = 1;
        const std::uint32_t saved = lyrio::seek_file(handle, 0, nullptr, lyrio::ORIGIN_CURRENT);
        file->savedPosition = saved == lyrio::SEEK_FAILED ? 0 : saved;
        lyrio::seek_file(handle, 0, nullptr, lyrio::ORIGIN_BEGIN);
    } else {
        file->fileHandle = lyrio::create_file(path, access | lyrio::ACCESS_READ, share, security, disposition);
        // A temporary file may come back still open, its pointer anywhere.
        file->handlePosition = POSITION_UNKNOWN;
    }
    if (!usable(file)) {
        delete file;
        return invalid();
    }
    file->fileSize = lyrio::file_size(file->fileHandle, nullptr);
    return file;
}

CachedFile* CachedFile::adopt(lyrio::FileHandle handle, std::uint32_t size) {
    auto* file = new (std::nothrow) CachedFile{};
    if (file == nullptr) return invalid();
    file->fileHandle = handle;
    if (!usable(file)) {
        delete file;
        return invalid();
    }
    file->fileSize = size;
    return file;
}

int CachedFile::read(CachedFile* file, void* buffer, std::uint32_t count, std::uint32_t* bytesRead) {
    if (bytesRead != nullptr) *bytesRead = 0;
    if (!usable(file) || file->error) return 0;
    count = file->position >= file->fileSize ? 0 : std::min(count, file->fileSize - file->position);
    auto* target = static_cast<std::uint8_t*>(buffer);
    while (count > 0) {
        const std::uint32_t pageOffset = file->position & CACHE_PAGE_MASK;
        CachePage* page = fetchPage(file, pageOffset, false);
        const std::uint32_t offset = file->position & ~CACHE_PAGE_MASK;
        // Bytes the file gained through this cache beyond what its page
        // holds are a gap not yet written back: zeros.
        if (page != nullptr && file->sizeChanged) zeroPast(page, std::min(file->fileSize - pageOffset, CACHE_PAGE_SIZE));
        if (page == nullptr || offset >= page->valid) return 0;
        const std::uint32_t span = std::min(page->valid - offset, count);
        std::memcpy(target, page->buffer + offset, span);
        target += span;
        count -= span;
        file->position += span;
        if (bytesRead != nullptr) *bytesRead += span;
    }
    return 1;
}

namespace {

CachedFile* g_watched = nullptr;
void (*g_beforeChange)(CachedFile*) = nullptr;

}  // namespace

void cachedFileWatch(CachedFile* file, void (*beforeChange)(CachedFile* file)) {
    g_watched = beforeChange != nullptr ? file : nullptr;
    g_beforeChange = g_watched != nullptr ? beforeChange : nullptr;
}

void cachedFileChanging(CachedFile* file) {
    if (file == nullptr || file != g_watched) return;
    void (*const hook)(CachedFile*) = g_beforeChange;
    g_watched = nullptr;
    g_beforeChange = nullptr;
    hook(file);
}

int CachedFile::write(CachedFile* file, const void* data, std::uint32_t count, std::uint32_t* bytesWritten) {
    cachedFileChanging(file);
    if (bytesWritten != nullptr) *bytesWritten = 0;
    if (!usable(file) || file->error) return 0;
    // Positions are 32 bits: a write may not run past 4 GiB.
    if (static_cast<std::uint64_t>(file->position) + count > 0xFFFFFFFFu) return 0;
    const auto* source = static_cast<const std::uint8_t*>(data);
    while (count > 0) {
        const std::uint32_t offset = file->position & ~CACHE_PAGE_MASK;
        CachePage* page = fetchPage(file, file->position & CACHE_PAGE_MASK, true);
        if (page == nullptr) return 0;
        const std::uint32_t span = std::min(CACHE_PAGE_SIZE - offset, count);
        // A write past the page's data leaves a gap of zeros before it.
        zeroPast(page, offset);
        std::memcpy(page->buffer + offset, source, span);
        if (offset + span > page->valid) page->valid = offset + span;
        source += span;
        count -= span;
        file->position += span;
        if (bytesWritten != nullptr) *bytesWritten += span;
        if (file->position > file->fileSize) {
            file->fileSize = file->position;
            file->sizeChanged = 1;
        }
    }
    // The first write goes to disk at once, so that a file that cannot be
    // written is found now and not when it is closed.
    if (!file->firstWriteDone) {
        file->firstWriteDone = 1;
        if (!sync(file, false)) {
            if (bytesWritten != nullptr) *bytesWritten = 0;
            return 0;
        }
    }
    return 1;
}

std::uint32_t CachedFile::seek(CachedFile* file, std::int32_t offset, std::int32_t* /*high*/, std::uint32_t origin) {
    if (!usable(file)) return lyrio::SEEK_FAILED;
    std::int64_t target;
    switch (origin) {
        case lyrio::ORIGIN_BEGIN: target = offset; break;
        case lyrio::ORIGIN_CURRENT: target = static_cast<std::int64_t>(file->position) + offset; break;
        case lyrio::ORIGIN_END: target = static_cast<std::int64_t>(file->fileSize) + offset; break;
        default: return lyrio::SEEK_FAILED;
    }
    if (target < 0 || target > 0xFFFFFFFFll) return lyrio::SEEK_FAILED;
    file->position = static_cast<std::uint32_t>(target);
    return file->position;
}

int CachedFile::setEnd(CachedFile* file) {
    cachedFileChanging(file);
    if (!usable(file) || file->error) return 0;
    file->fileSize = file->position;
    file->sizeChanged = 1;
    // Bytes past the new end are no longer data: if the file grows again
    // they read as zeros (see zeroPast).
    if (CACHE_DATA != nullptr) {
        for (CachePage& page : CACHE_DATA->pages) {
            if (page.owner != file || page.offset >= file->fileSize) continue;
            page.valid = std::min(page.valid, file->fileSize - page.offset);
        }
    }
    int ok = sync(file, false);
    if (!moveHandle(file, file->fileSize)) ok = 0;
    if (!lyrio::set_end_of_file(file->fileHandle)) ok = 0;
    return ok;
}

std::uint32_t CachedFile::size(CachedFile* file) { return usable(file) ? file->fileSize : 0xFFFFFFFFu; }

int CachedFile::flush(CachedFile* file) { return usable(file) ? sync(file, false) : 0; }

lyrio::FileHandle CachedFile::handle(CachedFile* file) {
    if (!usable(file)) return lyrio::invalid_handle();
    sync(file, false);
    // Whoever takes the handle may move its file pointer.
    file->handlePosition = POSITION_UNKNOWN;
    return file->fileHandle;
}

int CachedFile::sync(CachedFile* file, bool release) {
    if (!usable(file)) return 0;
    if (file->state == CACHE_STATE_WRITTEN) {
        file->state = release ? CACHE_STATE_EMPTY : CACHE_STATE_CLEAN;
    } else if (file->state == CACHE_STATE_CLEAN && release) {
        file->state = CACHE_STATE_EMPTY;
    }
    if (CacheArea* area = CACHE_DATA) {
        CachePage* mine[CACHE_PAGE_COUNT];
        int count = 0;
        for (CachePage* p = area->head; p != nullptr && p->owner != nullptr; p = p->next) {
            if (p->owner == file) mine[count++] = p;
        }
        for (int i = 0; i < count; ++i) {
            CachePage* page = mine[i];
            if (page->offset >= file->fileSize) {
                releasePage(area, page);
                continue;
            }
            CachePage::flush(page);
            if (release) releasePage(area, page);
        }
    }
    return file->error ? 0 : 1;
}

int CachedFile::close(CachedFile* file) {
    cachedFileChanging(file);
    if (!usable(file)) return 0;
    int ok = sync(file, true);
    if (file->sizeChanged) {
        if (!moveHandle(file, file->fileSize) || !lyrio::set_end_of_file(file->fileHandle)) ok = 0;
    }
    if (!file->borrowed) {
        lyrio::close_file(file->fileHandle);
    } else if (file->savedPosition != 0) {
        lyrio::seek_file(file->fileHandle, static_cast<std::int32_t>(file->savedPosition), nullptr,
                         lyrio::ORIGIN_BEGIN);
    }
    delete file;
    return ok;
}

int cachedDeleteFile(const char* path) { return lyrio::delete_file(path); }
