// The seam between the shared code and each deliverable: one record of facts per product, and
// the container functions that each product's folder (scl/, trd/) defines. Each plug-in links
// the shared code with exactly one container, so the functions are bound by the linker rather
// than by pointers in the record: a product that lacks one does not link.
//
// The settings dialog of the Windows plug-ins is a resource, and a resource cannot read this
// record: the Pelmo build defines WCX_PELMO for settings/settings_dialog.rc, which then names
// the dialog "Pelmo options" and shows the box of readsShowDeletedFiles (CMakeLists.txt).
#pragma once

#include <cstdint>

#include "frame/result.h"

class DiskFile;
struct ArchiveSession;
struct TrdosEntry;
struct PackItems;

// What the settings dialogs take from the product; the settings code knows no more of it.
struct DialogProduct {
  const char* word;            // "Kavro" / "Pelmo"; also the settings section
  bool readsShowDeletedFiles;  // Pelmo's box 1023 is shown and read; Kavro's is hidden and ignored
};

struct Product : DialogProduct {
  const char* errorTitle;            // "Kavro error"
  const char16_t* settingsFileName;  // u"Kavro.cfg"
  // Bytes at the start of the archive that the checksum covers before the first descriptor
  // (SCL: the signature and the count byte); 0 where the container has no checksum.
  std::uint32_t checksumHeaderBytes;
  std::uint32_t dataTail;  // bytes at the end of the archive that are not file data
  // Why an existing archive that failed its test is neither packed into nor deleted from.
  const char* cannotModify;

  bool VerifiesChecksum() const { return checksumHeaderBytes != 0; }
};

extern const Product kProduct;

// --- what each container defines --------------------------------------------------------------

// The format check of an existing archive file (size and signature / identification byte).
Result CheckFormat(const ArchiveSession& session);
// Opening by content, after CheckFormat passed: whether the file is this product's kind all
// through, reading no more than its catalogue.
bool HoldsWholeArchive(const ArchiveSession& session);
// Builds the session's entries from the catalogue.
Result ReadContainerCatalogue(ArchiveSession& session);
// One step of the checksum verification; called only where the product verifies a checksum.
Result VerifyEntry(ArchiveSession& session, TrdosEntry& entry);
// Writes the whole new archive into out: the old archive of the session (existing) with the
// packed items added, or a new one holding only them (trdos/source_file.h). Nothing is written
// before every item has been collected.
Result PackContainer(bool existing, ArchiveSession& session, DiskFile& out, const PackItems& items);
// Deletes the files that the host's names (NUL-terminated, ended by an empty name) choose from
// the archive of the session, which DeleteFilesW has opened as the host lists it and tested;
// opened is how that went. Even after a failed opening the container has its say over a file
// it holds open: an image changed in place is stamped as opened for a change. Leaves the
// archive closed or for the session to close.
Result DeleteContainer(ArchiveSession& session, const char16_t* deleteList, Result opened);
