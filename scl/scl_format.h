#pragma once

#include <cstdint>

constexpr char kSclSignature[8] = {'S', 'I', 'N', 'C', 'L', 'A', 'I', 'R'};
constexpr std::uint32_t kSclHeaderSize = 9;    // signature and count byte
constexpr std::uint32_t kSclChecksumSize = 4;
constexpr std::uint64_t kSclMinSize = 13;
// 255 files of 255 sectors.
constexpr std::uint64_t kSclMaxSize = 9 + 14 * 255 + 256ull * 255 * 255 + 4;
static_assert(kSclMaxSize == 16649983);
