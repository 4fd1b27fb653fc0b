// A growable string of 8-bit or 16-bit characters. The text is not kept NUL-terminated;
// CStr writes the terminator when asked.
#pragma once

#include <cstdint>

#include "frame/result.h"

template <class C>
class BasicString {
 public:
  static constexpr std::uint32_t kMaxCapacity =
      static_cast<std::uint32_t>((0x7FFFFFFFu / sizeof(C)) - 5);
  static constexpr std::uint8_t kAliveTag = 0x8F;

  BasicString();
  ~BasicString();
  BasicString(const BasicString&) = delete;
  BasicString& operator=(const BasicString&) = delete;

  Result Reserve(std::uint32_t n);
  Result Append(const C* text);
  Result AppendChar(C c);
  Result Remove(std::uint32_t index, std::uint32_t count);
  const C* CStr();
  void Clear();
  Result AppendPath(const C* component);  // 16-bit form: joins a directory and a name

  std::uint32_t Length() const;
  std::uint32_t Capacity() const;
  const C* Data() const { return buffer; }

 private:
  void CheckAlive() const;

  C* buffer;
  std::uint32_t capacity;
  std::uint32_t length;
  std::uint8_t tag;
};

// Whether c ends a folder's name in a host path. Windows takes "/" as well as its own "\"; on
// POSIX a backslash is an ordinary character of a file name.
template <class C>
constexpr bool IsPathSeparator(C c) {
#if defined(_WIN32)
  return c == C('/') || c == C('\\');
#else
  return c == C('/');
#endif
}

using String8 = BasicString<char>;
using String16 = BasicString<char16_t>;

extern template class BasicString<char>;
extern template class BasicString<char16_t>;
