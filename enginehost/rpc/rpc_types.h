// Records, tables and return codes of the monitor's remote-procedure-call
// library. Both ends of a connection run on the same machine and are built
// from the same code: integers travel in host byte order.
#ifndef LYR_RPC_TYPES_H
#define LYR_RPC_TYPES_H

#include <sys/time.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

// Return codes of every library operation (0 is success).
enum {
    RPC_OK = 0,
    RPC_NO_INSTANCE = 1,
    RPC_NO_ENTRY = 2,
    RPC_BAD_STATE = 3,
    RPC_NOT_LISTENING = 4,
    RPC_NO_TRANSPORT = 5,
    RPC_TRANSPORT_EXISTS = 6,
    RPC_NOT_SUPPORTED = 7,
    RPC_ALREADY = 8,
    RPC_ENDPOINT_EXISTS = 9,
    RPC_WRONG_INTERFACE = 10,
    RPC_WRONG_METHOD = 11,
    RPC_NO_REPLY = 12,  // never produced by the library: a call whose reply did not arrive
    RPC_WRONG_KIND = 13,
    RPC_SYSTEM = 14,
    // Internal to the library: an accepted peer failed the credential check
    // and was closed; the listener stays usable.
    RPC_PEER_REFUSED = 100
};

// Transport types.
enum { RPC_TRANSPORT_BASE = 0, RPC_TRANSPORT_PIPE = 1, RPC_TRANSPORT_UNIX = 2, RPC_TRANSPORT_SWAPPED = 3 };

// Connection states.
enum { RPC_STATE_CREATED = 0, RPC_STATE_CONNECTED = 1, RPC_STATE_LISTENING = 2, RPC_STATE_ACCEPTED = 3 };

// Descriptors at or above this number are outside the library's sets.
const int RPC_MAX_FDS = 9984;

struct RpcMessageHeader {
    uint32_t kind;  // always 1
    uint32_t length;
    uint32_t pid;  // acknowledgement only: the serving process
    uint32_t interfaceId;
    uint32_t methodId;
};
static_assert(sizeof(RpcMessageHeader) == 20, "the header is five 32-bit words");

struct RpcConnection {
    int32_t type;
    int32_t state;
    int readFd;
    int writeFd;
    void* priv;
};

struct RpcDescSet {
    int direction;  // 0 read descriptors, 1 write descriptors
    int highest;    // -1 while none was ever added
    unsigned long bits[RPC_MAX_FDS / (8 * sizeof(unsigned long))];
};

struct RpcSelectorOps {
    int (*select)(RpcDescSet* readSet, RpcDescSet* writeSet, struct timeval* timeout);
    RpcDescSet* (*newSet)(int direction);
    void (*freeSet)(RpcDescSet* set);
    void (*clearSet)(RpcDescSet* set);
    void (*addToSet)(RpcConnection* connection, RpcDescSet* set);
    int (*isInSet)(RpcConnection* connection, RpcDescSet* set);
    int (*isEmpty)(RpcDescSet* set);
};

struct RpcTransportOps {
    void* (*dupAddress)(const void* address);
    void (*freeAddress)(void* address);
    int (*create)(RpcConnection** out, void* address);
    int (*connect)(RpcConnection* connection);
    int (*listen)(RpcConnection* connection);
    int (*accept)(RpcConnection* listener, RpcConnection** out);
    int (*close)(RpcConnection* connection);
    int (*destroy)(RpcConnection* connection);
    int (*read)(RpcConnection* connection, void* buffer, size_t size);
    int (*write)(RpcConnection* connection, const void* buffer, size_t size);
    int (*setBlocking)(RpcConnection* connection, int blocking);
    const RpcSelectorOps* selector;
};

// Arguments being marshalled; the caller owns data and record.
struct RpcBuffer {
    char* data;
    uint32_t capacity;
    uint32_t used;
    int failed;
};

// A received payload being unmarshalled.
struct RpcReadBuffer {
    char* data;
    uint32_t length;
    uint32_t position;
};

struct RpcWriterOps {
    void (*writeInt32s)(RpcBuffer* buffer, const int32_t* values, int count);
    void (*writeInt16s)(RpcBuffer* buffer, const int16_t* values, int count);
    void (*writeInt64s)(RpcBuffer* buffer, const int64_t* values, int count);
    void (*writeBytes)(RpcBuffer* buffer, const void* bytes, int count);
    void (*writeString)(RpcBuffer* buffer, const char* text);
};

struct RpcReaderOps {
    int (*readInt32s)(RpcReadBuffer* reader, int32_t* values, int count);
    int (*readInt16s)(RpcReadBuffer* reader, int16_t* values, int count);
    int (*readInt64s)(RpcReadBuffer* reader, int64_t* values, int count);
    int (*readBytes)(RpcReadBuffer* reader, void* bytes, int count);
    int (*readString)(RpcReadBuffer* reader, char** text);
};

// Server dispatch: reads the arguments, runs the method and sends the reply.
typedef void (*RpcDispatchFn)(RpcConnection* connection, uint32_t methodId, RpcReadBuffer* request);
// Client completion of an asynchronous call; reply is null when none could be read.
typedef void (*RpcCompletionFn)(RpcConnection* connection, uint32_t methodId, RpcReadBuffer* request,
                                RpcReadBuffer* reply);

struct RpcConnRecord {
    RpcConnRecord* next;
    time_t lastUse;
    int busy;
    RpcConnection* connection;
};

struct RpcEndpoint {
    RpcEndpoint* next;
    int type;
    int maxConnections;
    int count;
    void* address;
    const RpcTransportOps* operations;
    RpcConnRecord* connections;
};

struct RpcWatchList;

struct RpcInstance {
    RpcInstance* nextInList;  // process-wide instance list
    int mode;
    pid_t serverGroup;
    uint32_t interfaceId;
    int running;
    int attached;
    RpcEndpoint* endpoints;
    RpcWatchList* watch;
};

typedef int (*RpcWatchCallback)(RpcConnection* connection, void* argument);

struct RpcWatchEntry {
    RpcWatchEntry* next;
    int direction;
    RpcConnection* connection;
    int type;  // the connection's type and descriptors when it was watched
    int readFd;
    int writeFd;
    RpcWatchCallback callback;
    void* argument;
    int fired;
};

struct RpcWatchList {
    RpcWatchEntry* entries;
    RpcWatchEntry* spares;
    int spareCount;
};

#endif
