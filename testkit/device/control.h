// The stand-in's control socket: tests inject requests and raw bytes, wait
// for the monitor's answers and read what the device recorded.
//
// One command per line; every reply ends with a line holding only ".":
//   file UID PID QUEUE OP SPARE PATH   queue a file request
//   sign ID PATH                       queue a check-sign request
//   raw HEX                            queue bytes as they are
//   wait ID MILLISECONDS               "answer TYPE ID VALUE" or "timeout"
//   report                             every record, one per line
//   ioctl REQUEST HEX                  with a descriptor of the device passed
//                                      along (SCM_RIGHTS): makes the request
//                                      (hex number) on it with the bytes HEX
//                                      ("-" for none); "result RETURN ERRNO"
#ifndef LYRKIT_DEVICE_CONTROL_H
#define LYRKIT_DEVICE_CONTROL_H

#include <chrono>
#include <deque>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <poll.h>

#include "devicefile.h"
#include "requestforwarder.h"

namespace lyrkit {

// A file request (type 2) as the module writes it.
std::string fileRequestMessage(uint32_t uid, uint32_t pid, uint32_t spare, unsigned op, unsigned queue,
                               const std::string& path);

class ControlServer {
public:
    ControlServer(DeviceFile& device, RequestForwarder& forwarder, std::string path)
        : m_Device(device), m_Forwarder(forwarder), m_Path(std::move(path)) {}
    ~ControlServer();

    bool listen();
    // Adds the listener and the clients to a poll set; gives the time until
    // the first pending wait ends (-1 for none).
    int addTo(std::vector<pollfd>& fds);
    // Serves what the poll set reported; true when bytes were queued.
    bool serve(const std::vector<pollfd>& fds);
    // Answers pending waits whose answer arrived or whose time ran out.
    void settleWaits();
    // Answers the forwarded requests whose result came.
    void settleForwarded();

private:
    struct Client {
        int fd;
        uint32_t pid;
        std::string input;
        std::deque<int> passed;  // descriptors received, not yet used
    };
    struct Wait {
        int fd;
        unsigned id;
        std::chrono::steady_clock::time_point deadline;
    };

    void accept();
    // Reads what a client sent, with any descriptors passed along; false
    // when it has gone.
    bool receive(Client& client);
    // Runs one command; false when the reply waits for an answer.
    bool run(Client& client, const std::string& line, bool& queued);
    void forward(Client& client, std::istringstream& in);
    void send(int fd, const std::string& text);
    void drop(int fd);

    DeviceFile& m_Device;
    RequestForwarder& m_Forwarder;
    std::string m_Path;
    int m_Listener = -1;
    std::vector<Client> m_Clients;
    std::vector<Wait> m_Waits;
    unsigned m_NextTicket = 1;
    std::map<unsigned, int> m_Forwarded;  // ticket: the client's socket
};

}  // namespace lyrkit

#endif
