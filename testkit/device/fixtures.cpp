/*
 * Lays out a module's files below a root folder, with a modprobe shell script whose outcome is
 * already fixed in its text: write() turns the flags into file contents, and the script, when run
 * later, changes the same two proc files.
 */
#include "fixtures.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace lyrkit {

namespace {

const char OTHER_MODULES[] = "ext4 1081344 2 - Live 0x0000000000000000\nfuse 184320 3 - Live 0x0000000000000000\n";
const char MODULE_LINE[] = "lyrmon 45056 1 - Live 0x0000000000000000\n";

bool writeText(const std::string& path, const std::string& text, std::string& error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // A failed open leaves the stream in its failed state, so this one test covers opening as
    // well.
    if (!out) error = "cannot write " + path;
    return bool(out);
}

// A single-quoted shell word.
std::string quoted(const std::string& text) {
    // A quote inside closes the word, adds an escaped quote and opens it again: it's becomes
    // 'it'\''s'.
    std::string word = "'";
    for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

}  // namespace

bool ModuleFixture::write(std::string& error) const {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const char* folder : {"proc", "sbin", "run", "dev"}) fs::create_directories(fs::path(root) / folder, ec);
    const std::string modules = root + "/proc/modules";
    const std::string monitor = root + "/proc/lyrmonitor";
    const std::string monitorText = version + "\n" + device + "\n" + extra + "\n";
    if (!writeText(modules, std::string(OTHER_MODULES) + (listed ? MODULE_LINE : ""), error)) return false;
    // Clears the file a previous run in the same root may have left, so that procMonitor false
    // really means absent.
    fs::remove(monitor, ec);
    if (procMonitor && !writeText(monitor, monitorText, error)) return false;

    std::string script = "#!/bin/sh\n";
    script += "echo \"$*\" >> " + quoted(root + "/run/modprobe.ran") + "\n";
    if (modprobeLoads) {
        // Appending keeps the other modules listed, while the monitor file is replaced whole.
        script += "printf '%s' " + quoted(MODULE_LINE) + " >> " + quoted(modules) + "\n";
        script += "printf '%s' " + quoted(monitorText) + " > " + quoted(monitor) + "\n";
        script += "exit 0\n";
    } else {
        script += "echo 'modprobe: FATAL: Module lyrmon not found.' >&2\nexit 1\n";
    }
    const std::string modprobe = root + "/sbin/modprobe";
    if (!writeText(modprobe, script, error)) return false;
    if (::chmod(modprobe.c_str(), 0755) != 0) {
        error = "cannot make " + modprobe + " executable";
        return false;
    }
    return true;
}

}  // namespace lyrkit
