#include "trd/trd_delete.h"

#include "frame/deletion.h"
#include "frame/session.h"
#include "frame/wcx.h"
#include "platform/platform.h"
#include "settings/settings.h"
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

Result DeleteTrd(ArchiveSession& session, const char16_t* deleteList, bool* writeTried) {
  *writeTried = false;
  DeletionChoice choice;
  WCX_TRY(ChooseDeletions(session, deleteList, kTrdCatalogueEntries, choice));
  // The catalogue is read and written back with positional calls, never through a view of the
  // image: a store into a mapped page that another program has just cut off the file kills the
  // host with SIGBUS, where a call only fails or lengthens the file.
  std::uint8_t work[kWorkBytes];
  if (!session.file.Read(0, kWorkBytes, work)) return CodedFailure(E_EREAD);
  Rewrite(work, choice, session.Size());
  // A shorter image is being rewritten by someone else: a catalogue written into it now would
  // be mixed into whatever that program writes next.
  std::uint64_t size = 0;
  if (!session.file.GetSize(&size) || size < session.Size()) return CodedFailure(E_EWRITE);
  *writeTried = true;
  if (!session.file.WriteAt(0, work, kWorkBytes)) return CodedFailure(E_EWRITE);
  return Success();
}

WCX_EXPORT int WCX_CALL DeleteFilesW(WcxChar* packedFile, WcxChar* deleteList) {
  ArchiveSession session;
  session.settings = GetSettings();
  std::uint8_t before[kWorkBytes];
  bool writeTried = false;
  Result result = PrepareDeletion(session, packedFile, kRefusal);
  if (result.Ok() && !session.file.Read(0, kWorkBytes, before)) result = CodedFailure(E_EREAD);
  if (result.Ok()) {
    result = DeleteTrd(session, deleteList, &writeTried);
  }
  if (session.file.HoldsHandle()) {
    // Whatever happened, the image was opened for a change: it gets a new last-write time.
    const std::uint64_t now = plat::SystemTimeAsFileTime();
    if (!plat::FileSetTimes(session.file.Handle(), nullptr, &now) && result.Ok()) {
      result = CodedFailure(E_EWRITE);
    }
    // Success is reported only once the new catalogue is on the disk.
    if (result.Ok() && !plat::FileFlush(session.file.Handle())) result = CodedFailure(E_EWRITE);
    if (result.Failed() && writeTried) {
      // A reported failure leaves the image as it was, even after a write that failed halfway.
      if (session.file.WriteAt(0, before, kWorkBytes)) (void)plat::FileFlush(session.file.Handle());
    }
  }
  const Result closed = session.file.Close(true);
  if (result.Ok() && closed.Failed()) result = CodedFailure(E_ECLOSE);
  session.Destroy();
  return ReportToHost(result);
}
