// The user's ten options, the process-wide copy and its settings file.
#pragma once

#include "platform/host_kind.h"

#include <cstdint>

struct Settings {
  bool QuorbCompatible = false;
  std::uint32_t FileNameNumbering = 2;  // 0 none, 1 hexadecimal, 2 decimal
  char FileNameNumberingSeparator[9] = {'!', ' ', ' ', ' ', 0, 0, 0, 0, 0};
  bool SmartLenDetect = true;
  bool ExtendedExtension = false;
  bool DetectHobeta = true;
  bool ExtractHobeta = false;
  bool ShowDeletedFiles = false;
  bool AutoJoinLargeFiles = true;
  char AutojoinedFilePrefix[9] = {' ', ' ', 0, 0, 0, 0, 0, 0, 0};
};

constexpr std::uint32_t kSettingsPathCapacity = 261;

// A copy of the current settings, taken under the settings lock.
Settings GetSettings();
// Replaces the current settings under the lock; with save, then writes them to the file.
void SetSettings(const Settings& settings, bool save);
// The current values, overridden by every key that the settings file holds and reads correctly.
Settings LoadSettingsFile();
// 0 when the settings reached their file (or there is none to write), else the OS error of the
// first write that failed. SetSettings with save tells the user of such a failure in a box that
// names the file and the reason.
std::uint32_t SaveSettingsFile(const Settings& settings);

// The start-up on process attach: the settings file path beside the plug-in, then the first load.
void StartUp(void* module);
// The settings file path; empty when the plug-in's own path is too long.
const char16_t* SettingsFilePath();
// The host names the folder where it keeps its settings (PackSetDefaultParams, and Double
// Commander's ExtensionInitialize), before any other call. A settings file beside the plug-in
// stays the one in use when it exists; otherwise the plug-in's own file in that folder is, and
// the settings are loaded from it.
void UseSettingsFolder(const char16_t* folder);
// The same for the folder of a file the host names (DefaultIniName).
void UseSettingsFolderOf(const char16_t* file);
#if WCX_DOUBLE_COMMANDER
// The same for a folder in UTF-8 (Double Commander's PluginConfDir).
void UseConfigurationFolder(const char* folderUtf8);
#endif

// For tests: start-up from a given module path instead of asking the OS.
void StartUpFromPath(const char16_t* modulePath, std::uint32_t length);
void ResetSettingsForTests();

// --- Rules that follow from more than one option ---------------------------------------------
// Every place that asks one of these questions asks it here, so the answer cannot drift apart.

// Hobeta files are really extracted: "Extract hobeta" counts outside the Quorb form only. Such
// files are listed at their stored length and without joining.
inline bool ExtractsHobeta(const Settings& s) { return s.ExtractHobeta && !s.QuorbCompatible; }
// File lengths are measured from their contents ("smart length"), not taken from the sectors.
inline bool MeasuresSmartLength(const Settings& s) { return s.SmartLenDetect && !ExtractsHobeta(s); }
// The numbering of listed names (0 none, 1 hexadecimal, 2 decimal): the Quorb form has none.
inline std::uint32_t ListedNumbering(const Settings& s) { return s.QuorbCompatible ? 0 : s.FileNameNumbering; }
// Chains of large-file parts are listed once more as one joined file.
inline bool JoinsLargeFiles(const Settings& s) { return s.AutoJoinLargeFiles && !ExtractsHobeta(s); }
