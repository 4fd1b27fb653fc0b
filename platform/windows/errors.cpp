// The per-thread last error and the system's texts for error codes: Windows keeps both.
#include <cstdint>

#include "platform/platform.h"
#include "platform/windows/windows_internal.h"

namespace plat {

std::uint32_t LastError() { return ::GetLastError(); }
void SetLastError(std::uint32_t code) { ::SetLastError(code); }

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

}  // namespace plat
