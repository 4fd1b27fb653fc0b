// The private exports behind wcxhost's image tools. Every change goes through the writers' own
// replacement: the archive is opened and tested as for packing, the complete changed archive is
// written beside it and takes its place with one rename, so that it is afterwards the old one or
// the new one, keeps what the user set on it, and success is reported only once it is on disk.
#include "frame/image_tools.h"

#include <cstring>

#include "frame/exports.h"
#include "frame/modify.h"
#include "frame/open_as_listed.h"
#include "frame/product.h"
#include "frame/session.h"
#include "frame/wcx.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "support/disk_file.h"
#include "support/heap_block.h"

namespace {

// No archive of either kind comes near this; a larger file is checked by its size alone.
constexpr std::uint64_t kLargestChecked = 32u << 20;

Result Check(const char16_t* path, CheckReport& report) {
  if (path == nullptr) return CodedFailure(E_EOPEN);
  DiskFile file;
  const Result opened = file.Open(path, {.sequential = true});
  if (opened.Failed()) return IsNotRegularFile(opened) ? opened : CodedFailure(E_EOPEN);
  const std::uint64_t size = file.Size();
  if (size > kLargestChecked) {
    CheckContainer(nullptr, size, report);
    return file.Close(true).Failed() ? CodedFailure(E_ECLOSE) : Success();
  }
  OwnedBlock bytes;
  if (!bytes.Allocate(size != 0 ? size : 1)) return OutOfMemory();
  if (size != 0 && !file.Read(0, size, bytes.bytes)) return CodedFailure(E_EREAD);
  (void)file.Close(true);
  CheckContainer(bytes.bytes, size, report);
  return Success();
}

Result Change(const char16_t* path, const ImageChangeRequest& request) {
  ArchiveSession session;
  session.settings = GetSettings();
  WCX_TRY(TakeArchivePath(session, path, kOpenToPack));
  WCX_TRY(OpenAsListed(session, kOpenToPack));
  ArchiveReplacement replacement;
  WCX_TRY(replacement.Begin(session));
  bool changed = true;
  WCX_TRY(ChangeContainer(request, session, replacement.Out(), &changed));
  // An archive that is already as asked keeps its file and its times; the temporary one goes.
  if (!changed) return Success();
  return replacement.Commit(session);
}

// A label as the user typed it, in the system code page, padded with spaces to 8 bytes.
Result TakeLabel(const char16_t* text, std::uint8_t* label) {
  std::memset(label, ' ', 8);
  if (text == nullptr) return Success();
  char ansi[3 * 8 + 1];
  const int units = plat::WideToAnsi(text, ansi, sizeof ansi);
  const std::size_t length = units > 0 ? std::strlen(ansi) : sizeof ansi;
  if (length > 8) return MessageFailure("A disk label holds at most 8 characters.");
  std::memcpy(label, ansi, length);
  return Success();
}

Result Label(const char16_t* path, const char16_t* newLabel, char16_t* out, int capacity) {
  if (out == nullptr || capacity < 9) return CodedFailure(E_SMALL_BUF);
  out[0] = 0;
  ImageChangeRequest request{ImageChange::kLabel, {}};
  WCX_TRY(TakeLabel(newLabel, request.label));
  std::uint8_t label[8];
  if (newLabel != nullptr) {
    WCX_TRY(Change(path, request));
    std::memcpy(label, request.label, sizeof label);
  } else {
    ArchiveSession session;
    session.settings = GetSettings();
    WCX_TRY(TakeArchivePath(session, path, kOpenToList));
    WCX_TRY(OpenAsListed(session, kOpenToList));
    WCX_TRY(ContainerLabel(session, label));
  }
  char text[9] = {};
  std::memcpy(text, label, sizeof label);
  if (text[0] != 0 && !AnsiToWide(text, out, static_cast<std::uint32_t>(capacity))) {
    return CodedFailure(E_SMALL_BUF);
  }
  return Success();
}

Result Create(const char16_t* path, int tracks, int sides, const char16_t* labelText) {
  ArchiveSession session;
  WCX_TRY(TakeArchivePath(session, path, kOpenToPack));
  if (tracks != 40 && tracks != 80) return MessageFailure("A disk has 40 or 80 tracks.");
  if (sides != 1 && sides != 2) return MessageFailure("A disk has one side or two.");
  std::uint8_t label[8];
  WCX_TRY(TakeLabel(labelText, label));
  if (plat::PathPresent(session.path)) {
    return CodedMessageFailure(E_ECREATE, "The image exists already; a new one is not written over it.");
  }
  if (plat::LastError() != plat::kErrorFileNotFound) return CodedFailure(E_ECREATE);
  ArchiveReplacement replacement;
  WCX_TRY(replacement.BeginNew(session));
  WCX_TRY(CreateContainer(static_cast<std::uint32_t>(tracks), static_cast<std::uint32_t>(sides),
                          label, replacement.Out()));
  return replacement.CommitNew(session);
}

}  // namespace

FindingText& FindingText::Name(const std::uint8_t* name) {
  const char digits[] = "0123456789ABCDEF";
  builder_ << "\"";
  for (int i = 0; i < 8; ++i) {
    const std::uint8_t c = name[i];
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '#') {
      const char text[] = {static_cast<char>(c), 0};
      builder_ << text;
    } else {
      const char text[] = {'#', digits[c >> 4], digits[c & 15], 0};
      builder_ << text;
    }
  }
  builder_ << "\"";
  return *this;
}

plat::Answer AskQuestion(const char* text) {
  return plat::AskYesNo(plat::FindHostWindow(), text, kProduct.word);
}

WCX_EXPORT int WCX_CALL PrivateCheckArchiveW(WcxChar* archive, PrivateCheckReportProc report,
                                             void* context) {
  CheckReport findings(report, context);
  return ReportToHost(Check(archive, findings));
}

WCX_EXPORT int WCX_CALL PrivateRepairImageW(WcxChar* image) {
  return ReportToHost(Change(image, {ImageChange::kRepair, {}}));
}

WCX_EXPORT int WCX_CALL PrivateCompactImageW(WcxChar* image) {
  return ReportToHost(Change(image, {ImageChange::kCompact, {}}));
}

WCX_EXPORT int WCX_CALL PrivateImageLabelW(WcxChar* image, WcxChar* newLabel, WcxChar* label,
                                           int capacity) {
  return ReportToHost(Label(image, newLabel, label, capacity));
}

WCX_EXPORT int WCX_CALL PrivateCreateImageW(WcxChar* image, int tracks, int sides, WcxChar* label) {
  return ReportToHost(Create(image, tracks, sides, label));
}
