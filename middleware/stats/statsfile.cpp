/*
 * Moves the stored statistics between the disk and the in-memory map. Loading takes two steps over
 * one NAHelper: the file's bytes are fed to it until it holds a frame, then the frame's struct is
 * merged into a map that must already hold a value for each field. Saving builds only the frame
 * text here; putting it on disk is left to the caller.
 */
#include "statsfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "config/trustedfile.h"
#include "ipc/response.h"
#include "statistics.h"

namespace {

const size_t READ_BLOCK = 1024;

class Descriptor {
public:
    explicit Descriptor(int fd) : m_Fd(fd) {}
    ~Descriptor() {
        if (m_Fd >= 0) ::close(m_Fd);
    }
    int fd() const { return m_Fd; }

private:
    int m_Fd;
};

}  // namespace

std::string readFileIntoNAHelper(const std::string& path, NAHelper& reader) {
    // Never a link, and never a fifo or device that would hold the loop.
    Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // An empty result covers both a missing file and a good read; the caller tells them apart by
    // whether the reader then holds a frame.
    if (file.fd() < 0) return std::string();
    struct stat info;
    // Asks about the open descriptor, not the path, so the checks below concern the very file that
    // is read.
    if (::fstat(file.fd(), &info) != 0 || !S_ISREG(info.st_mode)) return std::string();
    // Another user's file, or one others may write, would let them set
    // what every client is shown.
    const std::string foreign = LyrConfig::foreignStateFileReason(info.st_uid, info.st_mode, ::geteuid());
    if (!foreign.empty()) return "not loaded: " + foreign;
    char block[READ_BLOCK];
    for (;;) {
        const ssize_t n = ::read(file.fd(), block, sizeof(block));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::string();
        if (reader.put(block, static_cast<int>(n)) != 0) return std::string();
    }
}

std::string restoreStoredFields(NAHelper& reader, std::map<std::string, ipc::Value>& values) {
    if (reader.empty()) return "no complete frame";
    Response message;
    reader.get(message);
    if (message.values.empty()) return "no value";
    const ipc::Value& stored = message.values[0];
    if (stored.type() != ipc::Value::TYPE_STRUCT) return "its value is not a struct";
    std::string skipped;
    for (int i = 0; i < STORED_FIELD_COUNT; ++i) {
        const std::string name = STORED_FIELDS[i];
        const ipc::Struct& members = stored.as<ipc::Struct>();
        const auto member = members.find(name);
        auto current = values.find(name);
        // The type must match too, since later typed access such as addToCounter throws on a value
        // of another type.
        if (member != members.end() && current != values.end() &&
            member->second.type() == current->second.type()) {
            current->second = member->second;
            continue;
        }
        skipped += (skipped.empty() ? "" : ", ") + name;
    }
    return skipped.empty() ? std::string() : "kept the initial " + skipped;
}

std::string statisticsFileText(const ipc::Value& reported) {
    Response message(Response::KIND_EVENT, "");
    message.values.push_back(reported);
    std::string text;
    message.toFrame(text);
    return text;
}
