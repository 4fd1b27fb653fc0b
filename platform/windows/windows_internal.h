// What the Windows back-end's files share among themselves.
#pragma once

#include <cstdint>

#include <windows.h>

namespace plat::windows {

inline const wchar_t* Wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
inline wchar_t* Wide(char16_t* text) { return reinterpret_cast<wchar_t*>(text); }
inline HANDLE ToHandle(std::uintptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

inline bool Fail(DWORD code) {
  ::SetLastError(code);
  return false;
}

}  // namespace plat::windows
