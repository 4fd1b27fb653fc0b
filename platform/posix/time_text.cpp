// Clocks, local DOS time, sleeping, and the "ANSI code page", which is Latin-1 here.
#include "platform/posix/os_config.h"

#include <ctime>
#include <sched.h>

#include "platform/platform.h"
#include "platform/posix/posix_internal.h"

namespace plat {
namespace {
// Reads the system clocks, turns a UTC file time into packed local DOS date and time, sleeps, and
// converts NUL-terminated text between bytes and UTF-16 by code value. The functions share no
// state and need no order of calls. The date and text conversions report failure through
// posix::Fail with one of the two codes here. A text conversion returns 0 then, and otherwise the
// units written, terminator included.
constexpr std::uint32_t kErrorInsufficientBuffer = 122;
constexpr std::uint32_t kErrorInvalidParameter = 87;
}  // namespace

std::uint64_t SystemTimeAsFileTime() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  // File time counts 100 ns ticks, so 1.5 s past the Unix epoch adds 15,000,000.
  return posix::kFileTimeUnixEpoch + static_cast<std::uint64_t>(now.tv_sec) * 10000000 +
         static_cast<std::uint64_t>(now.tv_nsec / 100);
}

std::uint64_t PerformanceCounter() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000 + static_cast<std::uint64_t>(now.tv_nsec);
}

bool FileTimeToLocalDos(std::uint64_t utc, std::uint32_t* dos) {
  *dos = 0;
  // Before 1980 the DOS format has nothing to say; time_t may not reach far either.
  constexpr std::uint64_t k1970 = posix::kFileTimeUnixEpoch;
  // This must come before the unsigned subtraction, which would wrap to a huge time.
  if (utc < k1970) return posix::Fail(kErrorInvalidParameter);
  std::uint64_t seconds = (utc - k1970) / 10000000;
  if (sizeof(time_t) < 8 && seconds > 0x7FFFFFFF) return posix::Fail(kErrorInvalidParameter);
  if (seconds > 0x1FFFFFFFFFULL) return posix::Fail(kErrorInvalidParameter);
  time_t when = static_cast<time_t>(seconds);
  struct tm local;
  if (localtime_r(&when, &local) == nullptr) return posix::Fail(kErrorInvalidParameter);
  int year = local.tm_year + 1900;
  if (year < 1980 || year > 2107) return posix::Fail(kErrorInvalidParameter);
  // Year since 1980 from bit 9, month from bit 5, day below: 15 March 2024 gives 0x586F. Seven
  // year bits end at 2107.
  std::uint32_t date = static_cast<std::uint32_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  int second = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second has no DOS form
  // Seconds are stored in twos, so 13:45:31 becomes 0x6DAF and reads back as 13:45:30.
  std::uint32_t time = static_cast<std::uint32_t>((local.tm_hour << 11) | (local.tm_min << 5) | (second / 2));
  *dos = (date << 16) | time;
  return true;
}

void SleepMs(std::uint32_t milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  struct timespec wait;
  wait.tv_sec = static_cast<time_t>(milliseconds / 1000);
  wait.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000;
  // A signal ends nanosleep early with the remaining time in wait, so the loop sleeps only the
  // rest.
  while (nanosleep(&wait, &wait) != 0) {
  }
}

int AnsiToWide(const char* text, char16_t* buffer, int capacity) {
  int i = 0;
  for (;; ++i) {
    // The terminator needs room too: "abc" takes a capacity of 4. On failure the buffer holds an
    // unterminated prefix.
    if (i >= capacity) {
      posix::Fail(kErrorInsufficientBuffer);
      return 0;
    }
    // Without the unsigned cast, a signed char 0xE9 would widen to U+FFE9 instead of U+00E9.
    buffer[i] = static_cast<unsigned char>(text[i]);
    if (text[i] == 0) return i + 1;
  }
}

int WideToAnsi(const char16_t* text, char* buffer, int capacity) {
  int out = 0;
  for (int i = 0;; ++i) {
    if (out >= capacity) {
      posix::Fail(kErrorInsufficientBuffer);
      return 0;
    }
    char16_t unit = text[i];
    // A surrogate pair is one character, and one "?".
    if (unit >= 0xD800 && unit <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) ++i;
    buffer[out++] = unit <= 0xFF ? static_cast<char>(unit) : '?';
    if (unit == 0) return out;
  }
}

}  // namespace plat
