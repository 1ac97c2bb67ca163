// Attaches an image file to a free loop device for the life of the object.
#ifndef LYR_ENGINE_IO_TESTS_LOOP_DEVICE_H
#define LYR_ENGINE_IO_TESTS_LOOP_DEVICE_H

#include <string>

class LoopDevice {
public:
    // Attaches the image with the given logical block size; on failure
    // attached() is false and why() says what went wrong.
    LoopDevice(const std::string& image, unsigned blockSize = 512);
    ~LoopDevice();
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    bool attached() const { return m_Fd >= 0; }
    const std::string& path() const { return m_Path; }
    const std::string& why() const { return m_Why; }

private:
    int m_Fd = -1;
    std::string m_Path;
    std::string m_Why;
};

#endif
