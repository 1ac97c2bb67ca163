/*
 * Turns the schedule into framed text and back. For saving, each task becomes a file entry and the
 * entries go into one frame, or into several by halving when one would be too long. For loading,
 * the file is opened and checked through a single descriptor, its blocks go to a Helper that cuts
 * frames, and SchedLoadAction files each value as a task as soon as its frame is whole. A bad
 * value costs only that task, while a damaged frame ends the reading and has the whole file copied
 * aside.
 */
#include "schedulefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "config/trustedfile.h"

const char* const SCHEDULE_FILE_NAME = "scheduller.lyr";

namespace {

// The block size need not match the frames: the helper buffers an unfinished frame between blocks.
const size_t READ_BLOCK = 1024;

bool writeAll(int fd, const char* data, size_t size) {
    // A write may take only part of the data: if 1000 of 4096 bytes go out, the next round starts
    // at byte 1000 with 3096 left.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Copies the bytes of the descriptor to target (beside, fsync, rename).
bool keepCopy(int fd, const std::string& target) {
    const std::string temporary = target + ".tmp";
    ::unlink(temporary.c_str());
    // With the old temporary unlinked, O_EXCL makes this a new file, so nothing is written into an
    // existing file or through a link.
    const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) return false;
    bool ok = true;
    char block[4096];
    off_t offset = 0;
    for (;;) {
        // pread counts from its own offset, so the copy starts at byte 0 although the loader has
        // already moved the descriptor's position.
        const ssize_t n = ::pread(fd, block, sizeof(block), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Zero is the end of the file and means success; a negative count is a real read
            // error, as EINTR was retried above.
            ok = n == 0;
            break;
        }
        if (!writeAll(out, block, static_cast<size_t>(n))) {
            ok = false;
            break;
        }
        offset += n;
    }
    // The data must be on disk before the rename, or a crash could leave the target name on an
    // incomplete copy. The rename also replaces a copy kept earlier.
    ok = ok && ::fsync(out) == 0;
    ::close(out);
    if (ok && ::rename(temporary.c_str(), target.c_str()) == 0) return true;
    ::unlink(temporary.c_str());
    return false;
}

}  // namespace

ipc::Value scheduleFileEntry(const Scheduler::Task& task) {
    const int type = task.type();
    ipc::Value value = Scheduler::Task::toFileValue(task);
    value.insert("taskinfo", task.info.member("taskinfo"));
    if (type == 0) value.insert("odsid", task.info.member("odsid"));
    value.insert("uid", task.info.member("uid"));
    value.insert("gid", task.info.member("gid"));
    return value;
}

size_t scheduleFrameBytes(const Scheduler::Task& task) {
    Response message(Response::KIND_EVENT, "");
    // The entry is built and framed exactly as for a save, so the size checked when a task is
    // added is the size it takes in the file.
    message.values.push_back(scheduleFileEntry(task));
    std::string text;
    message.toFrame(text);
    return text.size();
}

void appendSchedTasks(const Scheduler& scheduler, Response& message) {
    for (const auto& slot : scheduler.pool) {
        for (const Scheduler::Task& task : slot.second) {
            try {
                if (task.type() == 2) continue;  // the executor's stop tasks end with the process
                message.values.push_back(scheduleFileEntry(task));
            } catch (const ipc::Exception&) {
                // A task without a readable description cannot be restored.
            }
        }
    }
}

namespace {

// Frames the values [first, last) as one message, or as several when one
// would be longer than the loader takes.
void appendFrames(std::vector<ipc::Value>::iterator first, std::vector<ipc::Value>::iterator last,
                  uint32_t maxFrame, std::string& text) {
    Response message(Response::KIND_EVENT, "");
    message.values.assign(std::make_move_iterator(first), std::make_move_iterator(last));
    std::string frame;
    message.toFrame(frame);
    const size_t count = message.values.size();
    // A single value cannot be split, so it is written whatever its length; checkTaskSize keeps
    // such tasks out when they are added or changed. This test also ends the recursion.
    if (frame.size() <= ipc::kFrameHeaderLength + maxFrame || count < 2) {
        text += frame;
        return;
    }
    // The values were moved into the message, so they go back to the caller's range before the
    // halves are framed. Five values split into two and three, and framing the left half first
    // keeps the pool order.
    std::move(message.values.begin(), message.values.end(), first);
    const auto middle = first + static_cast<std::ptrdiff_t>(count / 2);
    appendFrames(first, middle, maxFrame, text);
    appendFrames(middle, last, maxFrame, text);
}

}  // namespace

std::string scheduleFileText(const Scheduler& scheduler, uint32_t maxFrame) {
    Response message(Response::KIND_EVENT, "");
    appendSchedTasks(scheduler, message);
    std::string text;
    message.toFrame(text);
    // The usual case ends here with one frame. The bound matches the one in appendFrames, so the
    // split starts only when it is needed.
    if (text.size() <= ipc::kFrameHeaderLength + maxFrame || message.values.size() < 2) return text;
    text.clear();
    appendFrames(message.values.begin(), message.values.end(), maxFrame, text);
    return text;
}

