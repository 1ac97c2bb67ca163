// Raw sector access to the selected disk device in the two addressing styles
// of the PC BIOS, and the free-space queries of the engine.
#ifndef LYR_ENGINE_IO_DISK_H
#define LYR_ENGINE_IO_DISK_H

#include <cstdint>

constexpr unsigned DISK_PATH_MAX = 8189;  // longest selectable device path
constexpr std::uint32_t DISK_BIOS_SECTOR = 512;  // what base code sizes its sector buffers for

struct DiskGeometry {
    std::uint8_t heads;
    std::uint8_t sectorsPerTrack;
    std::uint32_t cylinders;
    std::uint32_t sectorSize;
};

struct DiskFreeSpace {
    std::uint64_t total;
    std::uint64_t available;
};

constexpr std::uint64_t DISK_SPACE_UNKNOWN = 0xFFFFFFFFu;

int disk_select(const char* path);
int disk_geometry(const char* path, DiskGeometry* geometry);
int disk_bios_params(int drive, int ignored, std::uint16_t* cx, std::uint8_t* dh);
int disk_read_chs(int drive, std::uint16_t cx, int head, int count, void* buffer);
int disk_write_chs(int drive, std::uint16_t cx, int head, int count, const void* buffer);
int disk_read_abs(int drive, std::uint32_t firstSector, int count, void* buffer);
int disk_write_abs(int drive, std::uint32_t firstSector, int count, const void* buffer);
void disk_free_space(const char* path, DiskFreeSpace* record);
int disk_free_clusters(const char* path, std::uint32_t* sectorsPerCluster, std::uint32_t* bytesPerSector,
                       std::uint32_t* freeClusters, std::uint32_t* totalClusters);

// Absolute sector addressed by a BIOS cylinder/sector word and a head under
// the given geometry; negative when the word names sector 0.
std::int64_t disk_chs_to_sector(std::uint16_t cx, int head, const DiskGeometry& geometry);

// The selected device and its geometry (empty path: none selected).
struct DiskSelection {
    char path[8192];
    DiskGeometry geometry;
};
DiskSelection& diskSelection();

#endif
