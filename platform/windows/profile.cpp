// The private-profile calls, with the value checks that Wine's own calls leave out.
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/windows/windows_internal.h"

namespace plat {
namespace {

using windows::Fail;
using windows::Wide;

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

}  // namespace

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

}  // namespace plat
