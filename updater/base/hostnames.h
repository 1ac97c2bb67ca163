// Host name resolution with a cache that lives as long as its owner.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace VXUPD {

class JournalInterface;
class Log;

// IPv4 addresses in network byte order; entries never expire.
class HostCache {
public:
    bool find(const char* name, uint32_t& address) const;
    bool add(const char* name, uint32_t address);

private:
    std::vector<std::pair<std::string, uint32_t>> m_Entries;
};

bool resolveHostName(HostCache& cache, const std::string& name, uint32_t& address, JournalInterface& journal,
                     Log* log);

}  // namespace VXUPD
