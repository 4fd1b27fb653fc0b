// Opening an archive the way the host lists it: for listing, and for the writers, whose host
// names the files as it listed them and whose change waits for every entry to pass its test.
#pragma once

#include "frame/result.h"

struct ArchiveSession;

// Where listing, packing and deletion open an archive differently.
struct OpenOptions {
  // For a writer: the archive is opened for writing and without sharing, and the target of a
  // symbolic link takes the link's place, so that the replacement is written beside the target
  // and the link stays a link.
  bool forWriting = false;
  // Chains of large-file parts are joined where the settings ask for it, as the host lists
  // them; the packer sees every part as the catalogue holds it.
  bool joinLargeFiles = true;
  // Every entry is tested through the exports, as a host would; an archive that fails, or that
  // the reader found damaged, is refused with E_BAD_ARCHIVE and the product's cannotModify
  // text. One that cannot be read fails with E_EREAD: it is not known to be damaged.
  bool testEveryEntry = false;
  // A catalogue that cannot be read or numbered is refused like a failed test (packing) rather
  // than handed on as it failed (deletion); a failed read of the file is handed on either way.
  bool refuseUnreadCatalogue = false;
  // The writer that follows copies every byte that the checksum covers and compares the sum
  // as it copies (ArchiveSession::sumWhenCopied), so the test leaves the files' sectors unread.
  bool sumWhenCopied = false;
};

constexpr OpenOptions kOpenToList = {};
constexpr OpenOptions kOpenToPack = {.forWriting = true,
                                     .joinLargeFiles = false,
                                     .testEveryEntry = true,
                                     .refuseUnreadCatalogue = true};
// Packing into an existing archive, which is copied whole before the new files.
constexpr OpenOptions kOpenToPackInto = {.forWriting = true,
                                         .joinLargeFiles = false,
                                         .testEveryEntry = true,
                                         .refuseUnreadCatalogue = true,
                                         .sumWhenCopied = true};
constexpr OpenOptions kOpenToDelete = {.forWriting = true,
                                       .joinLargeFiles = true,
                                       .testEveryEntry = true,
                                       .refuseUnreadCatalogue = false,
                                       .sumWhenCopied = true};

// Copies the archive path the host gave into the session (a writer's resolved through symbolic
// links): a missing one fails with E_EOPEN, one that the session cannot hold with "Archive path
// too long".
Result TakeArchivePath(ArchiveSession& session, const char16_t* path, const OpenOptions& options);

// Opens the archive at the session's path, checks its format, reads its catalogue, joins large
// files and numbers equal names as the settings of the session ask, and tests every entry where
// the options say so.
Result OpenAsListed(ArchiveSession& session, const OpenOptions& options);
