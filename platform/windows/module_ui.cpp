// The module's path, the private-profile calls, the host window, boxes and system texts.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/windows/windows_internal.h"

namespace plat {
namespace {

using windows::Fail;
using windows::Wide;

std::atomic<HMODULE> ownModule{nullptr};

// ANSI text as a malloc'ed 16-bit copy; null (last error set) when it cannot be had.
wchar_t* AnsiCopy(const char* text) {
  if (text == nullptr) return nullptr;
  int units = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (units <= 0) return nullptr;
  auto* copy = static_cast<wchar_t*>(std::malloc(static_cast<std::size_t>(units) * sizeof(wchar_t)));
  if (copy == nullptr) {
    Fail(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (MultiByteToWideChar(CP_ACP, 0, text, -1, copy, units) <= 0) {
    std::free(copy);
    return nullptr;
  }
  return copy;
}

// The section and key of a profile call, widened; a null name stays null.
struct ProfileNames {
  wchar_t* section = nullptr;
  wchar_t* key = nullptr;
  bool ok = true;
  ProfileNames(const char* sectionText, const char* keyText) {
    section = AnsiCopy(sectionText);
    key = AnsiCopy(keyText);
    ok = (sectionText == nullptr || section != nullptr) && (keyText == nullptr || key != nullptr);
  }
  ~ProfileNames() {
    std::free(section);
    std::free(key);
  }
  ProfileNames(const ProfileNames&) = delete;
  ProfileNames& operator=(const ProfileNames&) = delete;
};

BOOL CALLBACK PickHostWindow(HWND window, LPARAM found) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process == GetCurrentProcessId() && GetWindow(window, GW_OWNER) == nullptr && IsWindowVisible(window)) {
    *reinterpret_cast<HWND*>(found) = window;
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
  return length;
}

int ProfileGetInt(const char* section, const char* key, int defaultValue, const char16_t* path) {
  ProfileNames names(section, key);
  if (!names.ok) return defaultValue;
  return static_cast<int>(GetPrivateProfileIntW(names.section, names.key, defaultValue, Wide(path)));
}

bool ProfileGetStruct(const char* section, const char* key, void* data, std::uint32_t size,
                      const char16_t* path) {
  ProfileNames names(section, key);
  if (!names.ok) return false;
  // Wine's call lets a value with one digit too many, or a letter past F, through; the form
  // has exactly two hexadecimal digits per byte and two for the sum.
  std::size_t digits = 2 * (static_cast<std::size_t>(size) + 1);
  auto* value = static_cast<wchar_t*>(std::malloc((digits + 2) * sizeof(wchar_t)));
  if (value == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  DWORD length = GetPrivateProfileStringW(names.section, names.key, L"", value, static_cast<DWORD>(digits + 2),
                                          Wide(path));
  bool wellFormed = length == digits;
  for (DWORD i = 0; wellFormed && i < length; ++i) {
    wchar_t c = value[i];
    wellFormed = (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F') || (c >= L'a' && c <= L'f');
  }
  std::free(value);
  if (!wellFormed) return Fail(ERROR_INVALID_DATA);
  // The OS call writes the bytes before it checks the sum; the caller's stay as they were.
  void* decoded = std::malloc(size != 0 ? size : 1);
  if (decoded == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  bool ok = GetPrivateProfileStructW(names.section, names.key, decoded, size, Wide(path)) != FALSE;
  if (ok) std::memcpy(data, decoded, size);
  std::free(decoded);
  return ok;
}

bool ProfileWriteString(const char* section, const char* key, const char* value, const char16_t* path) {
  ProfileNames names(section, key);
  wchar_t* wideValue = AnsiCopy(value);
  bool ok = names.ok && (value == nullptr || wideValue != nullptr) &&
            WritePrivateProfileStringW(names.section, names.key, wideValue, Wide(path)) != FALSE;
  std::free(wideValue);
  return ok;
}

bool ProfileWriteStruct(const char* section, const char* key, const void* data, std::uint32_t size,
                        const char16_t* path) {
  ProfileNames names(section, key);
  return names.ok &&
         WritePrivateProfileStructW(names.section, names.key, const_cast<void*>(data), size, Wide(path)) != FALSE;
}

Handle FindHostWindow() {
  HWND found = nullptr;
  EnumWindows(PickHostWindow, reinterpret_cast<LPARAM>(&found));
  return reinterpret_cast<Handle>(found);
}

void ShowErrorBoxNarrow(Handle owner, const char* text, const char* title) {
  MessageBoxA(reinterpret_cast<HWND>(owner), text, title, MB_ICONERROR | MB_OK);
}

void ShowErrorBoxWide(Handle owner, const char16_t* text, const char16_t* title) {
  MessageBoxW(reinterpret_cast<HWND>(owner), Wide(text), Wide(title), MB_ICONERROR | MB_OK);
}

char16_t* SystemErrorText(std::uint32_t code) {
  wchar_t* text = nullptr;
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  if (length == 0) return nullptr;
  return reinterpret_cast<char16_t*>(text);
}

void FreeSystemErrorText(char16_t* text) {
  if (text != nullptr) LocalFree(text);
}

void SetHostMessageBox(HostMessageBoxFn) {}

}  // namespace plat
