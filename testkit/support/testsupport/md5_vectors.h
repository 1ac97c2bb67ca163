// The MD5 test suite of RFC 1321: inputs and their digests in hex.
#ifndef LYR_TESTSUPPORT_MD5_VECTORS_H
#define LYR_TESTSUPPORT_MD5_VECTORS_H

namespace testsupport {

struct Md5Vector {
    const char* input;
    const char* digest;
};

inline constexpr Md5Vector RFC1321_VECTORS[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

}  // namespace testsupport

#endif
