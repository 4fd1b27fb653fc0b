#include "frame/extraction.h"

#include "frame/product.h"
#include "frame/session.h"
#include "frame/wcx.h"
#include "trdos/entry_derivation.h"
#include "trdos/hobeta.h"

namespace {

Result Extract(ArchiveSession& session, const TrdosEntry& entry, const char16_t* destName) {
  if (destName == nullptr) return CodedFailure(E_ECREATE);
  DiskFile out;
  if (out.Open(destName, {.write = true,
                          .disposition = plat::kCreateNew,
                          .sequential = true,
                          .deleteOnFailure = true})
          .Failed()) {
    return CodedFailure(E_ECREATE);
  }
  Result copied = Success();
  bool written = true;
  if (entry.hobeta) written = out.Write(entry.hobetaHeader, kHobetaHeaderSize);
  if (written) {
    copied = session.CopyBytes(entry.dataOffset, entry.length, &out);
    written = copied.Ok();
  }
  if (written) {
    const std::uint64_t stamp =
        entry.hasStamp ? MakeStamp(entry.stampStart, entry.stampLength) : 0;
    written = plat::FileSetTimes(out.Handle(), entry.hasStamp ? &stamp : nullptr,
                                 session.lastWriteTime != 0 ? &session.lastWriteTime : nullptr);
  }
  // Without keep the half-written file goes: it was opened to be deleted on failure.
  const Result closed = out.Close(written);
  if (written && closed.Failed()) {
    // A file whose close failed may lack its last bytes; only a complete file may stay.
    (void)plat::FileDelete(destName);
  }
  // An archive that cannot be read any more is told apart from a target that cannot be written.
  if (copied.Failed()) return copied;
  if (!written || closed.Failed()) return CodedFailure(E_EWRITE);
  return Success();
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
  return ReportToHost(result);
}
