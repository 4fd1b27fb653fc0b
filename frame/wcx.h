// The host's packer plug-in interface (WCX), as both the plug-ins and wcxhost see it.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define WCX_CALL __stdcall
#define WCX_EXPORT extern "C" __declspec(dllexport)
#else
#define WCX_CALL
#define WCX_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Host characters are UTF-16 on every platform (wchar_t is 4 bytes on Linux).
using WcxChar = char16_t;

enum : int {
  PK_OM_LIST = 0,
  PK_OM_EXTRACT = 1,
};
enum : int {
  PK_SKIP = 0,
  PK_TEST = 1,
  PK_EXTRACT = 2,
};
enum : int {
  PK_PACK_MOVE_FILES = 1,
  PK_PACK_SAVE_PATHS = 2,
};
enum : int {
  PK_CAPS_NEW = 1,
  PK_CAPS_MODIFY = 2,
  PK_CAPS_MULTIPLE = 4,
  PK_CAPS_DELETE = 8,
  PK_CAPS_OPTIONS = 16,
  PK_CAPS_BY_CONTENT = 64,
};
enum : int {
  BACKGROUND_UNPACK = 1,
  BACKGROUND_PACK = 2,
};
enum : int {
  E_END_ARCHIVE = 10,
  E_NO_MEMORY = 11,
  E_BAD_DATA = 12,
  E_BAD_ARCHIVE = 13,
  E_UNKNOWN_FORMAT = 14,
  E_EOPEN = 15,
  E_ECREATE = 16,
  E_ECLOSE = 17,
  E_EREAD = 18,
  E_EWRITE = 19,
  E_SMALL_BUF = 20,
  E_EABORTED = 21,
  E_NO_FILES = 22,
  E_TOO_MANY_FILES = 23,
  E_NOT_SUPPORTED = 24,
};

// The open record. Windows hosts use the natural layout; Double Commander on Linux packs it
// (36 bytes on x86-64 against 40). Every field sits at the same offset in both.
#pragma pack(push, 4)
struct tOpenArchiveDataW {
  WcxChar* ArcName;
  int OpenMode;
  int OpenResult;
  WcxChar* CmtBuf;
  int CmtBufSize;
  int CmtSize;
  int CmtState;
};
#pragma pack(pop)

// The bytes of the open record that every layout has (what the temporary-name pool stirs).
constexpr std::size_t kOpenRecordBytes = sizeof(void*) == 8 ? 36 : 28;

// The header record. Layouts differ after FileAttr: the comment pointer moves by 4 bytes
// between the packed and the natural 64-bit layout. The plug-ins write only the common prefix
// and zero only the smallest layout of the build.
struct tHeaderDataExW {
  WcxChar ArcName[1024];
  WcxChar FileName[1024];
  int Flags;
  unsigned int PackSize;
  unsigned int PackSizeHigh;
  unsigned int UnpSize;
  unsigned int UnpSizeHigh;
  int HostOS;
  int FileCRC;
  int FileTime;
  int UnpVer;
  int Method;
  int FileAttr;
  char* CmtBuf;
  int CmtBufSize;
  int CmtSize;
  int CmtState;
  char Reserved[1024];
};

constexpr std::size_t kHeaderCommonBytes = 4140;  // up to and including FileAttr
constexpr std::size_t kHeaderSmallestBytes = sizeof(void*) == 8 ? 5184 : 5180;

static_assert(offsetof(tOpenArchiveDataW, OpenMode) == sizeof(void*));
static_assert(offsetof(tOpenArchiveDataW, OpenResult) == sizeof(void*) + 4);
static_assert(offsetof(tOpenArchiveDataW, CmtBuf) == (sizeof(void*) == 8 ? 16 : 12));
static_assert(offsetof(tOpenArchiveDataW, CmtState) == kOpenRecordBytes - 4);
static_assert(offsetof(tHeaderDataExW, FileName) == 2048);
static_assert(offsetof(tHeaderDataExW, Flags) == 4096);
static_assert(offsetof(tHeaderDataExW, PackSize) == 4100);
static_assert(offsetof(tHeaderDataExW, PackSizeHigh) == 4104);
static_assert(offsetof(tHeaderDataExW, UnpSize) == 4108);
static_assert(offsetof(tHeaderDataExW, UnpSizeHigh) == 4112);
static_assert(offsetof(tHeaderDataExW, FileTime) == 4124);
static_assert(offsetof(tHeaderDataExW, FileAttr) == 4136);
static_assert(sizeof(void*) == 8 || sizeof(tHeaderDataExW) == 5180);
static_assert(sizeof(void*) == 4 || sizeof(tHeaderDataExW) == 5192);

