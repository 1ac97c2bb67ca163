// The object file of a code module of the base kit, as this build compiled
// it; empty when the module was not built.
#ifndef LYR_CORE_TESTS_KIT_MODULE_FILE_H
#define LYR_CORE_TESTS_KIT_MODULE_FILE_H

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline std::vector<uint8_t> kitModule(const std::string& name) {
    std::ifstream in(std::string(LYR_BINARY_DIR) + "/testkit/basekit/modules/" + name + ".obj", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

#endif
