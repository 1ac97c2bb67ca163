// The checked-file cache as the scan server uses it: one per server
// process, created by the first call that needs it. Failures are thrown.
#ifndef LYR_MANAGER_SCAN_CACHE_H
#define LYR_MANAGER_SCAN_CACHE_H

#include <cstdint>
#include <memory>
#include <string>

class ScanCache {
public:
    virtual ~ScanCache() = default;
    virtual bool lookup(const std::string& path, bool& keyed, bool mailObject) = 0;
    virtual bool isChecked() = 0;  // false: known clean, no scan needed
    virtual void store() = 0;
    virtual void remove() = 0;
    virtual void close() = 0;
};

// The checked-file cache of dbPath for scans with these option bits under
// bases of that date (Vet::Vetter).
std::unique_ptr<ScanCache> makeScanCache(const std::string& dbPath, uint32_t options, uint8_t day, uint8_t month,
                                         uint16_t year, int16_t daysLimit);

#endif
