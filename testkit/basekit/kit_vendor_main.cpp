// Writes the base kit's vendor file:
//
//   lyrkit_vendor [-k A|B|KEYFILE]... [-v VARIANT] -o OUT
//
// The file lists the public keys of the -k keys (the kit's keys A and B when
// none is given) and is signed with the kit's built-in test key. VARIANT is
// one of signed (the default), unsigned, bad-signature, wrong-root,
// bad-magic, corrupt-stream, truncated.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "kit_keys.h"
#include "kit_vendorfile.h"

namespace {

int usage(const char* program) {
    std::fprintf(stderr, "usage: %s [-k A|B|KEYFILE]... [-v VARIANT] -o OUT\n", program);
    return 2;
}

std::string keyTextOf(const std::string& value) {
    if (value == "A") return lyrkit::keyText(lyrkit::kitKey(lyrkit::KitKey::A).record);
    if (value == "B") return lyrkit::keyText(lyrkit::kitKey(lyrkit::KitKey::B).record);
    std::ifstream in(value, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open key file " + value);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return lyrkit::keyText(lyrkit::parseKeyFile(text).record);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> keys;
    std::string out;
    lyrkit::VendorVariant variant = lyrkit::VendorVariant::Signed;
    try {
        for (int i = 1; i < argc; ++i) {
            std::string arg = argv[i];
            if (i + 1 >= argc) return usage(argv[0]);
            std::string value = argv[++i];
            if (arg == "-o") {
                out = value;
            } else if (arg == "-k") {
                keys.push_back(keyTextOf(value));
            } else if (arg == "-v") {
                bool known = false;
                for (const auto& [name, kind] : lyrkit::vendorVariantNames())
                    if (name == value) variant = kind, known = true;
                if (!known) return usage(argv[0]);
            } else {
                return usage(argv[0]);
            }
        }
        if (out.empty()) return usage(argv[0]);
        if (keys.empty()) keys = lyrkit::kitExtraKeyTexts();
        lyrkit::writeVendorFile(out, keys, variant);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