// What the host tells a plug-in right after loading it: its interface version and a suggested
// settings file in the folder of its own settings (8-bit text in the system code page; UTF-8 on
// Linux). 272 bytes on every platform.
struct PackDefaultParamStruct {
  std::int32_t size;
  std::uint32_t PluginInterfaceVersionLow;
  std::uint32_t PluginInterfaceVersionHi;
  char DefaultIniName[260];
};
static_assert(sizeof(PackDefaultParamStruct) == 272);
static_assert(offsetof(PackDefaultParamStruct, DefaultIniName) == 12);

// The host's progress callbacks: size > 0 bytes processed since the last call, -1..-100 the
// overall percent, -1000..-1100 the current file's; 0 back means the user cancelled.
using ProcessDataProcW = int(WCX_CALL*)(WcxChar* fileName, int size);
using ProcessDataProc = int(WCX_CALL*)(char* fileName, int size);

// Double Commander's ExtensionInitialize record (packed, x86-64 offsets).
constexpr std::size_t kExtStructSizeOffset = 0;
constexpr std::size_t kExtPluginDirOffset = 4;
constexpr std::size_t kExtConfigDirOffset = 16388;
constexpr std::size_t kExtCallbacksOffset = 32772;  // InputBox, MessageBox, ...
constexpr std::size_t kExtFolderBytes = 16384;
using WcxMessageBoxProc = int (*)(const char* text, const char* caption, std::int32_t flags);
// The dialog callbacks: a modal dialog from a Lazarus form text, and messages to its items by
// name. The plug-in's dialog procedure has the same signature as SendDlgMsg.
using WcxDlgProc = std::intptr_t (*)(std::uintptr_t dialog, const char* item, std::intptr_t message,
                                     std::intptr_t wParam, std::intptr_t lParam);
using WcxDialogBoxLfmProc = std::int32_t (*)(std::intptr_t lfmText, unsigned long lfmBytes,
                                             WcxDlgProc proc);
using WcxSendDlgMsgProc = WcxDlgProc;
// Slots of the callbacks after kExtCallbacksOffset.
constexpr std::size_t kExtMessageBoxSlot = 1;
constexpr std::size_t kExtDialogBoxLfmSlot = 2;
constexpr std::size_t kExtSendDlgMsgSlot = 5;

// Export signatures, for hosts that look them up by name.
using OpenArchiveWProc = void*(WCX_CALL*)(tOpenArchiveDataW*);
using ReadHeaderExWProc = int(WCX_CALL*)(void*, tHeaderDataExW*);
using ProcessFileWProc = int(WCX_CALL*)(void*, int, WcxChar*, WcxChar*);
using CloseArchiveProc = int(WCX_CALL*)(void*);
using GetPackerCapsProc = int(WCX_CALL*)();
using PackFilesWProc = int(WCX_CALL*)(WcxChar*, WcxChar*, WcxChar*, WcxChar*, int);
using DeleteFilesWProc = int(WCX_CALL*)(WcxChar*, WcxChar*);
using ConfigurePackerProc = void(WCX_CALL*)(void*, void*);
using ExtensionInitializeProc = void(WCX_CALL*)(void*);
using PackSetDefaultParamsProc = void(WCX_CALL*)(PackDefaultParamStruct*);
using CanYouHandleThisFileWProc = int(WCX_CALL*)(const WcxChar*);
using CanYouHandleThisFileProc = int(WCX_CALL*)(const char*);
using GetBackgroundFlagsProc = int(WCX_CALL*)();
using SetProcessDataProcWProc = void(WCX_CALL*)(void*, ProcessDataProcW);
using SetProcessDataProcProc = void(WCX_CALL*)(void*, ProcessDataProc);
