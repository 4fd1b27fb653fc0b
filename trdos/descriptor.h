// The 14-byte TR-DOS file descriptor shared by SCL archives and TRD catalogues.
#pragma once

#include <cstdint>

constexpr std::uint32_t kSectorSize = 256;
constexpr std::uint32_t kDescriptorSize = 14;
constexpr std::uint32_t kMaxFileSectors = 255;
constexpr std::uint32_t kMaxFileBytes = kMaxFileSectors * kSectorSize;  // 65280

inline std::uint16_t ReadU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t ReadU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void WriteU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void WriteU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Field positions within a descriptor.
constexpr int kDescName = 0;
constexpr int kDescType = 8;
constexpr int kDescStart = 9;
constexpr int kDescLength = 11;
constexpr int kDescSectors = 13;

inline std::uint16_t DescStart(const std::uint8_t* d) { return ReadU16(d + kDescStart); }
inline std::uint16_t DescLength(const std::uint8_t* d) { return ReadU16(d + kDescLength); }
inline std::uint8_t DescSectors(const std::uint8_t* d) { return d[kDescSectors]; }
