// What every writer of an archive shares: the replacement of the archive by a complete new file
// written beside it. The test before any change is part of opening it (frame/open_as_listed.h).
#pragma once

#include <cstdint>

#include "frame/result.h"
#include "support/disk_file.h"
#include "support/string.h"

struct ArchiveSession;

// Puts the target of a symbolic link in place of the session's archive path, so that the
// replacement is written beside the target and updates it, and the link stays a link.
void ResolveArchiveLinks(ArchiveSession& session);

// The replacement sequence for the archive open in a session: a temporary file beside it
// receives the complete new archive, then takes its place with one rename. Until Commit has
// renamed it, the destructor deletes the temporary file and the old archive stays as it was.
class ArchiveReplacement {
 public:
  ArchiveReplacement() = default;
  ~ArchiveReplacement();
  ArchiveReplacement(const ArchiveReplacement&) = delete;
  ArchiveReplacement& operator=(const ArchiveReplacement&) = delete;

  // Removes temporary files that killed writers left (none when one of the sources, an item
  // list or null, has such a name), creates the temporary file (private until it has them)
  // and gives it what the user set on the archive: owner, mode, attributes and the creation
  // time.
  Result Begin(ArchiveSession& session, const char16_t* sources = nullptr);
  // The same for an archive that does not exist yet (its path is in the session).
  Result BeginNew(ArchiveSession& session, const char16_t* sources = nullptr);
  DiskFile& Out() { return temp; }
  // Flushes the temporary file, puts it in place of the archive (whose lock lasts until then
  // where the OS allows), closes both and makes the rename durable.
  Result Commit(ArchiveSession& session);
  // Flushes the temporary file and gives it the archive's name, unless another writer has
  // created the archive meanwhile; closes it.
  Result CommitNew(ArchiveSession& session);

 private:
  // Takes the temporary file's mark away and closes it.
  Result Unmark(bool renamed);
  String16 tempPath;
  DiskFile temp;
  std::uint64_t archiveIdentity = 0;
  bool pending = false;  // the temporary file exists and is still ours to delete
};

