/*
 * Starts child programs, detaches the process from its terminal and works out which groups a
 * user's program runs with. A start copies the arguments, forks, resets the child's descriptors
 * and signals before exec, and leaves the parent to register the pid with the dispatcher. Searches
 * for the users' group go through one replaceable function, while user records are read directly.
 * Both record readers retry with a larger buffer until the record fits or a size bound is reached.
 */
#include "processes.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "mydispatcher.h"

namespace {

const char* const USERS_GROUP = "vxusers";
// A group record larger than this is not a group the suite made.
const size_t MAX_GROUP_BUFFER = 16 * 1024 * 1024;

char* copyText(const char* text) {
    char* copy = ::strdup(text);
    if (copy == nullptr) throw std::bad_alloc();
    return copy;
}

}  // namespace

ArgVector::ArgVector(const char* first, ...) {
    va_list list;
    va_start(list, first);
    // The caller must end the list with a null pointer of pointer type, since va_arg reads on
    // until it meets one.
    for (const char* text = first; text != nullptr; text = va_arg(list, const char*)) push(text);
    va_end(list);
    push(nullptr);
}

// Null elements are copied as null, so a terminated vector gives a terminated copy, and each
// vector frees only its own strings.
ArgVector::ArgVector(const ArgVector& other) {
    for (char* item : other.m_Items) push(item);
}

ArgVector::~ArgVector() {
    for (char* item : m_Items) std::free(item);
}

void ArgVector::push(const char* text) {
    // Room is made before the text is duplicated: if push_back itself had to allocate and threw,
    // the fresh copy would have no owner and leak.
    m_Items.reserve(m_Items.size() + 1);
    m_Items.push_back(text == nullptr ? nullptr : copyText(text));
}

std::ostream& operator<<(std::ostream& out, const ArgVector& args) {
    for (size_t i = 0; i < args.size(); ++i) out << (args.argv()[i] ? args.argv()[i] : "(null)") << " ";
    return out;
}

namespace {

void closeDescriptorsAbove2() {
#ifdef SYS_close_range
    // One call closes the whole range from 3 up. Where the kernel lacks or refuses it, the loop
    // below closes the descriptors one by one.
    if (::syscall(SYS_close_range, 3u, ~0u, 0u) == 0) return;
#endif
    // sysconf gives -1 when there is no definite limit; 1024 is then the bound.
    const long limit = ::sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < (limit > 0 ? limit : 1024); ++fd) ::close(static_cast<int>(fd));
}

}  // namespace

void prepareChildForExec() {
    closeDescriptorsAbove2();
    // A blocked mask and an ignored signal both survive exec, so without this reset the program
    // would inherit the daemon's.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
}

pid_t spawnProgram(const std::string& path, const ArgVector& args, const ExitCallback& callback) {
    // The copy and its terminator are made before the fork, so the child does not have to allocate
    // memory between fork and exec.
    ArgVector terminated(args);
    if (!terminated.terminated()) terminated.push(nullptr);
    MyDispatcher& dispatcher = MyDispatcher::instance();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("failed to fork");
    // The child must never return into the caller's code. It leaves by _exit because exit would
    // run the parent's exit handlers and flush its inherited buffers a second time.
    if (pid == 0) {
        prepareChildForExec();
        ::execvp(path.c_str(), terminated.argv());
        ::_exit(127);
    }
    // The start time comes from the dispatcher's replaceable clock, so that a child's age is
    // measured on the same clock as its time limit.
    dispatcher.addChild(ChildProcess{MyDispatcher::clock(), pid, callback});
    return pid;
}

void daemonize() {
    // Buffered text must go out before the fork: the parent's _exit drops its copy, and the
    // child's would end up in /dev/null.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("failed to fork");
    if (pid > 0) ::_exit(0);
    const int out = ::open("/dev/null", O_WRONLY | O_NOCTTY);
    if (out >= 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
        // With a standard stream closed beforehand, open may return 0, 1 or 2 itself; closing that
        // number would undo the redirection.
        if (out > 2) ::close(out);
    }
    const int in = ::open("/dev/null", O_RDONLY | O_NOCTTY);
    if (in >= 0) {
        ::dup2(in, 0);
        if (in > 2) ::close(in);
    }
    ::setsid();
}

