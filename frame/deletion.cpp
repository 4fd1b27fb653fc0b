#include "frame/deletion.h"

#include <cstring>

#include "frame/exports.h"
#include "frame/open_as_listed.h"
#include "frame/product.h"
#include "frame/session.h"
#include "settings/settings.h"
#include "support/conversions.h"
#include "support/heap_block.h"
#include "trdos/host_name.h"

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

Result ChooseDeletions(const ArchiveSession& session, const char16_t* deleteList,
                       std::uint32_t indexLimit, DeletionChoice& choice) {
  std::memset(&choice, 0, sizeof choice);
  if (indexLimit > DeletionChoice::kSlots) indexLimit = DeletionChoice::kSlots;
  const char16_t* list = deleteList != nullptr ? deleteList : u"";
  // Hosts hand the names over in their panel's order (by size, by name, numbering off), which
  // need not be the listing's: every name is looked for among all entries.
  std::size_t names = 0;
  for (const char16_t* name = list; *name != 0; name += WideLength(name) + 1) ++names;
  OwnedBlock matched;
  if (names != 0 && !matched.Allocate(names)) return OutOfMemory();
  std::size_t unmatched = names;
  char name[kHostNameCapacity];
  char16_t wide[kHostNameCapacity];
  for (std::uint32_t i = 0; i < session.EntryCount(); ++i) {
    const TrdosEntry& entry = *session.Entry(i);
    if (entry.fromCatalogue && entry.catalogueIndex < DeletionChoice::kSlots) {
      choice.entry[entry.catalogueIndex] = &entry;
    }
    // A name stands for the first entry listed under it, so once every name has found its
    // entry no further name needs building.
    if (unmatched == 0) continue;
    WCX_TRY(BuildHostName(entry, session.settings, true, name));
    if (!AnsiToWide(name, wide, kHostNameCapacity)) {
      return MessageFailure("Some error reading archive headers");
    }
    bool chosen = false;
    std::size_t k = 0;
    for (const char16_t* given = list; *given != 0; given += WideLength(given) + 1, ++k) {
      if (matched.bytes[k] != 0 || !SameText(wide, given)) continue;
      chosen = true;
      matched.bytes[k] = 1;
      --unmatched;
    }
    if (!chosen) continue;
    if (entry.joined) {
      WCX_TRY(MarkParts(session, entry, indexLimit, choice));
    } else {
      if (entry.catalogueIndex >= indexLimit) return MessageFailure("Internal error DF09");
      Mark(entry, choice);
    }
  }
  // A name that stands for no file is a file the host believes deleted: the user is told, and
  // nothing is deleted, rather than hearing of success with that file still there.
  if (unmatched != 0) return CodedFailure(E_NO_FILES);
  return Success();
}

// Both containers delete through here: the frame opens the archive as the host listed it and
// tests it, the container changes it, the frame reports.
WCX_EXPORT int WCX_CALL DeleteFilesW(WcxChar* packedFile, WcxChar* deleteList) {
  ArchiveSession session;
  session.settings = GetSettings();
  session.writeProgress = PendingProgress();
  Result opened = TakeArchivePath(session, packedFile, kOpenToDelete);
  if (opened.Ok()) opened = OpenAsListed(session, kOpenToDelete);
  const Result result = DeleteContainer(session, deleteList, opened);
  session.Destroy();
  return ReportToHost(result);
}
