// What a TR-DOS disk's bookkeeping follows from: the sectors its disk type gives, the sectors its
// catalogue claims, and the system sector's counts and first free position that follow from both.
// The check, the repair, compaction and new images all take these facts from here.
#pragma once

#include <cstdint>

#include "trd/trd_format.h"
#include "trd/trd_space.h"
#include "trdos/descriptor.h"

// The disk type of tracks (40 or 80) on sides (1 or 2); 0 for any other geometry.
std::uint8_t TrdDiskTypeFor(std::uint32_t tracks, std::uint32_t sides);
// The sectors an image of this size holds, a partial last one included.
std::uint32_t TrdImageSectors(std::uint64_t imageSize);
// The sectors files may use: those the image holds, no more than its disk type has where the
// type byte names one.
std::uint32_t TrdUsableSectors(const std::uint8_t* image, std::uint64_t imageSize);

// The position behind an entry's last sector; kTrdUnreachablePosition and beyond for a first
// sector byte past the track.
inline std::uint32_t TrdFileEnd(const std::uint8_t* slot) {
  return TrdFilePosition(slot) + DescSectors(slot);
}
// The position behind the highest sector that any entry of the used part claims, live or
// deleted (a deleted file's sectors stay its own until they are given back); the first data
// position when none claims any. Entries whose first sector byte is past the track claim none.
std::uint32_t TrdHighestClaimedEnd(const std::uint8_t* image);

// The system sector's bookkeeping.
struct TrdBookkeeping {
  std::uint32_t fileCount;     // entries in use, deleted ones included
  std::uint32_t deletedCount;  // deleted entries among them
  std::uint32_t firstFree;     // position
  std::uint32_t freeSectors;
};
// What the catalogue says the bookkeeping is.
TrdBookkeeping TrdBookkeepingOf(const std::uint8_t* image, std::uint64_t imageSize);
// Whether a stored free count is right: the free sectors within the usable ones, or, for an
// image cut short behind its files, those of the whole disk its type names, as TR-DOS counted
// them before the empty end was cut off.
bool TrdFreeCountRight(const std::uint8_t* image, std::uint64_t imageSize, std::uint32_t stored);
// What the system sector says it is.
TrdBookkeeping StoredTrdBookkeeping(const std::uint8_t* image);
// Writes it into the system sector; a first free position beyond the last sector is written as
// the last one.
void WriteTrdBookkeeping(std::uint8_t* image, const TrdBookkeeping& bookkeeping);

// The system sector of a freshly formatted, empty disk of this type, with the label (8 bytes,
// or spaces when null); the rest of the image is left as it is.
void FormatTrdImage(std::uint8_t* image, std::uint8_t diskType, const std::uint8_t* label);

// Gives back the space of deleted files, as TR-DOS MOVE does: into image (a copy of old, of
// size bytes) the live files in catalogue order, one directly after the other from track 1,
// sector 0, with the bookkeeping recomputed; the entries and sectors that deleted files held are
// cleared. Sectors behind every claimed one keep what they hold: they belong to no file, and
// what they hold is not ours to clear. The catalogue must be sound (TrdCatalogueSound).
void CompactTrdImage(const std::uint8_t* old, std::uint8_t* image, std::uint64_t size);
