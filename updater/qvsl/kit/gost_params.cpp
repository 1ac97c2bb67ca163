/*
 * Holds two parameter sets as hex text and turns each into bytes the first time it is asked for.
 * number and nibble decode the digits, makeCurve arranges the numbers into CurveParams, and the
 * two make functions join them with their substitution boxes. Callers get references or pointers
 * to function-local statics, so they must not free them.
 */
#include "gost_params.h"

#include <cstring>

namespace VXUPD {
namespace gost {

namespace {

// Hex text of 64 digits to 32 bytes, most significant first; the tables
// below are written as the standards print them.
constexpr uint8_t nibble(char c) {
    // Expects a hex digit of either case: '7' gives 7, 'C' gives 12 and 'f' gives 15. The last
    // branch takes whatever the first two did not match.
    return uint8_t(c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c - 'a' + 10);
}

// Wraps the array in a struct because a function cannot return a bare array by value.
struct Number {
    uint8_t bytes[32];
};

// The parameter type fixes the length at 64 digits plus the terminator, so a literal with a digit
// missing or added does not compile. Digits "3C" become 3 << 4 | 12 = 60.
constexpr Number number(const char (&hex)[65]) {
    Number n{};
    for (int i = 0; i < 32; ++i) n.bytes[i] = uint8_t(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    return n;
}

void copy(uint8_t (&to)[32], const Number& from) { std::memcpy(to, from.bytes, 32); }

// The six arguments have the same type, so the compiler will not notice two of them swapped; the
// order is p, a, b, q, x, y.
CurveParams makeCurve(const Number& p, const Number& a, const Number& b, const Number& q, const Number& x,
                      const Number& y) {
    CurveParams c{};
    copy(c.p, p);
    copy(c.a, a);
    copy(c.b, b);
    copy(c.q, q);
    copy(c.x, x);
    copy(c.y, y);
    return c;
}

ParameterSet makeTestSet() {
    // The name must stay equal to the text findParameterSet compares with. The curve starts as
    // zeros here and is filled in below.
    ParameterSet set{"test",
                     {{{4, 10, 9, 2, 13, 8, 0, 14, 6, 11, 1, 12, 7, 15, 5, 3},
                       {14, 11, 4, 12, 6, 13, 15, 10, 2, 3, 8, 1, 0, 7, 5, 9},
                       {5, 8, 1, 13, 10, 3, 4, 2, 14, 15, 12, 7, 6, 0, 9, 11},
                       {7, 13, 10, 1, 0, 8, 9, 15, 14, 4, 6, 12, 11, 2, 5, 3},
                       {6, 12, 7, 1, 5, 15, 13, 8, 4, 10, 9, 14, 0, 3, 11, 2},
                       {4, 11, 10, 0, 7, 2, 1, 13, 3, 6, 8, 5, 9, 12, 15, 14},
                       {13, 11, 4, 1, 3, 15, 5, 9, 0, 10, 14, 7, 6, 8, 2, 12},
                       {1, 15, 13, 0, 5, 7, 10, 4, 9, 2, 3, 14, 6, 11, 8, 12}}},
                     {}};
    set.curve = makeCurve(number("8000000000000000000000000000000000000000000000000000000000000431"),
                          number("0000000000000000000000000000000000000000000000000000000000000007"),
                          number("5FBFF498AA938CE739B8E022FBAFEF40563F6E6A3472FC2A514C0CE9DAE23B7E"),
                          number("8000000000000000000000000000000150FE8A1892976154C59CFC193ACCF5B3"),
                          number("0000000000000000000000000000000000000000000000000000000000000002"),
                          number("08E2A8A0E65147D4BD6316030E16D19C85C97F0A9CA267122B96ABBCEA7E8FC8"));
    return set;
}

ParameterSet makeProductionSet() {
    ParameterSet set{"rfc4357",
                     {{{10, 4, 5, 6, 8, 1, 3, 7, 13, 12, 14, 0, 9, 2, 11, 15},
                       {5, 15, 4, 0, 2, 13, 11, 9, 1, 7, 6, 3, 12, 14, 10, 8},
                       {7, 15, 12, 14, 9, 4, 1, 0, 3, 11, 5, 2, 6, 10, 8, 13},
                       {4, 10, 7, 12, 0, 15, 2, 8, 14, 1, 6, 5, 13, 11, 9, 3},
                       {7, 6, 4, 11, 9, 12, 2, 10, 1, 8, 0, 14, 15, 13, 3, 5},
                       {7, 6, 2, 4, 13, 9, 15, 0, 10, 1, 5, 11, 8, 14, 12, 3},
                       {13, 14, 4, 1, 7, 0, 5, 10, 3, 12, 8, 15, 6, 2, 9, 11},
                       {1, 3, 10, 9, 5, 11, 4, 15, 8, 6, 7, 14, 13, 0, 2, 12}}},
                     {}};
    // a is p - 3, as the endings FD97 and FD94 show, so it acts as -3 in the field. It is written
    // as a residue because Curve::init refuses coefficients that are not below p.
    set.curve = makeCurve(number("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFD97"),
                          number("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFD94"),
                          number("00000000000000000000000000000000000000000000000000000000000000A6"),
                          number("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF6C611070995AD10045841B09B761B893"),
                          number("0000000000000000000000000000000000000000000000000000000000000001"),
                          number("8D91E471E0989CDA27DF505A453F2B7635294F2DDF23E3B122ACC99C9E9F1E14"));
    return set;
}

}  // namespace

const ParameterSet& testParameters() {
    // Initialised once, on the first call, even if several threads arrive together; later calls
    // return the same object.
    static const ParameterSet set = makeTestSet();
    return set;
}

const ParameterSet& productionParameters() {
    static const ParameterSet set = makeProductionSet();
    return set;
}

const ParameterSet* findParameterSet(const char* name) {
    // The null test must come before strcmp, which may not be given a null pointer. Matching is
    // exact, including case.
    if (name == nullptr) return nullptr;
    if (std::strcmp(name, "test") == 0) return &testParameters();
    if (std::strcmp(name, "rfc4357") == 0) return &productionParameters();
    return nullptr;
}

}  // namespace gost
}  // namespace VXUPD
