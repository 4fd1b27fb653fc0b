// What both deletion engines share: choosing the catalogue entries that the host's names stand
// for. DeleteFilesW (deletion.cpp) opens the archive and hands it to the product's deleter.
#pragma once

#include <cstdint>

#include "frame/result.h"

struct ArchiveSession;
struct TrdosEntry;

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
