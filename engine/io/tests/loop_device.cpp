/*
 * Attaching is a chain of kernel steps: ask the control device for a free number, open that
 * device, bind the image to it, then set its flags and block size. A step that fails leaves its
 * reason in m_Why and m_Fd at -1, which the destructor takes as nothing to undo.
 */
#include "loop_device.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

LoopDevice::LoopDevice(const std::string& image, unsigned blockSize) {
    if (::geteuid() != 0) {
        m_Why = "loop devices need root";
        return;
    }
    int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) {
        m_Why = std::string("/dev/loop-control: ") + std::strerror(errno);
        return;
    }
    int backing = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    if (backing < 0) {
        m_Why = image + ": " + std::strerror(errno);
        ::close(control);
        return;
    }
    // Tests run in parallel: another one may take the free device first.
    for (int attempt = 0; attempt < 20 && m_Fd < 0; ++attempt) {
        // The kernel only names a free device and reserves nothing, so LOOP_SET_FD below decides
        // who gets it.
        int number = ::ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0) {
            m_Why = std::string("no free loop device: ") + std::strerror(errno);
            break;
        }
        std::string path = "/dev/loop" + std::to_string(number);
        int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            m_Why = path + ": " + std::strerror(errno);
            break;
        }
        if (::ioctl(fd, LOOP_SET_FD, backing) != 0) {
            m_Why = path + ": cannot attach: " + std::strerror(errno);
            ::close(fd);
            if (errno == EBUSY) continue;
            break;
        }
        loop_info64 info{};
        // With autoclear the kernel detaches the image at the last close, even if the test process
        // dies before the destructor runs.
        info.lo_flags = LO_FLAGS_AUTOCLEAR;
        ::ioctl(fd, LOOP_SET_STATUS64, &info);
        if (blockSize != 512 && ::ioctl(fd, LOOP_SET_BLOCK_SIZE, static_cast<unsigned long>(blockSize)) != 0) {
            m_Why = path + ": cannot set block size: " + std::strerror(errno);
            ::ioctl(fd, LOOP_CLR_FD, 0);
            ::close(fd);
            break;
        }
        // Setting m_Fd ends the loop and leaves the descriptor to the destructor.
        m_Fd = fd;
        m_Path = path;
        m_Why.clear();
    }
    ::close(backing);
    ::close(control);
}

LoopDevice::~LoopDevice() {
    if (m_Fd < 0) return;
    ::ioctl(m_Fd, LOOP_CLR_FD, 0);
    ::close(m_Fd);
}
