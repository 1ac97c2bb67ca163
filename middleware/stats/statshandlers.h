// What feeds the statistics: the scanner's, the monitor's and the update
// program's events, counted only when they come from those programs, and
// the two methods of the control clients.
#ifndef LYR_MIDDLEWARE_STATS_STATSHANDLERS_H
#define LYR_MIDDLEWARE_STATS_STATSHANDLERS_H

#include "dispatcher.h"

namespace mw {

class ScannerScanDone : public ipc::EventHandler {
public:
    void handle(Response& event) override;
};

class ScannerProgress : public ipc::EventHandler {
public:
    void handle(Response& event) override;
};

class MonitorScanDone : public ipc::EventHandler {
public:
    void handle(Response& event) override;
};

class BasefreshProgress : public ipc::EventHandler {
public:
    void handle(Response& event) override;
};

class GetStatistics : public ipc::Method {
public:
    void call(Response& request, Response& answer) override;
};

class SetStatisticsOpt : public ipc::Method {
public:
    void call(Response& request, Response& answer) override;
};

}  // namespace mw

// The four events and the two methods, in that order; before any other
// registration, so these handlers run first.
void registerStatistics(ipc::Dispatcher& dispatcher);

#endif
