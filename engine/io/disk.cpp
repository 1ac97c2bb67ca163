/*
 * Reads and writes sectors of one chosen block device, addressed by sector number or by BIOS
 * cylinder, head and sector, and reports geometry and free space. disk_select probes a path and
 * stores it with its geometry in a selection shared by the whole process. The read and write calls
 * ignore their drive argument and use that selection, so a device must be selected first. Cylinder
 * addresses are turned into sector numbers, and both kinds of call end in transfer, which opens
 * the device anew each time. disk_free_space works apart from the selection, on the file system
 * that holds a path.
 */
#include "io/disk.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Block-device requests, with the layouts the kernel answers in.
constexpr unsigned long REQ_GETGEO_BIG = 0x0330;
constexpr unsigned long REQ_GETGEO = 0x0301;
constexpr unsigned long REQ_SECTOR_SIZE = 0x1268;

// The kernel fills this structure directly, so field order, widths and padding must stay as they
// are.
struct BigGeometryReply {
    unsigned char heads;
    unsigned char sectors;
    unsigned int cylinders;
    unsigned long start;
};

// The cylinder count has only 16 bits here, so this reply is used only when the bigger request
// fails.
struct GeometryReply {
    unsigned char heads;
    unsigned char sectors;
    unsigned short cylinders;
    unsigned long start;
};

// Base code addresses at most 1023 cylinders and 63 sectors per track.
constexpr std::uint32_t BIOS_MAX_CYLINDERS = 1024;
constexpr unsigned BIOS_MAX_SECTORS = 63;

// Keeps one transfer's byte count within what a single call can move.
constexpr int MAX_TRANSFER_SECTORS = 0x7FFFFFFF / 4096;

// Owns one descriptor and closes it on every way out of a function; a negative value stands for a
// failed open and is left alone.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_Fd(fd) {}
    ~Descriptor() {
        if (m_Fd >= 0) {
            // close may change errno, and callers need the cause of the call that failed before
            // it.
            int saved = errno;
            ::close(m_Fd);
            errno = saved;
        }
    }
    // A copy would close the same descriptor a second time.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_Fd; }

private:
    int m_Fd;
};

// Moves count sectors from the first one. A device with 512-byte sectors
// takes one call; any other sector size moves the first 512 bytes of each
// sector into or out of the caller's 512-byte slot, since base code sizes its
// buffers for 512-byte sectors. A short transfer counts as success.
int transfer(bool writing, std::int64_t firstSector, int count, void* buffer) {
    // A negative first sector can come from disk_chs_to_sector, when the address has sector number
    // 0 on the first track.
    if (firstSector < 0 || count < 0 || count > MAX_TRANSFER_SECTORS) {
        errno = EINVAL;
        return 0;
    }
    const DiskSelection& selection = diskSelection();
    // Opened only for the direction needed, so reading does not require write permission.
    Descriptor fd(::open(selection.path, (writing ? O_WRONLY : O_RDONLY) | O_CLOEXEC));
    if (fd.get() < 0) return 0;

    const std::uint32_t sectorSize = selection.geometry.sectorSize;
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    if (sectorSize == DISK_BIOS_SECTOR) {
        const off_t offset = static_cast<off_t>(firstSector) * DISK_BIOS_SECTOR;
        const std::size_t length = static_cast<std::size_t>(count) * DISK_BIOS_SECTOR;
        ssize_t done = writing ? ::pwrite(fd.get(), bytes, length, offset) : ::pread(fd.get(), bytes, length, offset);
        return done < 0 ? 0 : 1;
    }
    // With 2048-byte sectors 512 bytes of each are moved; with 256-byte sectors only 256, and the
    // slot is not filled.
    const std::size_t span = std::min<std::uint32_t>(sectorSize, DISK_BIOS_SECTOR);
    // Slots that a short read never reaches, and the ends of partly filled ones, come back as
    // zeros instead of old buffer contents.
    if (!writing) std::memset(bytes, 0, static_cast<std::size_t>(count) * DISK_BIOS_SECTOR);
    for (int i = 0; i < count; ++i) {
        // Device and buffer advance at different rates: with 2048-byte sectors, first sector 10
        // and i = 2, the device offset is 12 * 2048 = 24576 while the slot starts at byte 1024.
        const off_t offset = static_cast<off_t>(firstSector + i) * sectorSize;
        std::uint8_t* slot = bytes + static_cast<std::size_t>(i) * DISK_BIOS_SECTOR;
        ssize_t done = writing ? ::pwrite(fd.get(), slot, span, offset) : ::pread(fd.get(), slot, span, offset);
        if (done < 0) return 0;
        if (static_cast<std::size_t>(done) < span) break;
    }
    return 1;
}

}  // namespace

// Hands out a reference to the single instance, so what disk_select writes is seen by the next
// transfer.
DiskSelection& diskSelection() {
    static DiskSelection selection{};
    return selection;
}

// Fails only on null arguments or when the device cannot be opened; requests the device does not
// answer are replaced by default values.
int disk_geometry(const char* path, DiskGeometry* geometry) {
    if (path == nullptr || geometry == nullptr) {
        errno = EINVAL;
        return 0;
    }
    Descriptor fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return 0;

    BigGeometryReply big{};
    GeometryReply small{};
    if (::ioctl(fd.get(), REQ_GETGEO_BIG, &big) == 0) {
        geometry->heads = big.heads;
        geometry->sectorsPerTrack = big.sectors;
        geometry->cylinders = big.cylinders;
    } else if (::ioctl(fd.get(), REQ_GETGEO, &small) == 0) {
        geometry->heads = small.heads;
        geometry->sectorsPerTrack = small.sectors;
        geometry->cylinders = small.cylinders;
    } else {
        // A device that tells nothing is taken for a 1.44 MB floppy disk.
        geometry->heads = 2;
        // 2 heads * 18 sectors * 80 cylinders give 2880 sectors, or 1474560 bytes at 512 each.
        geometry->sectorsPerTrack = 18;
        geometry->cylinders = 80;
    }
    int sectorSize = 0;
    if (::ioctl(fd.get(), REQ_SECTOR_SIZE, &sectorSize) == 0 && sectorSize > 0) {
        geometry->sectorSize = static_cast<std::uint32_t>(sectorSize);
    } else {
        geometry->sectorSize = DISK_BIOS_SECTOR;
    }
    return 1;
}

