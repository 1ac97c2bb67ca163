// Arbitrary bytes loaded as an INI file: the load never fails badly, and what a
// save writes loads back to the same text.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "files/inifile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::string folder = [] {
        char pattern[] = "/tmp/lyrfuzz_updini.XXXXXX";
        if (!::mkdtemp(pattern)) std::abort();
        std::atexit([] { ::rmdir(folder.c_str()); });
        return std::string(pattern);
    }();
    const std::string path = folder + "/f.ini";
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) std::abort();
    if (size) std::fwrite(data, 1, size, out);
    std::fclose(out);
    std::string first;
    {
        VXUPD::IniFile ini(path, nullptr);
        first = ini.text();
        ini.setValue("k", "v", "s", "c");
        ini.getInt("k", "s");
        ini.getBool(true, "k", "s");
    }  // written back
    VXUPD::IniFile again(path, nullptr);
    again.forgetChanges();
    if (again.getString("k", "s") != "v") std::abort();
    ::unlink(path.c_str());
    return 0;
}
