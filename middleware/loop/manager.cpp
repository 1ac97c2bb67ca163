#include "manager.h"

#include <cerrno>
#include <sstream>
#include <stdexcept>

Manager& Manager::instance() {
    static Manager* manager = new Manager();
    return *manager;
}

Manager::Manager() : m_Stop(0), m_Callback(nullptr) {}

Manager::~Manager() {
    for (auto& entry : m_Table) delete entry.second;
}

void Manager::add(Socket* socket) {
    if (socket->fd() < 0) throw std::runtime_error("Manager::add Trying to insert invalid socket");
    if (m_Table.count(socket->fd()) != 0)
        throw std::runtime_error("Manager::add Trying to insert socket with used descriptor");
    m_Table[socket->fd()] = socket;
}

void Manager::addListener(Socket* socket) {
    add(socket);
    m_Listeners.insert(socket);
}

void Manager::addSocket(Socket* socket) {
    add(socket);
    m_Ordinary.insert(socket);
}

void Manager::remove(int fd) {
    auto found = m_Table.find(fd);
    if (found == m_Table.end()) throw std::runtime_error("Manager::remove Trying to remove non exist socket");
    Socket* socket = found->second;
    m_Ordinary.erase(socket);
    m_Listeners.erase(socket);
    m_Table.erase(found);
    delete socket;
}

void Manager::replace(int fd, Socket* socket) {
    auto found = m_Table.find(fd);
    if (found == m_Table.end()) return;
    m_Ordinary.erase(found->second);
    m_Listeners.erase(found->second);
    found->second = socket;
    m_Ordinary.insert(socket);
}

void Manager::collect(const std::set<Socket*>& sockets) {
    for (Socket* socket : sockets) {
        const int wanted = socket->events();
        if (wanted < 0) {
            m_Doomed.insert(socket->fd());
        } else if (wanted > 0) {
            pollfd entry{};
            entry.fd = socket->fd();
            entry.events = static_cast<short>(wanted);
            m_Entries.push_back(entry);
        }
    }
}

void Manager::wait(int timeoutMs) {
    if (m_Entries.empty()) return;
    // The listeners' entries were handled after the first poll: only fresh events count.
    for (pollfd& entry : m_Entries) entry.revents = 0;
    if (::poll(m_Entries.data(), m_Entries.size(), timeoutMs) < 0) {
        if (errno != EINTR) throw std::runtime_error("Manager::run poll return errors");
    }
}

void Manager::dispatch() {
    for (size_t i = 0; i < m_Entries.size(); ++i) {
        const pollfd entry = m_Entries[i];
        if (entry.fd < 0) throw std::runtime_error("data corruption, invalid socket in poll\n" + dump());
        if (entry.revents == 0) continue;
        auto found = m_Table.find(entry.fd);
        if (found == m_Table.end()) continue;
        Socket* socket = found->second;
        if (entry.revents & POLLIN) {
            socket->onRead();
            socket->afterRead();
        }
        if (entry.revents & (POLLERR | POLLNVAL)) socket->onError();
        if (entry.revents & POLLOUT) socket->onWrite();
        if (entry.revents & POLLHUP) socket->onHangup();
    }
}

void Manager::writePending() {
    for (Socket* socket : m_Ordinary) {
        const int wanted = socket->events();
        if (wanted > 0 && (wanted & POLLOUT)) socket->onWrite();
    }
}

void Manager::run() {
    // Whether the listeners are looked at on their own before the round's
    // wait, so that a connection they accept is waited on in that same
    // round. Needed in the first round and after a round whose wait found
    // a listener ready; otherwise nothing can have come since that wait
    // began, and a connection arriving now ends the wait at once, so the
    // round needs only the one poll.
    bool listenersFirst = true;
    for (;;) {
        if (m_Stop) {
            // What was answered before the stop (the stop request's own
            // answer among it) goes out once, without waiting.
            writePending();
            return;
        }
        if (m_Listeners.empty() && m_Table.empty()) return;
        m_Entries.clear();
        collect(m_Listeners);
        const size_t listenerEntries = m_Entries.size();
        if (listenersFirst) {
            wait(0);
            dispatch();
        }
        collect(m_Ordinary);
        for (int fd : m_Doomed)
            if (m_Table.count(fd) != 0) remove(fd);
        m_Doomed.clear();
        wait(WAIT_MS);
        dispatch();
        listenersFirst = false;
        for (size_t i = 0; i < listenerEntries && i < m_Entries.size(); ++i)
            if (m_Entries[i].revents != 0) listenersFirst = true;
        if (m_Callback != nullptr) m_Callback->onLoop();
    }
}

std::string Manager::dump() const {
    std::ostringstream out;
    out << "S[";
    for (Socket* socket : m_Listeners) out << socket->fd() << "|";
    for (const auto& entry : m_Table) out << entry.second->fd() << " ";
    out << "]\nI[";
    for (const auto& entry : m_Table) out << entry.first << " ";
    out << "]\nP[";
    for (const pollfd& entry : m_Entries) out << entry.fd << " ";
    out << "]\n";
    return out.str();
}

std::string pollFlagsText(short flags) {
    std::string text = " ";
    if (flags & POLLIN) text += "POLLIN ";
    if (flags & POLLOUT) text += "POLLOUT ";
    if (flags & POLLHUP) text += "POLLHUP ";
    if (flags & POLLERR) text += "POLLERR ";
    if (flags & POLLNVAL) text += "POLLNVAL ";
    return text;
}
