// How wcxhost writes what a plug-in reports: dates, JSON strings and the names of host codes.
// Header-only so that the end-to-end tests can hold the formats to their word.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace wcxhost {

// FileTime as the host reads it: a packed DOS date (high 16 bits) and time (low 16 bits) in
// local time on Windows; Unix seconds on Linux, where Double Commander reads it that way.
inline std::string FormatHostTime(std::int32_t fileTime) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
#if defined(_WIN32)
  const auto dos = static_cast<std::uint32_t>(fileTime);
  year = 1980 + static_cast<int>(dos >> 25);
  month = static_cast<int>((dos >> 21) & 0x0F);
  day = static_cast<int>((dos >> 16) & 0x1F);
  hour = static_cast<int>((dos >> 11) & 0x1F);
  minute = static_cast<int>((dos >> 5) & 0x3F);
  second = static_cast<int>(dos & 0x1F) * 2;
#else
  // Read as unsigned: the field is 32 bits wide and every archive time is after 1970.
  const std::time_t seconds = static_cast<std::time_t>(static_cast<std::uint32_t>(fileTime));
  // localtime reads the time zone again on every call; it is read once, and localtime_r then
  // uses what was read.
  static const bool zoneRead = (tzset(), true);
  (void)zoneRead;
  std::tm local{};
  if (localtime_r(&seconds, &local) != nullptr) {
    year = local.tm_year + 1900;
    month = local.tm_mon + 1;
    day = local.tm_mday;
    hour = local.tm_hour;
    minute = local.tm_min;
    second = local.tm_sec;
  }
#endif
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute,
                second);
  return text;
}

// A JSON string literal, quotes included. The text is UTF-8 and passes through unchanged
// except for the characters JSON requires to be escaped.
inline std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (u < 0x20 || u == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04X", u);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

// "E_BAD_DATA (12)" for the interface's codes, the bare number for any other.
inline std::string HostCodeText(int code) {
  static const char* const kNames[] = {
      "E_END_ARCHIVE", "E_NO_MEMORY",   "E_BAD_DATA",      "E_BAD_ARCHIVE",    "E_UNKNOWN_FORMAT",
      "E_EOPEN",       "E_ECREATE",     "E_ECLOSE",        "E_EREAD",          "E_EWRITE",
      "E_SMALL_BUF",   "E_EABORTED",    "E_NO_FILES",      "E_TOO_MANY_FILES", "E_NOT_SUPPORTED"};
  if (code >= 10 && code <= 24) return std::string(kNames[code - 10]) + " (" + std::to_string(code) + ")";
  return "error " + std::to_string(code);
}

}  // namespace wcxhost
