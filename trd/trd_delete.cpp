#include "trd/trd_delete.h"

#include "frame/deletion.h"
#include "frame/product.h"
#include "frame/session.h"
#include "frame/wcx.h"
#include "platform/platform.h"
#include "trd/trd_format.h"
#include "trd/trd_space.h"
#include "trdos/descriptor.h"

namespace {

// The catalogue and the system sector: the part of the image that deletion rewrites.
constexpr std::uint32_t kWorkBytes = kTrdHeadBytes;

void Rewrite(std::uint8_t* work, const DeletionChoice& choice, std::uint64_t imageSize) {
  for (std::uint32_t index = 0; index < kTrdCatalogueEntries; ++index) {
    if (choice.entry[index] != nullptr && choice.marked[index]) {
      TrdSlot(work, index)[0] = kTrdNeverUsed;
    }
  }
  // Deleted entries behind the last live file are released with their sectors.
  const std::uint32_t used = TrdUsedEntries(work);
  for (std::uint32_t index = used; index < kTrdCatalogueEntries; ++index) {
    TrdSlot(work, index)[0] = kTrdNeverUsed;
  }
  // Before the last live file a deleted one keeps its slot and its sectors.
  std::uint32_t deleted = 0;
  for (std::uint32_t index = 0; index < used; ++index) {
    if (!LiveEntry(TrdSlot(work, index))) {
      TrdSlot(work, index)[0] = kTrdDeleted;
      ++deleted;
    }
  }
  // TR-DOS and other tools save at the first free position without a look at the catalogue: it
  // lies behind every sector that a remaining entry claims, wherever that entry stands.
  const std::uint32_t firstFree = TrdClaimedEnd(work, used);
  const std::uint32_t position = firstFree < kTrdLastPosition ? firstFree : kTrdLastPosition;
  work[kTrdDeletedCount] = static_cast<std::uint8_t>(deleted);
  work[kTrdFileCount] = static_cast<std::uint8_t>(used);
  WriteU16(work + kTrdFreeSectors, TrdFreeSectors(work, imageSize, firstFree));
  WriteTrdPosition(work + kTrdFirstFree, position);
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
  // The last moment a Cancel can leave the image as it was.
  WCX_TRY(session.writeProgress.Percent(nullptr, 0));
  *writeTried = true;
  if (!session.file.WriteAt(0, work, kWorkBytes)) return CodedFailure(E_EWRITE);
  // Too late to cancel: the answer is not asked for.
  (void)session.writeProgress.Percent(nullptr, 100);
  return Success();
}

// A TRD image is changed in place, and a reported failure leaves it as it was.
Result DeleteContainer(ArchiveSession& session, const char16_t* deleteList, Result opened) {
  std::uint8_t before[kWorkBytes];
  bool writeTried = false;
  Result result = opened;
  if (result.Ok() && !session.file.Read(0, kWorkBytes, before)) result = CodedFailure(E_EREAD);
  if (result.Ok()) {
    result = DeleteTrd(session, deleteList, &writeTried);
  }
  // A Cancel before the write leaves the image as the user had it, its time included.
  const bool cancelled = !writeTried && result.HostCode() == E_EABORTED;
  if (session.file.HoldsHandle() && !cancelled) {
    // Whatever else happened, the image was opened for a change: it gets a new last-write time,
    // set as anyone who may write the image may set it (a shared image's writer need not own
    // it). A time that cannot be set costs only the time: the catalogue is written either way.
    (void)plat::FileTouch(session.file.Handle());
    // Success is reported only once the new catalogue is on the disk.
    if (result.Ok() && !plat::FileFlush(session.file.Handle())) result = CodedFailure(E_EWRITE);
    if (result.Failed() && writeTried) {
      // A reported failure leaves the image as it was, even after a write that failed halfway.
      if (session.file.WriteAt(0, before, kWorkBytes)) (void)plat::FileFlush(session.file.Handle());
    }
  }
  const Result closed = session.file.Close(true);
  if (result.Ok() && closed.Failed()) result = CodedFailure(E_ECLOSE);
  return result;
}
