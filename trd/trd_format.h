// TRD images: sector images of a TR-DOS disk. Track 0 holds the catalogue (sectors 0-7) and the
// system sector (sector 8); files lie on whole sectors where their catalogue entries say.
// Numbers are little-endian.
#pragma once

#include <cstdint>

#include "trdos/descriptor.h"

// A position is a logical sector number: track * 16 + sector. Stored, it is two bytes, the
// sector within the track (0-15) and then the track.
constexpr std::uint32_t kTrdSectorsPerTrack = 16;
constexpr std::uint32_t kTrdFirstDataPosition = 16;  // track 1, sector 0
constexpr std::uint32_t kTrdLastPosition = 4095;     // track 255, sector 15
// Beyond every image the format check accepts: such an entry lists but never extracts.
constexpr std::uint32_t kTrdUnreachablePosition = 4097;

// Catalogue entry, by byte offset: the descriptor, then where the file's first sector lies.
constexpr std::uint32_t kTrdEntrySize = 16;
constexpr std::uint32_t kTrdCatalogueEntries = 128;
constexpr int kTrdFirstSector = 14;
constexpr int kTrdFirstTrack = 15;
static_assert(kTrdFirstTrack == kTrdFirstSector + 1);
// The first name byte also tells the entry's state; 2 and above are live files.
constexpr std::uint8_t kTrdNeverUsed = 0;
constexpr std::uint8_t kTrdDeleted = 1;

// System sector, by byte offset in the image.
constexpr std::uint32_t kTrdSystemSector = 0x800;
constexpr std::uint32_t kTrdFirstFree = 0x8E1;         // position, 2 bytes
constexpr std::uint32_t kTrdDiskType = 0x8E3;
constexpr std::uint32_t kTrdFileCount = 0x8E4;         // entries in use, deleted ones included
constexpr std::uint32_t kTrdFreeSectors = 0x8E5;       // u16
constexpr std::uint32_t kTrdIdentificationOffset = 0x8E7;
constexpr std::uint32_t kTrdSpaces = 0x8EA;            // unused; 9 spaces in a new image
constexpr std::uint32_t kTrdSpacesBytes = 9;
constexpr std::uint32_t kTrdDeletedCount = 0x8F4;      // within the used part
constexpr std::uint32_t kTrdLabel = 0x8F5;             // 8 bytes, spaces in a new image
constexpr std::uint32_t kTrdLabelBytes = 8;

constexpr std::uint8_t kTrdIdentification = 0x10;
constexpr std::uint8_t kTrdDiskType80Tracks2Sides = 0x16;
constexpr std::uint8_t kTrdDiskType40Tracks2Sides = 0x17;
constexpr std::uint8_t kTrdDiskType80Tracks1Side = 0x18;
constexpr std::uint8_t kTrdDiskType40Tracks1Side = 0x19;
constexpr std::uint32_t kTrdSize80Tracks2Sides = 655360;

// The catalogue and the system sector: the least an image holds.
constexpr std::uint32_t kTrdHeadBytes = kTrdSystemSector + kSectorSize;
constexpr std::uint64_t kTrdMinSize = kTrdHeadBytes;
constexpr std::uint64_t kTrdMaxSize = 1048576;  // 4096 sectors
static_assert(kTrdSystemSector == kTrdEntrySize * kTrdCatalogueEntries && kTrdMinSize == 2304);
static_assert(kTrdSize80Tracks2Sides == 160 * kTrdSectorsPerTrack * kSectorSize);

inline const std::uint8_t* TrdSlot(const std::uint8_t* image, std::uint32_t index) {
  return image + index * kTrdEntrySize;
}
inline std::uint8_t* TrdSlot(std::uint8_t* image, std::uint32_t index) {
  return image + index * kTrdEntrySize;
}
inline bool LiveEntry(const std::uint8_t* slot) { return slot[0] > kTrdDeleted; }
// Entries up to the last live one; the rest end the catalogue.
inline std::uint32_t TrdUsedEntries(const std::uint8_t* image) {
  std::uint32_t used = kTrdCatalogueEntries;
  while (used > 0 && !LiveEntry(TrdSlot(image, used - 1))) --used;
  return used;
}

// Where an entry's file starts, kTrdUnreachablePosition for a sector byte beyond the track.
inline std::uint32_t TrdFilePosition(const std::uint8_t* slot) {
  return slot[kTrdFirstSector] < kTrdSectorsPerTrack
             ? slot[kTrdFirstTrack] * kTrdSectorsPerTrack + slot[kTrdFirstSector]
             : kTrdUnreachablePosition;
}
// Into an entry (slot + kTrdFirstSector) or the system sector (image + kTrdFirstFree).
inline void WriteTrdPosition(std::uint8_t* at, std::uint32_t position) {
  at[0] = static_cast<std::uint8_t>(position % kTrdSectorsPerTrack);
  at[1] = static_cast<std::uint8_t>(position / kTrdSectorsPerTrack);
}
