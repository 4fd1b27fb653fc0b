#include "frame/modify.h"

#include <cstring>

#include "frame/session.h"
#include "frame/wcx.h"
#include "platform/platform.h"
#include "support/heap_block.h"
#include "support/temp_archive.h"
#include "trdos/host_name.h"

WCX_EXPORT int WCX_CALL ReadHeaderExW(void* handle, tHeaderDataExW* headerData);
WCX_EXPORT int WCX_CALL ProcessFileW(void* handle, int operation, WcxChar* destPath,
                                     WcxChar* destName);

int TestEveryEntry(ArchiveSession& session) {
  // The header record is large; it comes from the heap rather than the host's stack.
  auto* header = static_cast<tHeaderDataExW*>(Allocate(sizeof(tHeaderDataExW)));
  if (header == nullptr) {
    ShowResult(OutOfMemory());
    return E_NO_MEMORY;
  }
  session.openMode = PK_OM_EXTRACT;
  int code = 0;
  for (;;) {
    code = ReadHeaderExW(&session, header);
    if (code != 0) break;
    code = ProcessFileW(&session, PK_TEST, nullptr, nullptr);
    if (code != 0) break;
  }
  Free(header);
  return code;
}

Result CheckModifiable(ArchiveSession& session) {
  session.checkedBytes = 9;
  WCX_TRY(session.ReadCatalogue());
  WCX_TRY(AssignDuplicateCounts(session.entries, session.settings));
  const int tested = TestEveryEntry(session);
  // An archive that could not be read is not known to be damaged.
  if (tested == E_EREAD) return CodedFailure(E_EREAD);
  if (tested != E_END_ARCHIVE || session.damaged) return PlainFailure();
  return Success();
}

ArchiveReplacement::~ArchiveReplacement() {
  (void)temp.Close(true);
  if (pending) (void)plat::FileDelete(tempPath.CStr());
}

Result ArchiveReplacement::Begin(ArchiveSession& session) {
  WCX_TRY(CreateTempFile(session.path, tempPath, temp));
  pending = true;
  // The replaced archive keeps the creation time it had; a refusal here costs only that.
  (void)plat::FileSetTimes(temp.Handle(), &session.creationTime, nullptr);
  return Success();
}

Result ArchiveReplacement::Commit(ArchiveSession& session) {
  // The data must be on the disk before the rename can be: otherwise a power cut could leave
  // the new name pointing at an empty or partial file where a complete archive stood.
  if (!FlushToDisk(temp)) return CodedFailure(E_EWRITE);
  if (temp.Close(true).Failed()) return CodedFailure(E_ECLOSE);
  if (session.file.Close(true).Failed()) return CodedFailure(E_ECLOSE);
  if (!plat::FileMoveReplace(tempPath.CStr(), session.path)) return CodedFailure(E_EWRITE);
  pending = false;
  if (!plat::DirectorySyncFor(session.path)) return CodedFailure(E_EWRITE);
  return Success();
}

Result FinishNewArchive(ArchiveSession& session) {
  if (!FlushToDisk(session.file)) return CodedFailure(E_EWRITE);
  if (session.file.Close(true).Failed()) return CodedFailure(E_ECLOSE);
  if (!plat::DirectorySyncFor(session.path)) return CodedFailure(E_EWRITE);
  return Success();
}
