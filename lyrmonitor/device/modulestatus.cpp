/*
 * Fills a ModuleStatus from two files: the kernel's module list decides whether the module is
 * loaded, and only then are its version and numbers read from the second file. A step that fails
 * ends the probe and leaves the remaining fields at their defaults, with no error reported.
 */
#include "device/modulestatus.h"

#include <cstdio>
#include <cstring>

#include "sysroot/systempaths.h"

namespace {

const char MODULE_NAME[] = "lyrmon";
const int LINE_SIZE = 256;

bool listsModule(FILE* modules) {
    char line[LINE_SIZE];
    bool lineStart = true;
    while (std::fgets(line, sizeof line, modules) != nullptr) {
        // Compares six characters without the NUL, so a longer module name that starts with them
        // matches too.
        if (lineStart && std::strncmp(line, MODULE_NAME, sizeof MODULE_NAME - 1) == 0) return true;
        // A line longer than the buffer comes in pieces; only its first counts.
        lineStart = std::strchr(line, '\n') != nullptr;
    }
    return false;
}

}  // namespace

void ModuleStatus::probe() {
    *this = ModuleStatus();
    FILE* modules = std::fopen(LyrSystem::systemPath(LyrSystem::PROC_MODULES).c_str(), "r");
    if (modules == nullptr) return;
    const bool listed = listsModule(modules);
    std::fclose(modules);
    if (!listed) return;
    loaded = true;

    FILE* info = std::fopen(LyrSystem::systemPath(LyrSystem::PROC_MONITOR).c_str(), "r");
    if (info == nullptr) return;
    char line[LINE_SIZE];
    if (std::fgets(line, sizeof line, info) != nullptr) {
        // A line that does not parse leaves its fields at 0.
        std::sscanf(line, "%d", &version);
        if (std::fgets(line, sizeof line, info) != nullptr) {
            std::sscanf(line, "%d %d %d", &major, &minor, &installed);
            if (std::fgets(line, sizeof line, info) != nullptr)
                std::sscanf(line, "%d %d %d", &extra[0], &extra[1], &extra[2]);
        }
    }
    std::fclose(info);
}
