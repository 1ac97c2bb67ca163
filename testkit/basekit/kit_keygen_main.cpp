// Makes a signing key for the base kit's signer:
//
//   lyrkit_keygen ID KEYFILE [SEED]
//
// writes the private key file (mode 0600) and prints the public key in its
// text form, the form in which checkers are given extra keys. Without a
// seed the secret comes from the system's random source.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "kit_keys.h"

namespace {

bool randomSeed(std::string& seed) {
    unsigned char bytes[32];
    FILE* f = std::fopen("/dev/urandom", "rb");
    if (f == nullptr) return false;
    bool ok = std::fread(bytes, 1, sizeof(bytes), f) == sizeof(bytes);
    std::fclose(f);
    for (unsigned char b : bytes) {
        char hex[3];
        std::snprintf(hex, sizeof(hex), "%02x", b);
        seed += hex;
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s ID KEYFILE [SEED]\n", argv[0]);
        return 2;
    }
    std::string seed;
    if (argc == 4) {
        seed = argv[3];
    } else if (!randomSeed(seed)) {
        std::fprintf(stderr, "%s: no random source\n", argv[0]);
        return 1;
    }
    try {
        lyrkit::SigningKey key = lyrkit::makeKey(argv[1], seed);
        std::string text = lyrkit::formatKeyFile(key);
        int fd = open(argv[2], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 || write(fd, text.data(), text.size()) != ssize_t(text.size()) || close(fd) != 0) {
            std::fprintf(stderr, "%s: cannot create %s (it must not exist yet)\n", argv[0], argv[2]);
            return 1;
        }
        std::printf("%s\n", lyrkit::keyText(key.record).c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
