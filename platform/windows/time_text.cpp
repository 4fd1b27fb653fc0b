// Clocks, local DOS time, sleeping and the ANSI code page, straight from the OS.
#include <cstdint>

#include "platform/platform.h"
#include "platform/windows/windows_internal.h"

namespace plat {

std::uint64_t SystemTimeAsFileTime() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

std::uint64_t PerformanceCounter() {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  return static_cast<std::uint64_t>(counter.QuadPart);
}

bool FileTimeToLocalDos(std::uint64_t utc, std::uint32_t* dos) {
  *dos = 0;
  FILETIME universal, local;
  universal.dwLowDateTime = static_cast<DWORD>(utc);
  universal.dwHighDateTime = static_cast<DWORD>(utc >> 32);
  WORD date = 0, time = 0;
  if (!FileTimeToLocalFileTime(&universal, &local)) return false;
  // DOS dates end with 2107; Wine lets later years wrap instead of refusing them.
  SYSTEMTIME parts;
  if (!FileTimeToSystemTime(&local, &parts)) return false;
  if (parts.wYear < 1980 || parts.wYear > 2107) return windows::Fail(ERROR_INVALID_PARAMETER);
  if (!FileTimeToDosDateTime(&local, &date, &time)) return false;
  *dos = (static_cast<std::uint32_t>(date) << 16) | time;
  return true;
}

void SleepMs(std::uint32_t milliseconds) { Sleep(milliseconds); }

int AnsiToWide(const char* text, char16_t* buffer, int capacity) {
  // A zero capacity would make the OS report the size needed instead of converting.
  if (capacity <= 0) return windows::Fail(ERROR_INSUFFICIENT_BUFFER), 0;
  return MultiByteToWideChar(CP_ACP, 0, text, -1, windows::Wide(buffer), capacity);
}

int WideToAnsi(const char16_t* text, char* buffer, int capacity) {
  if (capacity <= 0) return windows::Fail(ERROR_INSUFFICIENT_BUFFER), 0;
  return WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, windows::Wide(text), -1, buffer, capacity, nullptr,
                             nullptr);
}

}  // namespace plat
