// The file of a file object or registry, opened through the library
// instance's I/O interface and closed when this goes.
#pragma once

#include <cstdint>

#include "qvsl.h"
#include "qvsl_io.h"

namespace VXUPD {
namespace qvsl {

class IoFile {
public:
    IoFile() = default;
    IoFile(const IoFile&) = delete;
    IoFile& operator=(const IoFile&) = delete;
    ~IoFile() { close(); }

    // "Object is not initialized" without an interface, "Failed to open
    // file" (or "Failed to open registry file") when the name is unusable
    // or the open fails; success otherwise, positioned at the start.
    uint32_t open(DT_Node* library, DT_Node* object, bool registry);
    // Up to count bytes; false when the interface reports a failure or
    // claims more than asked.
    bool read(void* buffer, uint32_t count, uint32_t& got);
    // Reads until count bytes or the end; the bytes read.
    uint32_t readFully(void* buffer, uint32_t count, bool& failed);
    // The size the interface reports; 0 when it cannot tell.
    uint32_t size();
    void close();

private:
    QVSL_IoInterface* io_ = nullptr;
    intptr_t handle_ = -1;
};

}  // namespace qvsl
}  // namespace VXUPD