bool systemUsersGroup(gid_t& gid) {
    std::vector<char> buffer(1024);
    for (;;) {
        group entry;
        group* found = nullptr;
        const int error = ::getgrnam_r(USERS_GROUP, &entry, buffer.data(), buffer.size(), &found);
        // The buffer grows fourfold from 1024 bytes and reaches the 16 MiB bound after seven
        // steps; a further ERANGE then counts as not found.
        if (error == ERANGE && buffer.size() < MAX_GROUP_BUFFER) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        // A missing record is no error for the call: it returns 0 and leaves the result pointer
        // null.
        if (error != 0 || found == nullptr) return false;
        gid = found->gr_gid;
        return true;
    }
}

namespace {

// The user's name and primary group from the system's records.
bool userRecord(uid_t uid, std::string& name, gid_t& gid) {
    std::vector<char> buffer(1024);
    for (;;) {
        passwd entry;
        passwd* found = nullptr;
        const int error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < MAX_GROUP_BUFFER) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        if (error != 0 || found == nullptr) return false;
        name = found->pw_name;
        gid = found->pw_gid;
        return true;
    }
}

}  // namespace

std::function<bool(gid_t& gid)> findUsersGroup = systemUsersGroup;

const char* const USERS_GROUP_MISSING =
    "the group \"vxusers\" does not exist: a user's scanner could not reach the middleware "
    "(create the group and add the user to it)";

bool lookUpUsersGroup(gid_t& gid) {
    static bool said = false;
    if (findUsersGroup(gid)) return true;
    if (!said) {
        said = true;
        std::cout << "the group \"vxusers\" does not exist: users cannot reach the middleware, "
                     "and their scan tasks are refused"
                  << std::endl;
    }
    return false;
}

gid_t usersGroupId(gid_t defaultId) {
    gid_t gid = defaultId;
    return lookUpUsersGroup(gid) ? gid : defaultId;
}

UserIdentity userIdentity(uid_t uid, gid_t gid, const gid_t* extraGroup) {
    UserIdentity identity;
    identity.uid = uid;
    identity.gid = gid;
    std::string name;
    gid_t recorded = gid;
    if (userRecord(uid, name, recorded)) {
        // This must come before getgrouplist, which puts the group it is passed into its result.
        if (uid != 0 && gid == 0) identity.gid = recorded;
        int count = 32;
        for (;;) {
            std::vector<gid_t> groups(static_cast<size_t>(count));
            int wanted = count;
            // When the array is too small the call fails and stores the number needed. With 40
            // groups the first round offers 32, gets 40 back, and the second round succeeds.
            if (::getgrouplist(name.c_str(), identity.gid, groups.data(), &wanted) >= 0) {
                groups.resize(static_cast<size_t>(wanted));
                identity.groups = groups;
                break;
            }
            // The list grew between the calls, or is out of all reason.
            if (wanted <= count || wanted > 65536) break;
            count = wanted;
        }
    }
    // Reached with an empty list when the user has no record or the group list could not be read.
    if (identity.groups.empty()) identity.groups.push_back(identity.gid);
    if (extraGroup != nullptr) identity.groups.push_back(*extraGroup);
    // Group 0 is removed after the extra group has been added, so it cannot come back that way
    // either.
    if (uid != 0)
        identity.groups.erase(std::remove(identity.groups.begin(), identity.groups.end(), gid_t(0)),
                              identity.groups.end());
    // unique drops only neighbouring duplicates, hence the sort. Example: uid 1000 with gid 0,
    // recorded group 100, member of 27, extra group 4321 gives gid 100 and the list 27, 100, 4321.
    std::sort(identity.groups.begin(), identity.groups.end());
    identity.groups.erase(std::unique(identity.groups.begin(), identity.groups.end()), identity.groups.end());
    return identity;
}
