// Generates the signature scheme's domain parameters from the recorded seed
// and writes them as source files of the engine and of the kit:
//
//   lyrkit_genparams ENGINE_SIGN_PARAMS_CPP KIT_PARAMS_CPP [SEED]
#include <cstdio>
#include <fstream>
#include <string>

#include "kit_domain.h"
#include "kit_keys.h"
#include "kit_paramfiles.h"

namespace {

bool writeText(const char* path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s ENGINE_SIGN_PARAMS_CPP KIT_PARAMS_CPP [SEED]\n", argv[0]);
        return 2;
    }
    const std::string seed = argc == 4 ? argv[3] : lyrkit::kDomainSeed;
    lyrkit::Domain domain = lyrkit::generateDomain(seed);
    lyrkit::SigningKey builtin = lyrkit::makeKitKey(lyrkit::KitKey::Builtin, domain);
    if (!writeText(argv[1], lyrkit::engineParamsSource(domain, builtin, seed)) ||
        !writeText(argv[2], lyrkit::kitParamsSource(domain, seed))) {
        std::fprintf(stderr, "%s: cannot write the parameter files\n", argv[0]);
        return 1;
    }
    std::printf("p = %s\nq = %s\ng = %s\n", domain.p.toHex().c_str(), domain.q.toHex().c_str(),
                domain.g.toHex().c_str());
    return 0;
}
