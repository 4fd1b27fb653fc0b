// What each deliverable supplies to the shared code: its product word and its container code.
#pragma once

#include <cstdint>

#include "frame/result.h"

class DiskFile;
struct ArchiveSession;
struct TrdosEntry;

struct Product {
  const char* word;                 // "Kavro" / "Pelmo"; also the settings section
  const char* errorTitle;           // "Kavro error"
  const char16_t* settingsFileName; // u"Kavro.cfg"
  bool verifiesChecksum;            // SCL archives carry a checksum
  std::uint32_t dataTail;           // bytes at the end of the archive that are not file data
  const char* cannotModify;         // why an existing archive that failed its test is left alone
};

extern const Product kProduct;

// The format check of an existing archive file (size and signature / identification byte).
Result CheckFormat(const ArchiveSession& session);
// Builds the session's entries from the catalogue.
Result ReadContainerCatalogue(ArchiveSession& session);
// One step of the checksum verification (SCL); success where there is no checksum.
Result VerifyEntry(ArchiveSession& session, TrdosEntry& entry);
// Writes the whole new archive into out: the old archive of the session (existing) with the
// packed items added, or a new one holding only them. srcPath is the folder the items of
// addList (NUL-terminated, ended by an empty item) are relative to. Nothing is written before
// every item has been collected.
Result PackContainer(bool existing, ArchiveSession& session, DiskFile& out,
                     const char16_t* srcPath, const char16_t* addList);
