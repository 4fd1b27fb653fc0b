// Hobeta files: a TR-DOS file behind a 17-byte header.
#pragma once

#include <cstdint>

#include "frame/result.h"
#include "trdos/descriptor.h"

struct TrdosEntry;

// Header, by byte offset; the file's sectors follow it.
constexpr std::uint32_t kHobetaDescriptorBytes = 13;  // bytes 0-12 as in the descriptor
constexpr std::uint32_t kHobetaBodySize = 13;  // u16: whole sectors, so byte 13 is 0
constexpr std::uint32_t kHobetaSectors = 14;   // the high byte of the body size
constexpr std::uint32_t kHobetaChecksum = 15;  // u16 over bytes 0-14
constexpr std::uint32_t kHobetaHeaderSize = 17;
// A Hobeta file that holds a full-size TR-DOS file.
constexpr std::uint64_t kMaxHobetaSize = kHobetaHeaderSize + kMaxFileBytes;

std::uint16_t HobetaChecksum(const std::uint8_t* header);
// Turns a catalogue entry into a Hobeta entry made from its descriptor.
void MakeHobetaEntry(TrdosEntry& entry, const std::uint8_t* descriptor);

struct HobetaFile {
  bool isHobeta;
  std::uint8_t descriptor[kHobetaDescriptorBytes];  // name, type, start and length fields
  const std::uint8_t* body;
  std::uint32_t bodySize;
};
// Not a Hobeta file (isHobeta false), a Hobeta file, or a failed Result.
Result RecogniseHobeta(const std::uint8_t* data, std::uint64_t size, HobetaFile* out);
