// Chains of large-file parts: a full first part, then parts typed "0", "1", ... with the same
// name and start, stored back to back. Each chain is listed once more as one joined file.
#include "trdos/large_files.h"

#include <cstring>

#include "frame/session.h"
#include "trdos/descriptor.h"

namespace {

// Names compare without their trailing bytes below 0x21: spaces, NULs and control bytes.
std::uint32_t TrimmedNameLength(const std::uint8_t* name) {
  std::uint32_t n = kDescNameBytes;
  while (n > 0 && name[n - 1] < 0x21) --n;
  return n;
}

bool SameName(const std::uint8_t* a, const std::uint8_t* b) {
  const std::uint32_t n = TrimmedNameLength(a);
  return n == TrimmedNameLength(b) && std::memcmp(a, b, n) == 0;
}

bool IsFull(const TrdosEntry& part) {
  return DescLength(part.descriptor) == kMaxFileBytes &&
         DescSectors(part.descriptor) == kMaxFileSectors;
}

bool Continues(const TrdosEntry& first, const TrdosEntry& candidate, std::uint64_t sum,
               std::uint32_t k) {
  // The first part continues its own chain.
  if (k == 0) return candidate.fromCatalogue;
  // The cheap tests first: most entries begin no chain. The part after the first is typed
  // "0", the next "1", and so on.
  if (!candidate.fromCatalogue) return false;
  if (std::uint32_t{candidate.nameDescriptor[kDescType]} != '0' + k - 1) return false;
  if (candidate.dataOffset != first.dataOffset + sum) return false;
  if (DescStart(candidate.nameDescriptor) != DescStart(first.nameDescriptor)) return false;
  return SameName(first.nameDescriptor, candidate.nameDescriptor);
}

}  // namespace

Result JoinLargeFiles(ArchiveSession& session) {
  std::uint32_t i = 0;
  while (i < session.EntryCount()) {
    const std::uint32_t chainEnd = session.EntryCount();
    TrdosEntry* first = session.Entry(i);
    std::uint64_t sum = 0;
    std::uint32_t k = 0;
    for (;;) {
      const TrdosEntry& candidate = *session.Entry(i);
      if (!Continues(*first, candidate, sum, k)) break;
      sum += candidate.length;
      ++i;
      ++k;
      if (!IsFull(candidate) || i >= chainEnd) break;
    }
    if (k == 0) {
      ++i;
    } else if (k >= 2) {
      TrdosEntry* joined = nullptr;
      WCX_TRY(session.NewEntry(&joined));
      joined->fromCatalogue = false;
      joined->joined = true;
      joined->firstPart = first->catalogueIndex;
      joined->partCount = k;
      joined->catalogueIndex = kJoinedCatalogueIndex;
      joined->length = static_cast<std::uint32_t>(sum);
      joined->dataOffset = first->dataOffset;
      joined->nameDescriptor = first->nameDescriptor;
      joined->descriptor = nullptr;
      // The extracted file carries what packing it back needs to make the same chain: the start
      // field and the last part's length field.
      joined->hasStamp = true;
      joined->stampStart = DescStart(first->nameDescriptor);
      joined->stampLength = DescLength(session.Entry(i - 1)->descriptor);
    }
  }
  return Success();
}
