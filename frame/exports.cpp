// The exported functions of the packer interface.
#include <cstring>

#include "frame/exports.h"
#include "frame/extraction.h"
#include "frame/open_as_listed.h"
#include "frame/product.h"
#include "frame/session.h"
#include "platform/host_kind.h"
#include "platform/platform.h"
#include "settings/config_dialog.h"
#include "settings/host_dialog.h"
#include "settings/host_settings_dialog.h"
#include "settings/settings.h"
#include "support/conversions.h"
#include "support/temp_names.h"
#include "trdos/host_name.h"

namespace {

constexpr const char* kNarrowRefusal = "Total Commander version 7.50 or later is REQUIRED";

// Windows file time of the Unix epoch.
constexpr std::uint64_t kUnixEpochFileTime = 116444736000000000ull;

}  // namespace

WCX_EXPORT void* WCX_CALL OpenArchiveW(tOpenArchiveDataW* archiveData) {
  StirClock();
  StirBytes(archiveData, kOpenRecordBytes);

  Result result;
  ArchiveSession* session = CreateSession();
  if (session == nullptr) {
    result = OutOfMemory();
  } else {
    session->settings = GetSettings();
    session->openMode = archiveData->OpenMode;
    result = TakeArchivePath(*session, archiveData->ArcName, kOpenToList);
    if (result.Ok()) result = OpenAsListed(*session, kOpenToList);
    if (result.Ok()) {
      session->current = 0;
      archiveData->OpenResult = 0;
      return session;
    }
    FreeSession(session);
  }
  ShowResult(result);
  archiveData->OpenResult = ToHostCode(result);
  return nullptr;
}

WCX_EXPORT int WCX_CALL ReadHeaderExW(void* handle, tHeaderDataExW* headerData) {
  auto* session = static_cast<ArchiveSession*>(handle);
  if (session->current >= session->EntryCount()) return E_END_ARCHIVE;
  const TrdosEntry& entry = *session->Entry(session->current);

  // Hosts allocate this record in different layouts; zero only what the smallest one has. The
  // two names are strings: each is written up to its terminator, not across its whole field.
  constexpr std::size_t kFieldsStart = offsetof(tHeaderDataExW, Flags);
  std::memset(reinterpret_cast<unsigned char*>(headerData) + kFieldsStart, 0, kHeaderSmallestBytes - kFieldsStart);
  std::memcpy(headerData->ArcName, session->path, (WideLength(session->path) + 1) * sizeof(char16_t));
  const std::uint64_t size = std::uint64_t{entry.length} + (entry.hobeta ? 17u : 0u);
#if !WCX_DOUBLE_COMMANDER
  headerData->FileTime = static_cast<int>(session->dosTime);
#else
  // Double Commander on Linux reads Unix seconds and a Unix mode here.
  headerData->FileTime =
      static_cast<int>((session->lastWriteTime - kUnixEpochFileTime) / 10000000u);
  headerData->FileAttr = 0100644;
#endif
  headerData->PackSize = static_cast<unsigned>(size);
  headerData->PackSizeHigh = static_cast<unsigned>(size >> 32);
  headerData->UnpSize = static_cast<unsigned>(size);
  headerData->UnpSizeHigh = static_cast<unsigned>(size >> 32);

  char name[kHostNameCapacity];
  Result result = BuildHostName(entry, session->settings, true, name);
  if (result.Ok() && !AnsiToWide(name, headerData->FileName, 1024)) {
    result = MessageFailure("Some error reading archive headers");
  }
  if (result.Ok()) return 0;
  ShowResult(result);
  return ToHostCode(result);
}

WCX_EXPORT int WCX_CALL ProcessFileW(void* handle, int operation, WcxChar* destPath,
                                     WcxChar* destName) {
  return ProcessFile(*static_cast<ArchiveSession*>(handle), operation, destPath, destName);
}

WCX_EXPORT int WCX_CALL CloseArchive(void* handle) {
  auto* session = static_cast<ArchiveSession*>(handle);
  const Result closed = session->file.Close(true);
  FreeSession(session);
  return ToHostCode(closed);
}

WCX_EXPORT int WCX_CALL GetPackerCaps() {
  return PK_CAPS_NEW | PK_CAPS_MODIFY | PK_CAPS_MULTIPLE | PK_CAPS_DELETE | PK_CAPS_OPTIONS;
}

