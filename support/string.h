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

// Builds a text in a fixed buffer, for texts of a known most length (a dialog's captions, a
// box's text, a form): nothing is allocated and nothing fails; what does not fit is cut off, and
// the buffer always ends with a NUL.
class TextBuilder {
 public:
  TextBuilder(char* buffer, std::uint32_t capacity) : buffer_(buffer), capacity_(capacity) {
    if (capacity_ != 0) buffer_[0] = 0;
  }
  TextBuilder& operator<<(const char* text) {
    for (; *text != 0; ++text) Put(*text);
    return *this;
  }
  TextBuilder& Append(const char* text, std::uint32_t length) {
    for (std::uint32_t i = 0; i < length; ++i) Put(text[i]);
    return *this;
  }
  std::uint32_t Length() const { return used_; }
  // Whether anything was cut off.
  bool Cut() const { return cut_; }

 private:
  void Put(char c) {
    if (capacity_ - used_ <= 1) {  // room for the NUL only (or none at all)
      cut_ = true;
      return;
    }
    buffer_[used_++] = c;
    buffer_[used_] = 0;
  }

  char* buffer_;
  std::uint32_t capacity_;
  std::uint32_t used_ = 0;
  bool cut_ = false;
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

// Appends value in decimal, with zeros in front up to minDigits digits (at most 10).
template <class C>
Result AppendDecimal(BasicString<C>& string, std::uint32_t value, std::uint32_t minDigits = 1);

using String8 = BasicString<char>;
using String16 = BasicString<char16_t>;

extern template class BasicString<char>;
extern template class BasicString<char16_t>;
extern template Result AppendDecimal(BasicString<char>&, std::uint32_t, std::uint32_t);
extern template Result AppendDecimal(BasicString<char16_t>&, std::uint32_t, std::uint32_t);
