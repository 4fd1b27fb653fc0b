// Hobeta files: a TR-DOS file behind a 17-byte header.
#pragma once

#include <cstdint>

#include "frame/result.h"

struct TrdosEntry;

constexpr std::uint32_t kHobetaHeaderSize = 17;

std::uint16_t HobetaChecksum(const std::uint8_t* header);
// Turns a catalogue entry into a Hobeta entry made from its descriptor.
void MakeHobetaEntry(TrdosEntry& entry, const std::uint8_t* descriptor);

struct HobetaFile {
  bool isHobeta;
  std::uint8_t descriptor[13];  // name, type, start and length fields
  const std::uint8_t* body;
  std::uint32_t bodySize;
};
// Not a Hobeta file (isHobeta false), a Hobeta file, or a failed Result.
Result RecogniseHobeta(const std::uint8_t* data, std::uint64_t size, HobetaFile* out);
