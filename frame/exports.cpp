// The exported functions of the packer interface.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame/exports.h"
#include "frame/extraction.h"
#include "frame/open_as_listed.h"
#include "frame/product.h"
#include "frame/progress.h"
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
  // The count is read as a variable so that the library's vector fill does the zeroing: the
  // string instruction the compiler would put inline costs more than the fill for this size.
  constexpr std::size_t kFieldsStart = offsetof(tHeaderDataExW, Flags);
  static volatile std::size_t zeroedBytes = kHeaderSmallestBytes - kFieldsStart;
  std::memset(reinterpret_cast<unsigned char*>(headerData) + kFieldsStart, 0, zeroedBytes);
  // The measured length holds while the path ends there; a longer path is measured again (a
  // shorter one ends at its own terminator inside the copy).
  if (session->path[session->pathUnits] != 0) {
    session->pathUnits = static_cast<std::uint32_t>(WideLength(session->path));
  }
  std::memcpy(headerData->ArcName, session->path, (session->pathUnits + 1) * sizeof(char16_t));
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

  const Result result = BuildWideHostName(entry, session->settings, true, headerData->FileName, 1024);
  if (result.Ok()) return 0;
  if (!session->quiet) ShowResult(result);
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
  return PK_CAPS_NEW | PK_CAPS_MODIFY | PK_CAPS_MULTIPLE | PK_CAPS_DELETE | PK_CAPS_OPTIONS |
         PK_CAPS_BY_CONTENT;
}

// Every session keeps its state behind its handle and every pack or delete call on its stack;
// what is process-wide (the settings, the temporary-name pool) is guarded.
WCX_EXPORT int WCX_CALL GetBackgroundFlags() { return BACKGROUND_UNPACK | BACKGROUND_PACK; }

// Archives are single volumes: the volume callbacks have no use here.
WCX_EXPORT void WCX_CALL SetChangeVolProc(void*, void*) {}
WCX_EXPORT void WCX_CALL SetChangeVolProcW(void*, void*) {}

namespace {

// The handle the host passes before a pack or delete call (INVALID_HANDLE_VALUE).
bool ForNextWriter(void* handle) { return handle == reinterpret_cast<void*>(static_cast<std::intptr_t>(-1)); }

}  // namespace

WCX_EXPORT void WCX_CALL SetProcessDataProc(void* handle, void* proc) {
  const auto callback = reinterpret_cast<ProcessDataProc>(proc);
  if (ForNextWriter(handle)) {
    SetPendingProgress(callback);
  } else if (handle != nullptr) {
    static_cast<ArchiveSession*>(handle)->progress.narrow = callback;
  }
}
WCX_EXPORT void WCX_CALL SetProcessDataProcW(void* handle, void* proc) {
  const auto callback = reinterpret_cast<ProcessDataProcW>(proc);
  if (ForNextWriter(handle)) {
    SetPendingProgressW(callback);
  } else if (handle != nullptr) {
    static_cast<ArchiveSession*>(handle)->progress.wide = callback;
  }
}

namespace {

// 8-bit names and folders from the host: the system code page on Windows, UTF-8 on Linux.
bool HostNarrowToWide(const char* text, char16_t* buffer, int capacity) {
#if !WCX_DOUBLE_COMMANDER
  return plat::AnsiToWide(text, buffer, capacity) > 0;
#else
  return plat::Utf8ToWide(text, buffer, capacity) > 0;
#endif
}

}  // namespace

WCX_EXPORT void WCX_CALL PackSetDefaultParams(PackDefaultParamStruct* params) {
  if (params == nullptr) return;
  constexpr std::size_t kNameOffset = offsetof(PackDefaultParamStruct, DefaultIniName);
  // A record too short to hold a name of its own names no folder.
  if (params->size > 0 && static_cast<std::size_t>(params->size) <= kNameOffset) return;
  char name[sizeof params->DefaultIniName + 1];
  std::memcpy(name, params->DefaultIniName, sizeof params->DefaultIniName);
  name[sizeof params->DefaultIniName] = 0;
  char16_t wide[kSettingsPathCapacity];
  if (!HostNarrowToWide(name, wide, kSettingsPathCapacity)) return;
  UseSettingsFolderOf(wide);
}

// Opening by content: the host asks for a file whose extension names no plug-in. Only the
// format check and the catalogue are read, never the files' data.
WCX_EXPORT int WCX_CALL CanYouHandleThisFileW(const WcxChar* fileName) {
  if (fileName == nullptr) return 0;
  ArchiveSession session;
  if (session.OpenFile(fileName, false, plat::kOpenExisting).Failed()) return 0;
  return HoldsWholeArchive(session) ? 1 : 0;
}

WCX_EXPORT int WCX_CALL CanYouHandleThisFile(const char* fileName) {
  if (fileName == nullptr) return 0;
  char16_t wide[kPathCapacity];
  if (!HostNarrowToWide(fileName, wide, kPathCapacity)) return 0;
  return CanYouHandleThisFileW(wide);
}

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
