// The statistics file as start-up reads it: any bytes give back the stored
// fields with their types unchanged, or a clear failure.
#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

#include "ipc/framing.h"
#include "statistics.h"
#include "statsfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::map<std::string, ipc::Value> values;
    for (const char* name : STORED_FIELDS) values[name] = ipc::Value(0LL);
    values["mon_lastrun"] = ipc::Value(0L);
    values["mon_last_obj"] = ipc::Value(std::string());
    std::map<int, int> types;
    try {
        NAHelper reader(MAX_STATISTICS_FRAME);
        // In 1024-byte blocks, stopping at the first complete frame, as from the file.
        for (size_t at = 0; at < size; at += 1024) {
            const size_t n = size - at < 1024 ? size - at : 1024;
            if (reader.put(reinterpret_cast<const char*>(data) + at, static_cast<int>(n)) != 0) break;
        }
        std::map<std::string, ipc::Value> restored = values;
        restoreStoredFields(reader, restored);
        if (restored.size() != values.size()) __builtin_trap();
        for (const auto& entry : values)
            if (restored.at(entry.first).type() != entry.second.type()) __builtin_trap();
    } catch (const std::exception&) {
    }
    return 0;
}
