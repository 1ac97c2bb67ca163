// The state an update leaves behind for a rollback, built directly: a product
// folder with the new versions of count files (and one file the update added),
// their old versions kept in the update's rollback folder, the rollback
// information in "rollback.conf" and a lyrkit_upd settings file.
//
//   DIR/product/bases/fNNNN.avc  new version (version 2)
//   DIR/product/added.avc        added by the update
//   DIR/work/update/rollback/bases/fNNNN.avc  old version (version 1)
//   DIR/work/rollback.conf       the information (lyrkit_upd's rollbackInfo key)
//   DIR/settings.conf
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/fileinfo.h"
#include "files/inifile.h"
#include "files/rollbackinfo.h"

namespace rollbackfixture {

inline std::string fileName(size_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "f%04u.avc", unsigned(index));
    return name;
}

// The content of one version of a file: size bytes that differ by file and version.
inline std::string content(size_t index, int version, size_t size) {
    std::string text;
    text.reserve(size);
    uint32_t state = uint32_t(index * 2654435761u) ^ uint32_t(version * 40503u) ^ 0x9e3779b9u;
    const std::string head = fileName(index) + " version " + std::to_string(version) + "\n";
    text += head.substr(0, size);
    while (text.size() < size) {
        state = state * 1103515245u + 12345u;
        text += char('a' + (state >> 16) % 26);
    }
    return text;
}

inline void writeFile(const std::filesystem::path& path, const std::string& data) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), std::streamsize(data.size()));
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Layout {
    explicit Layout(const std::filesystem::path& dir) : dir(dir) {}
    std::filesystem::path product() const { return dir / "product"; }
    std::filesystem::path work() const { return dir / "work"; }
    std::filesystem::path rollbackFolder() const { return dir / "work/update/rollback"; }
    std::filesystem::path rollbackTemporary() const { return dir / "work/temporaryFolder/update/rollbackTemporary"; }
    std::filesystem::path information() const { return dir / "work/rollback.conf"; }
    std::filesystem::path settings() const { return dir / "settings.conf"; }
    std::filesystem::path installed(size_t index) const { return product() / "bases" / fileName(index); }
    std::filesystem::path copy(size_t index) const { return rollbackFolder() / "bases" / fileName(index); }

    std::filesystem::path dir;
};

// Writes the whole fixture afresh; extra lines are appended to the settings.
inline bool build(const Layout& layout, size_t count, size_t size, const std::string& extraSettings = "") {
    std::error_code ec;
    std::filesystem::remove_all(layout.product(), ec);
    std::filesystem::remove_all(layout.work(), ec);
    const std::string product = layout.product().string() + "/";
    std::vector<VXUPD::FileInfo> files;
    for (size_t i = 0; i < count; ++i) {
        writeFile(layout.installed(i), content(i, 2, size));
        writeFile(layout.copy(i), content(i, 1, size));
        VXUPD::FileInfo entry(fileName(i), "bases/");
        entry.localPath = product + "bases/";
        entry.components = {"DAZ"};
        entry.change.status = VXUPD::STATUS_MODIFIED;
        files.push_back(entry);
    }
    writeFile(layout.product() / "added.avc", "added by the update\n");
    VXUPD::FileInfo added("added.avc", "/");
    added.localPath = product;
    added.change.status = VXUPD::STATUS_ADDED;
    files.push_back(added);
    {
        VXUPD::IniFile ini(layout.information().string(), nullptr);
        VXUPD::RollbackInfo information(ini, nullptr);
        if (!information.save(files, layout.rollbackFolder().string() + "/")) return false;
    }
    writeFile(layout.settings(), "folderVariable=%BaseFolder%=" + product + "\n" + "folderVariable=%DataFolder%=" +
                                     product + "\n" + "temporaryFolder=" + layout.work().string() + "/\n" +
                                     "updateObjects=1,0,1\nupdateComponents=DAZ\n" + extraSettings);
    return true;
}

// 2 when every file holds its new version, 1 when every file holds its old one, else 0.
inline int productVersion(const Layout& layout, size_t count, size_t size) {
    bool allNew = true, allOld = true;
    for (size_t i = 0; i < count && (allNew || allOld); ++i) {
        const std::string data = readFile(layout.installed(i));
        allNew = allNew && data == content(i, 2, size);
        allOld = allOld && data == content(i, 1, size);
    }
    return allNew ? 2 : allOld ? 1 : 0;
}

}  // namespace rollbackfixture
