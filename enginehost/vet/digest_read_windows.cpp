/*
 * Answers small reads from two cached stretches of the file. A read first tries both windows; on a
 * miss the one used longest ago is refilled starting at the requested offset, and the read is
 * served from it. The memory for both is allocated on the first miss.
 */
#include "vet/digest_read_windows.h"

#include <cstring>

namespace ContentDigest {

unsigned char* DigestReadWindows::memoryOf(const Window& window) {
    return m_Memory.get() + (&window - m_Windows) * WINDOW_SIZE;
}

bool DigestReadWindows::serve(Window& window, uint32_t& count, int64_t offset, uint32_t length,
                              const unsigned char*& data) {
    if (!window.filled || offset < window.start) return false;
    const int64_t end = window.start + window.length;
    const bool fileEndsHere = window.length < WINDOW_SIZE;
    // A window that is not full marks the end of the file, so a read may run past it and come back
    // short: with 10 bytes held from 0, a read of 16 at 4 gives 6, and one at 10 gives 0.
    if (offset + length > end && !(fileEndsHere && offset <= end)) return false;
    count = static_cast<uint32_t>(offset + length <= end ? length : end - offset);
    data = memoryOf(window) + (offset - window.start);
    window.lastUse = ++m_Clock;
    return true;
}

int DigestReadWindows::view(uint32_t& count, int64_t offset, uint32_t length, const unsigned char*& data) {
    count = 0;
    data = nullptr;
    for (Window& window : m_Windows)
        if (serve(window, count, offset, length, data))
            return count == 0 ? DigestResult::END_OF_FILE : DigestResult::OK;

    if (!m_Memory) m_Memory.reset(new unsigned char[2 * WINDOW_SIZE]);
    Window& oldest = m_Windows[0].lastUse <= m_Windows[1].lastUse ? m_Windows[0] : m_Windows[1];
    // Unmarked before reading, so a failed read cannot leave a window that vouches for old bytes.
    oldest.filled = false;
    uint32_t got = 0;
    const int rc = m_File.readAt(got, offset, memoryOf(oldest), WINDOW_SIZE);
    if (rc < 0) return rc;
    oldest.start = offset;
    oldest.length = got;
    oldest.filled = true;
    serve(oldest, count, offset, length, data);
    return count == 0 ? DigestResult::END_OF_FILE : DigestResult::OK;
}

int DigestReadWindows::readAt(uint32_t& count, int64_t offset, void* buffer, uint32_t length) {
    if (length == 0 || length >= WINDOW_SIZE) return m_File.readAt(count, offset, buffer, length);
    const unsigned char* data = nullptr;
    const int rc = view(count, offset, length, data);
    if (count != 0) std::memcpy(buffer, data, count);
    return rc;
}

}  // namespace ContentDigest
