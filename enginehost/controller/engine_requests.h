// The requests the engine clients of this process have running, by the
// monitor's request number. Both clients share the one table.
#ifndef ENGINEHOST_CONTROLLER_ENGINE_REQUESTS_H
#define ENGINEHOST_CONTROLLER_ENGINE_REQUESTS_H

#include <cstdint>
#include <map>
#include <string>

#include "enginehost/client/client_scan_result.h"

struct EngineRequest {
    enum Engine : int32_t { LOCAL = 0, NETWORK = 1 };

    int32_t engine = LOCAL;
    int32_t count = 1;  // submissions the running request answers for
    std::string path;
    int32_t callNumber = 0;  // local requests: the asynchronous call
};

namespace EngineRequests {

std::map<int32_t, EngineRequest>& table();

// Removes a finished request and hands its verdict to the controller's
// result callback once per submission. Nothing for an unknown id.
void complete(const char* path, int32_t id, const EngineClient::ScanResult& result, bool communicationError);

// Removes the request without any answer (its scan was cancelled).
void drop(int32_t id);

}  // namespace EngineRequests

#endif
