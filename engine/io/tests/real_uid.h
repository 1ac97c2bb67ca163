// access(2) judges by the real user, and root may write anything: tests of
// "not writable" answers run with an unprivileged real user while root.
#ifndef LYR_ENGINE_IO_TESTS_REAL_UID_H
#define LYR_ENGINE_IO_TESTS_REAL_UID_H

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

constexpr uid_t UNPRIVILEGED_UID = 65534;

class UnprivilegedRealUser {
public:
    UnprivilegedRealUser() : m_Active(::getuid() == 0) {
        if (m_Active) m_Active = ::setreuid(UNPRIVILEGED_UID, 0) == 0;
    }
    ~UnprivilegedRealUser() {
        if (m_Active) (void)::setreuid(0, 0);
    }
    UnprivilegedRealUser(const UnprivilegedRealUser&) = delete;
    UnprivilegedRealUser& operator=(const UnprivilegedRealUser&) = delete;

private:
    bool m_Active;
};

// Lets the unprivileged user reach into a test folder and own what it must
// be able to write.
inline void openToEveryone(const std::filesystem::path& path) { ::chmod(path.c_str(), 0755); }
inline void giveToUnprivileged(const std::filesystem::path& path) {
    if (::getuid() == 0) (void)::chown(path.c_str(), UNPRIVILEGED_UID, static_cast<gid_t>(-1));
}

#endif
