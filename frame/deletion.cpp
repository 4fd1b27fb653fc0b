#include "frame/deletion.h"

#include <cstring>

#include "frame/modify.h"
#include "frame/product.h"
#include "frame/session.h"
#include "frame/wcx.h"
#include "platform/platform.h"
#include "support/conversions.h"
#include "trdos/host_name.h"
#include "trdos/large_files.h"

namespace {

bool SameText(const char16_t* a, const char16_t* b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

void Mark(const TrdosEntry& entry, DeletionChoice& choice) {
  if (!choice.marked[entry.catalogueIndex]) {
    choice.marked[entry.catalogueIndex] = true;
    ++choice.markedCount;
  }
}

// A joined entry stands for the run of catalogue entries that the join took as its parts:
// consecutive in the listing, starting with the one at firstPart. Taking that run, rather than
// every catalogue index from firstPart on, keeps a deleted entry hidden between two parts from
// standing in for the last part.
Result MarkParts(const ArchiveSession& session, const TrdosEntry& joined, std::uint32_t indexLimit,
                 DeletionChoice& choice) {
  constexpr Result kPastTheCatalogue = MessageFailure("Internal error DF09");
  if (joined.firstPart + std::uint64_t{joined.partCount} > indexLimit) return kPastTheCatalogue;
  const std::uint32_t count = session.EntryCount();
  std::uint32_t first = 0;
  while (first < count && !(session.Entry(first)->fromCatalogue &&
                            session.Entry(first)->catalogueIndex == joined.firstPart)) {
    ++first;
  }
  if (first + std::uint64_t{joined.partCount} > count) return kPastTheCatalogue;
  for (std::uint32_t k = 0; k < joined.partCount; ++k) {
    const TrdosEntry& part = *session.Entry(first + k);
    if (!part.fromCatalogue || part.catalogueIndex >= indexLimit) return kPastTheCatalogue;
    Mark(part, choice);
  }
  return Success();
}

}  // namespace

Result PrepareDeletion(ArchiveSession& session, const char16_t* packedFile, const char* refusal,
                       bool editInPlace) {
  if (packedFile == nullptr) return CodedFailure(E_EOPEN);
  const std::size_t length = WideLength(packedFile);
  if (length + 1 > kPathCapacity) return MessageFailure("Archive path too long");
  std::memcpy(session.path, packedFile, (length + 1) * sizeof(char16_t));
  ResolveArchiveLinks(session);
  WCX_TRY(session.OpenFile(session.path, true, plat::kOpenExisting, editInPlace));
  // The signature and the count byte are the first bytes the checksum covers.
  if (kProduct.verifiesChecksum) session.checkedBytes = 9;
  WCX_TRY(session.ReadCatalogue());
  // The host names the files as it listed them, joined large files included.
  const Settings& s = session.settings;
  if (s.AutoJoinLargeFiles && (!s.ExtractHobeta || s.QuorbCompatible)) {
    WCX_TRY(JoinLargeFiles(session));
  }
  WCX_TRY(AssignDuplicateCounts(session.entries, session.settings));
  const int tested = TestEveryEntry(session);
  // An archive that could not be read is not known to be damaged.
  if (tested == E_EREAD) return CodedFailure(E_EREAD);
  if (tested != E_END_ARCHIVE || session.damaged) {
    return CodedMessageFailure(E_BAD_ARCHIVE, refusal);
  }
  return Success();
}

Result ChooseDeletions(const ArchiveSession& session, const char16_t* deleteList,
                       std::uint32_t indexLimit, DeletionChoice& choice) {
  std::memset(&choice, 0, sizeof choice);
  if (indexLimit > DeletionChoice::kSlots) indexLimit = DeletionChoice::kSlots;
  const char16_t* cursor = deleteList != nullptr ? deleteList : u"";
  char name[kHostNameCapacity];
  char16_t wide[kHostNameCapacity];
  for (std::uint32_t i = 0; i < session.EntryCount(); ++i) {
    const TrdosEntry& entry = *session.Entry(i);
    if (entry.fromCatalogue && entry.catalogueIndex < DeletionChoice::kSlots) {
      choice.entry[entry.catalogueIndex] = &entry;
    }
    // Names are built only while there is a name left to match.
    if (*cursor == 0) continue;
    WCX_TRY(BuildHostName(entry, session.settings, true, name));
    if (!AnsiToWide(name, wide, kHostNameCapacity)) {
      return MessageFailure("Some error reading archive headers");
    }
    if (!SameText(wide, cursor)) continue;
    if (entry.joined) {
      WCX_TRY(MarkParts(session, entry, indexLimit, choice));
    } else {
      if (entry.catalogueIndex >= indexLimit) return MessageFailure("Internal error DF09");
      Mark(entry, choice);
    }
    cursor += WideLength(cursor) + 1;
  }
  return Success();
}
