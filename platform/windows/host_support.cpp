// What hosts need on Windows: loading plug-ins, and a CBT hook that records each message box
// the plug-in opens on this thread and closes it, so that tests and wcxhost run unattended.
#include <string>
#include <vector>

#include "platform/host_support.h"
#include "platform/windows/windows_internal.h"

namespace plat {
namespace {

thread_local DWORD loaderError = 0;
thread_local HHOOK boxHook = nullptr;
thread_local std::vector<CapturedBox>* capturedBoxes = nullptr;

std::string WindowTextUtf8(HWND window) {
  int length = GetWindowTextLengthW(window);
  if (length <= 0) return std::string();
  std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
  int got = GetWindowTextW(window, reinterpret_cast<wchar_t*>(text.data()), length + 1);
  text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return Utf16ToUtf8(text);
}

// The icon and buttons of a box, told back as MB_* flags.
std::int32_t BoxFlags(HWND box) {
  std::int32_t flags = 0;
  struct KnownIcon {
    LPCWSTR id;
    std::int32_t flag;
  };
  const KnownIcon icons[] = {{IDI_HAND, MB_ICONERROR},
                             {IDI_QUESTION, MB_ICONQUESTION},
                             {IDI_EXCLAMATION, MB_ICONWARNING},
                             {IDI_ASTERISK, MB_ICONINFORMATION}};
  // Windows numbers the box's icon control 20; Wine numbers it 0x440.
  for (int control : {20, 0x440}) {
    HWND item = GetDlgItem(box, control);
    if (item == nullptr) continue;
    auto icon = reinterpret_cast<HICON>(SendMessageW(item, STM_GETICON, 0, 0));
    for (const KnownIcon& known : icons) {
      if (icon != nullptr && icon == LoadIconW(nullptr, known.id)) flags |= known.flag;
    }
  }
  bool ok = GetDlgItem(box, IDOK) != nullptr, cancel = GetDlgItem(box, IDCANCEL) != nullptr;
  bool yes = GetDlgItem(box, IDYES) != nullptr, no = GetDlgItem(box, IDNO) != nullptr;
  bool retry = GetDlgItem(box, IDRETRY) != nullptr, abort = GetDlgItem(box, IDABORT) != nullptr;
  if (abort) flags |= MB_ABORTRETRYIGNORE;
  else if (yes && no && cancel) flags |= MB_YESNOCANCEL;
  else if (yes && no) flags |= MB_YESNO;
  else if (retry && cancel) flags |= MB_RETRYCANCEL;
  else if (ok && cancel) flags |= MB_OKCANCEL;
  return flags;
}

// The button that answers the box: OK where there is one, else the first of the others.
int DismissingButton(HWND box) {
  for (int id : {IDOK, IDCANCEL, IDNO, IDABORT, IDYES, IDRETRY, IDIGNORE}) {
    if (GetDlgItem(box, id) != nullptr) return id;
  }
  return IDOK;
}

// A box is recorded once, on its first activation. The mark is a window
// property, so it lives and dies with the window itself: Wine may activate a box again while it
// is being hidden or torn down (so the mark stays until the window is gone), and a later window
// may get a destroyed box's handle.
constexpr wchar_t kSeenMark[] = L"WcxHostBoxSeen";

LRESULT CALLBACK WatchBoxes(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE && capturedBoxes != nullptr) {
    HWND window = reinterpret_cast<HWND>(wParam);
    wchar_t className[16] = {};
    GetClassNameW(window, className, 16);
    // Test programs run side by side on one display: only this process's boxes are its own.
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == GetCurrentProcessId() && lstrcmpW(className, L"#32770") == 0 &&
        GetPropW(window, kSeenMark) == nullptr) {
      SetPropW(window, kSeenMark, reinterpret_cast<HANDLE>(1));
      CapturedBox box;
      box.title = WindowTextUtf8(window);
      HWND text = GetDlgItem(window, 0xFFFF);
      if (text != nullptr) box.text = WindowTextUtf8(text);
      box.flags = BoxFlags(window);
      capturedBoxes->push_back(box);
      PostMessageW(window, WM_COMMAND, MAKEWPARAM(DismissingButton(window), BN_CLICKED), 0);
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

Handle LibraryLoad(const std::string& pathUtf8) {
  std::u16string path = Utf8ToUtf16(NativePath(pathUtf8));
  HMODULE library = LoadLibraryW(reinterpret_cast<const wchar_t*>(path.c_str()));
  if (library == nullptr) loaderError = GetLastError();
  return reinterpret_cast<Handle>(library);
}

void* LibrarySymbol(Handle library, const char* name) {
  FARPROC symbol = GetProcAddress(reinterpret_cast<HMODULE>(library), name);
  if (symbol == nullptr) loaderError = GetLastError();
  return reinterpret_cast<void*>(symbol);
}

void LibraryFree(Handle library) {
  if (library != kNoHandle) FreeLibrary(reinterpret_cast<HMODULE>(library));
}

std::string LastErrorText() {
  wchar_t* text = nullptr;
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, loaderError, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string result;
  if (length != 0) {
    result = Utf16ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(text), length));
    LocalFree(text);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' ')) {
      result.pop_back();
    }
  } else {
    result = "error " + std::to_string(loaderError);
  }
  return result;
}

