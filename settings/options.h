// The ten options in one table: the key in the settings file, the Settings field, the kind of
// value, the control of the settings dialog and the item of Double Commander's form. Loading,
// saving, both dialogs and wcxhost's config all walk it, in its order, which is also the order
// of the keys in a newly written settings file.
#pragma once

#include <cstdint>

#include "settings/settings.h"

// Control ids of the settings dialog (resource 101).
enum SettingsControl : int {
  kControlOk = 1,
  kControlCancel = 2,
  kControlAbout = 1001,
  kControlSettingsPath = 1002,
  kControlMessage = 1003,
  kControlNumberingNone = 1011,
  kControlNumberingHex = 1012,
  kControlNumberingDec = 1013,
  kControlSeparator = 1016,
  kControlQuorbCompatible = 1017,
  kControlSmartLenDetect = 1021,
  kControlExtendedExtension = 1022,
  kControlShowDeletedFiles = 1023,
  kControlDetectHobeta = 1024,
  kControlExtractHobeta = 1025,
  kControlAutoJoinLargeFiles = 1031,
  kControlJoinedPrefix = 1032,
};

// A text option is a C string of at most this many characters in a field one byte larger,
// which the settings file stores whole.
constexpr std::uint32_t kSettingsTextMax = 8;
constexpr std::uint32_t kSettingsTextSize = kSettingsTextMax + 1;
static_assert(sizeof(Settings{}.FileNameNumberingSeparator) == kSettingsTextSize &&
              sizeof(Settings{}.AutojoinedFilePrefix) == kSettingsTextSize);

// The numbering is 0 (none), 1 (hexadecimal) or 2 (decimal), one radio button each, their ids in
// that order one after another.
constexpr std::uint32_t kNumberingChoices = 3;
static_assert(kControlNumberingHex == kControlNumberingNone + 1 &&
              kControlNumberingDec == kControlNumberingNone + 2);

enum class OptionKind : std::uint8_t { kFlag, kNumbering, kText };

struct Option {
  const char* key;
  OptionKind kind;
  // The field, by kind; the other two are null.
  bool Settings::*flag;
  std::uint32_t Settings::*number;
  char (Settings::*text)[kSettingsTextSize];
  // The check box or the edit; for the numbering, the first of its radio buttons.
  int control;
  // Double Commander's form item; the numbering's buttons are the items of one radio group.
  const char* formItem;
  // Shown and read back only by a product that lists deleted files.
  bool needsDeletedFiles;
};

constexpr Option FlagOption(const char* key, bool Settings::*field, int control, const char* formItem,
                            bool needsDeletedFiles = false) {
  return {key, OptionKind::kFlag, field, nullptr, nullptr, control, formItem, needsDeletedFiles};
}

constexpr Option NumberingOption(const char* key, std::uint32_t Settings::*field, int firstButton,
                                 const char* formItem) {
  return {key, OptionKind::kNumbering, nullptr, field, nullptr, firstButton, formItem, false};
}

constexpr Option TextOption(const char* key, char (Settings::*field)[kSettingsTextSize], int control,
                            const char* formItem) {
  return {key, OptionKind::kText, nullptr, nullptr, field, control, formItem, false};
}

inline constexpr Option kOptions[] = {
    FlagOption("QuorbCompatible", &Settings::QuorbCompatible, kControlQuorbCompatible, "QuorbCompatible"),
    NumberingOption("FileNameNumbering", &Settings::FileNameNumbering, kControlNumberingNone,
                    "NumberingButtons"),
    TextOption("FileNameNumberingSeparator", &Settings::FileNameNumberingSeparator, kControlSeparator,
               "Separator"),
    FlagOption("SmartLenDetect", &Settings::SmartLenDetect, kControlSmartLenDetect, "SmartLenDetect"),
    FlagOption("ExtendedExtension", &Settings::ExtendedExtension, kControlExtendedExtension,
               "ExtendedExtension"),
    FlagOption("DetectHobeta", &Settings::DetectHobeta, kControlDetectHobeta, "DetectHobeta"),
    FlagOption("ExtractHobeta", &Settings::ExtractHobeta, kControlExtractHobeta, "ExtractHobeta"),
    FlagOption("ShowDeletedFiles", &Settings::ShowDeletedFiles, kControlShowDeletedFiles, "ShowDeletedFiles",
               true),
    FlagOption("AutoJoinLargeFiles", &Settings::AutoJoinLargeFiles, kControlAutoJoinLargeFiles,
               "AutoJoinLargeFiles"),
    TextOption("AutojoinedFilePrefix", &Settings::AutojoinedFilePrefix, kControlJoinedPrefix, "JoinedPrefix"),
};
static_assert(sizeof kOptions / sizeof kOptions[0] == 10);

// Whether the control id is one of the option's controls (any numbering button for the numbering).
constexpr bool IsOptionControl(const Option& option, int id) {
  if (option.kind == OptionKind::kNumbering) {
    return id >= option.control && id < option.control + static_cast<int>(kNumberingChoices);
  }
  return id == option.control;
}

constexpr bool SameName(const char* a, const char* b) {
  while (*a != 0 && *a == *b) ++a, ++b;
  return *a == *b;
}

// Each entry names the field of its own kind and no other, and no two share a key, a control or
// a form item.
constexpr bool OptionsAreConsistent() {
  for (const Option& a : kOptions) {
    const bool fieldOfKind = a.kind == OptionKind::kFlag        ? a.flag && !a.number && !a.text
                             : a.kind == OptionKind::kNumbering ? !a.flag && a.number && !a.text
                                                                : !a.flag && !a.number && a.text;
    if (!fieldOfKind) return false;
    for (const Option& b : kOptions) {
      if (&a == &b) continue;
      if (SameName(a.key, b.key) || SameName(a.formItem, b.formItem) ||
          IsOptionControl(b, a.control)) {
        return false;
      }
    }
  }
  return true;
}
static_assert(OptionsAreConsistent());

// The option that the control shows; null for the dialog's other controls.
constexpr const Option* OptionOfControl(int id) {
  for (const Option& option : kOptions) {
    if (IsOptionControl(option, id)) return &option;
  }
  return nullptr;
}
