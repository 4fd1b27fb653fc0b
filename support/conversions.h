#pragma once

#include <cstddef>
#include <cstdint>

// UTC file time to local DOS date (high 16 bits) and time (low 16 bits); 0 when either
// conversion fails (before 1980, for instance).
std::uint32_t ToDosDateTime(std::uint64_t utcFileTime);
// From the system ANSI code page, terminator included; false when it does not fit in
// capacity characters or the conversion yields nothing for a non-empty text.
bool AnsiToWide(const char* text, char16_t* buffer, std::uint32_t capacity);
// The first occurrence of value in [start, start + length), or null.
const std::uint8_t* FindByte(const std::uint8_t* start, std::uint8_t value, std::size_t length);
// The sum of the bytes, modulo 2^32 (the SCL checksum's arithmetic).
std::uint32_t ByteSum(const std::uint8_t* bytes, std::uint64_t count);
// Length of a NUL-terminated 16-bit text.
std::size_t WideLength(const char16_t* text);

// Room for the decimal digits of any 32-bit value and a terminator.
constexpr std::uint32_t kDecimalCapacity = 11;
// value in decimal, with zeros in front up to minDigits digits (at most 10), NUL-terminated;
// returns the number of digits.
template <class C>
constexpr std::uint32_t FormatDecimal(std::uint32_t value, C (&digits)[kDecimalCapacity],
                                      std::uint32_t minDigits = 1) {
  C reversed[kDecimalCapacity - 1] = {};
  std::uint32_t count = 0;
  do {
    reversed[count++] = static_cast<C>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count < minDigits && count < kDecimalCapacity - 1) reversed[count++] = C('0');
  for (std::uint32_t i = 0; i < count; ++i) digits[i] = reversed[count - 1 - i];
  digits[count] = C(0);
  return count;
}
