// What /proc says of the kernel module: whether it is loaded, its protocol
// version and its device numbers.
#ifndef LYRMONITOR_DEVICE_MODULESTATUS_H
#define LYRMONITOR_DEVICE_MODULESTATUS_H

struct ModuleStatus {
    int version = 0;
    bool loaded = false;
    int major = 0;
    int minor = 0;
    int installed = 0;  // not 0: another monitor is registered with the module
    int extra[3] = {0, 0, 0};

    // Reads "/proc/modules" and "/proc/lyrmonitor" under the system root.
    void probe();
};

#endif
