// SCL archives: "SINCLAIR", a count byte, 14-byte descriptors, the files' sectors, and the
// 32-bit sum of every byte before it.
#include <cstring>

#include "frame/product.h"
#include "frame/session.h"
#include "frame/wcx.h"
#include "scl/scl_format.h"
#include "support/conversions.h"
#include "trdos/descriptor.h"
#include "trdos/entry_derivation.h"

Result CheckFormat(const ArchiveSession& session) {
  const std::uint64_t size = session.Size();
  if (size < kSclMinSize || size > kSclMaxSize) return CodedFailure(E_UNKNOWN_FORMAT);
  WCX_TRY(session.Load(0, kSclHeaderSize));
  if (std::memcmp(session.Image(), kSclSignature, sizeof kSclSignature) != 0) {
    return CodedFailure(E_UNKNOWN_FORMAT);
  }
  return Success();
}

bool HoldsWholeArchive(const ArchiveSession& session) {
  // An SCL archive is exactly its catalogue, its files' sectors and the sum: text that happens
  // to begin with the signature is not one, though it may be long enough to list.
  const std::uint8_t* image = session.Image();
  const std::uint32_t count = SclFileCount(image);
  const std::uint32_t catalogueEnd = SclCatalogueEnd(count);
  if (catalogueEnd > session.Size() || !session.Load(0, catalogueEnd).Ok()) return false;
  std::uint64_t size = std::uint64_t{catalogueEnd} + kSclChecksumSize;
  for (std::uint32_t i = 0; i < count; ++i) {
    size += std::uint64_t{kSectorSize} * DescSectors(image + SclDescriptorOffset(i));
  }
  return size == session.Size();
}

Result ReadContainerCatalogue(ArchiveSession& session) {
  const std::uint8_t* image = session.Image();
  const std::uint64_t size = session.Size();
  // A file the writers have just created has no catalogue yet.
  if (size < kSclHeaderSize) return Success();
  WCX_TRY(session.Load(0, kSclHeaderSize));
  const std::uint32_t count = SclFileCount(image);
  // The entries point into the catalogue, so it stays loaded; a cut-off one is read as far
  // as it goes, and the reading stops at the descriptor that does not fit.
  const std::uint32_t catalogueEnd = SclCatalogueEnd(count);
  session.heldBytes = static_cast<std::uint32_t>(catalogueEnd < size ? catalogueEnd : size);
  WCX_TRY(session.Load(0, session.heldBytes));
  // A whole catalogue is summed at once; a cut-off one a descriptor at a time, as far as it goes.
  const bool whole = catalogueEnd <= size;
  session.checkSum += ByteSum(image, whole ? catalogueEnd : kSclHeaderSize);
  WCX_TRY(session.ReserveEntries(count));
  std::uint32_t dataOffset = catalogueEnd;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t at = SclDescriptorOffset(i);
    if (at + kDescriptorSize > size) return CodedFailure(E_BAD_ARCHIVE);
    const std::uint8_t* descriptor = image + at;
    if (!whole) session.checkSum += ByteSum(descriptor, kDescriptorSize);
    TrdosEntry* entry = nullptr;
    WCX_TRY(session.NewEntry(&entry));
    InitCatalogueEntry(*entry, i, descriptor, dataOffset);
    WCX_TRY(DeriveEntry(session, *entry));
    dataOffset += kSectorSize * DescSectors(descriptor);
  }
  // What the derivations looked at behind the catalogue is not needed any more.
  session.ReleaseData();
  return Success();
}

namespace {

// Adds a catalogue entry's descriptor and sectors to the verification; *inside is false, and
// nothing is added, when its sectors do not lie before the stored sum.
Result AddToSum(ArchiveSession& session, const TrdosEntry& entry, bool* inside) {
  const std::uint64_t bytes = std::uint64_t{kSectorSize} * DescSectors(entry.descriptor);
  *inside = entry.dataOffset + bytes <= session.Size() - kSclChecksumSize;
  if (!*inside) return Success();
  session.checkedBytes += static_cast<std::uint32_t>(kDescriptorSize + bytes);
  // A writer reads these sectors once, for its copy, and sums them there.
  if (session.sumWhenCopied) return Success();
  std::uint32_t dataSum = 0;
  WCX_TRY(session.SumBytes(entry.dataOffset, bytes, &dataSum));
  session.checkSum += dataSum;
  return Success();
}

}  // namespace

Result VerifyEntry(ArchiveSession& session, TrdosEntry& entry) {
  bool inside = true;
  // A host may skip or extract files before its first test. Those files join the sum when the
  // verification starts, or a sound archive would be reported corrupt at its last entry. One
  // whose sectors lie outside stays out, and the comparison at the end fails.
  if (session.checkedBytes == kSclHeaderSize) {
    for (std::uint32_t i = 0; i < session.current; ++i) {
      const TrdosEntry& earlier = *session.Entry(i);
      if (earlier.fromCatalogue) WCX_TRY(AddToSum(session, earlier, &inside));
    }
  }
  if (entry.fromCatalogue) {
    WCX_TRY(AddToSum(session, entry, &inside));
    if (!inside) return CodedFailure(E_BAD_DATA);
  }
  if (session.current + 1 == session.EntryCount()) {
    const std::uint64_t size = session.Size();
    WCX_TRY(session.Load(size - kSclChecksumSize, kSclChecksumSize));
    const std::uint32_t stored = ReadU32(session.Image() + size - kSclChecksumSize);
    const bool sumWrong = !session.sumWhenCopied && session.checkSum != stored;
    if (session.checkedBytes != size - kSclChecksumSize || sumWrong) {
      return CodedMessageFailure(
          E_BAD_DATA,
          "Archive checksum is wrong.\nProbably some files in SCL archive are corrupt.");
    }
  }
  return Success();
}
