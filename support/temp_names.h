// The process-wide pool from which temporary archive names take their number.
#pragma once

#include <cstddef>
#include <cstdint>

// Feeds bytes into the pool: the reflected CRC-32 register update, without final inversion.
void StirBytes(const void* bytes, std::size_t count);
// Increases the clock counter, then feeds the 21-byte clock record.
void StirClock();
std::uint32_t EntropyPool();
// The pool's pure update, for tests.
std::uint32_t Crc32Update(std::uint32_t register_, const void* bytes, std::size_t count);
