// Methods the middleware serves itself, and the registration of the whole
// message table at start-up.
#ifndef LYR_MIDDLEWARE_MIDDLEWAREMETHODS_H
#define LYR_MIDDLEWARE_MIDDLEWAREMETHODS_H

#include "dispatcher.h"

// "root-stop-middleware": ends the poll loop; the daemon then exits.
class RootStopMe : public ipc::Method {
public:
    void call(Response& request, Response& answer) override;
};

// Every method and event handler in the table's order, then the sentinels.
void registerMessageTable(ipc::Dispatcher& dispatcher);

#endif
