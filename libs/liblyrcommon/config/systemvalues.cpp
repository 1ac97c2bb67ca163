// Getters whose values the system checks: host addresses, users, groups,
// directories and files.
#include <arpa/inet.h>
#include <grp.h>
#include <netdb.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cstring>

#include "config/sectioniterator.h"

namespace LyrConfig {

sockaddr_in SectionIterator::address(const char* key, const char* def, int32_t index, AddressForm form) {
    std::string text = getString(key, def, index);
    sockaddr_in result;
    std::memset(&result, 0, sizeof result);
    result.sin_family = AF_INET;

    const bool refusesAny = form == ADDRESS || form == HOST;
    const bool hasPort = form == ADDRESS || form == ANY_ADDRESS;
    if (refusesAny && text.empty()) return result;

    size_t colon = hasPort ? text.find(':') : std::string::npos;
    std::string host = text.substr(0, colon);
    in_addr_t number = inet_addr(host.c_str());
    if (number == INADDR_NONE) {
        const hostent* entry = gethostbyname(host.c_str());
        if (!entry || entry->h_addrtype != AF_INET || entry->h_length != int(sizeof number) || !entry->h_addr_list ||
            !entry->h_addr_list[0])
            fail("no such host found");
        // The resolver's result lies in static storage that a later call may overwrite, hence the
        // copy; the length check above keeps it within number.
        std::memcpy(&number, entry->h_addr_list[0], sizeof number);
    }
    if (refusesAny && number == htonl(INADDR_ANY)) fail("0.0.0.0 adress is prohibited");
    result.sin_addr.s_addr = number;

    if (colon != std::string::npos) {
        int32_t port = checkNumber(text.substr(colon + 1), 10);
        if (port > 65535) fail(form == ADDRESS ? "invalid port" : "invalid host humber");
        result.sin_port = htons(uint16_t(port));
    }
    return result;
}

sockaddr_in SectionIterator::getAddress(const char* key, const char* def, int32_t index) {
    return address(key, def, index, ADDRESS);
}

sockaddr_in SectionIterator::getHost(const char* key, const char* def, int32_t index) {
    return address(key, def, index, HOST);
}

sockaddr_in SectionIterator::getAnyAddress(const char* key, const char* def, int32_t index) {
    return address(key, def, index, ANY_ADDRESS);
}

sockaddr_in SectionIterator::getAnyHost(const char* key, const char* def, int32_t index) {
    return address(key, def, index, ANY_HOST);
}

uid_t SectionIterator::getUser(const char* key, const char* def, int32_t index) {
    std::string name = getString(key, def, index);
    // An empty value is no error: it gives id 0 without a lookup.
    if (name.empty()) return 0;
    const passwd* entry = getpwnam(name.c_str());
    if (!entry) fail(" no such user : " + name + " found");
    // The entry belongs to the C library, so the id is taken before the database is closed.
    uid_t id = entry->pw_uid;
    endpwent();
    return id;
}

gid_t SectionIterator::getGroup(const char* key, const char* def, int32_t index) {
    std::string name = getString(key, def, index);
    if (name.empty()) return 0;
    const group* entry = getgrnam(name.c_str());
    if (!entry) fail(" no such group : " + name + " found");
    return entry->gr_gid;
}

std::string SectionIterator::getDirectory(const char* key, const char* def, int32_t index) {
    std::string path = getString(key, def, index);
    // An empty path passes unchecked, whereas getFile refuses one.
    if (path.empty()) return path;
    struct stat info;
    // stat follows symbolic links, so a link to a directory is accepted.
    if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) fail("no such directory found");
    return path;
}

std::string SectionIterator::getFile(const char* key, const char* def, int32_t index) {
    std::string path = getString(key, def, index);
    struct stat info;
    if (path.empty() || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) fail("no such file found");
    return path;
}

}  // namespace LyrConfig
