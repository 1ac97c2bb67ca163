// The verdict of one file with the objects found in it, as the scanner and
// the actions server hand it to the actions.
#ifndef ENGINEHOST_ACTIONS_VERDICT_H
#define ENGINEHOST_ACTIONS_VERDICT_H

#include <cstdint>
#include <string>
#include <vector>

struct ObjectVerdict {
    std::string name;       // the file itself or an entry inside it, as the engine names it
    std::string detection;  // may be empty
    int flags = 0;          // the object's result flags
};

struct FileVerdict {
    uint32_t status = 0;  // result flags of the whole file
    std::vector<ObjectVerdict> objects;
};

#endif
