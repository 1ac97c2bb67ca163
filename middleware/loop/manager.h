// The middleware's one poll loop. Every registered Socket says each round
// which events it wants; the manager waits for them, calls the handlers,
// destroys the objects that answered -1 and calls the per-round callback.
#ifndef LYR_MIDDLEWARE_MANAGER_H
#define LYR_MIDDLEWARE_MANAGER_H

#include <poll.h>

#include <csignal>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "socket.h"

class Manager {
public:
    class Callback {
    public:
        virtual void onLoop() = 0;
        virtual ~Callback() {}
    };

    // The process's manager, created on first use and never destroyed.
    static Manager& instance();

    // How long the round's waiting poll may block.
    static constexpr int WAIT_MS = 1000;

    Manager();
    // Destroys the objects still registered (the process's own manager is
    // never destroyed; tests build their own).
    ~Manager();
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    // Registration takes ownership once it succeeds; a refused object stays
    // the caller's.
    void add(Socket* socket);
    void addListener(Socket* socket);
    void addSocket(Socket* socket);
    // Destroys the object registered under the descriptor.
    void remove(int fd);
    void remove(Socket* socket) { remove(socket->fd()); }
    // Registers the object as an ordinary socket in place of the one under
    // the descriptor, which is forgotten without being destroyed.
    void replace(int fd, Socket* socket);

    // Only sets a flag: safe in a signal handler.
    void stop() { m_Stop = 1; }
    bool stopped() const { return m_Stop != 0; }
    // Lets a stopped loop run again (a loop driven in stretches).
    void resume() { m_Stop = 0; }
    void setCallback(Callback* callback) { m_Callback = callback; }

    // Runs rounds until stopped or empty.
    void run();

    // Three lines naming the listeners, the registered descriptors and the
    // poll entries.
    std::string dump() const;
    size_t size() const { return m_Table.size(); }

private:
    void collect(const std::set<Socket*>& sockets);
    void wait(int timeoutMs);
    void dispatch();
    void writePending();

    volatile sig_atomic_t m_Stop;
    std::map<int, Socket*> m_Table;
    std::vector<pollfd> m_Entries;
    std::set<int> m_Doomed;
    std::set<Socket*> m_Listeners;
    std::set<Socket*> m_Ordinary;
    Callback* m_Callback;
};

// " POLLIN POLLOUT ..." for the set bits, a diagnostic form.
std::string pollFlagsText(short flags);

#endif
