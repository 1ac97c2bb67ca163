/*
 * Turns a host name into an IPv4 address in network byte order, asking the system resolver only
 * when nothing cheaper answers. The cache is tried first, then the name is read as a numeric
 * address, and getaddrinfo comes last. What either of the later steps finds goes into the caller's
 * cache, so the next call with the same name ends at the first step. Failures are not stored, so a
 * later call tries again.
 */
#include "base/hostnames.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "base/hostinterfaces.h"

namespace VXUPD {

bool HostCache::find(const char* name, uint32_t& address) const {
    if (!name || !*name) return false;
    for (const auto& entry : m_Entries)
        if (entry.first == name) {
            address = entry.second;
            return true;
        }
    return false;
}

// A known name has its address overwritten in place, so the list holds one entry per name and find
// can stop at its first match.
bool HostCache::add(const char* name, uint32_t address) {
    if (!name || !*name) return false;
    for (auto& entry : m_Entries)
        if (entry.first == name) {
            entry.second = address;
            return true;
        }
    m_Entries.emplace_back(name, address);
    return true;
}

namespace {
std::string dotted(uint32_t address) {
    in_addr in;
    in.s_addr = address;
    char text[INET_ADDRSTRLEN] = {0};
    ::inet_ntop(AF_INET, &in, text, sizeof text);
    return text;
}
}  // namespace

bool resolveHostName(HostCache& cache, const std::string& name, uint32_t& address, JournalInterface& journal,
                     Log* log) {
    address = 0;
    if (name.empty()) {
        if (log) log->print("Failed to resolve host name: host name is empty");
        return false;
    }
    uint32_t found = 0;
    if (cache.find(name.c_str(), found)) {
        address = found;
        if (log) log->print("Hostname '%s' resolved from cache, address is: %s", name.c_str(), dotted(found).c_str());
        return true;
    }
    found = ::inet_addr(name.c_str());
    // A dotted address was converted by inet_addr, so it skips the resolver and the journal event
    // but is still cached.
    if (found == INADDR_NONE) {
        addrinfo hints;
        std::memset(&hints, 0, sizeof hints);
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* result = nullptr;
        const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &result);
        const addrinfo* first = nullptr;
        if (rc == 0)
            for (const addrinfo* a = result; a; a = a->ai_next)
                if (a->ai_family == AF_INET && a->ai_addr && a->ai_addrlen >= sizeof(sockaddr_in)) {
                    first = a;
                    break;
                }
        if (!first) {
            const int error = rc == EAI_SYSTEM || rc == 0 ? errno : rc;
            if (result) ::freeaddrinfo(result);
            if (log) log->print("Failed to resolve host name '%s', last socket error '%d'", name.c_str(), error);
            return false;
        }
        // Copies the address out before freeaddrinfo releases the list that first points into.
        found = reinterpret_cast<const sockaddr_in*>(first->ai_addr)->sin_addr.s_addr;
        ::freeaddrinfo(result);
        journal.event(116, STRING(name), STRING(dotted(found)));
    }
    cache.add(name.c_str(), found);
    address = found;
    if (log)
        log->print("Host name %s resolved and added to cache, address is: %s", name.c_str(), dotted(found).c_str());
    return true;
}

}  // namespace VXUPD
