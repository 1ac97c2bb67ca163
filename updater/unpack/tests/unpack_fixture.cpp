// Writes the benchmark's inputs: DIR/data (base-like bytes), DIR/data.vxz
// (the suite's VXZ form) and DIR/data.lz (one block LZ stream).
//   updunpack_fixture DIR MEGABYTES
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/localfile.h"
#include "unpackfixtures.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: updunpack_fixture DIR MEGABYTES\n");
        return 2;
    }
    const std::string dir = argv[1];
    const size_t megabytes = std::strtoul(argv[2], nullptr, 10);
    const VXUPD::Bytes data = updkit::baseLikeBytes(megabytes << 20, 100);
    const bool ok = VXUPD::LocalFile(dir + "/data", nullptr).write(data) == 0 &&
                    VXUPD::LocalFile(dir + "/data.vxz", nullptr).write(updkit::makeVxz(data)) == 0 &&
                    VXUPD::LocalFile(dir + "/data.lz", nullptr).write(updkit::lzPack(data)) == 0;
    return ok ? 0 : 1;
}
