// PackFilesW: the frame both plug-ins share. An existing archive is tested and never changed
// in place; a complete new archive replaces it by one rename. A new archive is written beside
// its final name as well and takes that name only once it is complete.
#include "frame/exports.h"
#include "frame/modify.h"
#include "frame/open_as_listed.h"
#include "frame/product.h"
#include "frame/session.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "support/temp_archive.h"
#include "trdos/source_file.h"

namespace {

Result PackExisting(ArchiveSession& session, const PackItems& items) {
  WCX_TRY(OpenAsListed(session, kOpenToPackInto));
  ArchiveReplacement replacement;
  WCX_TRY(replacement.Begin(session, items.addList));
  WCX_TRY(PackContainer(true, session, replacement.Out(), items));
  return replacement.Commit(session);
}

Result PackNew(ArchiveSession& session, const PackItems& items) {
  // Written beside its final name and renamed there once complete, so that a writer killed
  // half-way leaves no partial archive that the next pack would refuse.
  ArchiveReplacement replacement;
  WCX_TRY(replacement.BeginNew(session, items.addList));
  WCX_TRY(PackContainer(false, session, replacement.Out(), items));
  return replacement.CommitNew(session);
}

Result Pack(ArchiveSession& session, const char16_t* packedFile, const char16_t* srcPath,
            const char16_t* addList, int flags) {
  // The replacement renames onto this path and syncs its folder.
  WCX_TRY(TakeArchivePath(session, packedFile, kOpenToPack));
  const PackItems items{.srcPath = srcPath, .addList = addList, .moved = (flags & PK_PACK_MOVE_FILES) != 0};
  const bool present = plat::PathPresent(session.path);
  if (!present && plat::LastError() == plat::kErrorFileNotFound) {
    WCX_TRY(PackNew(session, items));
  } else {
    WCX_TRY(PackExisting(session, items));
  }
  // Only now are the packed files safe in the archive. A source left behind is reported
  // after the archive has been updated, so the user learns of it.
  if ((flags & PK_PACK_MOVE_FILES) != 0 && addList != nullptr) {
    WCX_TRY(DeleteSources(addList, srcPath != nullptr ? srcPath : u""));
  }
  return Success();
}

}  // namespace

// SubPath is not used: neither archive kind has folders, so every file goes to the top level.
WCX_EXPORT int WCX_CALL PackFilesW(WcxChar* packedFile, WcxChar*, WcxChar* srcPath,
                                   WcxChar* addList, int flags) {
  const Result result = [&] {
    ArchiveSession session;
    session.settings = GetSettings();
    session.writeProgress = PendingProgress();
    return Pack(session, packedFile, srcPath, addList, flags);
  }();
  return ReportToHost(result);
}
