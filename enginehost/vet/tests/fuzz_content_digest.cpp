// Fuzz target of the content digest: a generated file of every format with
// bytes patched by the input (or the input itself), keyed twice; both runs
// must agree, and no read may leave the file or the digest's buffer.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "digest_fixtures.h"
#include "vet/content_digest.h"

namespace {

const std::vector<std::string>& samples() {
    static const std::vector<std::string> all = [] {
        fixtures::PeSpec big;
        big.overlay = fixtures::noise(9000, 1);
        return std::vector<std::string>{
            fixtures::pe({}),
            fixtures::pe(big),
            fixtures::ne(fixtures::noise(64, 2)),
            fixtures::mzProgram(3000, {{32, fixtures::nearJump(32, 1000)}}),
            fixtures::elf({}),
            fixtures::dosDriver(3000, {{0, 1000, 200, 300}, {1000, 0xFFFF, 400, 500}}),
            fixtures::lnk({}),
            fixtures::trueType({100, 200, 300}),
            fixtures::ole2({}),
            fixtures::chm(fixtures::noise(5000, 3), fixtures::noise(30, 4), fixtures::noise(30, 5)),
            fixtures::zip({{"a.txt", fixtures::noise(200, 6)}, {"b.bin", fixtures::noise(6000, 7), 8}}),
            fixtures::rar({{"d", "", 0x80E0}, {"a.bin", fixtures::noise(5000, 8)}, {"s.bin", "abc", 0x8010}}),
            "[Version]\r\nSignature=\"$CHICAGO$\"\r\nClass=Net\r\n",
        };
    }();
    return all;
}

int scratchFile() {
    static int fd = [] {
        char path[] = "/tmp/lyrdigestfuzz.XXXXXX";
        int f = ::mkstemp(path);
        if (f < 0) std::abort();
        ::unlink(path);
        return f;
    }();
    return fd;
}

// The file: the input itself when its first byte is 0xFF; otherwise the sample
// it selects, patched by (offset, value) triples and cut to a length it may give.
std::string build(const uint8_t* data, size_t size) {
    if (size == 0) return std::string();
    if (data[0] == 0xFF) return std::string(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string f = samples()[data[0] % samples().size()];
    size_t at = 1;
    if (size > 1 && (data[1] & 0x80) != 0 && size >= 4) {
        size_t cut = (size_t(data[2]) << 8 | data[3]) * 4;
        if (cut < f.size()) f.resize(cut);
        at = 4;
    }
    for (; at + 3 <= size && !f.empty(); at += 3) {
        size_t offset = (size_t(data[at]) << 8 | data[at + 1]) % f.size();
        f[offset] = char(data[at + 2]);
    }
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string f = build(data, size);
    int fd = scratchFile();
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, f.data(), f.size(), 0) != ssize_t(f.size())) std::abort();
    DigestFile file;
    file.attach(fd);
    file.setName("fuzz.bin");
    unsigned char first[8], second[8];
    int rc1 = ContentDigest::computeKey(file, first, 8, nullptr, 0, 0);
    int rc2 = ContentDigest::computeKey(file, second, 8, nullptr, 0, 0);
    if (rc1 != rc2 || (rc1 == 0 && std::memcmp(first, second, 8) != 0)) {
        std::fprintf(stderr, "fuzz_content_digest: two runs disagree\n");
        std::abort();
    }
    return 0;
}
