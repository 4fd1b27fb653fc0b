// The ten options in a settings file, named by its section and path: the plug-in passes its own,
// wcxhost those of the plug-in it shows.
#pragma once

#include "settings/settings.h"

// base, overridden by every key that the file holds and reads correctly: a flag is any number
// (not 0 is on), the numbering is clamped to 0..2, a text is taken only with a good checksum and
// always ends with a NUL.
Settings ReadSettingsFile(const char* section, const char16_t* path, const Settings& base);
// Writes every key, in the table's order, keeping whatever else the file holds.
void WriteSettingsFile(const char* section, const char16_t* path, const Settings& settings);
