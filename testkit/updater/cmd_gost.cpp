// gost: the signature kit from the command line. Numbers are big-endian hex;
// digests and start values are 64 hex digits in the kit's byte order.
//
//   gost hash [-p SET] [-s START]          digest of stdin
//   gost keygen [-p SET]                   "D QX QY"
//   gost sign [-p SET] D E [K]             "R S" (K random when absent)
//   gost verify [-p SET] QX QY E R S       exit 0 valid, 1 refused
//
// SET is test or rfc4357 (the default).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "gost3410.h"
#include "gost3411.h"
#include "secure_clear.h"

namespace {

using namespace VXUPD::gost;

// Hashes stdin, makes key pairs, signs and verifies with the signature kit, reading and printing
// values as hex text. runGost takes the subcommand, has parseOptions split the parameter set and
// start value from the positional arguments, and passes the filled Options to one run function.
// That function checks the number of positional arguments before it computes. The exit status is 2
// for a usage error, 1 for a failure or a refused signature, and 0 for success.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// 1 to 64 hex digits, optionally after "0x", as a number.
bool parseNumber(const std::string& text, U256& out) {
    std::string digits = text;
    // The prefix is cut only when something follows it: a bare "0x" keeps its 'x' and fails at the
    // digit check.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits = digits.substr(2);
    if (digits.empty() || digits.size() > 64) return false;
    uint8_t bytes[32] = {};
    for (size_t i = 0; i < digits.size(); ++i) {
        int v = hexDigit(digits[digits.size() - 1 - i]);
        if (v < 0) return false;
        // Digits are taken from the last to the first, two to a byte, filling the array from its
        // end. For "1A3", 3 and A become the low and high half of byte 31 (A3) and 1 the low half
        // of byte 30 (01); the bytes before stay zero.
        bytes[31 - i / 2] |= uint8_t(v << (4 * (i % 2)));
    }
    out = u256FromBigEndian(bytes);
    secureClear(bytes, sizeof bytes);
    return true;
}

// Exactly 64 hex digits, byte 0 first.
bool parseBytes32(const std::string& text, uint8_t out[32]) {
    if (text.size() != 64) return false;
    for (size_t i = 0; i < 32; ++i) {
        int hi = hexDigit(text[2 * i]), lo = hexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        // Text order is byte order here, unlike in parseNumber: "0a1b..." gives out[0] = 0x0a and
        // out[1] = 0x1b. A bad digit further on leaves out partly written.
        out[i] = uint8_t(hi << 4 | lo);
    }
    return true;
}

// Leading zeros are kept, so the text is always 64 digits and can be fed back to parseNumber.
std::string numberText(const U256& v) {
    uint8_t bytes[32];
    u256ToBigEndian(v, bytes);
    std::string out;
    char part[3];
    for (uint8_t b : bytes) {
        std::snprintf(part, sizeof part, "%02X", b);
        out += part;
    }
    secureClear(bytes, sizeof bytes);
    return out;
}

// What parseOptions found. start counts only when hasStart is set, and rest keeps the positional
// arguments in their order.
struct Options {
    const ParameterSet* set = &productionParameters();
    bool hasStart = false;
    uint8_t start[32] = {};
    std::vector<std::string> rest;
};

// Options may stand anywhere among the arguments, and the last -p wins. An option without its
// value, or -s outside hash, lands in rest, where the run functions refuse it by count or because
// it is not hex.
bool parseOptions(const std::vector<std::string>& args, size_t from, bool allowStart, Options& options) {
    for (size_t i = from; i < args.size(); ++i) {
        if (args[i] == "-p" && i + 1 < args.size()) {
            options.set = findParameterSet(args[++i].c_str());
            if (options.set == nullptr) return false;
        } else if (allowStart && args[i] == "-s" && i + 1 < args.size()) {
            if (!parseBytes32(args[++i], options.start)) return false;
            options.hasStart = true;
        } else {
            options.rest.push_back(args[i]);
        }
    }
    return true;
}

int usage() {
    std::fprintf(stderr,
                 "usage: gost hash [-p SET] [-s START] | keygen [-p SET] | sign [-p SET] D E [K] |"
                 " verify [-p SET] QX QY E R S\n");
    return 2;
}

bool loadCurve(const Options& options, Curve& curve) {
    if (curve.init(options.set->curve)) return true;
    std::fprintf(stderr, "gost: parameter set %s has no usable curve\n", options.set->name);
    return false;
}

int runHash(const Options& options) {
    if (!options.rest.empty()) return usage();
    const ExpandedSbox* sbox = builtinExpandedSbox(*options.set);
    Hash3411 hash(*sbox, options.hasStart ? options.start : nullptr);
    std::vector<uint8_t> buffer(1 << 16);
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), stdin)) > 0) hash.update(buffer.data(), n);
    // fread returns 0 both at the end of input and on an error, so the stream is asked which it
    // was before a digest is printed.
    if (std::ferror(stdin)) {
        std::fprintf(stderr, "gost: cannot read stdin\n");
        return 1;
    }
    uint8_t digest[32];
    hash.finish(digest);
    for (uint8_t b : digest) std::printf("%02x", b);
    std::printf("\n");
    return 0;
}

