// Update sources for basefresh's end-to-end tests: synthetic bases of two
// versions built by lyrkit_basesource, the first installed as a product would
// keep it, and helpers to tell which version the bases folder holds.
#ifndef LYR_BASEFRESH_APP_TESTS_UPDATETREES_H
#define LYR_BASEFRESH_APP_TESTS_UPDATETREES_H

#include <algorithm>
#include <string>
#include <vector>

#include "bffixture.h"

namespace bftest {

// COUNT files of version 1 and 2 under dir/v1 and dir/v2 (index/, bases/,
// keys/), of 4 to 64 KiB or all of size bytes; with signature6 the index
// gives no MD5 and signature 6 alone proves the files.
inline bool buildVersions(const std::string& dir, int count, long size = 0, bool signature6 = false) {
    fs::create_directories(dir);
    testsupport::ProgramOptions options;
    options.folder = dir;
    for (int version : {1, 2}) {
        std::vector<std::string> argv{BASESOURCE_PROGRAM, dir + "/v" + std::to_string(version), "--synthetic",
                                      std::to_string(count), "--version", std::to_string(version)};
        if (size > 0) argv.insert(argv.end(), {"--size", std::to_string(size)});
        if (signature6) argv.push_back("--signature6");
        const auto run = testsupport::runProgram(argv, options);
        if (run.status != 0) return false;
    }
    return true;
}

// The version's files and its primary index, as an installed product keeps
// them, in bases (emptied first).
inline void installVersion(const std::string& dir, int version, const std::string& bases) {
    const std::string tree = dir + "/v" + std::to_string(version);
    for (const auto& entry : fs::directory_iterator(bases)) fs::remove_all(entry.path());
    for (const auto& entry : fs::directory_iterator(tree + "/bases"))
        fs::copy_file(entry.path(), bases + "/" + entry.path().filename().string());
    fs::copy_file(tree + "/index/master.xml", bases + "/master.xml");
}

// The version whose every file the bases folder holds (primary index
// included), else 0.
inline int installedVersion(const std::string& dir, const std::string& bases) {
    for (int version : {1, 2}) {
        const std::string tree = dir + "/v" + std::to_string(version);
        bool same = testsupport::readFile(tree + "/index/master.xml") == testsupport::readFile(bases + "/master.xml");
        for (const auto& entry : fs::directory_iterator(tree + "/bases"))
            same = same && testsupport::readFile(entry.path().string()) ==
                               testsupport::readFile(bases + "/" + entry.path().filename().string());
        if (same) return version;
    }
    return 0;
}

// The bytes of every file under a folder, by relative path.
inline std::vector<std::pair<std::string, std::string>> folderSnapshot(const std::string& folder) {
    std::vector<std::pair<std::string, std::string>> files;
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files.emplace_back(entry.path().string().substr(folder.size()), testsupport::readFile(entry.path().string()));
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace bftest

#endif
