// The stream connection to a scan daemon: "/path" is a unix socket, anything
// else "host[:port]" over TCP (port 9001 when none is given).
#ifndef ENGINEHOST_REMOTE_DAEMON_ADDRESS_H
#define ENGINEHOST_REMOTE_DAEMON_ADDRESS_H

#include <cstdint>

// REMOTE_OK with the connected blocking socket in *fd, or a RemoteCode.
uint32_t openDaemonConnection(const char* address, int32_t connectLimitSeconds, int* fd, bool* overTcp);

#endif