void SchedLoadAction::onMessage(Response& message) {
    for (const ipc::Value& value : message.values) loadTask(value);
}

void SchedLoadAction::loadTask(const ipc::Value& value) {
    // Counts values across all frames of the file, so a value dropped before its id is read can
    // still be named by its position.
    ++m_Seen;
    std::string name = "entry " + std::to_string(m_Seen);
    try {
        Scheduler::Task task;
        task.id = value.member("id").as<int>();
        name = "task " + std::to_string(task.id);
        const ipc::Value& description = value.member("taskinfo");
        const int type = description.member("type").as<int>();
        ipc::Value info{ipc::Struct()};
        info.insert("taskinfo", description);
        // The stored "odsid" is not taken over. A scan task starts with -1, and prepareScan sets
        // the real id when the task runs.
        if (type == 0) info.insert("odsid", -1);
        info.insert("uid", value.member("uid").as<int>());
        info.insert("gid", value.member("gid").as<int>());
        task.info = std::move(info);
        const ipc::Value& every = value.member("every");
        bool calendar = false;
        // "every" holds either the five calendar fields or a plain period. When the calendar
        // reading fails in either of the two ways setCalendar throws, the value is read as a
        // period, and if that fails too the task is dropped.
        try {
            Scheduler::setCalendar(task, every.member("min").as<int>(), every.member("hour").as<int>(),
                                   every.member("wday").as<int>(), every.member("mday").as<int>(),
                                   every.member("month").as<int>());
            calendar = true;
        } catch (const ipc::Exception&) {
        } catch (const std::string&) {
        }
        if (!calendar) task.every = every.as<int>();
        // Must follow setCalendar, which sets its own first run time; the stored start wins, even
        // one that is already past.
        task.when = static_cast<time_t>(value.member("start").as<long>());
        // Id 0 means "not numbered yet" to add, which would file the task under a fresh id instead
        // of its own.
        if (task.id <= 0) throw ipc::Exception("its id is not positive");
        // An id seen earlier in the file replaces that task, and a task past its user's limits
        // throws and is dropped. The count below rises only after add succeeds.
        m_Scheduler.add(task);
        ++m_Loaded;
    } catch (const ipc::Exception& error) {
        // This value is skipped; the others still load.
        m_Dropped.push_back(name + " dropped: " + error.what());
    }
}

std::string readFileThroughHelper(int fd, Helper& helper) {
    char block[READ_BLOCK];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof(block));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::string("read failed: ") + std::strerror(errno);
        if (n == 0) break;
        // The position given is the end of the block just read, not the exact spot: damage
        // anywhere in a full first block reports byte 1024.
        if (helper.put(block, static_cast<int>(n)) == 0)
            return "a damaged frame before byte " + std::to_string(offset + n);
        offset += n;
    }
    // Whole frames have left the buffer by now, so any bytes still in it belong to a frame the
    // file ends inside. An empty file leaves none and counts as undamaged.
    if (!helper.buffer().empty()) return "cut short inside a frame";
    return std::string();
}

std::string loadSchedulerFile(const std::string& path, Scheduler& scheduler, uint32_t maxFrame) {
    // O_NOFOLLOW refuses a link as the last part of the path, and O_NONBLOCK keeps the open from
    // hanging on a FIFO, which the regular file test then rejects.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return std::string();
        return "schedule file " + path + " not loaded: " + std::strerror(errno);
    }
    struct stat info;
    std::string line;
    std::string foreign;
    // The checks use the open descriptor, not the path, so they hold for the very file that is
    // read even if the name is replaced meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        line = "schedule file " + path + " not loaded: not a regular file";
    } else if (!(foreign = LyrConfig::foreignStateFileReason(info.st_uid, info.st_mode, ::geteuid())).empty()) {
        line = "schedule file " + path + " not loaded: " + foreign;
    } else {
        SchedLoadAction action(scheduler);
        Helper helper(&action, maxFrame);
        // Tasks enter the scheduler during this call, so those from frames before the damage stay
        // loaded whatever it returns.
        const std::string damage = readFileThroughHelper(fd, helper);
        for (const std::string& dropped : action.dropped())
            line += (line.empty() ? "" : "\n") + ("schedule file " + path + ": " + dropped);
        if (!damage.empty()) {
            const std::string kept = path + ".damaged";
            // The copy is made while the descriptor is still open, and a failed copy only changes
            // the text of the line.
            line += (line.empty() ? "" : "\n") + ("schedule file " + path + " damaged (" + damage + "): " +
                                                  std::to_string(action.loaded()) + " tasks loaded before it; " +
                                                  (keepCopy(fd, kept) ? "its bytes are kept in " + kept
                                                                      : "could not keep its bytes"));
        }
    }
    ::close(fd);
    return line;
}

