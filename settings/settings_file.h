// The ten options in a settings file, named by its section and path: the plug-in passes its own,
// wcxhost those of the plug-in it shows.
#pragma once

#include "settings/settings.h"

// base, overridden by every key that the file holds and reads correctly: a flag is any number
// (not 0 is on), the numbering is clamped to 0..2, a text is taken only with a good checksum and
// always ends with a NUL.
Settings ReadSettingsFile(const char* section, const char16_t* path, const Settings& base);
// Writes every key, in the table's order, keeping whatever else the file holds. Returns 0, or
// the OS error of the first write that failed (the keys after it are not tried).
std::uint32_t WriteSettingsFile(const char* section, const char16_t* path, const Settings& settings);
// The plug-in's own settings file fileName in folder (a separator is added where the folder lacks
// one); false when it does not fit in capacity units.
bool SettingsFileInFolder(const char16_t* folder, const char16_t* fileName, char16_t* out,
                          std::uint32_t capacity);
