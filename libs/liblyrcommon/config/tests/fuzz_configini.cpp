// Feeds arbitrary bytes to the INI reader as one file, or as two files laid one
// over the other, then reads every key of every section through the getters
// that need no name service, and checks the files as the applications setup.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/appsetup.h"
#include "config/configini.h"
#include "config/sectioniterator.h"
#include "testsupport/tempdir.h"

namespace {

void writeBytes(const std::string& path, const uint8_t* data, size_t size) {
    // A new file each time: rewriting a truncated one makes some file systems
    // flush it to disk at close.
    unlink(path.c_str());
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) std::abort();
    if (size && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
}

template <class Read>
void tryRead(Read read) {
    try {
        read();
    } catch (const LyrConfig::ConfigError&) {
    }
}

void readEveryKey(VXPARAM::Params& root) {
    LyrConfig::SectionIterator walker(&root);
    for (walker.rewind(); !walker.atEnd(); walker.next()) {
        LyrConfig::SectionIterator it(walker.section());
        it.setLabel(walker.name());
        std::vector<std::string> keys;
        walker.section()->keys(keys);
        for (const auto& key : keys) {
            const char* k = key.c_str();
            if (key.empty()) continue;
            // One conversion per key, picked by the key, keeps each input cheap.
            for (int index = 0; index < 2; ++index) {
                tryRead([&] { it.getString(k, nullptr, index); });
                switch (key.size() % 9) {
                case 0: tryRead([&] { it.getInt(k, "1,2", index); }); break;
                case 1: tryRead([&] { it.getHex(k, nullptr, index); }); break;
                case 2: tryRead([&] { it.getOctal(k, nullptr, index); }); break;
                case 3: tryRead([&] { it.getDouble(k, nullptr, index); }); break;
                case 4: tryRead([&] { it.getBool(k, nullptr, index); }); break;
                case 5: tryRead([&] { it.getPort(k, nullptr, index); }); break;
                case 6: tryRead([&] { it.getIntList(k, nullptr, index); }); break;
                case 7: tryRead([&] { it.getBoolList(k, nullptr, index); }); break;
                default: tryRead([&] { it.getWords(k, nullptr, index); }); break;
                }
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const testsupport::TempDir scratch;
    const std::string one = scratch.file("one.ini"), two = scratch.file("two.ini");
    std::vector<std::string> files{one};
    if (size > 1 && (data[0] & 1)) {
        writeBytes(one, data + 1, size / 2);
        writeBytes(two, data + 1 + size / 2, size - 1 - size / 2);
        files.push_back(two);
    } else {
        writeBytes(one, data, size);
    }
    try {
        LyrConfig::ConfigIni ini(files);
        ini.load();
        readEveryKey(ini.params());
    } catch (const LyrConfig::ConfigError&) {
    } catch (const VXPARAM::Error&) {
    }
    try {
        LyrConfig::AppSetup setup(0, files, true);
        setup.load();
    } catch (const LyrConfig::ConfigError&) {
    } catch (const VXPARAM::Error&) {
    }
    return 0;
}
