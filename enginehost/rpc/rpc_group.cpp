// Whether a process group still has a running member, read from /proc: the
// members need not be children of the caller, and a member that ended but was
// not reaped yet (by whatever parent it has now) no longer counts.
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rpc.h"

int RPC_GroupRuns(pid_t group, pid_t except) {
    int found = 0;
    DIR* dir = opendir("/proc");
    if (dir == nullptr) return 0;
    while (!found) {
        dirent* entry = readdir(dir);
        if (entry == nullptr) break;
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != 0 || pid == except) continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        FILE* stat = std::fopen(path, "r");
        if (stat == nullptr) continue;
        char line[1024];
        const size_t n = std::fread(line, 1, sizeof line - 1, stat);
        std::fclose(stat);
        line[n] = 0;
        // "pid (name) state ppid pgrp ...": the name may hold anything, so read after its last ')'.
        const char* rest = std::strrchr(line, ')');
        char state = 0;
        long parent = 0, pgrp = 0;
        if (rest != nullptr && std::sscanf(rest + 1, " %c %ld %ld", &state, &parent, &pgrp) == 3)
            found = pgrp == group && state != 'Z' && state != 'X';
    }
    closedir(dir);
    return found;
}
