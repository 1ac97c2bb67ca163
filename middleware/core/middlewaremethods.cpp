/*
 * Connects the message name root-stop-middleware to the call that stops the manager, and adds
 * three sentinels to the same dispatcher, PermissionsChecker first.
 */
#include "middlewaremethods.h"

#include "manager.h"
#include "sentinels.h"

void RootStopMe::call(Response&, Response&) {
    Manager::instance().stop();
}

void registerMessageTable(ipc::Dispatcher& dispatcher) {
    dispatcher.registerMethod<RootStopMe>("root-stop-middleware");
    dispatcher.addSentinel(new PermissionsChecker());
    dispatcher.addSentinel(new MonitorEvents());
    dispatcher.addSentinel(new UpdaterEvents());
}
