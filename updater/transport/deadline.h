// A bound on the total time of an exchange made of many waits: a peer that
// sends one byte just before each wait would end would otherwise hold the
// exchange for ever.
#pragma once

#include <chrono>

namespace VXUPD {

class Deadline {
public:
    explicit Deadline(unsigned seconds)
        : m_Seconds(seconds), m_End(std::chrono::steady_clock::now() + std::chrono::seconds(seconds)) {}

    // Whole seconds left, rounded up; 0 once the time is over.
    int secondsLeft() const {
        const auto left = m_End - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return 0;
        return int(std::chrono::duration_cast<std::chrono::seconds>(left + std::chrono::seconds(1) -
                                                                    std::chrono::nanoseconds(1))
                       .count());
    }
    bool passed() const { return secondsLeft() == 0; }
    unsigned seconds() const { return m_Seconds; }

private:
    unsigned m_Seconds;
    std::chrono::steady_clock::time_point m_End;
};

}  // namespace VXUPD
