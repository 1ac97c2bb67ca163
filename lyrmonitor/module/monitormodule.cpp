#include "module/monitormodule.h"

#include <sys/ioctl.h>

namespace {
const unsigned long KERNEL_CACHE_SIZE_REQUEST = 0x40044B21;  // _IOW('K', 0x21, int)
}

ModuleStatus Monitor_Module::probe() {
    ModuleStatus status;
    status.probe();
    return status;
}

void Monitor_Module::setKernelCacheSize(int fd, int size) {
    int value = size;
    (void)::ioctl(fd, KERNEL_CACHE_SIZE_REQUEST, &value);
}
