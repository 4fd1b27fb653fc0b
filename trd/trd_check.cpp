/*
 * Checks a TRD image for contradictions and reports each one as a code with a sentence, without
 * changing the image. The catalogue check looks at the entries in the used part one by one and
 * then in pairs, while the system sector check compares stored values with ones worked out from
 * the catalogue and the image size. TrdCatalogueSound reduces the catalogue check to a yes or no.
 * The image must reach at least through the system sector, because its bytes are read without a
 * look at the size.
 */
#include "trd/trd_check.h"

#include "trd/trd_disk.h"
#include "trd/trd_format.h"

namespace {

// With 16 sectors to a track, position 35 is written as "35 (track 2, sector 3)". The text is
// returned so that the caller can continue the sentence.
FindingText& Position(FindingText& text, std::uint32_t position) {
  return text << position << " (track " << position / kTrdSectorsPerTrack << ", sector "
              << position % kTrdSectorsPerTrack << ")";
}

FindingText& Entry(FindingText& text, const std::uint8_t* image, std::uint32_t index) {
  const std::uint8_t* slot = TrdSlot(image, index);
  text << "entry " << index << " ";
  text.Name(slot);
  if (!LiveEntry(slot)) text << (slot[0] == kTrdDeleted ? " (deleted)" : " (never used)");
  return text;
}

// Entries whose sectors can be placed: in the used part, not never-used, with a first sector
// inside its track and at least one sector.
bool ClaimsSectors(const std::uint8_t* slot) {
  // Deleted entries pass, so their sectors count as claimed too. The unreachable test also shields
  // callers, which use TrdFilePosition and TrdFileEnd as real positions afterwards.
  return slot[0] != kTrdNeverUsed && TrdFilePosition(slot) != kTrdUnreachablePosition &&
         DescSectors(slot) != 0;
}

// The entry whose sectors hold the position, or kTrdCatalogueEntries.
std::uint32_t EntryHolding(const std::uint8_t* image, std::uint32_t position) {
  const std::uint32_t used = TrdUsedEntries(image);
  for (std::uint32_t i = 0; i < used; ++i) {
    const std::uint8_t* slot = TrdSlot(image, i);
    // The end is exclusive: a file of 4 sectors at 16 holds 16 to 19, not 20. Where files overlap,
    // the first in catalogue order is named.
    if (ClaimsSectors(slot) && TrdFilePosition(slot) <= position && position < TrdFileEnd(slot)) {
      return i;
    }
  }
  return kTrdCatalogueEntries;
}

// Adds nothing when the values agree. computedWhat must bring its own verb, as in "the file count
// is 5, the catalogue's entries in use are 4".
void Compare(CheckReport& report, const char* code, const char* what, std::uint32_t stored,
             std::uint32_t computed, const char* computedWhat) {
  if (stored == computed) return;
  FindingText text;
  text << what << " is " << stored << ", " << computedWhat << " " << computed;
  report.Add(code, text.CStr());
}

}  // namespace

void CheckTrdCatalogue(const std::uint8_t* image, std::uint64_t size, CheckReport& report) {
  const std::uint32_t used = TrdUsedEntries(image);
  const std::uint32_t held = TrdImageSectors(size);
  const std::uint32_t typed = TrdDiskTypeSectors(image[kTrdDiskType]);
  for (std::uint32_t i = 0; i < used; ++i) {
    const std::uint8_t* slot = TrdSlot(image, i);
    FindingText text;
    if (slot[0] == kTrdNeverUsed) {
      Entry(text, image, i) << " ends the catalogue, but live entries follow it";
      report.Add("TRD-NEVER-USED", text.CStr());
      continue;
    }
    // This must come before the arithmetic below, because the unreachable value is a marker and
    // not a place on the disk.
    if (TrdFilePosition(slot) == kTrdUnreachablePosition) {
      Entry(text, image, i) << ": its first sector byte " << slot[kTrdFirstSector]
                            << " lies past the track's 16 sectors";
      report.Add("TRD-BAD-SECTOR", text.CStr());
      continue;
    }
    const std::uint32_t start = TrdFilePosition(slot);
    const std::uint32_t end = TrdFileEnd(slot);
    // The three range checks are independent, so one entry can give several findings. An entry
    // with no sectors is checked here as well, though it is left out of the overlap pass.
    if (start < kTrdFirstDataPosition) {
      Entry(text, image, i) << " starts at position ";
      Position(text, start) << ", in track 0 with the catalogue";
      report.Add("TRD-TRACK0", text.CStr());
    }
    // The end lies one past the last sector, so an entry ending exactly at held still fits.
    if (end > held) {
      FindingText past;
      Entry(past, image, i) << " ends at position ";
      Position(past, end) << ", past the image's " << held << " sectors";
      report.Add("TRD-PAST-IMAGE", past.CStr());
    }
    // An unknown disk type gives 0 and sets no limit here; CheckTrdSystemSector reports the type
    // itself.
    if (typed != 0 && end > typed) {
      FindingText past;
      Entry(past, image, i) << " ends at position ";
      Position(past, end) << ", past the " << typed << " sectors of disk type ";
      past.Hex(image[kTrdDiskType]);
      report.Add("TRD-PAST-DISK", past.CStr());
    }
  }
  for (std::uint32_t i = 0; i < used; ++i) {
    const std::uint8_t* a = TrdSlot(image, i);
    if (!ClaimsSectors(a)) continue;
    // Starting at i + 1 reports each pair once and never compares an entry with itself.
    for (std::uint32_t j = i + 1; j < used; ++j) {
      const std::uint8_t* b = TrdSlot(image, j);
      if (!ClaimsSectors(b)) continue;
      // The shared range runs from the later start to the earlier end. Files at 16 to 23 and 20 to
      // 29 give from 20 and to 24, reported as "20 to 23"; files that only touch give from equal
      // to to and are skipped.
      const std::uint32_t from = TrdFilePosition(a) > TrdFilePosition(b) ? TrdFilePosition(a) : TrdFilePosition(b);
      const std::uint32_t to = TrdFileEnd(a) < TrdFileEnd(b) ? TrdFileEnd(a) : TrdFileEnd(b);
      if (from >= to) continue;
      FindingText text;
      Entry(text, image, i) << " and ";
      Entry(text, image, j) << " share positions " << from << " to " << to - 1;
      report.Add("TRD-OVERLAP", text.CStr());
    }
  }
}

