#include "frame/extraction.h"

#include "frame/product.h"
#include "frame/session.h"
#include "frame/wcx.h"
#include "platform/platform.h"
#include "support/temp_archive.h"
#include "trdos/entry_derivation.h"
#include "trdos/hobeta.h"

namespace {

Result SetEntryTimes(const ArchiveSession& session, const TrdosEntry& entry, DiskFile& out) {
  const std::uint64_t stamp = entry.hasStamp ? MakeStamp(entry.stampStart, entry.stampLength) : 0;
  const bool set = plat::FileSetTimes(out.Handle(), entry.hasStamp ? &stamp : nullptr,
                                      session.lastWriteTime != 0 ? &session.lastWriteTime : nullptr);
  return set ? Success() : CodedFailure(E_EWRITE);
}

// The file's bytes and times. The copy fails with the archive's own code (E_EREAD), with
// E_EABORTED when the user cancelled, and with E_EWRITE for the target.
Result WriteEntry(ArchiveSession& session, const TrdosEntry& entry, DiskFile& out) {
  if (entry.hobeta && !out.Write(entry.hobetaHeader, kHobetaHeaderSize)) return CodedFailure(E_EWRITE);
  WCX_TRY(session.CopyBytes(entry.dataOffset, entry.length, &out));
  return SetEntryTimes(session, entry, out);
}

Result ExtractNew(ArchiveSession& session, const TrdosEntry& entry, const char16_t* destName) {
  DiskFile out;
  if (out.Open(destName, {.write = true,
                          .disposition = plat::kCreateNew,
                          .sequential = true,
                          .deleteOnFailure = true})
          .Failed()) {
    return CodedFailure(E_ECREATE);
  }
  const Result written = WriteEntry(session, entry, out);
  // Without keep the half-written file goes: it was opened to be deleted on failure.
  const Result closed = out.Close(written.Ok());
  if (written.Ok() && closed.Failed()) {
    // A file whose close failed may lack its last bytes; only a complete file may stay.
    (void)plat::FileDelete(destName);
  }
  if (written.Failed()) return written;
  if (closed.Failed()) return CodedFailure(E_EWRITE);
  return Success();
}

// The host has asked the user and is told to overwrite: the new file is written complete beside
// the old one and then takes its name in one step, so that a failed or cancelled extraction
// leaves the old file exactly as it was. Where the file system has unnamed files the new file
// gets a name of its own only for that step: a writer killed while it writes leaves nothing
// beside the user's file. *unnameable when the file system has them but cannot name one.
Result WriteOver(ArchiveSession& session, const TrdosEntry& entry, const char16_t* destName, bool unnamedFirst,
                 bool* unnameable) {
  *unnameable = false;
  String16 tempPath;
  DiskFile out;
  const Result created = unnamedFirst ? CreateUnnamedTempFile(destName, tempPath, out)
                                      : CreateTempFile(destName, tempPath, out);
  if (created.Failed()) return CodedFailure(E_ECREATE);
  Result written = WriteEntry(session, entry, out);
  if (written.Ok() && !FlushToDisk(out)) written = CodedFailure(E_EWRITE);
  // The extracted file does not keep the writers' mark of a temporary file (on Windows the
  // mark would delete it at its close). The close comes before the rename, so that a failed
  // one leaves the old file; the mark cannot wait for the rename then. It goes before the file
  // is named, so that as few calls as can be come between the name and the rename.
  if (written.Ok()) (void)plat::FileMarkTemporary(out.Handle(), false);
  if (written.Ok() && NameTempFile(destName, tempPath, out, unnameable).Failed()) written = CodedFailure(E_EWRITE);
  const Result closed = out.Close(true);
  if (written.Ok() && closed.Failed()) written = CodedFailure(E_EWRITE);
  if (written.Ok() && !plat::FileReplace(tempPath.CStr(), destName, 0)) written = CodedFailure(E_EWRITE);
  if (written.Failed()) {
    if (tempPath.Length() != 0) (void)plat::FileDelete(tempPath.CStr());
    return written;
  }
  // Where the replacement hands the old file's times on to the new one (Windows), the
  // entry's own times are set again.
  DiskFile placed;
  if (placed.Open(destName, {.write = true}).Failed()) return CodedFailure(E_EWRITE);
  const Result stamped = SetEntryTimes(session, entry, placed);
  const Result done = placed.Close(true);
  return stamped.Failed() ? stamped : done.Failed() ? CodedFailure(E_EWRITE) : Success();
}

Result ExtractOver(ArchiveSession& session, const TrdosEntry& entry, const char16_t* destName) {
  bool unnameable = false;
  const Result result = WriteOver(session, entry, destName, true, &unnameable);
  // A file system whose unnamed files cannot be named (no /proc to name them through): the file
  // is written again, named from its creation.
  if (result.Failed() && unnameable) return WriteOver(session, entry, destName, false, &unnameable);
  return result;
}

Result Extract(ArchiveSession& session, const TrdosEntry& entry, const char16_t* destName) {
  if (destName == nullptr) return CodedFailure(E_ECREATE);
  if (plat::FileExists(destName)) return ExtractOver(session, entry, destName);
  return ExtractNew(session, entry, destName);
}

Result Process(ArchiveSession& session, TrdosEntry& entry, int operation,
               const char16_t* destName) {
  if (session.openMode != PK_OM_EXTRACT) {
    return operation == PK_SKIP ? Success() : MessageFailure("Invalid operation (code PF6)");
  }
  if (kProduct.VerifiesChecksum() && session.verifying) WCX_TRY(VerifyEntry(session, entry));
  if (operation == PK_SKIP) return Success();
  const std::uint64_t size = session.Size();
  const std::uint64_t limit = size > kProduct.dataTail ? size - kProduct.dataTail : 0;
  if (std::uint64_t{entry.dataOffset} + entry.length > limit) return CodedFailure(E_BAD_DATA);
  if (operation == PK_TEST && !kProduct.VerifiesChecksum()) {
    // Without a checksum, a test is that every byte of the file can still be read.
    std::uint32_t ignored = 0;
    return session.SumBytes(entry.dataOffset, entry.length, &ignored);
  }
  if (operation != PK_EXTRACT) return Success();
  return Extract(session, entry, destName);
}

}  // namespace

int ProcessFile(ArchiveSession& session, int operation, const char16_t* destPath,
                const char16_t* destName) {
  // A host that calls on after the end gets the end again; nothing outside the list is read.
  if (session.current >= session.EntryCount()) return E_END_ARCHIVE;
  if (kProduct.VerifiesChecksum() && operation == PK_TEST) session.verifying = true;
  // The refusal leaves the session where it is, so it comes before the checksum step: the
  // repeated call must not add the same entry's bytes to the sum a second time.
  if (session.openMode == PK_OM_EXTRACT && operation != PK_SKIP && destPath != nullptr) {
    ShowNarrowText("DestPath is not null.\nPlease report this error to plugin author.");
    return E_NOT_SUPPORTED;
  }
  const Result result = Process(session, *session.Entry(session.current), operation, destName);
  ++session.current;
  if (session.quiet) return ToHostCode(result);
  return ReportToHost(result);
}
