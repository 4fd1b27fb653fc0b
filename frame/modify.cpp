#include "frame/modify.h"

#include <cstring>

#include "frame/session.h"
#include "frame/wcx.h"
#include "platform/platform.h"
#include "support/temp_archive.h"

void ResolveArchiveLinks(ArchiveSession& session) {
  char16_t resolved[kPathCapacity];
  const std::uint32_t units = plat::PathResolveLinks(session.path, resolved, kPathCapacity);
  if (units != 0) {
    std::memcpy(session.path, resolved, (units + 1) * sizeof(char16_t));
    session.pathUnits = units;
  }
}

namespace {

// Another program may hold the temporary file for a moment (Windows indexers and virus
// scanners): its removal is tried again for about as long as the replacement waits for it.
constexpr int kDeleteTries = 40;
constexpr std::uint32_t kDeletePauseMs = 50;

constexpr Result kFolderKeepsEntries = CodedMessageFailure(
    E_ECREATE, "The archive's folder is append-only or immutable: the archive cannot be replaced there.");

// A temporary file that cannot be removed must not stay as a complete copy of the archive (a
// private one among them): it is emptied, and marked again so that a later writer that may
// remove it does.
void RemoveTemporary(const char16_t* path) {
  for (int attempt = 1;; ++attempt) {
    if (plat::FileDelete(path)) return;
    if (plat::LastError() != plat::kErrorSharingViolation || attempt == kDeleteTries) break;
    plat::SleepMs(kDeletePauseMs);
  }
  plat::Handle left = plat::kNoHandle;
  if (!plat::FileOpen(path, true, plat::kTruncateExisting, false, &left, nullptr)) return;
  (void)plat::FileMarkTemporary(left, true);
  (void)plat::FileClose(left);
}

}  // namespace

ArchiveReplacement::~ArchiveReplacement() {
  (void)temp.Close(true);
  if (pending) RemoveTemporary(tempPath.CStr());
}

// The archive does not keep the mark of the temporary file it was. Where the mark outlives the
// close it goes only once the file has its new name: a writer killed at any moment before
// leaves a marked file that the next writer removes, and one killed just after leaves the
// archive with a mark that nothing looks for there (the next replacement drops it). The file
// is on the disk by then (flushed before the rename), so its close can change nothing that
// the rename has made: renamed tells it to count no failure of it.
Result ArchiveReplacement::Unmark(bool renamed) {
  (void)plat::FileMarkTemporary(temp.Handle(), false);
  if (temp.Close(true).Failed() && !renamed) return CodedFailure(E_ECLOSE);
  return Success();
}

Result ArchiveReplacement::Begin(ArchiveSession& session, const char16_t* sources) {
  // The archive is ours now, so no live writer of it has a temporary file beside it: those
  // that are there and carry the writers' mark were left by writers that were killed.
  (void)RemoveStaleTemps(session.path, sources);
  // A folder that lets files be created but not renamed or removed would keep the temporary
  // file for good, the new archive's bytes in it.
  if (!plat::FolderLetsEntriesGo(session.path)) return kFolderKeepsEntries;
  // Readable by the writer alone until it has the archive's own permissions: the new bytes
  // of a private archive are never open to others, not even after a kill.
  WCX_TRY(CreateTempFile(session.path, tempPath, temp, true));
  pending = true;
  // The archive's attributes are given to the temporary file; its own mark is never touched.
  if (!plat::FileCopyMetadata(session.file.Handle(), temp.Handle())) return CodedFailure(E_ECREATE);
  // Where the archive must be closed before it is replaced, the replacement checks that nobody
  // has put another file in its place meanwhile.
  if (!plat::FileIdentity(session.file.Handle(), &archiveIdentity)) archiveIdentity = 0;
  // The replaced archive keeps the creation time it had; a refusal here costs only that.
  (void)plat::FileSetTimes(temp.Handle(), &session.creationTime, nullptr);
  return Success();
}

Result ArchiveReplacement::BeginNew(ArchiveSession& session, const char16_t* sources) {
  (void)RemoveStaleTemps(session.path, sources);
  if (!plat::FolderLetsEntriesGo(session.path)) return kFolderKeepsEntries;
  WCX_TRY(CreateTempFile(session.path, tempPath, temp));
  pending = true;
  return Success();
}

Result ArchiveReplacement::Commit(ArchiveSession& session) {
  // The data must be on the disk before the rename can be: otherwise a power cut could leave
  // the new name pointing at an empty or partial file where a complete archive stood.
  if (!FlushToDisk(temp)) return CodedFailure(E_EWRITE);
  if (!plat::kTemporaryMarkOutlivesClose) WCX_TRY(Unmark(false));
  // The archive's lock lasts until its replacement is done where the OS allows a rename onto
  // an open file: a writer that came between the close and the rename would lose its update.
  if (plat::kReplaceNeedsClosedTarget && session.file.Close(true).Failed()) {
    return CodedFailure(E_ECLOSE);
  }
  if (!plat::FileReplace(tempPath.CStr(), session.path, archiveIdentity)) return CodedFailure(E_EWRITE);
  pending = false;
  if (plat::kTemporaryMarkOutlivesClose) (void)Unmark(true);
  // The replaced file is gone from its path: its close can no longer undo or spoil anything.
  (void)session.file.Close(true);
  // The new archive is in place, but until its folder is on the disk a power cut may bring
  // back the old one. Reported as a failure all the same: a --move then keeps every source,
  // so nothing is lost whichever archive survives, where a success would delete sources that
  // only the new archive holds.
  if (!plat::DirectorySyncFor(session.path)) return CodedFailure(E_EWRITE);
  return Success();
}

Result ArchiveReplacement::CommitNew(ArchiveSession& session) {
  if (!FlushToDisk(temp)) return CodedFailure(E_EWRITE);
  if (!plat::kTemporaryMarkOutlivesClose) WCX_TRY(Unmark(false));
  // An archive that another writer created meanwhile stays as that writer left it.
  if (!plat::FileMoveNew(tempPath.CStr(), session.path)) return CodedFailure(E_EWRITE);
  pending = false;
  if (plat::kTemporaryMarkOutlivesClose) (void)Unmark(true);
  if (!plat::DirectorySyncFor(session.path)) {
    // A failure reported for a new archive leaves no archive.
    (void)plat::FileDelete(session.path);
    return CodedFailure(E_EWRITE);
  }
  return Success();
}
