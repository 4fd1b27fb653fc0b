/*
 * Bounds data and free space on a TRD image by its disk type byte, its size and its catalogue.
 * TrdDataEnd and TrdFreeSectors both go through DiskBound but round differently: the first drops a
 * partial last sector, the second counts it. TrdClaimedEnd reads the catalogue alone, so its
 * result may lie beyond the image.
 */
#include "trd/trd_space.h"

#include "trd/trd_format.h"
#include "trdos/descriptor.h"

namespace {

// The sectors the image's disk type allows, or all of `fileSectors` for an unknown type.
std::uint64_t DiskBound(const std::uint8_t* image, std::uint64_t fileSectors) {
  const std::uint32_t disk = TrdDiskTypeSectors(image[kTrdDiskType]);
  return disk != 0 && disk < fileSectors ? disk : fileSectors;
}

}  // namespace

std::uint32_t TrdDiskTypeSectors(std::uint8_t diskType) {
  constexpr std::uint32_t kTrack = kTrdSectorsPerTrack;
  switch (diskType) {
    case kTrdDiskType80Tracks2Sides: return 80 * 2 * kTrack;
    case kTrdDiskType40Tracks2Sides: return 40 * 2 * kTrack;
    case kTrdDiskType80Tracks1Side: return 80 * 1 * kTrack;
    case kTrdDiskType40Tracks1Side: return 40 * 1 * kTrack;
    default: return 0;
  }
}

std::uint32_t TrdClaimedEnd(const std::uint8_t* catalogue, std::uint32_t used) {
  if (used == 0) return kTrdFirstDataPosition;
  std::uint32_t end = 0;
  for (std::uint32_t i = 0; i < used; ++i) {
    const std::uint8_t* slot = TrdSlot(catalogue, i);
    // The end is exclusive: position 16 with 5 sectors gives 21.
    const std::uint32_t fileEnd = TrdFilePosition(slot) + DescSectors(slot);
    if (fileEnd > end) end = fileEnd;
  }
  return end;
}

std::uint32_t TrdDataEnd(const std::uint8_t* image, std::uint64_t imageSize) {
  return static_cast<std::uint32_t>(DiskBound(image, imageSize / kSectorSize));
}

std::uint16_t TrdFreeSectors(const std::uint8_t* image, std::uint64_t imageSize, std::uint32_t firstFree) {
  // 5000 bytes give 20 sectors here but 19 in TrdDataEnd.
  const std::uint64_t end = DiskBound(image, (imageSize + kSectorSize - 1) / kSectorSize);
  // A firstFree at or behind the end gives 0, not a wrapped difference.
  return static_cast<std::uint16_t>(end > firstFree ? end - firstFree : 0);
}
