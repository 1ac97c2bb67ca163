// Hooks of the engine's DOS memory object. There is no DOS memory on this
// system: each hook answers 0 and writes nothing.
#ifndef LYR_ENGINE_IO_DOS_MEMORY_H
#define LYR_ENGINE_IO_DOS_MEMORY_H

#include <cstdint>

std::uint32_t dos_memory_top();
std::uint32_t dos_first_mcb();
std::uint32_t dos_query_a(std::uint32_t* table, int entries);
std::uint32_t dos_query_b(std::uint32_t* table, int entries);
int dos_read_memory(std::uint32_t address, std::uint32_t length, void* destination);
int dos_write_memory(std::uint32_t address, std::uint32_t length, const void* source);

#endif
