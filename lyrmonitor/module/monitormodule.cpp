/*
 * Builds a fresh module status for each probe and issues the cache size ioctl, turning its -1 into
 * the errno value.
 */
#include "module/monitormodule.h"

#include <sys/ioctl.h>

#include <cerrno>

namespace {
const unsigned long KERNEL_CACHE_SIZE_REQUEST = 0x40044B21;  // _IOW('K', 0x21, int)
}

ModuleStatus Monitor_Module::probe() {
    ModuleStatus status;
    status.probe();
    return status;
}

int Monitor_Module::setKernelCacheSize(int fd, int size) {
    int value = size;
    return ::ioctl(fd, KERNEL_CACHE_SIZE_REQUEST, &value) == -1 ? errno : 0;
}
