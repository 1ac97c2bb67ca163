// Child programs and the process itself: argument vectors, starting a
// program into the dispatcher's reap list, detaching, the users' group.
#ifndef LYR_MIDDLEWARE_PROCESSES_H
#define LYR_MIDDLEWARE_PROCESSES_H

#include <sys/types.h>

#include <ctime>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

using ExitCallback = std::function<void(pid_t pid, int status)>;

// One child whose end the dispatcher waits for.
struct ChildProcess {
    time_t start = 0;
    pid_t pid = 0;
    ExitCallback callback;  // may be empty
};

// An argument array for execvp that owns a copy of every element.
class ArgVector {
public:
    ArgVector() {}
    // Copies of the listed strings, up to a null pointer, and the terminator.
    explicit ArgVector(const char* first, ...);
    ~ArgVector();
    ArgVector(const ArgVector& other);
    ArgVector& operator=(const ArgVector&) = delete;

    // A copy of the text, or the terminator for a null pointer.
    void push(const char* text);
    void pushString(const std::string& text) { push(text.c_str()); }
    char* const* argv() const { return m_Items.data(); }
    size_t size() const { return m_Items.size(); }
    bool terminated() const { return !m_Items.empty() && m_Items.back() == nullptr; }

private:
    std::vector<char*> m_Items;
};

std::ostream& operator<<(std::ostream& out, const ArgVector& args);

// In a freshly forked child: no descriptor above 2 stays open across exec,
// no signal is blocked and SIGPIPE has its default action.
void prepareChildForExec();

// Starts the program; the child goes into the dispatcher's reap list with
// the callback. Throws std::runtime_error "failed to fork". A program that
// cannot be executed ends with status 127.
pid_t spawnProgram(const std::string& path, const ArgVector& args, const ExitCallback& callback);

// Detaches from the terminal: the parent exits 0, the child gets /dev/null
// as standard streams and a session of its own.
void daemonize();

// The group id of "vxusers", or the default when there is no such group.
gid_t usersGroupId(gid_t defaultId);
// Finds the group id of "vxusers". When the system has no such group it
// says so on standard output, once per process, and gives false.
bool lookUpUsersGroup(gid_t& gid);
// The lookup behind both, the system's group records (systemUsersGroup)
// unless a test put its own.
extern std::function<bool(gid_t& gid)> findUsersGroup;
bool systemUsersGroup(gid_t& gid);
// What the error of a user's scan task says when the group is missing.
extern const char* const USERS_GROUP_MISSING;

// Who a user's own program runs as: the user's primary and supplementary
// groups from the system's records, with the extra group added when given,
// and never group 0 for a user other than root. The primary group is the
// one given unless that is 0 for such a user (then the record's). A user
// without a record keeps the given group only.
struct UserIdentity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};
UserIdentity userIdentity(uid_t uid, gid_t gid, const gid_t* extraGroup);

#endif
