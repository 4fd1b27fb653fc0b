// Packing into TRD images: the whole new image is built in memory, the new files placed behind
// every file the catalogue lists, within the sectors the disk type gives, catalogue and system
// sector recomputed, and the image written in one piece.
#include <cstring>

#include "frame/image_tools.h"
#include "frame/product.h"
#include "frame/session.h"
#include "frame/wcx.h"
#include "platform/platform.h"
#include "support/conversions.h"
#include "support/heap_block.h"
#include "support/temp_archive.h"
#include "trd/trd_check.h"
#include "trd/trd_disk.h"
#include "trd/trd_format.h"
#include "trd/trd_space.h"
#include "trdos/descriptor.h"
#include "trdos/source_file.h"

namespace {

// A last live file that ends before the first sector behind the system sector overlaps the
// catalogue: damage or protection.
constexpr std::uint32_t kLowestFreePosition = kTrdHeadBytes / kSectorSize;
static_assert(kLowestFreePosition == 9);

constexpr char kNoSpace[] = "Not enough space in TRD image.";
constexpr char kTooManyFiles[] = "TRD image cannot contain more than 128 files.";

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

// A new image of files handed over whole is written from where their sectors lie: its track 0
// (catalogue and system sector) built here, then every file's sectors in their order, then
// zeros up to the disk's end. No image of the whole disk is built in memory.
constexpr std::uint32_t kZeroPieceBytes = 64 * 1024;
std::uint8_t zeroPiece[kZeroPieceBytes];  // never written: its pages stay the system's zero page
constexpr std::uint32_t kTrackZeroBytes = kTrdFirstDataPosition * kSectorSize;
struct Pieces {
  plat::WritePiece pieces[1 + kTrdCatalogueEntries + kTrdSize80Tracks2Sides / kZeroPieceBytes];
  std::uint32_t count = 0;
};

// Adds the file (all parts of a chain, one directly after the other) behind position; *used
// counts the entries in use. With pieces, the sectors of a file handed over whole are taken
// from where they lie instead of copied into the image.
Result AddFile(const Settings& settings, const PackCursor& cursor, std::uint8_t* image,
               std::uint32_t dataEnd, std::uint32_t* used, std::uint32_t* position,
               Pieces* pieces) {
  SourceFile source;
  WCX_TRY(cursor.Collect(settings, source));
  const std::uint32_t parts = source.Parts();
  if (*used + parts > kTrdCatalogueEntries) return CodedMessageFailure(E_TOO_MANY_FILES, kTooManyFiles);
  std::uint32_t p = *position;
  // The image never grows, and a disk has no sectors beyond those its type gives.
  if (std::uint64_t{p} + source.TotalSectors() > dataEnd) return MessageFailure(kNoSpace);
  for (std::uint32_t part = 0; part < parts; ++part) {
    std::uint8_t* slot = TrdSlot(image, *used + part);
    std::memset(slot, 0, kTrdEntrySize);
    source.PartDescriptor(part, slot);
    WriteTrdPosition(slot + kTrdFirstSector, p);
    if (pieces != nullptr && source.WholeSectors() != nullptr) {
      pieces->pieces[pieces->count++] = {source.WholeSectors(), source.PartSectors(part) * kSectorSize};
    } else {
      WCX_TRY(source.ReadPartSectors(part, image + p * kSectorSize));
    }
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
  image[kTrdDeletedCount] = static_cast<std::uint8_t>(deleted);
  image[kTrdFileCount] = static_cast<std::uint8_t>(used);
  WriteTrdPosition(image + kTrdFirstFree, position);
  WriteU16(image + kTrdFreeSectors, TrdFreeSectors(image, imageSize, position));
}

// Adds the items behind every sector the catalogue claims and recomputes the system sector.
Result AddItems(ArchiveSession& session, const PackItems& items, std::uint8_t* image,
                std::uint32_t imageSize, Pieces* pieces = nullptr) {
  std::uint32_t used = TrdUsedEntries(image);
  std::uint32_t position = kTrdFirstDataPosition;
  WCX_TRY(FindFreeStart(image, used, &position));
  const std::uint32_t dataEnd = TrdDataEnd(image, imageSize);

  for (PackCursor cursor(items); cursor.Next();) {
    if (used + 1 > kTrdCatalogueEntries) return CodedMessageFailure(E_TOO_MANY_FILES, kTooManyFiles);
    const std::uint32_t before = position;
    WCX_TRY(AddFile(session.settings, cursor, image, dataEnd, &used, &position, pieces));
    // Nothing is written before every file is in: a Cancel leaves no trace.
    WCX_TRY(session.writeProgress.Bytes(nullptr, std::uint64_t{kSectorSize} * (position - before)));
  }

  FinishSystemSector(image, imageSize, used, position);
  return Success();
}

// The items did not fit behind the last file. When they would once the deleted files' space is
// given back, the user is asked, since those files can then no longer be recovered; Yes packs
// into the compacted image (*packed becomes its outcome and buffer holds it), No or a host that
// cannot ask keeps the refusal in *packed. A failure of the attempt itself is returned.
Result OfferCompaction(ArchiveSession& session, const PackItems& items, OwnedBlock& buffer,
                       Result* packed) {
  const std::uint32_t imageSize = static_cast<std::uint32_t>(session.Size());
  OwnedBlock old;
  OwnedBlock compacted;
  if (!old.Allocate(imageSize) || !compacted.Allocate(imageSize)) return OutOfMemory();
  if (!session.file.Read(0, imageSize, old.bytes)) return CodedFailure(E_EREAD);
  const std::uint32_t deleted = TrdBookkeepingOf(old.bytes, imageSize).deletedCount;
  if (deleted == 0 || !TrdCatalogueSound(old.bytes, imageSize)) return Success();
  std::memcpy(compacted.bytes, old.bytes, imageSize);
  CompactTrdImage(old.bytes, compacted.bytes, imageSize);
  const Result retried = AddItems(session, items, compacted.bytes, imageSize);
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

// A new image of files handed over whole (a conversion), written from where they lie.
Result PackWholeIntoNew(ArchiveSession& session, DiskFile& out, const PackItems& items) {
  std::uint8_t trackZero[kTrackZeroBytes] = {};
  FormatNewImage(trackZero);
  Pieces pieces;
  pieces.pieces[pieces.count++] = {trackZero, kTrackZeroBytes};
  WCX_TRY(AddItems(session, items, trackZero, kTrdSize80Tracks2Sides, &pieces));
  std::uint32_t at = kTrdFirstDataPosition * kSectorSize;
  for (std::uint32_t i = 1; i < pieces.count; ++i) at += pieces.pieces[i].count;
  while (at < kTrdSize80Tracks2Sides) {
    const std::uint32_t left = kTrdSize80Tracks2Sides - at;
    const std::uint32_t zeros = left < kZeroPieceBytes ? left : kZeroPieceBytes;
    pieces.pieces[pieces.count++] = {zeroPiece, zeros};
    at += zeros;
  }
  if (!out.WriteGather(pieces.pieces, pieces.count)) return CodedFailure(E_EWRITE);
  return Success();
}

}  // namespace

Result PackContainer(bool existing, ArchiveSession& session, DiskFile& out, const PackItems& items) {
  if (!existing && items.whole != nullptr) return PackWholeIntoNew(session, out, items);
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
  Result packed = AddItems(session, items, image, imageSize);
  if (existing && packed.Failed() && packed.Text() == kNoSpace) {
    WCX_TRY(OfferCompaction(session, items, buffer, &packed));
    image = buffer.bytes;
  }
  WCX_TRY(packed);
  if (!out.Write(image, imageSize)) return CodedFailure(E_EWRITE);
  return Success();
}