// The selection is changed only after the length check and the probe succeed, so a failed call
// leaves the earlier device selected.
int disk_select(const char* path) {
    if (path == nullptr) {
        errno = EINVAL;
        return 0;
    }
    // The bound of one past the limit is enough to detect a path that is too long without reading
    // to its end.
    const std::size_t length = ::strnlen(path, DISK_PATH_MAX + 1);
    if (length > DISK_PATH_MAX) {
        errno = ENAMETOOLONG;
        return 0;
    }
    DiskGeometry geometry{};
    if (!disk_geometry(path, &geometry)) return 0;
    DiskSelection& selection = diskSelection();
    std::memcpy(selection.path, path, length + 1);
    selection.geometry = geometry;
    return 1;
}

// Gives the highest cylinder and head numbers and the sectors per track in BIOS register form.
// Returns 0, with zeroed outputs, for a geometry that is empty or does not fit.
int disk_bios_params(int /*drive*/, int /*ignored*/, std::uint16_t* cx, std::uint8_t* dh) {
    if (cx == nullptr || dh == nullptr) return 0;
    *cx = 0;
    *dh = 0;
    const DiskGeometry& g = diskSelection().geometry;
    // Zero cylinders or heads would give a highest number of -1.
    if (g.cylinders == 0 || g.heads == 0) return 0;
    if (g.cylinders >= BIOS_MAX_CYLINDERS || g.sectorsPerTrack > BIOS_MAX_SECTORS) return 0;
    // The low eight bits go to the high byte of cx, bits 8 and 9 to bits 6 and 7, and the sector
    // count to the low six. 80 cylinders, 18 sectors and 2 heads give cx = 0x4F12 and dh = 1.
    const std::uint32_t highest = g.cylinders - 1;
    *cx = static_cast<std::uint16_t>(((highest & 0xFF) << 8) | (((highest >> 8) & 0x3) << 6) |
                                     (g.sectorsPerTrack & 0x3F));
    *dh = static_cast<std::uint8_t>(g.heads - 1);
    return 1;
}

// Unpacks the cx layout that disk_bios_params produces. Sectors count from 1, hence the final -1:
// cx = 0x0102 and head 1 with 2 heads and 18 sectors give (1 * 2 + 1) * 18 + 2 - 1 = 55.
std::int64_t disk_chs_to_sector(std::uint16_t cx, int head, const DiskGeometry& geometry) {
    const std::int64_t cylinder = ((cx >> 8) & 0xFF) + ((cx >> 6) & 0x3) * 256;
    const std::int64_t sector = cx & 0x3F;
    return (cylinder * geometry.heads + head) * geometry.sectorsPerTrack + sector - 1;
}

// Only the start is a cylinder address; the count runs on in linear order and may cross track
// ends.
int disk_read_chs(int /*drive*/, std::uint16_t cx, int head, int count, void* buffer) {
    return transfer(false, disk_chs_to_sector(cx, head, diskSelection().geometry), count, buffer);
}

// Dropping const is sound because transfer only reads from the buffer when writing.
int disk_write_chs(int /*drive*/, std::uint16_t cx, int head, int count, const void* buffer) {
    return transfer(true, disk_chs_to_sector(cx, head, diskSelection().geometry), count,
                    const_cast<void*>(buffer));
}

int disk_read_abs(int /*drive*/, std::uint32_t firstSector, int count, void* buffer) {
    return transfer(false, firstSector, count, buffer);
}

int disk_write_abs(int /*drive*/, std::uint32_t firstSector, int count, const void* buffer) {
    return transfer(true, firstSector, count, const_cast<void*>(buffer));
}

// There is no status result: both fields stay DISK_SPACE_UNKNOWN unless every step succeeds.
void disk_free_space(const char* path, DiskFreeSpace* record) {
    if (record == nullptr) return;
    record->total = DISK_SPACE_UNKNOWN;
    record->available = DISK_SPACE_UNKNOWN;
    if (path == nullptr) return;
    // Only the directory part is queried, so the file itself need not exist: /data/x.bin asks
    // about /data, and /x.bin about the root.
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) return;
    std::size_t length = static_cast<std::size_t>(slash - path);
    if (length > 4094) return;
    char directory[4096];
    if (length == 0) {
        directory[0] = '/';
        directory[1] = '\0';
    } else {
        std::memcpy(directory, path, length);
        directory[length] = '\0';
    }
    struct statfs info {};
    if (::statfs(directory, &info) != 0) return;
    if (info.f_bsize <= 0) return;
    const std::uint64_t blockSize = static_cast<std::uint64_t>(info.f_bsize);
    if (0xFFFFFFFFu / blockSize < static_cast<std::uint32_t>(info.f_bavail)) return;
    record->total = static_cast<std::uint64_t>(info.f_blocks) * blockSize;
    record->available = static_cast<std::uint64_t>(info.f_bavail) * blockSize;
}

// Always reports failure and leaves the outputs untouched, so callers must not read them.
int disk_free_clusters(const char*, std::uint32_t*, std::uint32_t*, std::uint32_t*, std::uint32_t*) {
    return 0;
}
