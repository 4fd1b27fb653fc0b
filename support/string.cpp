/*
 * Implements the growable string for 8-bit and 16-bit characters. Appending goes through Reserve,
 * the one place that allocates, and then writes at the current length. Capacity leaves out one
 * spare slot, which CStr fills with the terminator. Public methods that touch the text check the
 * alive tag first, so use after destruction stops the process.
 */
#include "support/string.h"

#include <cstring>

#include "support/conversions.h"
#include "support/heap_block.h"

namespace {

// The heap hands out blocks in these steps; a buffer that fills its block costs nothing extra.
#if UINTPTR_MAX > 0xFFFFFFFFu
constexpr std::uint64_t kHeapGranularity = 16;
#else
constexpr std::uint64_t kHeapGranularity = 8;
#endif

template <class C>
std::size_t TextLength(const C* text) {
  std::size_t n = 0;
  while (text[n] != C{0}) {
    ++n;
  }
  return n;
}

// The separator AppendPath puts between (which ones it takes: IsPathSeparator).
#if defined(_WIN32)
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

template <class C>
constexpr C kSharedEmptyText[1] = {C{0}};

}  // namespace

template <class C>
BasicString<C>::BasicString() : buffer(nullptr), capacity(0), length(0), tag(kAliveTag) {}

template <class C>
BasicString<C>::~BasicString() {
  // A second destruction stops here, before the buffer could be freed twice.
  CheckAlive();
  Free(buffer);
  buffer = nullptr;
  capacity = 0;
  length = 0;
  // Through volatile, since the compiler may treat stores into an object that is ending as dead.
  *static_cast<volatile std::uint8_t*>(&tag) = 0;
}

template <class C>
void BasicString<C>::CheckAlive() const {
  if (*static_cast<const volatile std::uint8_t*>(&tag) != kAliveTag) {
    InternalError("String used after its end");
  }
}

template <class C>
Result BasicString<C>::Reserve(std::uint32_t n) {
  CheckAlive();
  if (n <= capacity) {
    return Success();
  }
  if (n > kMaxCapacity) {
    return MessageFailure("Capacity of string is too large");
  }
  std::uint64_t c = n;
  // Doubling the old capacity keeps repeated single-character appends cheap; a first allocation
  // starts from n itself.
  if (capacity != 0) {
    c = capacity;
    while (c < n) {
      c = c * 2 > kMaxCapacity ? kMaxCapacity : c * 2;
    }
  }
  // The size is rounded up to heap steps and the slack becomes capacity. With 16-byte steps and
  // 16-bit characters, n = 1 wants 8 bytes, gets 16 + 16 = 32, and so holds 15 characters plus the
  // terminator.
  const std::uint64_t s = sizeof(C);
  const std::uint64_t wanted = (c + 1) * s + 4;
  const std::uint64_t blockBytes =
      (wanted + kHeapGranularity - 1) / kHeapGranularity * kHeapGranularity + 16;
  c = blockBytes / s - 1;
  if (c > kMaxCapacity) {
    c = kMaxCapacity;
  }
  const std::size_t bytes = static_cast<std::size_t>((c + 1) * s);
  void* grown = buffer == nullptr ? Allocate(bytes) : Reallocate(buffer, bytes);
  if (grown == nullptr) {
    return OutOfMemory();
  }
  buffer = static_cast<C*>(grown);
  capacity = static_cast<std::uint32_t>(c);
  return Success();
}

// The text must not lie in this string's own buffer, because Reserve may move that block before
// the copy.
template <class C>
Result BasicString<C>::Append(const C* text) {
  CheckAlive();
  const std::size_t count = TextLength(text);
  // Summed in 64 bits, so a huge count cannot wrap around and pass the check.
  if (length + static_cast<std::uint64_t>(count) > kMaxCapacity) {
    return MessageFailure("Capacity of string is too large");
  }
  WCX_TRY(Reserve(length + static_cast<std::uint32_t>(count)));
  if (count != 0) {
    std::memcpy(buffer + length, text, count * sizeof(C));
    length += static_cast<std::uint32_t>(count);
  }
  return Success();
}

template <class C>
Result BasicString<C>::AppendChar(C c) {
  CheckAlive();
  WCX_TRY(Reserve(length + 1));
  buffer[length++] = c;
  return Success();
}

template <class C>
Result BasicString<C>::Remove(std::uint32_t index, std::uint32_t count) {
  CheckAlive();
  if (static_cast<std::uint64_t>(index) + count > length) {
    return MessageFailure("Invalid args of String.Remove operation");
  }
  // Removing 2 characters at index 1 of "abcdef" moves the 3 characters "def" down, leaving
  // "adef". A count of 0 skips the move, as the buffer may still be null.
  if (count != 0) {
    std::memmove(buffer + index, buffer + index + count,
                 (length - index - count) * sizeof(C));
    length -= count;
  }
  return Success();
}

template <class C>
const C* BasicString<C>::CStr() {
  CheckAlive();
  // An empty string may have no buffer to terminate, so it shares a static one.
  if (length == 0) {
    return kSharedEmptyText<C>;
  }
  buffer[length] = C{0};
  return buffer;
}

template <class C>
void BasicString<C>::Clear() {
  CheckAlive();
  // The buffer and its capacity stay for reuse.
  length = 0;
}

template <class C>
Result BasicString<C>::AppendPath(const C* component) {
  CheckAlive();
  if (length != 0 && !IsPathSeparator(buffer[length - 1])) {
    WCX_TRY(AppendChar(C(kPathSeparator)));
  }
  // Drops one leading separator, so "dir" and "/name" join with a single one; an empty string
  // gains none in front.
  if (IsPathSeparator(component[0])) {
    ++component;
  }
  return Append(component);
}

template <class C>
std::uint32_t BasicString<C>::Length() const {
  CheckAlive();
  return length;
}

template <class C>
std::uint32_t BasicString<C>::Capacity() const {
  CheckAlive();
  return capacity;
}

// A failure midway leaves the digits already appended in place.
template <class C>
Result AppendDecimal(BasicString<C>& string, std::uint32_t value, std::uint32_t minDigits) {
  C digits[kDecimalCapacity];
  const std::uint32_t count = FormatDecimal(value, digits, minDigits);
  // A character at a time, as the names that take a number have always grown.
  for (std::uint32_t i = 0; i < count; ++i) WCX_TRY(string.AppendChar(digits[i]));
  return Success();
}

// The template bodies are visible only here, so another character type needs its own
// instantiation.
template class BasicString<char>;
template class BasicString<char16_t>;
template Result AppendDecimal(BasicString<char>&, std::uint32_t, std::uint32_t);
template Result AppendDecimal(BasicString<char16_t>&, std::uint32_t, std::uint32_t);
