// Handlers of the events a task's scanner and the running update program
// send: they keep the task and the update state current and pass the scan
// events on to the task's owner.
#ifndef LYR_MIDDLEWARE_SCANNEREVENTS_H
#define LYR_MIDDLEWARE_SCANNEREVENTS_H

#include "dispatcher.h"

#define LYR_EVENT_HANDLER(Name)                \
    class Name : public ipc::EventHandler {    \
    public:                                    \
        void handle(Response& event) override; \
    }

LYR_EVENT_HANDLER(ODSHandleStart);
LYR_EVENT_HANDLER(ODSHandleFileBegin);
LYR_EVENT_HANDLER(ODSHandleFileProgress);
LYR_EVENT_HANDLER(ODSHandleFileDone);
LYR_EVENT_HANDLER(ODSHandleScanError);
LYR_EVENT_HANDLER(ODSHandleScanObject);
LYR_EVENT_HANDLER(ODSHandleAsk);
LYR_EVENT_HANDLER(ODSError);
LYR_EVENT_HANDLER(ODSHandleFinish);

LYR_EVENT_HANDLER(UPDProgress);
LYR_EVENT_HANDLER(UPDSource);
LYR_EVENT_HANDLER(UPDFileStart);
LYR_EVENT_HANDLER(UPDFileDone);
LYR_EVENT_HANDLER(UPDRestart);
LYR_EVENT_HANDLER(UPDError);
LYR_EVENT_HANDLER(UPDCritical);

#undef LYR_EVENT_HANDLER

// The scanner's and the update program's events, in table order.
void registerScannerEvents(ipc::Dispatcher& dispatcher);
void registerUpdaterEvents(ipc::Dispatcher& dispatcher);

#endif
