// The values of a listed entry that do not come straight from its descriptor.
#pragma once

#include <cstdint>
#include <optional>

#include "frame/result.h"

struct ArchiveSession;
struct TrdosEntry;

// length, hobeta, hobetaHeader and headerBlock, from the session's settings snapshot.
// Called after dataOffset and the descriptor pointers are set. Fails only when the archive
// bytes it looks at cannot be read (E_EREAD).
Result DeriveEntry(const ArchiveSession& session, TrdosEntry& entry);

struct SmartLength {
  std::uint32_t smart;
  std::uint32_t extra;
  // "B" files only; 0 when none was found. A 16-bit value held in 32 bits: the record comes
  // back in registers whole, as it is built, without a partial store in between.
  std::uint32_t autostart;
};
SmartLength ComputeSmartLength(const std::uint8_t* descriptor, std::uint32_t dataOffset,
                               const std::uint8_t* image, std::uint64_t imageSize);

// The creation-time stamp that carries a descriptor's start and length fields.
constexpr std::uint64_t kStampBase = 120047616000000000ull;
std::uint64_t MakeStamp(std::uint16_t start, std::uint16_t length);
struct StampFields {
  std::uint16_t start;
  std::uint16_t length;
};
std::optional<StampFields> ReadStamp(std::uint64_t fileTime);
