// wcxhost's conversion between the containers: each plug-in hands out its files whole and packs
// files handed to it whole, with the same reader, packer and replacement as every other call.
// Nothing passes through host files, so nothing of a file's descriptor or sectors depends on
// the naming settings, Hobeta extraction or a folder that keeps creation times.
#include "frame/whole_files.h"

#include <cstring>

#include "frame/modify.h"
#include "frame/open_as_listed.h"
#include "frame/product.h"
#include "frame/session.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "support/heap_block.h"
#include "trdos/source_file.h"

namespace {

Result ReadWhole(ArchiveSession& session, const char16_t* archive, WcxWholeFilesProc all,
                 void* context) {
  if (all == nullptr) return CodedFailure(E_NOT_SUPPORTED);
  // A deleted file is not one of the archive's files, whatever the listing shows.
  session.settings.ShowDeletedFiles = false;
  WCX_TRY(TakeArchivePath(session, archive, kOpenToList));
  WCX_TRY(session.OpenFile(session.path, false, plat::kOpenExisting));
  WCX_TRY(session.ReadCatalogue());
  const std::uint64_t size = session.Size();
  const std::uint64_t limit = size > kProduct.dataTail ? size - kProduct.dataTail : 0;
  // The files' bytes come in with one read of the span that holds them all, and each file is
  // handed out where it lies in the view: no read and no copy per file. The span is no larger
  // than the archive.
  std::uint64_t spanStart = limit;
  std::uint64_t spanEnd = 0;
  std::uint32_t count = 0;
  std::uint64_t cutShortBytes = 0;
  for (std::uint32_t i = 0; i < session.EntryCount(); ++i) {
    const TrdosEntry& entry = *session.Entry(i);
    if (!entry.fromCatalogue) continue;
    ++count;
    const std::uint64_t bytes = std::uint64_t{DescSectors(entry.descriptor)} * kSectorSize;
    if (entry.dataOffset >= limit) {
      cutShortBytes += bytes;
      continue;
    }
    if (limit - entry.dataOffset < bytes) cutShortBytes += bytes;
    const std::uint64_t end = limit - entry.dataOffset < bytes ? limit : entry.dataOffset + bytes;
    if (entry.dataOffset < spanStart) spanStart = entry.dataOffset;
    if (end > spanEnd) spanEnd = end;
  }
  if (spanEnd > spanStart) WCX_TRY(session.Load(spanStart, spanEnd - spanStart));
  // The records stay with the view until the caller is done with them all. Only a file whose
  // last sectors the archive's end cuts short needs a copy of its own.
  OwnedBlock records;
  OwnedBlock cutShort;
  if (count != 0 && !records.Allocate(std::size_t{count} * sizeof(WcxWholeFile))) return OutOfMemory();
  if (cutShortBytes != 0 && !cutShort.Allocate(static_cast<std::size_t>(cutShortBytes))) return OutOfMemory();
  auto* files = reinterpret_cast<WcxWholeFile*>(records.bytes);
  std::uint32_t at = 0;
  std::uint8_t* copy = cutShort.bytes;
  for (std::uint32_t i = 0; i < session.EntryCount(); ++i) {
    const TrdosEntry& entry = *session.Entry(i);
    if (!entry.fromCatalogue) continue;
    // As for an extraction, the listed length must lie in the archive; what of the last
    // sector lies beyond its end reads as zeros.
    if (std::uint64_t{entry.dataOffset} + entry.length > limit) return CodedFailure(E_BAD_DATA);
    const std::uint32_t bytes = DescSectors(entry.descriptor) * kSectorSize;
    const std::uint64_t inside = limit - entry.dataOffset < bytes ? limit - entry.dataOffset : bytes;
    WcxWholeFile& whole = files[at++];
    std::memcpy(whole.descriptor, entry.descriptor, sizeof whole.descriptor);
    if (inside == bytes) {
      whole.sectors = session.Image() + entry.dataOffset;
    } else {
      if (inside != 0) std::memcpy(copy, session.Image() + entry.dataOffset, inside);
      std::memset(copy + inside, 0, bytes - inside);
      whole.sectors = copy;
      copy += bytes;
    }
  }
  if (all(context, files, static_cast<int>(count)) != 0) return CodedFailure(E_EABORTED);
  return session.file.Close(true);
}

// The target is replaced whatever it holds, so it is opened without a format check; it is held
// as a writer holds its archive, and its replacement keeps what the user set on it.
Result OpenTarget(ArchiveSession& session) {
  const Result opened = session.file.Open(session.path, {.write = true, .disposition = plat::kOpenExisting});
  if (IsNotRegularFile(opened)) {
    return CodedMessageFailure(E_EOPEN, "Only a regular file can be replaced, not a folder, device or pipe.");
  }
  WCX_TRY(opened);
  std::uint64_t written = 0;
  if (!plat::FileGetTimes(session.file.Handle(), &session.creationTime, &written)) return CodedFailure(E_EOPEN);
  return Success();
}

Result PackWhole(ArchiveSession& session, const char16_t* packedFile, const WcxWholeFile* files,
                 int count, int flags) {
  if (count < 0 || (count != 0 && files == nullptr)) return CodedFailure(E_NOT_SUPPORTED);
  WCX_TRY(TakeArchivePath(session, packedFile, kOpenToPack));
  const PackItems items{.whole = files, .wholeCount = static_cast<std::uint32_t>(count)};
  ArchiveReplacement replacement;
  const bool present = plat::PathPresent(session.path);
  if (!present && plat::LastError() == plat::kErrorFileNotFound) {
    WCX_TRY(replacement.BeginNew(session));
    WCX_TRY(PackContainer(false, session, replacement.Out(), items));
    return replacement.CommitNew(session);
  }
  if ((flags & kWholeReplace) == 0) return CodedFailure(E_ECREATE);
  WCX_TRY(OpenTarget(session));
  WCX_TRY(replacement.Begin(session));
  WCX_TRY(PackContainer(false, session, replacement.Out(), items));
  return replacement.Commit(session);
}

}  // namespace

WCX_EXPORT int WCX_CALL ReadWholeFilesW(WcxChar* archive, WcxWholeFilesProc all, void* context) {
  const Result result = [&] {
    ArchiveSession session;
    session.settings = GetSettings();
    return ReadWhole(session, archive, all, context);
  }();
  return ReportToHost(result);
}

WCX_EXPORT int WCX_CALL PackWholeFilesW(WcxChar* packedFile, WcxWholeFile* files, int count,
                                        int flags) {
  const Result result = [&] {
    ArchiveSession session;
    session.settings = GetSettings();
    return PackWhole(session, packedFile, files, count, flags);
  }();
  return ReportToHost(result);
}
