/*
 * Derives a TR-DOS system sector's counts and first free position from the catalogue, the disk
 * type byte and the image size. The highest claimed end is the base: free sectors are counted from
 * there to the limit set by the image or its disk type. Formatting and compaction both end by
 * storing such a set of values through the same writer. Nothing is kept between calls, and no
 * length is checked, so an image buffer must hold at least the catalogue and system sector.
 */
#include "trd/trd_disk.h"

#include <cstring>

#include "support/conversions.h"

namespace {

struct DiskGeometry {
  std::uint8_t diskType;
  std::uint32_t tracks;
  std::uint32_t sides;
};
constexpr DiskGeometry kGeometries[] = {
    {kTrdDiskType80Tracks2Sides, 80, 2},
    {kTrdDiskType40Tracks2Sides, 40, 2},
    {kTrdDiskType80Tracks1Side, 80, 1},
    {kTrdDiskType40Tracks1Side, 40, 1},
};

}  // namespace

std::uint8_t TrdDiskTypeFor(std::uint32_t tracks, std::uint32_t sides) {
  for (const DiskGeometry& g : kGeometries) {
    if (g.tracks == tracks && g.sides == sides) return g.diskType;
  }
  return 0;
}

std::uint32_t TrdImageSectors(std::uint64_t imageSize) {
  // Rounds up: 2304 bytes give 9 sectors, 2305 give 10.
  return static_cast<std::uint32_t>((imageSize + kSectorSize - 1) / kSectorSize);
}

std::uint32_t TrdUsableSectors(const std::uint8_t* image, std::uint64_t imageSize) {
  const std::uint32_t held = TrdImageSectors(imageSize);
  const std::uint32_t typed = TrdDiskTypeSectors(image[kTrdDiskType]);
  return typed != 0 && typed < held ? typed : held;
}

std::uint32_t TrdHighestClaimedEnd(const std::uint8_t* image) {
  std::uint32_t highest = kTrdFirstDataPosition;
  const std::uint32_t used = TrdUsedEntries(image);
  for (std::uint32_t i = 0; i < used; ++i) {
    const std::uint8_t* slot = TrdSlot(image, i);
    // Never-used entries can stand between live ones, and their stale bytes must not count. An
    // unreachable position would lift the end past the largest image.
    if (slot[0] == kTrdNeverUsed || TrdFilePosition(slot) == kTrdUnreachablePosition) continue;
    const std::uint32_t end = TrdFileEnd(slot);
    if (end > highest) highest = end;
  }
  return highest;
}

TrdBookkeeping TrdBookkeepingOf(const std::uint8_t* image, std::uint64_t imageSize) {
  TrdBookkeeping b{};
  b.fileCount = TrdUsedEntries(image);
  for (std::uint32_t i = 0; i < b.fileCount; ++i) {
    if (!LiveEntry(TrdSlot(image, i))) ++b.deletedCount;
  }
  b.firstFree = TrdHighestClaimedEnd(image);
  const std::uint32_t usable = TrdUsableSectors(image, imageSize);
  b.freeSectors = usable > b.firstFree ? usable - b.firstFree : 0;
  // Clamped only after the free count is taken: with 4096 usable sectors all claimed, clamping
  // first would report one free sector.
  if (b.firstFree > kTrdLastPosition) b.firstFree = kTrdLastPosition;
  return b;
}

bool TrdFreeCountRight(const std::uint8_t* image, std::uint64_t imageSize, std::uint32_t stored) {
  const TrdBookkeeping computed = TrdBookkeepingOf(image, imageSize);
  if (stored == computed.freeSectors) return true;
  const std::uint32_t typed = TrdDiskTypeSectors(image[kTrdDiskType]);
  const std::uint32_t claimed = TrdHighestClaimedEnd(image);
  // With a type of 2560 sectors, an image cut to 1000 and files ending at 500, both 500 and 2060
  // pass. The end is computed afresh because the bookkeeping's first free position may be clamped.
  return typed > TrdImageSectors(imageSize) && claimed <= TrdImageSectors(imageSize) &&
         stored == typed - claimed;
}

