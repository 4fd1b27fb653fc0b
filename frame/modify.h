// What every writer of an existing archive shares: the test before any change, and the
// replacement of the archive by a complete new file written beside it.
#pragma once

#include "frame/result.h"
#include "support/disk_file.h"
#include "support/string.h"

struct ArchiveSession;

// Tests every entry of an opened and read session through the exported header and process
// calls, exactly as a host would, so any failure is shown as the host would show it. Returns
// the code the loop stopped with: E_END_ARCHIVE (10) when every entry passed.
int TestEveryEntry(ArchiveSession& session);

// Reads the catalogue of an opened existing archive, numbers equal names (large files are not
// joined) and tests every entry; success means that it may be modified.
Result CheckModifiable(ArchiveSession& session);

// The replacement sequence for the archive open in a session: a temporary file beside it
// receives the complete new archive, then takes its place with one rename. Until Commit has
// renamed it, the destructor deletes the temporary file and the old archive stays as it was.
class ArchiveReplacement {
 public:
  ArchiveReplacement() = default;
  ~ArchiveReplacement();
  ArchiveReplacement(const ArchiveReplacement&) = delete;
  ArchiveReplacement& operator=(const ArchiveReplacement&) = delete;

  // Creates the temporary file and gives it the old archive's creation time.
  Result Begin(ArchiveSession& session);
  DiskFile& Out() { return temp; }
  // Flushes and closes the temporary file, closes the archive, renames the temporary file
  // onto the archive's path and makes the rename durable.
  Result Commit(ArchiveSession& session);

 private:
  String16 tempPath;
  DiskFile temp;
  bool pending = false;  // the temporary file exists and is still ours to delete
};

// Flushes and closes a newly created archive that was written directly (keep).
Result FinishNewArchive(ArchiveSession& session);
