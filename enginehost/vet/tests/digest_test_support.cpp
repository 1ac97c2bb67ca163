/*
 * Gets keys in two separate ways so that tests can compare them: Keyer writes bytes to a file and
 * runs the digest on it, while expectedKey runs MD5 over a stream the test has put together
 * itself. Both return lower-case hex in a KeyResult, and operator<< prints it when a comparison
 * fails.
 */
#include "digest_test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <ostream>

#include "log/md5.h"
#include "vet/content_digest.h"

namespace digesttest {

namespace {
std::string hex(const unsigned char* bytes, size_t n) {
    std::string out;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        out += two;
    }
    return out;
}
}  // namespace

std::ostream& operator<<(std::ostream& out, const KeyResult& r) {
    char code[16];
    // The cast prints a negative code as its bit pattern, so -1 reads 0xffffffff.
    std::snprintf(code, sizeof code, "%#x", unsigned(r.rc));
    return out << "{rc " << code << ", key " << (r.key.empty() ? "-" : r.key) << "}";
}

std::string Keyer::write(const std::string& data) {
    // The counter goes up before use and is never reset, so one Keyer does not reuse a name.
    std::string path = m_Dir.file("f" + std::to_string(++m_Files));
    testsupport::writeFile(path, data);
    ::chmod(path.c_str(), 0644);  // the mode counts in some keys
    return path;
}

KeyResult Keyer::key(const std::string& data, const std::string& objectName, uint32_t flags) {
    return keyPath(write(data), objectName, flags);
}

KeyResult Keyer::keyPath(const std::string& path, const std::string& objectName, uint32_t flags) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {-1, ""};
    DigestFile file;
    file.attach(fd);
    file.setName(objectName);
    unsigned char key[8];
    int rc = ContentDigest::computeKey(file, key, 8, nullptr, 0, flags);
    ::close(fd);
    return {rc, rc == 0 ? hex(key, 8) : std::string()};
}

KeyResult expectedKey(const std::string& objectName, const std::string& fed) {
    // At most 766 bytes of the name count, and only A to Z are lowered.
    std::string name = objectName.substr(0, 766);
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, name.data(), unsigned(name.size()));
    MD5Update(&ctx, fed.data(), unsigned(fed.size()));
    MD5Final(&ctx);
    unsigned char key[8];
    // Byte 0 is digest byte 0 XOR byte 8, and byte 7 is 7 XOR 15, so all 16 bytes take part.
    for (int i = 0; i < 8; ++i) key[i] = ctx.digest[i] ^ ctx.digest[i + 8];
    return {0, hex(key, 8)};
}

}  // namespace digesttest