TrdBookkeeping StoredTrdBookkeeping(const std::uint8_t* image) {
  TrdBookkeeping b{};
  b.fileCount = image[kTrdFileCount];
  b.deletedCount = image[kTrdDeletedCount];
  b.firstFree = image[kTrdFirstFree + 1] * kTrdSectorsPerTrack + image[kTrdFirstFree];
  b.freeSectors = ReadU16(image + kTrdFreeSectors);
  return b;
}

void WriteTrdBookkeeping(std::uint8_t* image, const TrdBookkeeping& b) {
  image[kTrdFileCount] = static_cast<std::uint8_t>(b.fileCount);
  image[kTrdDeletedCount] = static_cast<std::uint8_t>(b.deletedCount);
  // Position 4096 would need track 256, which wraps to 0 in its byte and would point at the
  // catalogue.
  WriteTrdPosition(image + kTrdFirstFree, b.firstFree < kTrdLastPosition ? b.firstFree : kTrdLastPosition);
  WriteU16(image + kTrdFreeSectors, static_cast<std::uint16_t>(b.freeSectors));
}

void FormatTrdImage(std::uint8_t* image, std::uint8_t diskType, const std::uint8_t* label) {
  std::memset(image + kTrdSystemSector, 0, kSectorSize);
  image[kTrdDiskType] = diskType;
  image[kTrdIdentificationOffset] = kTrdIdentification;
  std::memset(image + kTrdSpaces, ' ', kTrdSpacesBytes);
  if (label != nullptr) {
    std::memcpy(image + kTrdLabel, label, kTrdLabelBytes);
  } else {
    std::memset(image + kTrdLabel, ' ', kTrdLabelBytes);
  }
  TrdBookkeeping empty{};
  empty.firstFree = kTrdFirstDataPosition;
  const std::uint32_t sectors = TrdDiskTypeSectors(diskType);
  // An 80-track, two-sided disk has 2560 sectors, so 2544 are free behind track 0.
  empty.freeSectors = sectors > kTrdFirstDataPosition ? sectors - kTrdFirstDataPosition : 0;
  WriteTrdBookkeeping(image, empty);
}

void CompactTrdImage(const std::uint8_t* old, std::uint8_t* image, std::uint64_t size) {
  const std::uint32_t used = TrdUsedEntries(old);
  const std::uint32_t claimedEnd = TrdHighestClaimedEnd(old);
  std::uint32_t kept = 0;
  std::uint32_t position = kTrdFirstDataPosition;
  for (std::uint32_t i = 0; i < used; ++i) {
    const std::uint8_t* slot = TrdSlot(old, i);
    if (!LiveEntry(slot)) continue;
    std::uint8_t* target = TrdSlot(image, kept++);
    std::memcpy(target, slot, kTrdEntrySize);
    WriteTrdPosition(target + kTrdFirstSector, position);
    const std::uint32_t bytes = DescSectors(slot) * kSectorSize;
    // Read from old, since catalogue order need not be disk order: a first file moved down to
    // position 16 may overwrite a later file's sectors in image.
    std::memcpy(image + std::uint64_t{position} * kSectorSize,
                old + std::uint64_t{TrdFilePosition(slot)} * kSectorSize, bytes);
    position += DescSectors(slot);
  }
  for (std::uint32_t i = kept; i < used; ++i) std::memset(TrdSlot(image, i), 0, kTrdEntrySize);
  // Live files at 16-25 and 36-45 around a deleted one close up to 16-35, and sectors 36-45 are
  // cleared.
  if (claimedEnd > position) {
    std::memset(image + std::uint64_t{position} * kSectorSize, 0,
                std::uint64_t{claimedEnd - position} * kSectorSize);
  }
  // Must come last, as it counts from the compacted catalogue.
  WriteTrdBookkeeping(image, TrdBookkeepingOf(image, size));
}
