// Packing into TRD images: the whole new image is built in memory, the new files placed behind
// every live file, catalogue and system sector recomputed, and the image written in one piece.
#include <cstring>

#include "frame/product.h"
#include "frame/session.h"
#include "frame/wcx.h"
#include "support/conversions.h"
#include "support/heap_block.h"
#include "trd/trd_format.h"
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
// images exist in which an earlier file reaches further; no live file's sector is ever
// overwritten, so the new data start behind the highest sector any live file uses.
Result FindFreeStart(std::uint8_t* image, std::uint32_t used, std::uint32_t* position) {
  *position = kTrdFirstDataPosition;
  if (used == 0) return Success();
  const std::uint8_t* last = TrdSlot(image, used - 1);
  const std::uint32_t lastEnd = TrdFilePosition(last) + DescSectors(last);
  if (lastEnd < kLowestFreePosition) {
    return CodedMessageFailure(E_BAD_ARCHIVE,
                               "TRD image is corrupted or protected and cannot be modified");
  }
  std::uint32_t highest = lastEnd;
  for (std::uint32_t i = 0; i + 1 < used; ++i) {
    const std::uint8_t* slot = TrdSlot(image, i);
    if (!LiveEntry(slot)) continue;
    const std::uint32_t end = TrdFilePosition(slot) + DescSectors(slot);
    if (end > highest) highest = end;
  }
  *position = highest;
  return Success();
}

Result AddFile(const Settings& settings, const char16_t* srcPath, const char16_t* item,
               std::uint8_t* image, std::uint32_t imageSize, std::uint32_t entry,
               std::uint32_t* position) {
  SourceFile source;
  WCX_TRY(source.Collect(settings, srcPath, item));
  std::uint8_t* slot = TrdSlot(image, entry);
  std::memset(slot, 0, kTrdEntrySize);
  std::memcpy(slot, source.Descriptor(), kDescriptorSize);
  const std::uint32_t sectors = source.Sectors();
  const std::uint32_t p = *position;
  // The image never grows: a shorter image holds only what its file has room for.
  if ((std::uint64_t{p} + sectors) * kSectorSize > imageSize) {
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
  const std::uint32_t sectors = (imageSize + kSectorSize - 1) / kSectorSize;
  const std::uint32_t freeSectors = sectors > position ? sectors - position : 0;
  image[kTrdDeletedCount] = static_cast<std::uint8_t>(deleted);
  image[kTrdFileCount] = static_cast<std::uint8_t>(used);
  WriteTrdPosition(image + kTrdFirstFree, position);
  WriteU16(image + kTrdFreeSectors, static_cast<std::uint16_t>(freeSectors));
}

}  // namespace

Result PackContainer(bool existing, ArchiveSession& session, DiskFile& out,
                     const char16_t* srcPath, const char16_t* addList) {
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

  for (const char16_t* item = addList; item != nullptr && *item != 0;
       item += WideLength(item) + 1) {
    if (*ItemNamePart(item) == 0) continue;  // a folder: the image keeps no folders
    if (used + 1 > kTrdCatalogueEntries) {
      return CodedMessageFailure(E_TOO_MANY_FILES, "TRD image cannot contain more than 128 files.");
    }
    const std::uint32_t before = position;
    WCX_TRY(AddFile(session.settings, srcPath, item, image, imageSize, used, &position));
    ++used;
    // Nothing is written before every file is in: a Cancel leaves no trace.
    WCX_TRY(session.writeProgress.Bytes(nullptr, std::uint64_t{kSectorSize} * (position - before)));
  }

  FinishSystemSector(image, imageSize, used, position);
  if (!out.Write(image, imageSize)) return CodedFailure(E_EWRITE);
  return Success();
}
