#include "support/conversions.h"

#include <climits>
#include <cstring>

#include "platform/platform.h"

std::uint32_t ToDosDateTime(std::uint64_t utcFileTime) {
  std::uint32_t dos = 0;
  if (!plat::FileTimeToLocalDos(utcFileTime, &dos)) {
    return 0;
  }
  return dos;
}

bool AnsiToWide(const char* text, char16_t* buffer, std::uint32_t capacity) {
  // Even an empty text needs a unit for its terminator; and a count of 0 would make the OS
  // call report the size it needs instead of converting.
  if (capacity == 0) {
    return false;
  }
  const int units = capacity > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX
                                                                    : static_cast<int>(capacity);
  return plat::AnsiToWide(text, buffer, units) > 0;
}

const std::uint8_t* FindByte(const std::uint8_t* start, std::uint8_t value, std::size_t length) {
  if (length == 0) {
    return nullptr;
  }
  return static_cast<const std::uint8_t*>(std::memchr(start, value, length));
}

std::uint32_t ByteSum(const std::uint8_t* bytes, std::uint64_t count) {
  // Runs of a fixed length let the compiler add many bytes per instruction; a 256-byte
  // run cannot overflow its 32-bit partial sum. Testing a large archive is mostly this.
  constexpr std::uint64_t kRun = 256;
  std::uint32_t sum = 0;
  for (; count >= kRun; bytes += kRun, count -= kRun) {
    std::uint32_t run = 0;
    for (std::uint64_t i = 0; i < kRun; ++i) run += bytes[i];
    sum += run;
  }
  for (std::uint64_t i = 0; i < count; ++i) sum += bytes[i];
  return sum;
}

std::size_t WideLength(const char16_t* text) {
  std::size_t n = 0;
  while (text[n] != u'\0') {
    ++n;
  }
  return n;
}
