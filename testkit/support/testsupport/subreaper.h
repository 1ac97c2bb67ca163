// Whether this process can be a child subreaper: the orphans of the processes
// a test starts then come back to it, to be seen and reaped.
#ifndef TESTSUPPORT_SUBREAPER_H
#define TESTSUPPORT_SUBREAPER_H

#include <sys/prctl.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace testsupport {

// Empty when it can, else why not (for GTEST_SKIP): qemu-user lacks the call.
inline std::string subreaperUnavailableReason() {
    static const std::string reason = [] {
        int value = 0;
        if (::prctl(PR_GET_CHILD_SUBREAPER, &value, 0, 0, 0) == 0) return std::string();
        return std::string("prctl(PR_SET_CHILD_SUBREAPER) is missing here (") + std::strerror(errno) +
               "): the processes that outlive their parent cannot be followed";
    }();
    return reason;
}

}  // namespace testsupport

#define TESTSUPPORT_SKIP_WITHOUT_SUBREAPER()                                               \
    do {                                                                                   \
        const std::string whyNoSubreaper = testsupport::subreaperUnavailableReason();     \
        if (!whyNoSubreaper.empty()) GTEST_SKIP() << whyNoSubreaper;                       \
    } while (0)

#endif
