// The device library as the module adapter uses it.
#ifndef LYRMONITOR_MODULE_MONITORMODULE_H
#define LYRMONITOR_MODULE_MONITORMODULE_H

#include "device/modulereader.h"
#include "device/modulestatus.h"

struct Monitor_Module {
    static ModuleStatus probe();
    static void setFd(int fd) { Module_SetFd(fd); }
    static void setHandlers(const ModuleHandlers& handlers) { Module_SetHandlers(handlers); }
    static int poll() { return Module_Poll(); }
    static void sendClose() { Module_SendClose(); }
    // The kernel cache size request: 0, or the error number of a refusal.
    static int setKernelCacheSize(int fd, int size);
};

#endif
