// TR-DOS files as SCL archives and TRD catalogues both keep them: the 14-byte descriptor, the
// file's whole sectors, and the autostart tail of a BASIC program. Numbers are little-endian.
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

// Descriptor, by byte offset.
constexpr int kDescName = 0;       // kDescNameBytes, space-filled
constexpr int kDescType = 8;       // a character: kTypeBasic, kTypeCode, or any other
constexpr int kDescStart = 9;      // u16, the first parameter
constexpr int kDescLength = 11;    // u16, the second parameter
constexpr int kDescSectors = 13;   // u8, the sectors the file takes
constexpr std::uint32_t kDescNameBytes = 8;

// start: program and variables, length: the program alone
constexpr std::uint8_t kTypeBasic = 'B';
// start: the load address, length: the bytes
constexpr std::uint8_t kTypeCode = 'C';

inline std::uint16_t DescStart(const std::uint8_t* d) { return ReadU16(d + kDescStart); }
inline std::uint16_t DescLength(const std::uint8_t* d) { return ReadU16(d + kDescLength); }
inline std::uint8_t DescSectors(const std::uint8_t* d) { return d[kDescSectors]; }
inline bool IsBasic(const std::uint8_t* d) { return d[kDescType] == kTypeBasic; }

// A BASIC program saved with autostart is followed in its sectors by two marker bytes and the
// line number (u16).
constexpr std::uint8_t kAutostartMarker0 = 0x80;
constexpr std::uint8_t kAutostartMarker1 = 0xAA;
constexpr std::uint32_t kAutostartMarkerBytes = 2;  // then the line number
constexpr std::uint32_t kAutostartBytes = 4;        // marker and line number

inline bool IsAutostartMarker(const std::uint8_t* p) {
  return p[0] == kAutostartMarker0 && p[1] == kAutostartMarker1;
}
inline void WriteAutostart(std::uint8_t* p, std::uint16_t line) {
  p[0] = kAutostartMarker0;
  p[1] = kAutostartMarker1;
  WriteU16(p + kAutostartMarkerBytes, line);
}
