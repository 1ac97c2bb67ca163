// The parts of a URL text, the transfer protocol it asks for, and whether a
// source address is a network one.
#pragma once

#include <cstdint>
#include <string>

#include "base/vxstring.h"

namespace VXUPD {

enum TransferProtocol { PROTOCOL_ACTIVE_FTP = 1, PROTOCOL_PASSIVE_FTP = 2, PROTOCOL_FILE = 3 };

struct Url {
    explicit Url(const std::string& text = std::string());

    STRING text;
    STRING scheme;
    STRING user;
    STRING password;
    STRING host;
    uint16_t port = 0;
    STRING path{"/"};
    STRING fileName;
};

int protocolFromUrl(const Url& url, bool passive);
// Empty for exactly "/" or exactly one backslash.
STRING pathOrEmptyIfRoot(const STRING& path);
bool isNetworkUrl(int sourceType, const std::string& url);
// The URL as it may be shown in a trace, a journal text or an event: without
// the "user:password@" part (up to the last '@' of the authority).
std::string displayUrl(const std::string& url);

}  // namespace VXUPD
