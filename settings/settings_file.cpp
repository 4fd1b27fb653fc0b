// Reading and writing the options through the profile calls, one key per entry of the table.
#include "settings/settings_file.h"

#include <cstring>

#include "platform/platform.h"
#include "settings/options.h"
#include "support/conversions.h"

namespace {

// Moves the options between a Settings value and one section of a profile file. Both directions
// walk kOptions and pick the profile call by option kind, so a new entry of an existing kind needs
// no change here. Reading lays the file over the caller's base, key by key. The process-wide
// settings and their lock are not touched; callers take and install the values themselves.
constexpr std::uint32_t kNumberingMax = kNumberingChoices - 1;

bool ReadFlag(const char* section, const char16_t* path, const char* key, bool current) {
  return plat::ProfileGetInt(section, key, current ? 1 : 0, path) != 0;
}

std::uint32_t ReadNumbering(const char* section, const char16_t* path, const char* key,
                            std::uint32_t current) {
  const int value = plat::ProfileGetInt(section, key, static_cast<int>(current), path);
  // The sign is tested before the cast: -1 as unsigned would be 4294967295 and come out as 2
  // instead of 0. A stored 7 becomes 2.
  if (value < 0) return 0;
  if (static_cast<std::uint32_t>(value) > kNumberingMax) return kNumberingMax;
  return static_cast<std::uint32_t>(value);
}

void ReadText(const char* section, const char16_t* path, const char* key,
              char (&field)[kSettingsTextSize]) {
  // Read aside first, so that a failed read leaves the base text in the field.
  char bytes[kSettingsTextSize];
  if (plat::ProfileGetStruct(section, key, bytes, kSettingsTextSize, path)) {
    std::memcpy(field, bytes, kSettingsTextSize);
  }
  // The field is read as a C string everywhere, whatever the file held.
  field[kSettingsTextSize - 1] = 0;
}

}  // namespace

Settings ReadSettingsFile(const char* section, const char16_t* path, const Settings& base) {
  Settings s = base;
  // Every key is read with an open of its own: without a file there, one look instead of an open
  // per key that fails each time. Every program start and every plug-in load pays for it.
  if (!plat::FileExists(path)) return s;
  for (const Option& option : kOptions) {
    switch (option.kind) {
      case OptionKind::kFlag:
        s.*option.flag = ReadFlag(section, path, option.key, s.*option.flag);
        break;
      case OptionKind::kNumbering:
        s.*option.number = ReadNumbering(section, path, option.key, s.*option.number);
        break;
      case OptionKind::kText:
        ReadText(section, path, option.key, s.*option.text);
        break;
    }
  }
  return s;
}

std::uint32_t WriteSettingsFile(const char* section, const char16_t* path, const Settings& s) {
  for (const Option& option : kOptions) {
    bool written = false;
    switch (option.kind) {
      case OptionKind::kFlag:
        written = plat::ProfileWriteString(section, option.key, s.*option.flag ? "1" : "0", path);
        break;
      case OptionKind::kNumbering: {
        char digits[kDecimalCapacity];
        FormatDecimal(s.*option.number, digits);
        written = plat::ProfileWriteString(section, option.key, digits, path);
        break;
      }
      case OptionKind::kText:
        written = plat::ProfileWriteStruct(section, option.key, s.*option.text, kSettingsTextSize, path);
        break;
    }
    if (!written) {
      const std::uint32_t error = plat::LastError();
      // A failure without a code is still a failure.
      return error != 0 ? error : 1;
    }
  }
  return 0;
}

bool SettingsFileInFolder(const char16_t* folder, const char16_t* fileName, char16_t* out,
                          std::uint32_t capacity) {
  // wcxhost links this file alone of the settings code: no helpers from support/.
  const auto length = [](const char16_t* text) {
    std::size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
  };
  const auto separator = [](char16_t c) { return c == u'/' || c == u'\\'; };
  std::size_t folderLength = length(folder);
  const std::size_t nameLength = length(fileName);
  // One folder has one file, however many separators its name ends in.
  while (folderLength > 1 && separator(folder[folderLength - 1]) && separator(folder[folderLength - 2])) {
    --folderLength;
  }
  if (folderLength == 0) return false;
  const bool needsSeparator = !separator(folder[folderLength - 1]);
  const std::size_t total = folderLength + (needsSeparator ? 1 : 0) + nameLength;
  if (total + 1 > capacity) return false;
  std::memcpy(out, folder, folderLength * sizeof(char16_t));
  std::size_t n = folderLength;
#if defined(_WIN32)
  constexpr char16_t kSeparator = u'\\';
#else
  constexpr char16_t kSeparator = u'/';
#endif
  if (needsSeparator) out[n++] = kSeparator;
  std::memcpy(out + n, fileName, (nameLength + 1) * sizeof(char16_t));
  return true;
}
