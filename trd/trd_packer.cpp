// Packing into TRD images: the whole new image is built in memory, the new files placed behind
// every file the catalogue lists, within the sectors the disk type gives, catalogue and system
// sector recomputed, and the image written in one piece.
#include <cstring>

#include "frame/product.h"
#include "frame/session.h"
#include "frame/wcx.h"
#include "support/conversions.h"
#include "support/heap_block.h"
#include "support/temp_archive.h"
#include "trd/trd_format.h"
#include "trd/trd_space.h"
#include "trdos/descriptor.h"
#include "trdos/source_file.h"

namespace {

// A last live file that ends before the first sector behind the system sector overlaps the
// catalogue: damage or protection.
constexpr std::uint32_t kLowestFreePosition = kTrdHeadBytes / kSectorSize;
static_assert(kLowestFreePosition == 9);

void FormatNewImage(std::uint8_t* image) {
  WriteTrdPosition(image + kTrdFirstFree, kTrdFirstDataPosition);
  image[kTrdDiskType] = kTrdDiskType80Tracks2Sides;
  image[kTrdIdentificationOffset] = kTrdIdentification;
  std::memset(image + kTrdSpaces, ' ', kTrdSpacesBytes);
  std::memset(image + kTrdLabel, ' ', kTrdLabelBytes);
}

// Where the new files go. TR-DOS itself writes behind the last catalogue entry's file, but
// images exist in which an earlier file reaches further, and a deleted file that the catalogue
// still lists can be brought back: the new data start behind every sector any remaining entry
// claims. Deleted entries behind the last live file are given up with their sectors.
Result FindFreeStart(std::uint8_t* image, std::uint32_t used, std::uint32_t* position) {
  *position = kTrdFirstDataPosition;
  if (used == 0) return Success();
  const std::uint8_t* last = TrdSlot(image, used - 1);
  if (TrdFilePosition(last) + DescSectors(last) < kLowestFreePosition) {
    return CodedMessageFailure(E_BAD_ARCHIVE,
                               "TRD image is corrupted or protected and cannot be modified");
  }
  *position = TrdClaimedEnd(image, used);
  return Success();
}

Result AddFile(const Settings& settings, const PackCursor& cursor, std::uint8_t* image,
               std::uint32_t dataEnd, std::uint32_t entry, std::uint32_t* position) {
  SourceFile source;
  WCX_TRY(cursor.Collect(settings, source));
  std::uint8_t* slot = TrdSlot(image, entry);
  std::memset(slot, 0, kTrdEntrySize);
  std::memcpy(slot, source.Descriptor(), kDescriptorSize);
  const std::uint32_t sectors = source.Sectors();
  const std::uint32_t p = *position;
  // The image never grows, and a disk has no sectors beyond those its type gives.
  if (std::uint64_t{p} + sectors > dataEnd) {
    return MessageFailure("Not enough space in TRD image.");
  }
  WriteTrdPosition(slot + kTrdFirstSector, p);
  WCX_TRY(source.ReadSectors(image + p * kSectorSize));
  *position = p + sectors;
  return source.Close();
}

void FinishSystemSector(std::uint8_t* image, std::uint32_t imageSize, std::uint32_t used,
                        std::uint32_t position) {
  std::uint32_t deleted = 0;
  for (std::uint32_t i = 0; i < used; ++i) {
    if (!LiveEntry(TrdSlot(image, i))) ++deleted;
  }
  // Entries behind the used part end the catalogue; their other bytes are left alone.
  for (std::uint32_t i = used; i < kTrdCatalogueEntries; ++i) {
    TrdSlot(image, i)[0] = kTrdNeverUsed;
  }
  image[kTrdDeletedCount] = static_cast<std::uint8_t>(deleted);
  image[kTrdFileCount] = static_cast<std::uint8_t>(used);
  WriteTrdPosition(image + kTrdFirstFree, position);
  WriteU16(image + kTrdFreeSectors, TrdFreeSectors(image, imageSize, position));
}

}  // namespace

Result PackContainer(bool existing, ArchiveSession& session, DiskFile& out, const PackItems& items) {
  const std::uint32_t imageSize =
      existing ? static_cast<std::uint32_t>(session.Size()) : kTrdSize80Tracks2Sides;
  OwnedBlock buffer;
  if (!buffer.Allocate(imageSize)) return OutOfMemory();
  std::uint8_t* image = buffer.bytes;

  std::uint32_t used = 0;
  if (existing) {
    if (!session.file.Read(0, imageSize, image)) return CodedFailure(E_EREAD);
    used = TrdUsedEntries(image);
  } else {
    FormatNewImage(image);
  }
  std::uint32_t position = kTrdFirstDataPosition;
  WCX_TRY(FindFreeStart(image, used, &position));
  const std::uint32_t dataEnd = TrdDataEnd(image, imageSize);

  for (PackCursor cursor(items); cursor.Next();) {
    if (used + 1 > kTrdCatalogueEntries) {
      return CodedMessageFailure(E_TOO_MANY_FILES, "TRD image cannot contain more than 128 files.");
    }
    const std::uint32_t before = position;
    WCX_TRY(AddFile(session.settings, cursor, image, dataEnd, used, &position));
    ++used;
    // Nothing is written before every file is in: a Cancel leaves no trace.
    WCX_TRY(session.writeProgress.Bytes(nullptr, std::uint64_t{kSectorSize} * (position - before)));
  }

  FinishSystemSector(image, imageSize, used, position);
  if (!out.Write(image, imageSize)) return CodedFailure(E_EWRITE);
  return Success();
}
