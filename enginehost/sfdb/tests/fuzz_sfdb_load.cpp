// Fuzz target of the database loader: a saved database patched by the input
// (or the input itself) is opened, used and saved again; nothing may read
// outside the file or the table, and a bad file only starts an empty table.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "sfdb/sfdb_state.h"

namespace {

// A private folder for the database and the shared table, removed at exit.
const std::string& folder() {
    static const std::string* path = [] {
        char pattern[] = "/tmp/lyrsfdbfuzz.XXXXXX";
        if (::mkdtemp(pattern) == nullptr) std::abort();
        ::setenv("TMP", pattern, 1);
        Compat_Shutdown();
        Compat_Init();
        auto* made = new std::string(pattern);  // outlives the exit handler
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder(), ignored);
        });
        return made;
    }();
    return *path;
}

std::string dbPath() { return folder() + "/fuzz.db"; }

void writeFile(const std::string& path, const std::string& data) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    std::fwrite(data.data(), 1, data.size(), file);
    std::fclose(file);
}

std::string readFile(const std::string& path) {
    std::string data;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) data.append(buffer, got);
        std::fclose(file);
    }
    return data;
}

void key(unsigned char out[8], std::uint32_t a, std::uint32_t b) {
    std::memcpy(out, &a, 4);
    std::memcpy(out + 4, &b, 4);
}

// A database of two buckets saved with digest and scrambling.
const std::string& seed() {
    static const std::string bytes = [] {
        ::unlink(dbPath().c_str());
        SFDB* db = nullptr;
        if (SFDB_Open(&db, dbPath().c_str(), 12, 1) != 0) std::abort();
        for (std::uint32_t i = 0; i < 150; ++i) {
            unsigned char k[8];
            key(k, i * 7919, i * 0x01000193u);
            std::uint32_t record[3] = {i, i + 1, i + 2};
            SFDB_Update(db, k, record, 12);
        }
        SFDB_Close(db);
        return readFile(dbPath());
    }();
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string file;
    if (size > 0 && data[0] == 0xFF) {
        file.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    } else {
        file = seed();
        // (offset, value) pairs over the header and the first entries;
        // the flags word decides whether a digest guards the rest.
        for (std::size_t i = 1; i + 2 < size; i += 3) {
            std::size_t at = (std::size_t(data[i]) << 8 | data[i + 1]) % file.size();
            file[at] = static_cast<char>(data[i + 2]);
        }
        if (size > 1 && (data[size - 1] & 1) != 0) file.resize(file.size() - data[size - 1] % 64);
    }
    writeFile(dbPath(), file);
    SFDB* db = nullptr;
    if (SFDB_Open(&db, dbPath().c_str(), 12, 1) == 0) {
        unsigned char k[8];
        std::uint32_t record[3] = {1, 2, 3};
        key(k, size, 0x80000000u);
        SFDB_Update(db, k, record, 12);
        sfdb::findByKey(db, k, record);
        SFDB_Delete(db, k);
        SFDB_Close(db);
    }
    ::unlink(dbPath().c_str());
    return 0;
}
