/*
 * Binds the request names that clients send to the classes that serve them, and serves the stop
 * request itself. runMiddleware fills the table before it creates the listening socket, so no
 * client can meet a half-filled table. A stop request goes through RootStopMe::call to the same
 * Manager::stop that SIGINT uses, which ends the loop runMiddleware waits in.
 */
#include "middlewaremethods.h"

#include "manager.h"
#include "scanmethods.h"
#include "scannerevents.h"
#include "schedmethods.h"
#include "sentinels.h"
#include "updatemethods.h"

// Neither message is read or filled, so this call adds nothing to the answer.
void RootStopMe::call(Response&, Response&) {
    Manager::instance().stop();
}

void registerMessageTable(ipc::Dispatcher& dispatcher) {
    dispatcher.registerMethod<RootStopMe>("root-stop-middleware");
    // Bound through a factory object, where the other names in this function give their class as a
    // template argument. The strings are what clients put into a request's name, so a changed one
    // must change on both sides.
    dispatcher.registerMethodFactory("ods-add", new ODSAddTaskFactory());
    dispatcher.registerMethod<ODSChangeTask>("ods-change");
    dispatcher.registerMethod<ODSDelTask>("ods-del");
    dispatcher.registerMethod<ODSStopTask>("ods-stop");
    dispatcher.registerMethod<ODSPauseTask>("ods-pause");
    dispatcher.registerMethod<ODSCure>("ods-cure");
    dispatcher.registerMethod<ODSContinueTask>("ods-continue");
    dispatcher.registerMethod<ODSList>("ods-list");
    dispatcher.registerMethod<ODSGet>("ods-get");
    registerScheduleMethods(dispatcher);
    dispatcher.registerMethod<UPDGet>("updater-get");
    dispatcher.registerMethod<UPDStart>("root-updater-start");
    dispatcher.registerMethod<UPDStop>("root-updater-stop");
    dispatcher.registerMethod<MonitorStatus>("monitor-status");
    dispatcher.registerMethod<MonitorRootStop>("root-monitor-stop");
    dispatcher.registerMethod<MonitorRootStart>("root-monitor-start");
    dispatcher.registerMethod<MonitorRootGet>("root-monitor-get");
    dispatcher.registerMethod<MonitorRootSet>("root-monitor-set");
    dispatcher.registerMethod<ODSRootStop>("root-ods-stop");
    dispatcher.registerMethod<ODSRootList>("root-ods-list");
    dispatcher.registerMethod<ODSListExt>("root-ods-list-ext");
    dispatcher.registerMethod<ODSRootGet>("root-ods-get");
    registerScannerEvents(dispatcher);
    registerUpdaterEvents(dispatcher);
    dispatcher.addSentinel(new PermissionsChecker());
    dispatcher.addSentinel(new MonitorEvents());
    dispatcher.addSentinel(new UpdaterEvents());
}
