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

void WriteSettingsFile(const char* section, const char16_t* path, const Settings& s) {
  for (const Option& option : kOptions) {
    switch (option.kind) {
      case OptionKind::kFlag:
        (void)plat::ProfileWriteString(section, option.key, s.*option.flag ? "1" : "0", path);
        break;
      case OptionKind::kNumbering: {
        char digits[kDecimalCapacity];
        FormatDecimal(s.*option.number, digits);
        (void)plat::ProfileWriteString(section, option.key, digits, path);
        break;
      }
      // All nine bytes go out, the size ReadText asks for, including those after the NUL.
      case OptionKind::kText:
        (void)plat::ProfileWriteStruct(section, option.key, s.*option.text, kSettingsTextSize, path);
        break;
    }
  }
}