void CheckTrdSystemSector(const std::uint8_t* image, std::uint64_t size, CheckReport& report) {
  if (image[kTrdIdentificationOffset] != kTrdIdentification) {
    FindingText text;
    text << "TR-DOS identification byte is ";
    text.Hex(image[kTrdIdentificationOffset]) << ", not ";
    text.Hex(kTrdIdentification);
    report.Add("TRD-ID", text.CStr());
  }
  const std::uint8_t diskType = image[kTrdDiskType];
  const std::uint32_t typed = TrdDiskTypeSectors(diskType);
  const std::uint32_t held = TrdImageSectors(size);
  if (typed == 0) {
    FindingText text;
    text << "disk type ";
    text.Hex(diskType) << " names no disk (";
    text.Hex(kTrdDiskType80Tracks2Sides) << " to ";
    text.Hex(kTrdDiskType40Tracks1Side) << ")";
    report.Add("TRD-DISK-TYPE", text.CStr());
  } else if (typed != held || size % kSectorSize != 0) {
    FindingText text;
    text << "the image is " << static_cast<std::uint32_t>(size) << " bytes, a disk of type ";
    text.Hex(diskType) << " is " << typed * kSectorSize;
    const std::uint32_t claimed = TrdHighestClaimedEnd(image);
    // A short image gets the milder note if it still holds every claimed sector: a highest end of
    // 600 needs 600 * 256 = 153600 bytes. The products are taken in 64 bits to match size.
    if (size < std::uint64_t{typed} * kSectorSize && claimed * std::uint64_t{kSectorSize} <= size) {
      text << " (cut short behind the last file)";
    }
    report.Add(size < std::uint64_t{typed} * kSectorSize ? "TRD-IMAGE-SHORT" : "TRD-IMAGE-LONG",
               text.CStr());
  }
  const TrdBookkeeping stored = StoredTrdBookkeeping(image);
  const TrdBookkeeping computed = TrdBookkeepingOf(image, size);
  Compare(report, "TRD-FILE-COUNT", "the file count", stored.fileCount, computed.fileCount,
          "the catalogue's entries in use are");
  Compare(report, "TRD-DELETED-COUNT", "the deleted count", stored.deletedCount,
          computed.deletedCount, "deleted entries in use are");
  // Not left to Compare, because positions are also shown as track and sector, and the entry that
  // already claims the stored position is named.
  if (stored.firstFree != computed.firstFree) {
    FindingText text;
    text << "the first free position is ";
    Position(text, stored.firstFree) << ", the files end at ";
    Position(text, computed.firstFree);
    const std::uint32_t holder = EntryHolding(image, stored.firstFree);
    if (holder != kTrdCatalogueEntries) {
      text << "; it lies inside ";
      Entry(text, image, holder);
    }
    report.Add("TRD-FIRST-FREE", text.CStr());
  }
  // TrdFreeCountRight decides whether the stored count is acceptable; Compare then only words the
  // finding.
  if (!TrdFreeCountRight(image, size, stored.freeSectors)) {
    Compare(report, "TRD-FREE-COUNT", "the free count", stored.freeSectors, computed.freeSectors,
            "free sectors are");
  }
}

// A single finding of any kind makes the catalogue unsound, including one about a deleted entry.
// Wrong counts in the system sector have no effect here.
bool TrdCatalogueSound(const std::uint8_t* image, std::uint64_t size) {
  CheckReport findings(nullptr, nullptr);
  CheckTrdCatalogue(image, size, findings);
  return findings.Count() == 0;
}
