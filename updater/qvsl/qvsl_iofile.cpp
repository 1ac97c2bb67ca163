/*
 * Opens the file named by a tree object through the library's I/O table and reads it in pieces.
 * IoFile::open takes the table from the library node and the name from the object's own record,
 * and stores interface and handle only once the open has succeeded. A non-null io_ therefore marks
 * an open file, and the other calls test it before they touch the table. Closing returns the
 * object to its empty state, so it can be opened again.
 */
#include "qvsl_iofile.h"

#include <cstring>

#include "qvsl_library.h"
#include "qvsl_model.h"

namespace VXUPD {
namespace qvsl {

namespace {

// The name a file object or registry holds: a text, a 16-bit text, or a
// binary value that must end with a zero byte so that the interface never
// reads past it.
const void* fileName(DT_Node* object) {
    DT_Record* own = DT_GetNodeRecord(object, nullptr);
    if (own == nullptr) return nullptr;
    uint32_t type = idType(DT_GetPropId(own));
    if (type == kTypeText || type == kTypeWideText) {
        const void* text = nullptr;
        // The record holds a pointer to the text; memcpy takes it out without assuming that the
        // property data is aligned for one.
        std::memcpy(&text, DT_GetPropData(own), sizeof text);
        return text;
    }
    if (type != kTypeBinary) return nullptr;
    DT_Binary value;
    std::memcpy(&value, DT_GetPropData(own), sizeof value);
    if (value.data == nullptr || value.length == 0) return nullptr;
    if (static_cast<const uint8_t*>(value.data)[value.length - 1] != 0) return nullptr;
    return value.data;
}

}  // namespace

uint32_t IoFile::open(DT_Node* library, DT_Node* object, bool registry) {
    close();
    QVSL_IoInterface* io = library != nullptr ? libraryIo(library) : nullptr;
    // Only open and read are required here, because read() calls its table entry untested; seek,
    // size and close may be null and are tested where used.
    if (io == nullptr || io->table == nullptr || io->table->open == nullptr || io->table->read == nullptr)
        return QVSL_OBJECT_NOT_INITIALIZED;
    const uint32_t failed = registry ? QVSL_FAILED_TO_OPEN_REGISTRY_FILE : QVSL_FAILED_TO_OPEN_FILE;
    const void* name = fileName(object);
    if (name == nullptr) return failed;
    intptr_t handle = io->table->open(io, name, QVSL_GENERIC_READ, QVSL_FILE_SHARE_READ, nullptr, QVSL_OPEN_EXISTING,
                                      QVSL_FILE_FLAG_RANDOM_ACCESS, nullptr);
    if (handle == -1) return failed;
    io_ = io;
    handle_ = handle;
    if (io->table->seek != nullptr) io->table->seek(io, handle, 0, nullptr, QVSL_FILE_BEGIN);
    return QVSL_SUCCESS;
}

bool IoFile::read(void* buffer, uint32_t count, uint32_t& got) {
    got = 0;
    if (io_ == nullptr) return false;
    uint32_t n = 0;
    // Refusing n > count keeps the total in readFully at or below count, so count - total cannot
    // wrap.
    if (!io_->table->read(io_, handle_, buffer, count, &n, nullptr) || n > count) return false;
    got = n;
    return true;
}

uint32_t IoFile::readFully(void* buffer, uint32_t count, bool& failed) {
    failed = false;
    uint32_t total = 0;
    while (total < count) {
        uint32_t got = 0;
        if (!read(static_cast<uint8_t*>(buffer) + total, count - total, got)) {
            failed = true;
            break;
        }
        // Zero bytes means the end, not a failure: with count 10 and reads of 6, 3 and 0 the
        // result is 9 and failed stays false.
        if (got == 0) break;
        total += got;
    }
    return total;
}

uint32_t IoFile::size() {
    if (io_ == nullptr || io_->table->size == nullptr) return 0;
    uint32_t n = io_->table->size(io_, handle_, nullptr);
    // 0xFFFFFFFF is the interface's failure value; since it becomes 0, callers cannot tell an
    // unknown size from an empty file.
    return n == 0xFFFFFFFFu ? 0 : n;
}

void IoFile::close() {
    if (io_ != nullptr && io_->table->close != nullptr) io_->table->close(io_, handle_);
    io_ = nullptr;
    handle_ = -1;
}

}  // namespace qvsl
}  // namespace VXUPD
