/*
 * Answers the kernel's FUSE requests for a single named file and passes opens, reads, writes,
 * ioctls and closes on to the DeviceFile. After mount(), each handleRequest() reads one request
 * into the shared buffer, and dispatch() deals with it before the next is read. m_Present decides
 * whether the name can be looked up, so unlink and mknod act on it, while node ids already given
 * out keep their attributes in m_Nodes. Poll handles gather until notifyReadable() wakes them.
 */
#include "fuseserver.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>

namespace lyrkit {

namespace {

const char DEVICE_NAME[] = "lyrmonitor";
const uint32_t MAX_WRITE = 65536;
const uint64_t ROOT_NODE = 1;

// Null when the request is too short for T, so callers must test it. The pointer looks into the
// receive buffer and is valid only until the next read.
template <class T>
const T* body(const uint8_t* request, size_t size) {
    return size >= sizeof(fuse_in_header) + sizeof(T) ? reinterpret_cast<const T*>(request + sizeof(fuse_in_header))
                                                       : nullptr;
}

// The NUL-terminated name that follows a fixed request body.
std::string nameAfter(const uint8_t* request, size_t size, size_t bodySize) {
    const size_t start = sizeof(fuse_in_header) + bodySize;
    if (size <= start) return std::string();
    const char* name = reinterpret_cast<const char*>(request + start);
    return std::string(name, strnlen(name, size - start));
}

}  // namespace

FuseServer::~FuseServer() { unmount(); }

bool FuseServer::mount(const std::string& mountPoint) {
    m_Fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (m_Fd < 0) return false;
    const std::string options =
        "fd=" + std::to_string(m_Fd) + ",rootmode=40755,user_id=0,group_id=0,allow_other";
    if (::mount("lyrkit_device", mountPoint.c_str(), "fuse.lyrkit_device", MS_NOSUID, options.c_str()) != 0) {
        // close() may change errno, and the caller reports the mount's own error.
        const int error = errno;
        ::close(m_Fd);
        m_Fd = -1;
        errno = error;
        return false;
    }
    m_MountPoint = mountPoint;
    m_Mounted = true;
    // The kernel refuses reads into a buffer that cannot hold the largest write with its headers:
    // 65536 bytes of data and two 40-byte structures, with 4096 to spare, make 69712.
    m_Buffer.resize(MAX_WRITE + 4096 + sizeof(fuse_in_header) + sizeof(fuse_write_in));
    return true;
}

// Can be called again, as the destructor does after an explicit call, because the flag and
// descriptor are reset. Detaching works even while the tree is in use.
void FuseServer::unmount() {
    if (m_Mounted) ::umount2(m_MountPoint.c_str(), MNT_DETACH);
    m_Mounted = false;
    if (m_Fd >= 0) ::close(m_Fd);
    m_Fd = -1;
}

bool FuseServer::handleRequest() {
    const ssize_t got = ::read(m_Fd, m_Buffer.data(), m_Buffer.size());
    // ENOENT means the request was withdrawn before it could be read, so like an interrupted read
    // it leaves the connection usable. Other errors, such as ENODEV after an unmount, end it.
    if (got < 0) return errno == EINTR || errno == EAGAIN || errno == ENOENT;
    if (size_t(got) < sizeof(fuse_in_header)) return got > 0;
    dispatch(m_Buffer.data(), size_t(got));
    return true;
}

// error is a positive errno, sent negated. A failure carries the header alone: ENOENT goes out as
// 16 bytes with error -2, whatever data was passed.
void FuseServer::reply(uint64_t unique, int error, const void* data, size_t size) {
    fuse_out_header header{};
    header.len = uint32_t(sizeof header + (error == 0 ? size : 0));
    header.error = -error;
    header.unique = unique;
    iovec parts[2] = {{&header, sizeof header}, {const_cast<void*>(data), error == 0 ? size : 0}};
    (void)::writev(m_Fd, parts, parts[1].iov_len != 0 ? 2 : 1);
}

void FuseServer::notifyReadable() {
    for (uint64_t handle : m_PollHandles) {
        // A unique of 0 marks a notification instead of a reply, and the error field then carries
        // its code.
        fuse_out_header header{};
        fuse_notify_poll_wakeup_out wakeup{};
        wakeup.kh = handle;
        header.len = sizeof header + sizeof wakeup;
        header.error = FUSE_NOTIFY_POLL;
        iovec parts[2] = {{&header, sizeof header}, {&wakeup, sizeof wakeup}};
        (void)::writev(m_Fd, parts, 2);
    }
    // A wakeup serves once; a poller that waits again sends a new FUSE_POLL with its handle.
    m_PollHandles.clear();
}

void FuseServer::fillAttributes(uint64_t nodeid, void* out) {
    fuse_attr& attr = *static_cast<fuse_attr*>(out);
    attr = fuse_attr{};
    attr.ino = nodeid;
    attr.nlink = 1;
    attr.blksize = 4096;
    if (nodeid == ROOT_NODE) {
        attr.mode = S_IFDIR | 0755;
        attr.nlink = 2;
        return;
    }
    auto node = m_Nodes.find(nodeid);
    if (node != m_Nodes.end() && node->second.device) {
        attr.mode = node->second.mode;
        attr.rdev = node->second.rdev;
    } else {
        attr.mode = S_IFREG | 0644;
    }
}

void FuseServer::replyEntry(uint64_t unique, const Node& node) {
    // Neither the entry nor its attributes may be cached: the next open looks
    // the name up again and lands on the device file.
    fuse_entry_out entry{};
    // Ids are not reused, so one generation is enough. The node must be stored before
    // fillAttributes() looks it up.
    entry.nodeid = m_NextNode++;
    entry.generation = 1;
    m_Nodes[entry.nodeid] = node;
    fillAttributes(entry.nodeid, &entry.attr);
    reply(unique, 0, &entry, sizeof entry);
}

void FuseServer::dispatch(const uint8_t* request, size_t size) {
    const auto& in = *reinterpret_cast<const fuse_in_header*>(request);
    switch (in.opcode) {
    case FUSE_INIT: {
        const auto* init = body<fuse_init_in>(request, size);
        fuse_init_out out{};
        out.major = FUSE_KERNEL_VERSION;
        out.minor = FUSE_KERNEL_MINOR_VERSION;
        out.max_readahead = init != nullptr ? init->max_readahead : 0;
        out.max_background = 16;
        out.congestion_threshold = 12;
        out.max_write = MAX_WRITE;
        out.time_gran = 1;
        reply(in.unique, 0, &out, sizeof out);
        m_Initialised = true;
        return;
    }
    case FUSE_LOOKUP: {
        const std::string name = nameAfter(request, size, 0);
        if (in.nodeid != ROOT_NODE || name != DEVICE_NAME || !m_Present) return reply(in.unique, ENOENT);
        // A regular file even after a mknod: opening a character device node would go to the
        // kernel's driver for that number and not come here as FUSE_OPEN.
        return replyEntry(in.unique, Node{false, S_IFREG | 0644, 0});
    }
    case FUSE_GETATTR:
    case FUSE_SETATTR: {
        fuse_attr_out out{};
        fillAttributes(in.nodeid, &out.attr);
        return reply(in.unique, 0, &out, sizeof out);
    }
    case FUSE_MKNOD: {
        const auto* mknod = body<fuse_mknod_in>(request, size);
        const std::string name = nameAfter(request, size, sizeof(fuse_mknod_in));
        if (mknod == nullptr || in.nodeid != ROOT_NODE || name != DEVICE_NAME) return reply(in.unique, EACCES);
        if (m_Present) return reply(in.unique, EEXIST);
        // The major is in bits 8 to 19, the minor in bits 0 to 7 and 20 to 31. For 0x10fe2c the
        // major is 0xfe = 254 and the minor 0x2c | 0x100 = 300.
        const uint32_t major = (mknod->rdev & 0xfff00) >> 8;
        const uint32_t minor = (mknod->rdev & 0xff) | ((mknod->rdev >> 12) & 0xfff00);
        char line[128];
        std::snprintf(line, sizeof line, "mknod %s type=%s mode=%o major=%u minor=%u pid=%u", name.c_str(),
                      S_ISCHR(mknod->mode) ? "char" : "other", mknod->mode & 07777, major, minor, in.pid);
        m_Device.record(line);
        m_Present = true;
        return replyEntry(in.unique, Node{true, mknod->mode, mknod->rdev});
    }
    case FUSE_UNLINK: {
        const std::string name = nameAfter(request, size, 0);
        if (in.nodeid != ROOT_NODE || name != DEVICE_NAME || !m_Present) return reply(in.unique, ENOENT);
        m_Present = false;
        m_Device.record("unlink " + name + " pid=" + std::to_string(in.pid));
        return reply(in.unique, 0);
    }
    case FUSE_OPEN: {
        const auto* open = body<fuse_open_in>(request, size);
        if (open == nullptr || in.nodeid == ROOT_NODE) return reply(in.unique, EISDIR);
        fuse_open_out out{};
        out.fh = m_NextHandle++;
        // Direct I/O sends each read here instead of to the page cache, which would also stop at
        // the reported file size of 0.
        out.open_flags = FOPEN_DIRECT_IO | FOPEN_NONSEEKABLE;
        m_Device.opened(out.fh, in.pid, open->flags);
        return reply(in.unique, 0, &out, sizeof out);
    }
    case FUSE_READ: {
        const auto* read = body<fuse_read_in>(request, size);
        if (read == nullptr) return reply(in.unique, EINVAL);
        const std::string data = m_Device.take(read->size);
        return reply(in.unique, 0, data.data(), data.size());
    }
    case FUSE_WRITE: {
        const auto* write = body<fuse_write_in>(request, size);
        const size_t start = sizeof(fuse_in_header) + sizeof(fuse_write_in);
        if (write == nullptr || size < start + write->size) return reply(in.unique, EINVAL);
        const int error =
            m_Device.write(write->fh, std::string(reinterpret_cast<const char*>(request + start), write->size));
        fuse_write_out out{};
        out.size = write->size;
        return reply(in.unique, error, &out, sizeof out);
    }
    case FUSE_POLL: {
        const auto* poll = body<fuse_poll_in>(request, size);
        if (poll == nullptr) return reply(in.unique, EINVAL);
        // Kept only when the kernel asks for a wakeup; the set holds a handle once however often
        // it polls.
        if (poll->flags & FUSE_POLL_SCHEDULE_NOTIFY) m_PollHandles.insert(poll->kh);
        fuse_poll_out out{};
        out.revents = POLLOUT | POLLWRNORM | (m_Device.hasData() ? POLLIN | POLLRDNORM : 0);
        return reply(in.unique, 0, &out, sizeof out);
    }
    case FUSE_IOCTL: {
        const auto* ioctl = body<fuse_ioctl_in>(request, size);
        if (ioctl == nullptr) return reply(in.unique, EINVAL);
        const size_t start = sizeof(fuse_in_header) + sizeof(fuse_ioctl_in);
        // body() has shown that size is at least start, so the subtraction cannot wrap.
        if (ioctl->in_size > size - start) return reply(in.unique, EINVAL);
        const std::string data(reinterpret_cast<const char*>(request + start), ioctl->in_size);
        // A request made on another program's behalf carries the pid of the process that made it,
        // so the callback can name the real caller.
        const uint32_t caller = m_CallerOf ? m_CallerOf(in.pid) : in.pid;
        const int error = m_Device.control(ioctl->fh, caller, ioctl->cmd, data);
        fuse_ioctl_out out{};
        return reply(in.unique, error, &out, sizeof out);
    }
    case FUSE_RELEASE: {
        const auto* release = body<fuse_release_in>(request, size);
        if (release != nullptr) m_Device.released(release->fh);
        return reply(in.unique, 0);
    }
    case FUSE_FLUSH:
    case FUSE_RELEASEDIR:
    case FUSE_FSYNC:
        return reply(in.unique, 0);
    case FUSE_OPENDIR: {
        fuse_open_out out{};
        return reply(in.unique, 0, &out, sizeof out);
    }
    case FUSE_READDIR:
        // An empty answer ends the listing, so the entry is reachable by name but not listed.
        return reply(in.unique, 0);
    case FUSE_STATFS: {
        fuse_statfs_out out{};
        out.st.namelen = 255;
        out.st.bsize = 4096;
        return reply(in.unique, 0, &out, sizeof out);
    }
    case FUSE_FORGET:
    case FUSE_BATCH_FORGET:
    case FUSE_INTERRUPT:
        return;  // no answer is expected
    default:
        // For optional operations such as FUSE_ACCESS the kernel takes ENOSYS as unsupported and
        // stops asking.
        return reply(in.unique, ENOSYS);
    }
}

}  // namespace lyrkit
