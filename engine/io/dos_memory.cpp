/*
 * Answers every DOS memory query with 0 and ignores its arguments, so a caller's buffers keep
 * their old contents.
 */
#include "io/dos_memory.h"

std::uint32_t dos_memory_top() { return 0; }
std::uint32_t dos_first_mcb() { return 0; }
std::uint32_t dos_query_a(std::uint32_t*, int) { return 0; }
std::uint32_t dos_query_b(std::uint32_t*, int) { return 0; }
int dos_read_memory(std::uint32_t, std::uint32_t, void*) { return 0; }
int dos_write_memory(std::uint32_t, std::uint32_t, const void*) { return 0; }
