// Packing into TRD images: the whole new image is built in memory, the new files placed behind
// every live file, catalogue and system sector recomputed, and the image written in one piece.
#include <cstring>

#include "frame/image_tools.h"
#include "frame/product.h"
#include "frame/session.h"
#include "frame/wcx.h"
#include "support/conversions.h"
#include "platform/platform.h"
#include "support/heap_block.h"
#include "trd/trd_check.h"
#include "trd/trd_disk.h"
#include "trd/trd_format.h"
#include "trdos/descriptor.h"
#include "trdos/source_file.h"

namespace {

// A last live file that ends before the first sector behind the system sector overlaps the
// catalogue: damage or protection.
constexpr std::uint32_t kLowestFreePosition = kTrdHeadBytes / kSectorSize;
static_assert(kLowestFreePosition == 9);

constexpr char kNoSpace[] = "Not enough space in TRD image.";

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

constexpr char kTooManyFiles[] = "TRD image cannot contain more than 128 files.";

// Adds the file (all parts of a chain, one directly after the other) behind position; *used
// counts the entries in use.
Result AddFile(const Settings& settings, const char16_t* srcPath, const char16_t* item,
               std::uint8_t* image, std::uint32_t imageSize, std::uint32_t* used,
               std::uint32_t* position) {
  SourceFile source;
  WCX_TRY(source.Collect(settings, srcPath, item));
  const std::uint32_t parts = source.Parts();
  if (*used + parts > kTrdCatalogueEntries) return CodedMessageFailure(E_TOO_MANY_FILES, kTooManyFiles);
  std::uint32_t p = *position;
  // The image never grows: a shorter image holds only what its file has room for.
  if ((std::uint64_t{p} + source.TotalSectors()) * kSectorSize > imageSize) return MessageFailure(kNoSpace);
  for (std::uint32_t part = 0; part < parts; ++part) {
    std::uint8_t* slot = TrdSlot(image, *used + part);
    std::memset(slot, 0, kTrdEntrySize);
    source.PartDescriptor(part, slot);
    WriteTrdPosition(slot + kTrdFirstSector, p);
    WCX_TRY(source.ReadPartSectors(part, image + p * kSectorSize));
    p += source.PartSectors(part);
  }
  *position = p;
  *used += parts;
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

// Adds the items behind every live file of the image and recomputes the system sector.
Result AddItems(const Settings& settings, const char16_t* srcPath, const char16_t* addList,
                std::uint8_t* image, std::uint32_t imageSize) {
  std::uint32_t used = TrdUsedEntries(image);
  std::uint32_t position = kTrdFirstDataPosition;
  WCX_TRY(FindFreeStart(image, used, &position));

  for (const char16_t* item = addList; item != nullptr && *item != 0;
       item += WideLength(item) + 1) {
    if (*ItemNamePart(item) == 0) continue;  // a folder: the image keeps no folders
    if (used + 1 > kTrdCatalogueEntries) return CodedMessageFailure(E_TOO_MANY_FILES, kTooManyFiles);
    WCX_TRY(AddFile(settings, srcPath, item, image, imageSize, &used, &position));
  }

  FinishSystemSector(image, imageSize, used, position);
  return Success();
}

// The items did not fit behind the last file. When they would once the deleted files' space is
// given back, the user is asked, since those files can then no longer be recovered; Yes packs
// into the compacted image (*packed becomes its outcome and buffer holds it), No or a host that
// cannot ask keeps the refusal in *packed. A failure of the attempt itself is returned.
Result OfferCompaction(ArchiveSession& session, const char16_t* srcPath, const char16_t* addList,
                       OwnedBlock& buffer, Result* packed) {
  const std::uint32_t imageSize = static_cast<std::uint32_t>(session.Size());
  OwnedBlock old;
  OwnedBlock compacted;
  if (!old.Allocate(imageSize) || !compacted.Allocate(imageSize)) return OutOfMemory();
  if (!session.file.Read(0, imageSize, old.bytes)) return CodedFailure(E_EREAD);
  const std::uint32_t deleted = TrdBookkeepingOf(old.bytes, imageSize).deletedCount;
  if (deleted == 0 || !TrdCatalogueSound(old.bytes, imageSize)) return Success();
  std::memcpy(compacted.bytes, old.bytes, imageSize);
  CompactTrdImage(old.bytes, compacted.bytes, imageSize);
  const Result retried = AddItems(session.settings, srcPath, addList, compacted.bytes, imageSize);
  if (retried.Failed()) return retried.Text() == kNoSpace ? Success() : retried;
  FindingText question;
  question << "The files fit into this TRD image only once the space of " << deleted
           << (deleted == 1 ? " deleted file" : " deleted files")
           << " is given back, as TR-DOS MOVE does; those files can then no longer be recovered. "
              "Compact the image and pack?";
  if (AskQuestion(question.CStr()) != plat::Answer::kYes) return Success();
  std::memcpy(buffer.bytes, compacted.bytes, imageSize);
  *packed = Success();
  return Success();
}

}  // namespace

Result PackContainer(bool existing, ArchiveSession& session, DiskFile& out,
                     const char16_t* srcPath, const char16_t* addList) {
  const std::uint32_t imageSize =
      existing ? static_cast<std::uint32_t>(session.Size()) : kTrdSize80Tracks2Sides;
  OwnedBlock buffer;
  if (!buffer.Allocate(imageSize)) return OutOfMemory();
  std::uint8_t* image = buffer.bytes;

  if (existing) {
    if (!session.file.Read(0, imageSize, image)) return CodedFailure(E_EREAD);
  } else {
    FormatNewImage(image);
  }
  Result packed = AddItems(session.settings, srcPath, addList, image, imageSize);
  if (existing && packed.Failed() && packed.Text() == kNoSpace) {
    WCX_TRY(OfferCompaction(session, srcPath, addList, buffer, &packed));
    image = buffer.bytes;
  }
  WCX_TRY(packed);
  if (!out.Write(image, imageSize)) return CodedFailure(E_EWRITE);
  return Success();
}
