#include "trd/trd_delete.h"

#include <cstring>

#include "frame/deletion.h"
#include "frame/session.h"
#include "frame/wcx.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "support/temp_archive.h"
#include "trd/trd_format.h"
#include "trdos/descriptor.h"

namespace {

constexpr const char* kRefusal = "TRD image is corrupted or protected and cannot be modified.";

// System sector fields.
constexpr std::uint32_t kFirstFreeSector = 0x8E1;
constexpr std::uint32_t kFirstFreeTrack = 0x8E2;
constexpr std::uint32_t kFileCount = 0x8E4;
constexpr std::uint32_t kFreeSectors = 0x8E5;
constexpr std::uint32_t kDeletedCount = 0x8F4;

constexpr std::uint32_t kFirstDataPosition = 16;  // track 1, sector 0
constexpr std::uint32_t kUnreachablePosition = 4097;
constexpr std::uint32_t kLastPosition = 4095;     // track 255, sector 15

// The catalogue and the system sector: the part of the image that deletion rewrites.
constexpr std::uint32_t kWorkBytes = static_cast<std::uint32_t>(kTrdMinSize);
static_assert(kWorkBytes == kTrdSystemSector + kSectorSize);

void Rewrite(std::uint8_t* work, const DeletionChoice& choice, std::uint64_t imageSize) {
  for (std::uint32_t index = 0; index < kTrdCatalogueEntries; ++index) {
    if (choice.entry[index] != nullptr && choice.marked[index]) work[index * kTrdEntrySize] = 0;
  }
  // Deleted entries behind the last live file are released with their sectors.
  std::uint32_t used = kTrdCatalogueEntries;
  while (used > 0 && work[(used - 1) * kTrdEntrySize] < 2) {
    work[(used - 1) * kTrdEntrySize] = 0;
    --used;
  }
  // Before the last live file a deleted one keeps its slot and its sectors.
  std::uint32_t deleted = 0;
  for (std::uint32_t index = 0; index < used; ++index) {
    if (work[index * kTrdEntrySize] < 2) {
      work[index * kTrdEntrySize] = 1;
      ++deleted;
    }
  }
  std::uint32_t firstFree = kFirstDataPosition;
  if (used != 0) {
    const std::uint8_t* last = work + (used - 1) * kTrdEntrySize;
    const std::uint32_t start = last[kTrdFirstSector] <= 15
                                    ? last[kTrdFirstTrack] * 16u + last[kTrdFirstSector]
                                    : kUnreachablePosition;
    firstFree = start + DescSectors(last);
  }
  const std::uint64_t totalSectors = (imageSize + kSectorSize - 1) / kSectorSize;
  const std::uint64_t freeSectors = totalSectors > firstFree ? totalSectors - firstFree : 0;
  const std::uint32_t position = firstFree < kLastPosition ? firstFree : kLastPosition;
  work[kDeletedCount] = static_cast<std::uint8_t>(deleted);
  work[kFileCount] = static_cast<std::uint8_t>(used);
  WriteU16(work + kFreeSectors, static_cast<std::uint16_t>(freeSectors));
  work[kFirstFreeSector] = static_cast<std::uint8_t>(position % 16);
  work[kFirstFreeTrack] = static_cast<std::uint8_t>(position / 16);
}

}  // namespace

Result DeleteTrd(ArchiveSession& session, const char16_t* deleteList) {
  DeletionChoice choice;
  WCX_TRY(ChooseDeletions(session, deleteList, kTrdCatalogueEntries, choice));
  // The catalogue is rewritten aside and copied back whole, never edited in the image itself.
  std::uint8_t work[kWorkBytes];
  std::uint8_t* image = session.file.MutableView();
  std::memcpy(work, image, kWorkBytes);
  Rewrite(work, choice, session.Size());
  std::memcpy(image, work, kWorkBytes);
  return Success();
}

WCX_EXPORT int WCX_CALL DeleteFilesW(WcxChar* packedFile, WcxChar* deleteList) {
  ArchiveSession session;
  session.settings = GetSettings();
  std::uint8_t before[kWorkBytes];
  bool changed = false;
  Result result = PrepareDeletion(session, packedFile, kRefusal, true);
  if (result.Ok()) result = session.Load(0, kWorkBytes);
  if (result.Ok()) {
    std::memcpy(before, session.Image(), kWorkBytes);
    result = DeleteTrd(session, deleteList);
    changed = result.Ok();
  }
  if (session.file.HoldsHandle()) {
    // Whatever happened, the image was opened for a change: it gets a new last-write time.
    const std::uint64_t now = plat::SystemTimeAsFileTime();
    if (!plat::FileSetTimes(session.file.Handle(), nullptr, &now) && result.Ok()) {
      result = CodedFailure(E_EWRITE);
    }
    // Success is reported only once the new catalogue is on the disk.
    if (result.Ok() && !FlushToDisk(session.file)) result = CodedFailure(E_EWRITE);
    if (result.Failed() && changed) {
      // A reported failure leaves the image as it was.
      std::memcpy(session.file.MutableView(), before, kWorkBytes);
      (void)FlushToDisk(session.file);
    }
  }
  // Releasing the mapping writes the catalogue to the file, if the flush has not already.
  const Result closed = session.file.Close(true);
  if (result.Ok() && closed.Failed()) result = CodedFailure(E_ECLOSE);
  session.Destroy();
  return ReportToHost(result);
}
