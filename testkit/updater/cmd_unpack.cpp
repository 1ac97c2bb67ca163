// lyrupd_tool commands of the unpackers: VXZ files, block LZ streams and
// difference tables.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/localfile.h"
#include "commands.h"
#include "toolhosts.h"
#include "unpack/difftable.h"
#include "unpack/lzblock.h"
#include "unpack/vxz.h"

namespace {

// Reads stdin in 64 KiB pieces until fread returns 0, so empty input gives an empty buffer.
VXUPD::Bytes readStdin() {
    VXUPD::Bytes bytes;
    unsigned char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    return bytes;
}

// A length of 0 skips fwrite, since data() of an empty vector may be null. The flush still runs.
void writeStdout(const unsigned char* bytes, size_t length) {
    if (length) std::fwrite(bytes, 1, length, stdout);
    std::fflush(stdout);
}

int vxzCommand(const std::vector<std::string>& args) {
    if (args.size() != 2) return 2;
    tool::Hosts hosts;
    return VXUPD::unpackVxzFile(args[0], args[1], &hosts.log) ? 0 : 1;
}

// lz pack: stdin to the stream on stdout. lz unpack SIZE: the stream on stdin
// into room for SIZE bytes; the bytes produced go to stdout.
int lzCommand(const std::vector<std::string>& args) {
    if (args.empty()) return 2;
    const VXUPD::Bytes input = readStdin();
    if (args[0] == "pack" && args.size() == 1) {
        VXUPD::Bytes packed;
        // A negative return means failure, and then nothing reaches stdout.
        if (VXUPD::lzCompressBlock(input.data(), packed, input.size()) < 0) return 1;
        writeStdout(packed.data(), packed.size());
        return 0;
    }
    if (args[0] == "unpack" && args.size() == 2) {
        char* end = nullptr;
        const unsigned long long size = std::strtoull(args[1].c_str(), &end, 10);
        // strtoull accepts a minus sign and wraps the value, hence the test of the first
        // character. "12x" is refused because end stops at the x, and an overflowing number comes
        // back as ULLONG_MAX, above the cap. The cap keeps SIZE within an int, the type of the
        // count that lzDecompressBlock returns.
        if (args[1].empty() || *end || args[1][0] == '-' || size > 0x7FFFFFFFull) return 2;
        VXUPD::Bytes output(static_cast<size_t>(size));
        const int count = VXUPD::lzDecompressBlock(input.data(), input.size(), output.data(), output.size());
        if (count < 0) {
            std::fprintf(stderr, "lz: corrupt stream\n");
            return 1;
        }
        writeStdout(output.data(), static_cast<size_t>(count));
        // A stream that yields fewer bytes than SIZE still has its output written, but the exit
        // code tells of the mismatch: with SIZE 100 and 90 bytes produced, 90 go to stdout and the
        // command returns 1.
        return static_cast<unsigned long long>(count) == size ? 0 : 1;
    }
    return 2;
}

int tableCommand(const std::vector<std::string>& args) {
    if (args.size() != 3) return 2;
    tool::Hosts hosts;
    VXUPD::Bytes oldImage, table, result;
    int read = VXUPD::LocalFile(args[0], &hosts.log).read(oldImage);
    // The table is read only after the old image was read with result 0, so the value printed
    // below belongs to the first read that failed.
    if (read == 0) read = VXUPD::LocalFile(args[1], &hosts.log).read(table);
    if (read != 0) {
        std::printf("result %d\n", read);
        return 1;
    }
    // OUT is written only from here on, so a table that does not apply leaves it untouched.
    if (!VXUPD::applyDifferenceTable(oldImage, table, result, &hosts.log)) return 1;
    const int written = VXUPD::LocalFile(args[2], &hosts.log).writeAtomic(result);
    if (written != 0) {
        std::printf("result %d\n", written);
        return 1;
    }
    return 0;
}

// Constructing these objects during static initialisation enters the commands in the table before
// main() looks one up.
const lyrupd::ToolCommand kVxz("vxz", "IN OUT (unpack a VXZ file)", vxzCommand);
const lyrupd::ToolCommand kLz("lz", "pack | unpack SIZE (block LZ stream, stdin -> stdout)", lzCommand);
const lyrupd::ToolCommand kTable("table", "OLD TABLE OUT (apply a difference table)", tableCommand);

}  // namespace
