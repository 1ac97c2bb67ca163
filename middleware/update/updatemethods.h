// Requests that watch and start updates of the bases and watch, stop,
// start and reconfigure the on-access monitor.
#ifndef LYR_MIDDLEWARE_UPDATEMETHODS_H
#define LYR_MIDDLEWARE_UPDATEMETHODS_H

#include <string>
#include <vector>

#include "dispatcher.h"

#define LYR_METHOD(Name)                                         \
    class Name : public ipc::Method {                            \
    public:                                                      \
        void call(Response& request, Response& answer) override; \
    }

LYR_METHOD(UPDGet);
LYR_METHOD(UPDStart);
LYR_METHOD(UPDStop);
LYR_METHOD(MonitorStatus);
LYR_METHOD(MonitorRootStop);
LYR_METHOD(MonitorRootStart);
LYR_METHOD(MonitorRootGet);
LYR_METHOD(MonitorRootSet);

#undef LYR_METHOD

// The pieces of a ":"-joined list; runs of ":" make no empty pieces.
std::vector<std::string> ColonToken(const std::string& text);
// Joins with ":"; empty strings at the start vanish, later ones stay.
std::string joinColonItem(const std::vector<std::string>& items);

#endif
