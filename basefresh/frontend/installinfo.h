// The applications setup file: one numbered section per installed product
// with its ID, name, version and default configuration file. The update
// program looks for its own product, 52.
#ifndef LYR_BASEFRESH_FRONTEND_INSTALLINFO_H
#define LYR_BASEFRESH_FRONTEND_INSTALLINFO_H

#include <cstdio>
#include <string>
#include <vector>

#include "frontend/configreaderbase.h"

namespace VXUPD {

// The product whose bases the update program keeps.
constexpr int UPDATER_PRODUCT_ID = 52;
// The ID of an entry without an ID line: no product uses it.
constexpr int NO_PRODUCT_ID = -1;

struct InstallInfo {
    int id = 0;
    std::string version;
    std::string defaultConfig;
    std::string name;
};

class InstallInfoReader : public ConfigReaderBase {
public:
    // One per non-empty section header, in file order.
    std::vector<InstallInfo> entries;
};

// Fills the reader's entries from the file. True when it was read to its
// end without error and holds at least one entry; false otherwise, with
// errorText set for every failure but that of a file without entries.
bool loadInstallInfo(InstallInfoReader& reader, const char* path);
// The same over an open stream.
bool loadInstallInfo(InstallInfoReader& reader, std::FILE* file);

// The applications setup file of this installation (under LYR_SYSTEM_ROOT).
std::string installInfoPath();

// The process's chosen product entry.
extern InstallInfo selectedProduct;

// Copies the entries in file order into selectedProduct until one has the
// update program's ID; true when one has.
bool selectProduct(const InstallInfoReader& reader);

}  // namespace VXUPD

#endif
