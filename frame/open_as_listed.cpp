#include "frame/open_as_listed.h"

#include <cstring>

#include "frame/exports.h"
#include "frame/modify.h"
#include "frame/product.h"
#include "frame/session.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "support/conversions.h"
#include "support/heap_block.h"
#include "trdos/host_name.h"
#include "trdos/large_files.h"

namespace {

// Tests every entry through the exported header and process calls, exactly as a host would, so
// any failure is shown as the host would show it. Returns the code the loop stopped with:
// E_END_ARCHIVE when every entry passed.
int TestEveryEntry(ArchiveSession& session) {
  // The header record is large; it comes from the heap rather than the host's stack.
  auto* header = static_cast<tHeaderDataExW*>(Allocate(sizeof(tHeaderDataExW)));
  if (header == nullptr) {
    ShowResult(OutOfMemory());
    return E_NO_MEMORY;
  }
  session.openMode = PK_OM_EXTRACT;
  // One refusal, one box: what the test finds is told by the refusal.
  session.quiet = true;
  int code = 0;
  for (;;) {
    code = ReadHeaderExW(&session, header);
    if (code != 0) break;
    code = ProcessFileW(&session, PK_TEST, nullptr, nullptr);
    if (code != 0) break;
  }
  Free(header);
  session.quiet = false;
  return code;
}

Result ReadAsListed(ArchiveSession& session, const OpenOptions& options) {
  WCX_TRY(session.ReadCatalogue());
  if (options.joinLargeFiles && JoinsLargeFiles(session.settings)) {
    WCX_TRY(JoinLargeFiles(session));
  }
  return AssignDuplicateCounts(session.entries, session.settings);
}

}  // namespace

Result TakeArchivePath(ArchiveSession& session, const char16_t* path, const OpenOptions& options) {
  if (path == nullptr) return CodedFailure(E_EOPEN);
  const std::size_t length = WideLength(path);
  if (length + 1 > kPathCapacity) return MessageFailure("Archive path too long");
  std::memcpy(session.path, path, (length + 1) * sizeof(char16_t));
  session.pathUnits = static_cast<std::uint32_t>(length);
  if (options.forWriting) ResolveArchiveLinks(session);
  return Success();
}

Result OpenAsListed(ArchiveSession& session, const OpenOptions& options) {
  const Result refused = CodedMessageFailure(E_BAD_ARCHIVE, kProduct.cannotModify);
  WCX_TRY(session.OpenFile(session.path, options.forWriting, plat::kOpenExisting));
  // The checksum covers the header before the first entry's bytes join it.
  session.checkedBytes = kProduct.checksumHeaderBytes;
  const Result read = ReadAsListed(session, options);
  if (read.Failed()) {
    return options.refuseUnreadCatalogue && read.HostCode() != E_EREAD ? refused : read;
  }
  if (!options.testEveryEntry) return Success();
  session.sumWhenCopied = options.sumWhenCopied;
  const int tested = TestEveryEntry(session);
  if (tested == E_EREAD) return CodedFailure(E_EREAD);
  if (tested != E_END_ARCHIVE || session.damaged) return refused;
  return Success();
}
