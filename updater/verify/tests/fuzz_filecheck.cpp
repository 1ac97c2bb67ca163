// checkFileSignature over arbitrary file contents and index entry fields:
// never a crash, never a read past the file, whatever the mode.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "filechecks.h"
#include "indexkeys.h"
#include "qvsl_core.h"
#include "qvsl_signer.h"

namespace {

struct NoHosts : VXUPD::CallbackInterface {
    VXUPD::UpdaterSettings settings;
    VXUPD::UpdaterSettings& updaterSettings() override { return settings; }
};

// Set up once for the whole process. The temporary file is created here, overwritten by each input
// and removed at exit.
struct Fixture {
    Fixture() {
        // Constructing a checker installs the hooks that registry images are built through, so
        // this comes before any registry is made.
        VXUPD::SignatureChecker hooks(nullptr);
        const qvslkit::Bytes root = qvslkit::rootKeyRegistry();
        QVSL_SetRootKeyRegistry(root.data(), uint32_t(root.size()));
        indexkeys::install();
        chain = qvslkit::makeChain({qvslkit::objectHash(qvslkit::Bytes(64, 'a'), {qvslkit::nameProperty("f.dat")})});
        char pattern[] = "/tmp/lyrfuzz_filecheck.XXXXXX";
        // mkstemp fills in the pattern and creates the file; only the name is kept, as each input
        // reopens it by path.
        const int fd = mkstemp(pattern);
        if (fd >= 0) close(fd);
        path = pattern;
    }
    ~Fixture() { unlink(path.c_str()); }
    qvslkit::Chain chain;
    std::string path;
};

}  // namespace

// The first four bytes choose flags, entry type (0 to 5), mode (0 to 3) and size. Optional fields
// follow, and whatever is left becomes the file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture fixture;
    if (size < 4) return 0;
    const uint8_t flags = data[0];
    VXUPD::FileInfo entry(VXUPD::STRING("f.dat"), VXUPD::STRING("/"), data[1] % 6);
    const int mode = data[2] % 4;
    // Either -1, meaning no size is given, or a multiple of 16 from 0 to 4080. A small range lets
    // the size fall below, on or above the real length.
    entry.size = (flags & 0x10) ? int(data[3]) * 16 : -1;
    size_t at = 4;
    // A field is taken only when its flag is set and enough bytes remain, so at never passes size.
    if ((flags & 0x02) && size >= at + 16) {
        entry.md5.assign(data + at, data + at + 16);
        at += 16;
    }
    if ((flags & 0x04) && size >= at + 58) {
        // Going through c_str ends the text at the first zero byte, so shorter signature texts are
        // tried too.
        entry.signature5 = VXUPD::STRING(std::string(reinterpret_cast<const char*>(data + at), 58).c_str());
        at += 58;
    }
    if (flags & 0x08) entry.inlinedBody.assign(1, 'x');
    FILE* out = std::fopen(fixture.path.c_str(), "wb");
    if (out == nullptr) return 0;
    std::fwrite(data + at, 1, size - at, out);
    std::fclose(out);

    // A new checker for each input keeps keys and results of earlier inputs out, so a finding can
    // be repeated from its input alone.
    VXUPD::SignatureChecker checker(nullptr);
    if (flags & 0x01)
        for (const qvslkit::Bytes* body : {&fixture.chain.root, &fixture.chain.keys, &fixture.chain.typed})
            checker.keySet().add(*body);
    NoHosts callbacks;
    VXUPD::STRING error;
    VXUPD::checkFileSignature(VXUPD::STRING(fixture.path), entry, checker, error, &mode, callbacks, nullptr);
    VXUPD::checkLocalFileSignature(VXUPD::STRING(fixture.path), entry, checker, error, nullptr);
    // The same bytes as in the file, for the check that works on memory.
    const VXUPD::Bytes content(data + at, data + size);
    VXUPD::isDownloadComplete(content, checker, entry);
    // The checker may never vouch for more bytes than there are; abort makes the fuzzer report a
    // breach as a crash.
    if (checker.signedLength() > content.size()) std::abort();
    return 0;
}
