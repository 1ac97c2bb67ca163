// Keys of generated files written to a private temporary folder, and the
// key that MD5 over the lower-cased name and a known sequence of fed bytes gives.
#ifndef LYR_VET_TESTS_DIGEST_TEST_SUPPORT_H
#define LYR_VET_TESTS_DIGEST_TEST_SUPPORT_H

#include <cstdint>
#include <string>

#include "testsupport/tempdir.h"

namespace digesttest {

struct KeyResult {
    int rc;
    std::string key;  // 16 hex digits, empty unless rc is 0
};

inline bool operator==(const KeyResult& a, const KeyResult& b) {
    return a.rc == b.rc && a.key == b.key;
}
inline bool operator!=(const KeyResult& a, const KeyResult& b) {
    return !(a == b);
}
std::ostream& operator<<(std::ostream& out, const KeyResult& r);

class Keyer {
public:
    // Writes `data` to a file of its own and keys it under `objectName`.
    KeyResult key(const std::string& data, const std::string& objectName = "sample.bin", uint32_t flags = 0);
    // Keys an existing file.
    KeyResult keyPath(const std::string& path, const std::string& objectName, uint32_t flags = 0);
    std::string write(const std::string& data);
    const testsupport::TempDir& dir() const { return m_Dir; }

private:
    testsupport::TempDir m_Dir;
    int m_Files = 0;
};

// The key of MD5(lower-cased name + fed), folded to 8 bytes.
KeyResult expectedKey(const std::string& objectName, const std::string& fed);

}  // namespace digesttest

#endif
