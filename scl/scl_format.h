// SCL archives: the signature, a count byte, one 14-byte descriptor per file, the files' sectors
// in catalogue order, and the 32-bit sum of every byte before it. Numbers are little-endian.
#pragma once

#include <cstdint>

#include "trdos/descriptor.h"

// By byte offset.
constexpr char kSclSignature[8] = {'S', 'I', 'N', 'C', 'L', 'A', 'I', 'R'};
constexpr std::uint32_t kSclFileCount = 8;     // u8
constexpr std::uint32_t kSclHeaderSize = 9;    // signature and count byte
constexpr std::uint32_t kSclChecksumSize = 4;  // u32, the last bytes
static_assert(kSclHeaderSize == sizeof kSclSignature + 1 && kSclFileCount == sizeof kSclSignature);

constexpr std::uint32_t kSclMaxFiles = 255;
constexpr std::uint64_t kSclMinSize = kSclHeaderSize + kSclChecksumSize;
// 255 files of 255 sectors.
constexpr std::uint64_t kSclMaxSize = kSclHeaderSize + kDescriptorSize * kSclMaxFiles +
                                      std::uint64_t{kMaxFileBytes} * kSclMaxFiles +
                                      kSclChecksumSize;
static_assert(kSclMinSize == 13 && kSclMaxSize == 16649983);

inline std::uint32_t SclFileCount(const std::uint8_t* image) { return image[kSclFileCount]; }
constexpr std::uint32_t SclDescriptorOffset(std::uint32_t index) {
  return kSclHeaderSize + kDescriptorSize * index;
}
// The first file's sectors follow the catalogue.
constexpr std::uint32_t SclCatalogueEnd(std::uint32_t fileCount) {
  return SclDescriptorOffset(fileCount);
}
inline void WriteSclHeader(std::uint8_t* header, std::uint32_t fileCount) {
  for (std::uint32_t i = 0; i < sizeof kSclSignature; ++i) {
    header[i] = static_cast<std::uint8_t>(kSclSignature[i]);
  }
  header[kSclFileCount] = static_cast<std::uint8_t>(fileCount);
}
