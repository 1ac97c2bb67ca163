// Handing an open descriptor to another process over a unix-domain socket.
#ifndef LYR_TESTSUPPORT_DESCRIPTOR_PASSING_H
#define LYR_TESTSUPPORT_DESCRIPTOR_PASSING_H

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace testsupport {

// A message of one buffer with room for one passed descriptor.
inline msghdr descriptorMessage(iovec& data, char* control, size_t controlSize) {
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = controlSize;
    return message;
}

// Sends the bytes (at least one) with the descriptor passed along
// (SCM_RIGHTS); true when every byte was sent.
inline bool sendWithDescriptor(int socket, const std::string& bytes, int fd) {
    iovec data{const_cast<char*>(bytes.data()), bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message = descriptorMessage(data, control, sizeof control);
    cmsghdr* part = CMSG_FIRSTHDR(&message);
    part->cmsg_level = SOL_SOCKET;
    part->cmsg_type = SCM_RIGHTS;
    part->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(part), &fd, sizeof fd);
    ssize_t sent;
    do sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent == ssize_t(bytes.size());
}

// Receives one message and the descriptor passed along with it (close-on-exec);
// -1 when none came.
inline int receiveDescriptor(int socket) {
    char bytes[256];
    iovec data{bytes, sizeof bytes};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message = descriptorMessage(data, control, sizeof control);
    ssize_t got;
    do got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    while (got < 0 && errno == EINTR);
    const cmsghdr* part = got > 0 ? CMSG_FIRSTHDR(&message) : nullptr;
    if (part == nullptr || part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_RIGHTS ||
        part->cmsg_len != CMSG_LEN(sizeof(int)))
        return -1;
    int fd;
    std::memcpy(&fd, CMSG_DATA(part), sizeof fd);
    return fd;
}

}  // namespace testsupport

#endif
