// A private temporary folder for one test, removed with everything in it.
#ifndef LYR_TESTSUPPORT_TEMPDIR_H
#define LYR_TESTSUPPORT_TEMPDIR_H

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace testsupport {

// Makes a fresh folder under the system's temporary directory and removes the whole tree on
// destruction, while the free functions below move whole files as bytes. Copying is deleted
// because two objects holding one path would both remove it.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lyrtest.XXXXXX").string();
        // mkdtemp fills in the X's in place, so the pattern holds the real folder name afterwards.
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_Path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        // Removing entries needs write and search rights on the folder, which a test may have
        // taken away. The error_code forms keep this destructor from throwing.
        std::filesystem::permissions(m_Path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(m_Path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_Path; }
    std::string file(const std::string& name) const { return (m_Path / name).string(); }

private:
    std::filesystem::path m_Path;
};

// A file that cannot be opened gives an empty string, not an error.
inline std::string readFile(const std::string& path) {
    // Whole blocks, not a character at a time: the tests read files of many megabytes.
    std::ifstream in(path, std::ios::binary);
    std::string data;
    char block[1 << 16];
    while (in.read(block, sizeof block) || in.gcount() > 0) data.append(block, static_cast<size_t>(in.gcount()));
    return data;
}

inline void writeFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace testsupport

#endif