// The host's progress and volume callbacks have no use here: archives are small and single.
WCX_EXPORT void WCX_CALL SetChangeVolProc(void*, void*) {}
WCX_EXPORT void WCX_CALL SetChangeVolProcW(void*, void*) {}
WCX_EXPORT void WCX_CALL SetProcessDataProc(void*, void*) {}
WCX_EXPORT void WCX_CALL SetProcessDataProcW(void*, void*) {}

// Hosts older than the 16-bit interface would hand us names in the ANSI code page only.
WCX_EXPORT void* WCX_CALL OpenArchive(tOpenArchiveDataW* archiveData) {
  ShowNarrowText(kNarrowRefusal);
  archiveData->OpenResult = E_NOT_SUPPORTED;
  return nullptr;
}
WCX_EXPORT int WCX_CALL ReadHeader(void*, void*) { return E_NOT_SUPPORTED; }
WCX_EXPORT int WCX_CALL ProcessFile(void*, int, char*, char*) { return E_NOT_SUPPORTED; }
WCX_EXPORT int WCX_CALL PackFiles(char*, char*, char*, char*, int) {
  ShowNarrowText(kNarrowRefusal);
  return E_NOT_SUPPORTED;
}
WCX_EXPORT int WCX_CALL DeleteFiles(char*, char*) {
  ShowNarrowText(kNarrowRefusal);
  return E_NOT_SUPPORTED;
}

// PackFilesW lives in packing.cpp, DeleteFilesW in deletion.cpp.

// The settings dialog: from the plug-in's resources on Windows; on Linux through Double
// Commander's dialog calls, and for hosts without them a box that tells where the settings
// file is and what it takes.
WCX_EXPORT void WCX_CALL ConfigurePacker(void* parent, void* module) {
#if !WCX_DOUBLE_COMMANDER
  ShowConfigDialog(reinterpret_cast<plat::Handle>(parent), reinterpret_cast<plat::Handle>(module));
#else
  (void)parent;
  (void)module;
  if (!RunHostSettingsDialog(kProduct)) ShowSettingsFileBox(kProduct);
#endif
}

#if WCX_DOUBLE_COMMANDER
namespace {

// A callback slot of the record; null when the record is too short to hold it.
template <typename Proc>
Proc CallbackAt(const unsigned char* record, std::uint32_t structSize, std::size_t slot) {
  const std::size_t offset = kExtCallbacksOffset + slot * sizeof(void*);
  Proc proc = nullptr;
  if (structSize == 0 || structSize >= offset + sizeof(void*)) {
    std::memcpy(&proc, record + offset, sizeof proc);
  }
  return proc;
}

}  // namespace

// Double Commander passes its folders and callbacks here right after loading the plug-in. The
// record may be freed by the host afterwards, so what is needed is copied out.
WCX_EXPORT void ExtensionInitialize(void* startupInfo) {
  if (startupInfo == nullptr) return;
  const auto* bytes = static_cast<const unsigned char*>(startupInfo);
  std::uint32_t structSize = 0;
  std::memcpy(&structSize, bytes + kExtStructSizeOffset, sizeof structSize);
  plat::SetHostMessageBox(CallbackAt<WcxMessageBoxProc>(bytes, structSize, kExtMessageBoxSlot));
  HostDialogCalls calls;
  calls.dialogBoxLfm = CallbackAt<WcxDialogBoxLfmProc>(bytes, structSize, kExtDialogBoxLfmSlot);
  calls.sendDlgMsg = CallbackAt<WcxSendDlgMsgProc>(bytes, structSize, kExtSendDlgMsgSlot);
  // One without the other is of no use.
  if (calls.dialogBoxLfm == nullptr || calls.sendDlgMsg == nullptr) calls = HostDialogCalls{};
  SetHostDialogCalls(calls);
  // A host with windows and dialogs of its own is a file manager that puts every failure code
  // in a box (Double Commander); one that offers only the message box may be a command-line
  // host that reports codes, and gets them unchanged.
  SetHostShowsFailureCodes(calls.dialogBoxLfm != nullptr &&
                           CallbackAt<WcxMessageBoxProc>(bytes, structSize, kExtMessageBoxSlot) != nullptr);

  if (structSize == 0 || structSize >= kExtConfigDirOffset + kExtFolderBytes) {
    char folder[kExtFolderBytes + 1];
    std::memcpy(folder, bytes + kExtConfigDirOffset, kExtFolderBytes);
    folder[kExtFolderBytes] = 0;
    UseConfigurationFolder(folder);
  }
}
#endif
