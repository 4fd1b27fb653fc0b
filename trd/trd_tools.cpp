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
  // The match must be exact, 655360 bytes here and 163840 below; a size one byte off yields 0,
  // which Repair takes as no answer.
  if (size == std::uint64_t{TrdDiskTypeSectors(kTrdDiskType80Tracks2Sides)} * kSectorSize) {
    return kTrdDiskType80Tracks2Sides;
  }
  if (size == std::uint64_t{TrdDiskTypeSectors(kTrdDiskType40Tracks1Side)} * kSectorSize) {
    return kTrdDiskType40Tracks1Side;
  }
  return 0;
}

// Works in place on the copy that ChangeContainer made, after the catalogue has been found sound.
// A disk type byte that is already known stays, even when the size suggests another.
void Repair(std::uint8_t* image, std::uint64_t size) {
  if (TrdDiskTypeSectors(image[kTrdDiskType]) == 0 && DiskTypeOfSize(size) != 0) {
    image[kTrdDiskType] = DiskTypeOfSize(size);
  }
  // Runs after the type byte is settled, so the bookkeeping is derived from the image as it will
  // be written.
  TrdBookkeeping bookkeeping = TrdBookkeepingOf(image, size);
  // A count that is right for the whole disk of a cut-short image stays.
  const std::uint32_t stored = StoredTrdBookkeeping(image).freeSectors;
  if (TrdFreeCountRight(image, size, stored)) bookkeeping.freeSectors = stored;
  WriteTrdBookkeeping(image, bookkeeping);
}

}  // namespace

// The size is tested first because the checks behind it look into the catalogue and the system
// sector. A wrong size is therefore the sole finding of its run.
void CheckContainer(const std::uint8_t* image, std::uint64_t size, CheckReport& report) {
  if (image == nullptr || size < kTrdMinSize || size > kTrdMaxSize) {
    FindingText text;
    // An oversized value is capped before the cast to 32 bits: 5 GiB would otherwise be reported
    // as 1 GiB.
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

// Holds the image twice: old stays as it was read and serves the soundness test, the compaction
// and the final comparison, while only image is altered. A failure before that comparison leaves
// *changed unset.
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
      CompactTrdImage(old, image, size);
      break;
    case ImageChange::kLabel:
      // The label needs no sound catalogue, since only its own bytes change. request.label must
      // supply kTrdLabelBytes bytes.
      std::memcpy(image + kTrdLabel, request.label, kTrdLabelBytes);
      break;
  }
  *changed = std::memcmp(old, image, size) != 0;
  // An unchanged image is not written at all, so the caller has to look at *changed before it uses
  // out.
  if (*changed && !out.Write(image, size)) return CodedFailure(E_EWRITE);
  return Success();
}

// Copies exactly kTrdLabelBytes raw bytes and adds no terminator; the caller's buffer must have
// room for them.
Result ContainerLabel(ArchiveSession& session, std::uint8_t* label) {
  WCX_TRY(session.Load(0, kTrdHeadBytes));
  std::memcpy(label, session.Image() + kTrdLabel, kTrdLabelBytes);
  return Success();
}

// Builds the whole image in memory and writes it in one call, so an unsupported geometry or a lack
// of memory fails before out is touched.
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
