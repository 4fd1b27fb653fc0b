// The module's path, the host window and boxes.
#include <atomic>

#include "platform/platform.h"
#include "platform/windows/windows_internal.h"

namespace plat {
namespace {

using windows::Fail;
using windows::Wide;

// Null until SetModule stores a handle; ModulePath then looks the module up by its own code
// address.
std::atomic<HMODULE> ownModule{nullptr};

// Takes the first visible window of this process that has no owner, which leaves out owned
// dialogs; found carries the address of FindHostWindow's local variable.
BOOL CALLBACK PickHostWindow(HWND window, LPARAM found) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process == GetCurrentProcessId() && GetWindow(window, GW_OWNER) == nullptr && IsWindowVisible(window)) {
    *reinterpret_cast<HWND*>(found) = window;
    // Stops the enumeration, so a later window cannot overwrite the match.
    return FALSE;
  }
  return TRUE;
}

}  // namespace

void SetModule(void* module) { ownModule.store(static_cast<HMODULE>(module)); }

std::uint32_t ModulePath(char16_t* buffer, std::uint32_t capacity) {
  HMODULE module = ownModule.load();
  if (module == nullptr) {
    // Not told: the module that holds this code.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ModulePath), &module);
  }
  DWORD length = GetModuleFileNameW(module, Wide(buffer), capacity);
  // Older systems (and Wine) leave a truncated name unterminated.
  if (capacity > 0 && length >= capacity) buffer[capacity - 1] = 0;
  // A result equal to capacity means the path was cut: with 260, the buffer holds 259 characters
  // and the terminator. Zero means failure.
  return length;
}

Handle FindHostWindow() {
  HWND found = nullptr;
  // EnumWindows also returns FALSE when the callback stops it, so only found tells whether a
  // window matched.
  EnumWindows(PickHostWindow, reinterpret_cast<LPARAM>(&found));
  return reinterpret_cast<Handle>(found);
}

void ShowErrorBoxNarrow(Handle owner, const char* text, const char* title) {
  MessageBoxA(reinterpret_cast<HWND>(owner), text, title, MB_ICONERROR | MB_OK);
}

void ShowErrorBoxWide(Handle owner, const char16_t* text, const char16_t* title) {
  MessageBoxW(reinterpret_cast<HWND>(owner), Wide(text), Wide(title), MB_ICONERROR | MB_OK);
}

Answer AskYesNo(Handle owner, const char* text, const char* title) {
  switch (MessageBoxA(reinterpret_cast<HWND>(owner), text, title, MB_ICONQUESTION | MB_YESNO)) {
    case IDYES: return Answer::kYes;
    case IDNO: return Answer::kNo;
    // MessageBoxA returns 0 when it cannot show the box, which must not pass for a no.
    default: return Answer::kNoQuestion;
  }
}

void SetHostMessageBox(HostMessageBoxFn) {}

}  // namespace plat
