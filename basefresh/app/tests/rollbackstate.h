// The state an update leaves in an installation for a rollback, built
// directly: the bases folder with the new versions of a few files, their
// old versions in the backup folder and "rollback.conf" beside them.
#ifndef LYR_BASEFRESH_APP_TESTS_ROLLBACKSTATE_H
#define LYR_BASEFRESH_APP_TESTS_ROLLBACKSTATE_H

#include <string>
#include <vector>

#include "base/fileinfo.h"
#include "bffixture.h"
#include "files/inifile.h"
#include "files/rollbackinfo.h"

namespace bftest {

inline std::string baseName(int index) { return "f" + std::to_string(index) + ".avc"; }
inline std::string baseContent(int index, int version) {
    return baseName(index) + " version " + std::to_string(version) + "\n" + std::string(size_t(100 + index), 'x');
}

// Files 0..count-1 at version 2 in the bases, their version 1 kept.
inline bool writeRollbackState(const Installation& install, int count) {
    const std::string bases = install.path("bases") + "/";
    const std::string copies = install.path("backup") + "/data/";
    std::vector<VXUPD::FileInfo> files;
    for (int i = 0; i < count; ++i) {
        testsupport::writeFile(bases + baseName(i), baseContent(i, 2));
        fs::create_directories(copies + "bases");
        testsupport::writeFile(copies + "bases/" + baseName(i), baseContent(i, 1));
        VXUPD::FileInfo entry(baseName(i), "bases/");
        entry.localPath = bases;
        entry.components = {"DAZ"};
        entry.change.status = VXUPD::STATUS_MODIFIED;
        files.push_back(entry);
    }
    VXUPD::IniFile ini(copies + "rollback.conf", nullptr);
    VXUPD::RollbackInfo information(ini, nullptr);
    return information.save(files, copies);
}

// 2 when every file holds its new version, 1 when every file its old one, else 0.
inline int basesVersion(const Installation& install, int count) {
    bool allNew = true, allOld = true;
    for (int i = 0; i < count; ++i) {
        const std::string data = testsupport::readFile(install.path("bases") + "/" + baseName(i));
        allNew = allNew && data == baseContent(i, 2);
        allOld = allOld && data == baseContent(i, 1);
    }
    return allNew ? 2 : allOld ? 1 : 0;
}

}  // namespace bftest

#endif
