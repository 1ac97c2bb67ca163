// Containers: archives (and other containers of table 7), whose module takes
// one entry after another out into a temporary file, and packed executables
// (table 6), whose module writes an unpacked copy. Each entry or copy is
// examined as a nested object by the scan of one object, inside the
// container's own scan; the work area's file slots are saved around it.
#ifndef LYR_CORE_CONTAINER_STEPS_H
#define LYR_CORE_CONTAINER_STEPS_H

#include <cstddef>
#include <cstdint>

struct CBaseWork;
struct CachedFile;
struct EngineObject;

// Looks for an archive at the offset of the object's file and extracts and
// examines its entries: 0 no archive, 1 processed or stopped, 2 the same
// archive header was already examined under this object, or the host's
// nonzero answer to message 782 or 519.
int archiveStep(CBaseWork* core, uint32_t offset);

// Unpacks a packed executable and examines the copy: 1 when a copy was
// examined. A cured copy is written back over the packed file.
int unpackObject(CBaseWork* core, EngineObject* object);

// Opens the next volume of a multi-volume archive, named by base code in
// _Full_Name, as the P file: 1 when opened. Only for an archive that is not
// itself inside an archive, and only for a regular file in the first
// volume's folder (no FIFO, device, link or other folder).
int openNextVolume(CBaseWork* core);

// Writes the whole content of an open cached file to the path (created or
// truncated), in blocks of 4096 bytes from its start: 1 when all of it was
// written.
int copyFileToPath(CachedFile* file, const char* path);

// The name of an archive entry: container name, '/', entry name, cut with
// " ... " so that it stays within 511 characters.
void composeEntryName(const char* container, const char* entry, char* out, size_t outSize);

// Makes these the container steps of the object scan and the step behind
// _NextVolume.
void installContainerSteps();

#endif
