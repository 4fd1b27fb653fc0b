// What both deletion engines share: preparing the archive as a host lists it, and choosing
// the catalogue entries that the host's names stand for.
#pragma once

#include <cstdint>

#include "frame/result.h"

struct ArchiveSession;
struct TrdosEntry;

// Copies the path into the session, opens the archive writable without sharing, reads it
// exactly as OpenArchiveW lists it (large files joined under the same settings, names
// numbered) and tests every entry. An archive that fails the test, or that the reader found
// damaged, is refused with E_BAD_ARCHIVE and the given text; one that cannot be read fails
// with E_EREAD.
Result PrepareDeletion(ArchiveSession& session, const char16_t* packedFile, const char* refusal);

// The catalogue entries chosen for deletion, by catalogue index.
struct DeletionChoice {
  static constexpr std::uint32_t kSlots = 255;  // the most descriptors an SCL archive holds
  bool marked[kSlots];
  const TrdosEntry* entry[kSlots];  // the listed catalogue entry of each index, or null
  std::uint32_t markedCount;
};

// One pass over the session's entries against the host's list of names (each NUL-terminated,
// ended by an empty name), given in any order. A name that matches no entry fails the choice
// with E_NO_FILES, so that nothing is deleted; an empty list chooses nothing. indexLimit is the
// number of catalogue indices the container has; a joined entry whose parts reach past it
// fails with "Internal error DF09".
Result ChooseDeletions(const ArchiveSession& session, const char16_t* deleteList,
                       std::uint32_t indexLimit, DeletionChoice& choice);