std::string EnvironmentVariable(const char* name) {
  const std::u16string wideName = Utf8ToUtf16(name);
  const auto* key = reinterpret_cast<const wchar_t*>(wideName.c_str());
  const DWORD needed = GetEnvironmentVariableW(key, nullptr, 0);
  if (needed == 0) return std::string();
  std::u16string value(needed, u'\0');
  const DWORD length = GetEnvironmentVariableW(key, reinterpret_cast<wchar_t*>(value.data()), needed);
  if (length == 0 || length >= needed) return std::string();
  value.resize(length);
  return Utf16ToUtf8(value);
}

std::string ExecutablePath() {
  std::u16string path(260, u'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, reinterpret_cast<wchar_t*>(path.data()), static_cast<DWORD>(path.size()));
    if (length == 0) return std::string();
    if (length < path.size()) {
      path.resize(length);
      return Utf16ToUtf8(path);
    }
    path.resize(path.size() * 2);
  }
}

bool FileHiddenSystem(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(reinterpret_cast<const wchar_t*>(path.c_str()));
  const DWORD both = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & both) == both;
}

bool MakeFileHiddenSystem(const std::u16string& path) {
  return SetFileAttributesW(reinterpret_cast<const wchar_t*>(path.c_str()),
                            FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM) != FALSE;
}

bool MakeFileReadOnly(const std::u16string& path, bool readOnly) {
  const auto* name = reinterpret_cast<const wchar_t*>(path.c_str());
  const DWORD attributes = GetFileAttributesW(name);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  DWORD wanted = readOnly ? (attributes | FILE_ATTRIBUTE_READONLY) : (attributes & ~FILE_ATTRIBUTE_READONLY);
  if (wanted == 0) wanted = FILE_ATTRIBUTE_NORMAL;
  return SetFileAttributesW(name, wanted) != FALSE;
}

Handle FileOpenAsScanner(const std::u16string& path, bool shareDelete) {
  const DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | (shareDelete ? FILE_SHARE_DELETE : 0);
  HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(path.c_str()), GENERIC_READ, sharing, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  return file == INVALID_HANDLE_VALUE ? kNoHandle : reinterpret_cast<Handle>(file);
}

std::string NativePath(const std::string& posixOrNativePath) {
  std::string path = posixOrNativePath;
  // Wine shows the whole POSIX file system as drive Z:.
  if (!path.empty() && path[0] == '/' && (path.size() < 2 || path[1] != '/')) path = "Z:" + path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// Tests make folders, and wcxhost replaces files, as a user would.
bool DirectoryCreate(const char16_t* path) { return CreateDirectoryW(windows::Wide(path), nullptr) != FALSE; }

bool FileMoveReplace(const char16_t* from, const char16_t* to) {
  if (ShouldFail(Fault::kFileMove)) return windows::Fail(ERROR_ACCESS_DENIED);
  return MoveFileExW(windows::Wide(from), windows::Wide(to), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

void BeginBoxCapture() {
  if (capturedBoxes == nullptr) capturedBoxes = new std::vector<CapturedBox>();
  capturedBoxes->clear();
  if (boxHook == nullptr) boxHook = SetWindowsHookExW(WH_CBT, WatchBoxes, nullptr, GetCurrentThreadId());
}

void EndBoxCapture() {
  if (boxHook != nullptr) {
    UnhookWindowsHookEx(boxHook);
    boxHook = nullptr;
  }
  // The records stay for TakeCapturedBoxes.
}

std::vector<CapturedBox> TakeCapturedBoxes() {
  std::vector<CapturedBox> taken;
  if (capturedBoxes != nullptr) taken.swap(*capturedBoxes);
  return taken;
}

int CaptureCallback(const char* textUtf8, const char* captionUtf8, std::int32_t flags) {
  // Windows plug-ins open their own boxes; the hook sees them. Kept for hosts built alike.
  if (capturedBoxes == nullptr) capturedBoxes = new std::vector<CapturedBox>();
  capturedBoxes->push_back(CapturedBox{captionUtf8 != nullptr ? captionUtf8 : "", textUtf8 != nullptr ? textUtf8 : "",
                                       flags});
  return IDOK;
}

}  // namespace plat
