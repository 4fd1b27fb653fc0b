// Pelmo's image tools: the full check, the repair of the system sector's bookkeeping,
// compaction (TR-DOS MOVE), the label and new formatted images.
#include <cstring>

#include "frame/image_tools.h"
#include "frame/session.h"
#include "frame/wcx.h"
#include "support/disk_file.h"
#include "support/heap_block.h"
#include "trd/trd_check.h"
#include "trd/trd_disk.h"
#include "trd/trd_format.h"

namespace {

constexpr const char* kCatalogueInconsistent =
    "The catalogue of this TRD image is itself inconsistent (files overlap or lie outside the "
    "disk); the image was left unchanged.";

// The disk type an image's size names unambiguously: a full 80-track double-sided or 40-track
// single-sided disk. Images of 327680 bytes may be either of the other two types.
std::uint8_t DiskTypeOfSize(std::uint64_t size) {
  if (size == std::uint64_t{TrdDiskTypeSectors(kTrdDiskType80Tracks2Sides)} * kSectorSize) {
    return kTrdDiskType80Tracks2Sides;
  }
  if (size == std::uint64_t{TrdDiskTypeSectors(kTrdDiskType40Tracks1Side)} * kSectorSize) {
    return kTrdDiskType40Tracks1Side;
  }
  return 0;
}

void Repair(std::uint8_t* image, std::uint64_t size) {
  if (TrdDiskTypeSectors(image[kTrdDiskType]) == 0 && DiskTypeOfSize(size) != 0) {
    image[kTrdDiskType] = DiskTypeOfSize(size);
  }
  TrdBookkeeping bookkeeping = TrdBookkeepingOf(image, size);
  // A count that is right for the whole disk of a cut-short image stays.
  const std::uint32_t stored = StoredTrdBookkeeping(image).freeSectors;
  if (TrdFreeCountRight(image, size, stored)) bookkeeping.freeSectors = stored;
  WriteTrdBookkeeping(image, bookkeeping);
}

// The live files in catalogue order, one directly after the other from track 1, sector 0; the
// entries and sectors that deleted files held are given back. Sectors behind every claimed one
// keep what they hold: they belong to no file, and what they hold is not ours to clear.
void Compact(const std::uint8_t* old, std::uint8_t* image, std::uint64_t size) {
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
    std::memcpy(image + std::uint64_t{position} * kSectorSize,
                old + std::uint64_t{TrdFilePosition(slot)} * kSectorSize, bytes);
    position += DescSectors(slot);
  }
  for (std::uint32_t i = kept; i < used; ++i) std::memset(TrdSlot(image, i), 0, kTrdEntrySize);
  if (claimedEnd > position) {
    std::memset(image + std::uint64_t{position} * kSectorSize, 0,
                std::uint64_t{claimedEnd - position} * kSectorSize);
  }
  WriteTrdBookkeeping(image, TrdBookkeepingOf(image, size));
}

}  // namespace

void CheckContainer(const std::uint8_t* image, std::uint64_t size, CheckReport& report) {
  if (image == nullptr || size < kTrdMinSize || size > kTrdMaxSize) {
    FindingText text;
    text << "the image is " << (size > kTrdMaxSize ? "over " : "") 
         << static_cast<std::uint32_t>(size > kTrdMaxSize ? kTrdMaxSize : size)
         << " bytes; a TRD image holds " << static_cast<std::uint32_t>(kTrdMinSize) << " to "
         << static_cast<std::uint32_t>(kTrdMaxSize);
    report.Add("TRD-SIZE", text.CStr());
    return;
  }
  CheckTrdSystemSector(image, size, report);
  CheckTrdCatalogue(image, size, report);
}

Result ChangeContainer(const ImageChangeRequest& request, ArchiveSession& session, DiskFile& out,
                       bool* changed) {
  const std::uint64_t size = session.Size();
  OwnedBlock oldBlock;
  OwnedBlock newBlock;
  if (!oldBlock.Allocate(size) || !newBlock.Allocate(size)) return OutOfMemory();
  const std::uint8_t* old = oldBlock.bytes;
  std::uint8_t* image = newBlock.bytes;
  if (!session.file.Read(0, size, oldBlock.bytes)) return CodedFailure(E_EREAD);
  std::memcpy(image, old, size);
  switch (request.change) {
    case ImageChange::kRepair:
      if (!TrdCatalogueSound(old, size)) return CodedMessageFailure(E_BAD_ARCHIVE, kCatalogueInconsistent);
      Repair(image, size);
      break;
    case ImageChange::kCompact:
      if (!TrdCatalogueSound(old, size)) return CodedMessageFailure(E_BAD_ARCHIVE, kCatalogueInconsistent);
      Compact(old, image, size);
      break;
    case ImageChange::kLabel:
      std::memcpy(image + kTrdLabel, request.label, kTrdLabelBytes);
      break;
  }
  *changed = std::memcmp(old, image, size) != 0;
  if (*changed && !out.Write(image, size)) return CodedFailure(E_EWRITE);
  return Success();
}

Result ContainerLabel(ArchiveSession& session, std::uint8_t* label) {
  WCX_TRY(session.Load(0, kTrdHeadBytes));
  std::memcpy(label, session.Image() + kTrdLabel, kTrdLabelBytes);
  return Success();
}

Result CreateContainer(std::uint32_t tracks, std::uint32_t sides, const std::uint8_t* label,
                       DiskFile& out) {
  const std::uint8_t diskType = TrdDiskTypeFor(tracks, sides);
  if (diskType == 0) return CodedFailure(E_NOT_SUPPORTED);
  const std::uint32_t size = TrdDiskTypeSectors(diskType) * kSectorSize;
  OwnedBlock block;
  if (!block.Allocate(size)) return OutOfMemory();
  FormatTrdImage(block.bytes, diskType, label);
  if (!out.Write(block.bytes, size)) return CodedFailure(E_EWRITE);
  return Success();
}
