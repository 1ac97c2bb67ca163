// The engine's 32-bit check value of a buffer: base-file records carry it,
// signature entries compare against it, and base code calls it by name.
#ifndef LYR_CORE_CALC_SUM_H
#define LYR_CORE_CALC_SUM_H

#include <cstdint>

extern "C" {

// Check value of count bytes at data; 0 for an empty buffer (count <= 0).
uint32_t CalcSum(const void* data, int32_t count);

}

#endif