int runKeygen(const Options& options) {
    if (!options.rest.empty()) return usage();
    Curve curve;
    if (!loadCurve(options, curve)) return 1;
    U256 d;
    AffinePoint q;
    // The order matters: the public point is computed only once a private number below q has been
    // drawn.
    if (!randomBelow(curve.q(), d) || !publicPoint(curve, d, q)) {
        std::fprintf(stderr, "gost: cannot make a key pair\n");
        return 1;
    }
    std::printf("%s %s %s\n", numberText(d).c_str(), numberText(q.x).c_str(), numberText(q.y).c_str());
    secureClear(&d, sizeof d);
    return 0;
}

int runSign(const Options& options) {
    if (options.rest.size() != 2 && options.rest.size() != 3) return usage();
    U256 d, e, k;
    if (!parseNumber(options.rest[0], d) || !parseNumber(options.rest[1], e)) return usage();
    bool fixedK = options.rest.size() == 3;
    if (fixedK && !parseNumber(options.rest[2], k)) return usage();
    Curve curve;
    if (!loadCurve(options, curve)) return 1;
    U256 r, s;
    bool ok = signNumbers(curve, d, e, fixedK ? &k : nullptr, r, s);
    // Both secrets are wiped before the result is looked at, so the success and the failure path
    // share the clearing. k is wiped even when no K was given.
    secureClear(&d, sizeof d);
    secureClear(&k, sizeof k);
    if (!ok) {
        std::fprintf(stderr, "gost: cannot sign (D or K not in [1, q-1])\n");
        return 1;
    }
    std::printf("%s %s\n", numberText(r).c_str(), numberText(s).c_str());
    return 0;
}

int runVerify(const Options& options) {
    if (options.rest.size() != 5) return usage();
    // Holds the arguments in usage order: QX, QY, E, R, S. The first two make the key point, and
    // the other three go to verifyNumbers.
    U256 v[5];
    for (int i = 0; i < 5; ++i)
        if (!parseNumber(options.rest[size_t(i)], v[i])) return usage();
    Curve curve;
    if (!loadCurve(options, curve)) return 1;
    AffinePoint key{v[0], v[1], false};
    VerifyStatus status = verifyNumbers(curve, key, v[2], v[3], v[4]);
    std::printf("%s\n", verifyStatusText(status));
    // Only Valid exits with 0; any other status prints its text and exits with 1.
    return status == VerifyStatus::Valid ? 0 : 1;
}

int runGost(const std::vector<std::string>& args) {
    if (args.empty()) return usage();
    Options options;
    const std::string& sub = args[0];
    // The start value is allowed for hash only, so the subcommand has to be known before the
    // options are parsed.
    if (!parseOptions(args, 1, sub == "hash", options)) return usage();
    if (sub == "hash") return runHash(options);
    if (sub == "keygen") return runKeygen(options);
    if (sub == "sign") return runSign(options);
    if (sub == "verify") return runVerify(options);
    return usage();
}

lyrupd::ToolCommand gostCommand("gost",
                                "hash [-p SET] [-s START] | keygen [-p SET] | sign [-p SET] D E [K] |"
                                " verify [-p SET] QX QY E R S",
                                runGost);

}  // namespace
