// Random sequences of writes, reads, seeks, cuts, reopenings and spills on
// memory temporary files, directly and through the file cache, checked
// against a plain model of each file's bytes. Aborts on any difference.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "io/filecache.h"
#include "io/lyrio.h"
#include "io/tempfiles.h"

namespace {

// Input past its end reads as zeros, so a truncated operation still decodes to something valid and
// only the step loop has to ask more().
struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    bool more() const { return at < size; }
    std::uint32_t byte() { return at < size ? data[at++] : 0; }
    std::uint32_t word() { return byte() | (byte() << 8); }
};

// The expected contents and file position. The position may lie past the end: a read there returns
// nothing and stays put, while a write first fills the gap with zeros.
struct Model {
    std::string bytes;
    std::uint32_t position = 0;

    void write(const std::string& data) {
        if (data.empty()) return;  // writing nothing never moves the end
        // With 10 bytes held and position 16, writing 4 bytes grows the string to 20; bytes 10 to
        // 15 become zero and 16 to 19 take the data.
        if (bytes.size() < position + data.size()) bytes.resize(position + data.size(), '\0');
        bytes.replace(position, data.size(), data);
        position += static_cast<std::uint32_t>(data.size());
    }
    std::string read(std::uint32_t count) {
        // Needed before substr, which throws once the position is greater than the size.
        if (position >= bytes.size()) return std::string();
        std::string span = bytes.substr(position, count);
        position += static_cast<std::uint32_t>(span.size());
        return span;
    }
};

// Empty until makeDirectory() has run, which makes it the run-once flag as well.
std::string g_Directory;

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "mismatch: %s\n", what);
        std::abort();
    }
}

// One file under test: a lyrio handle or a cached file over a temporary name.
struct Subject {
    std::string name;
    bool cached;
    // Only the one of these two that matches `cached` is ever set; the other stays null.
    lyrio::FileHandle handle = nullptr;
    CachedFile* file = nullptr;
    Model model;

    void open() {
        if (cached) {
            file = CachedFile::open(name.c_str(), lyrio::ACCESS_READ_WRITE, 0, nullptr, lyrio::DISP_OPEN_ALWAYS,
                                    CACHED_TEMP_FILE, nullptr);
            check(file != CachedFile::invalid(), "open cached");
        } else {
            handle = lyrio::create_file(name.c_str(), lyrio::ACCESS_READ_WRITE, 0, nullptr, lyrio::DISP_OPEN_ALWAYS);
            check(handle != lyrio::invalid_handle(), "open");
        }
        // Only the position restarts. The model keeps its bytes, so opening the same name again
        // must bring back the earlier contents.
        model.position = 0;
    }
    void close() {
        check(cached ? CachedFile::close(file) : lyrio::close_file(handle), "close");
    }
    bool write(const std::string& data, std::uint32_t* done) {
        const auto size = static_cast<std::uint32_t>(data.size());
        return cached ? CachedFile::write(file, data.data(), size, done) != 0
                      : lyrio::write_file(handle, data.data(), size, done) != 0;
    }
    std::string read(std::uint32_t count) {
        std::string data(count, '\0');
        std::uint32_t got = 0;
        int ok = cached ? CachedFile::read(file, &data[0], count, &got) : lyrio::read_file(handle, &data[0], count, &got);
        check(ok, "read result");
        // Cutting to the reported count lets a short or overlong read show up as a difference from
        // the model's string.
        data.resize(got);
        return data;
    }
    std::uint32_t seek(std::uint32_t offset) {
        return cached ? CachedFile::seek(file, static_cast<std::int32_t>(offset), nullptr, lyrio::ORIGIN_BEGIN)
                      : lyrio::seek_file(handle, static_cast<std::int32_t>(offset), nullptr, lyrio::ORIGIN_BEGIN);
    }
    int setEnd() { return cached ? CachedFile::setEnd(file) : lyrio::set_end_of_file(handle); }
    std::uint32_t size() { return cached ? CachedFile::size(file) : lyrio::file_size(handle, nullptr); }
};

void makeDirectory() {
    if (!g_Directory.empty()) return;
    char pattern[] = "/tmp/lyrfuzz.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    g_Directory = pattern;
    cacheInit();
    // Runs after the manager, built later, has removed its files.
    std::atexit([] { ::rmdir(g_Directory.c_str()); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    makeDirectory();
    Input in{data, size};
    lyrio::TTempFileManager& manager = lyrio::tempFileManager();
    manager.clear();
    // The limit runs from 16384 to 277504 bytes in steps of 1024. One write carries up to 19999
    // bytes, so a single operation can already exceed the smallest limits.
    manager.limit = static_cast<std::int32_t>(16384 + in.byte() * 1024);

    Subject subjects[3];
    for (int i = 0; i < 3; ++i) {
        char name[lyrio::NAME_BUFFER_SIZE];
        lyrio::temp_file_name(g_Directory.c_str(), "OXR", 0, name);
        subjects[i].name = name;
        // Two subjects use the direct interface and the last one goes through the cache, all under
        // the same manager and limit.
        subjects[i].cached = i == 2;
        subjects[i].open();
    }
    for (int step = 0; step < 64 && in.more(); ++step) {
        const std::uint32_t op = in.byte();
        Subject& s = subjects[op % 3];
        // One byte picks both subject and action: 10 gives subject 1 and action 3, a set end; 17
        // gives subject 2 and action 5, which does nothing because that subject is cached.
        switch ((op / 3) % 6) {
            case 0: {
                std::string bytes(in.word() % 20000, '\0');
                const std::uint32_t seed = in.byte();
                // Since 7 is odd, the pattern repeats only after 256 bytes, so data that lands at
                // a wrong offset seldom matches.
                for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(seed + i * 7);
                std::uint32_t done = 0;
                check(s.write(bytes, &done) && done == bytes.size(), "write");
                s.model.write(bytes);
                break;
            }
            case 1: {
                const std::uint32_t count = in.word() % 20000;
                check(s.read(count) == s.model.read(count), "read");
                break;
            }
            case 2: {
                // Offsets are multiples of 4 up to 262140 and often lie past the end. The size
                // check below then proves that seeking alone does not grow the file.
                const std::uint32_t offset = in.word() * 4;
                check(s.seek(offset) == offset, "seek");
                s.model.position = offset;
                break;
            }
            case 3:
                check(s.setEnd() == 1, "set end");
                // Cuts the file at the position or, when that lies past the end, extends it with
                // zeros.
                s.model.bytes.resize(s.model.position, '\0');
                break;
            case 4:
                s.close();
                s.open();
                break;
            case 5:
                // The model is left alone on purpose: a spill must change neither contents,
                // position nor size.
                if (!s.cached) check(lyrio::spill(s.handle) == 1, "spill");
                break;
        }
        check(s.size() == s.model.bytes.size(), "size");
    }
    for (Subject& s : subjects) {
        // The steps leave the position anywhere, so rewind before comparing from the first byte.
        check(s.seek(0) == 0, "final seek");
        s.model.position = 0;
        check(s.read(0x80000) == s.model.bytes, "final contents");
        s.close();
    }
    manager.clear();
    return 0;
}
