// TRD images: a 128-entry catalogue and the system sector on track 0, files on whole sectors.
#include "frame/product.h"
#include "frame/session.h"
#include "frame/wcx.h"
#include "trd/trd_format.h"
#include "trdos/descriptor.h"
#include "trdos/entry_derivation.h"

Result CheckFormat(const ArchiveSession& session) {
  const std::uint64_t size = session.Size();
  if (size < kTrdMinSize || size > kTrdMaxSize) return CodedFailure(E_UNKNOWN_FORMAT);
  WCX_TRY(session.Load(kTrdIdentificationOffset, 1));
  if (session.Image()[kTrdIdentificationOffset] != kTrdIdentification) {
    return CodedFailure(E_UNKNOWN_FORMAT);
  }
  return Success();
}

// Every image that passes the format check opens, cut-off ones included.
bool HoldsWholeArchive(const ArchiveSession&) { return true; }

Result ReadContainerCatalogue(ArchiveSession& session) {
  // A file the writers have just created has no catalogue yet.
  if (session.Size() < kTrdMinSize) return Success();
  // The entries point into the catalogue, so it stays loaded with the system sector.
  session.heldBytes = kTrdMinSize;
  WCX_TRY(session.Load(0, kTrdMinSize));
  const std::uint8_t* catalogue = session.Image();
  // The used part ends with the last live file; whatever lies behind it is never looked at.
  const std::uint32_t used = TrdUsedEntries(catalogue);
  WCX_TRY(session.ReserveEntries(used));
  for (std::uint32_t i = 0; i < used; ++i) {
    const std::uint8_t* slot = TrdSlot(catalogue, i);
    // A never-used slot before a live file: damage or copy protection.
    if (slot[0] == kTrdNeverUsed) session.damaged = true;
    if (!LiveEntry(slot) && !session.settings.ShowDeletedFiles) continue;
    TrdosEntry* entry = nullptr;
    WCX_TRY(session.NewEntry(&entry));
    const std::uint32_t dataOffset = kSectorSize * TrdFilePosition(slot);
    InitCatalogueEntry(*entry, i, slot, dataOffset);
    WCX_TRY(DeriveEntry(session, *entry));
  }
  // What the derivations looked at behind the catalogue is not needed any more.
  session.ReleaseData();
  return Success();
}
