// Signs data files with the base kit's test keys or with key files:
//
//   lyrkit_sign [-k builtin|A|B|KEYFILE]... [-o OUT] FILE
//
// Without -k the built-in test key signs. The blocks are appended to FILE,
// or FILE's signed form is written to OUT.
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "kit_keys.h"
#include "kit_signer.h"

namespace {

int usage(const char* program) {
    std::fprintf(stderr, "usage: %s [-k builtin|A|B|KEYFILE]... [-o OUT] FILE\n", program);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::deque<lyrkit::SigningKey> loaded;
    std::vector<const lyrkit::SigningKey*> keys;
    std::string out, file;
    try {
        for (int i = 1; i < argc; ++i) {
            std::string arg = argv[i];
            if ((arg == "-k" || arg == "-o") && i + 1 < argc) {
                std::string value = argv[++i];
                if (arg == "-o") {
                    out = value;
                } else if (value == "builtin") {
                    keys.push_back(&lyrkit::kitKey(lyrkit::KitKey::Builtin));
                } else if (value == "A") {
                    keys.push_back(&lyrkit::kitKey(lyrkit::KitKey::A));
                } else if (value == "B") {
                    keys.push_back(&lyrkit::kitKey(lyrkit::KitKey::B));
                } else {
                    std::ifstream in(value, std::ios::binary);
                    if (!in) throw std::runtime_error("cannot open key file " + value);
                    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                    loaded.push_back(lyrkit::parseKeyFile(text));
                    keys.push_back(&loaded.back());
                }
            } else if (file.empty() && !arg.empty() && arg[0] != '-') {
                file = arg;
            } else {
                return usage(argv[0]);
            }
        }
        if (file.empty()) return usage(argv[0]);
        if (keys.empty()) keys.push_back(&lyrkit::kitKey(lyrkit::KitKey::Builtin));
        lyrkit::signFile(file, keys, out);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
