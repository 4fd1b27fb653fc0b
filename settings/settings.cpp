// The process-wide settings, their lock, the settings file and the start-up that finds it.
#include "settings/settings.h"

#include <atomic>
#include <cstring>

#include "frame/product.h"
#include "platform/host_kind.h"
#include "platform/platform.h"
#include "settings/settings_file.h"
#include "support/conversions.h"

namespace {

constinit Settings g_current{};
// Guards every copy into or out of g_current. A spin lock that yields: the copies are a few
// dozen bytes, and the lock needs no set-up, so it works before and during start-up.
constinit std::atomic_flag g_lock{};
// Written only at start-up and by Double Commander's ExtensionInitialize (both before the host
// calls any other export), read by the file code and the dialog afterwards.
constinit char16_t g_settingsFilePath[kSettingsPathCapacity] = {};
// The file beside the plug-in, as start-up found it; empty when there is none.
constinit char16_t g_besidePath[kSettingsPathCapacity] = {};

class LockGuard {
 public:
  LockGuard() {
    while (g_lock.test_and_set(std::memory_order_acquire)) {
      plat::SleepMs(0);
    }
  }
  ~LockGuard() { g_lock.clear(std::memory_order_release); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;
};

bool HaveSettingsFile() { return g_settingsFilePath[0] != 0; }

// g_settingsFilePath holds the module path of n characters: turn it into the settings file
// path beside the module and load the file.
void FinishStartUp(std::uint32_t n) {
  g_besidePath[0] = 0;
  const auto nameLength = static_cast<std::uint32_t>(WideLength(kProduct.settingsFileName));
  if (n + nameLength >= kSettingsPathCapacity) {
    g_settingsFilePath[0] = 0;
    plat::ShowErrorBoxNarrow(plat::FindHostWindow(), "Path of plugin DLL is too long.",
                             kProduct.errorTitle);
    return;
  }
  std::uint32_t nameStart = 0;
  bool haveSeparator = false;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (g_settingsFilePath[i] == u'/' || g_settingsFilePath[i] == u'\\') {
      nameStart = i + 1;
      haveSeparator = true;
    }
  }
  if (!haveSeparator) {
    // The OS gave no full path (or none at all): there is no folder to put the file in, and a
    // bare name would follow the host's current directory. Run on the defaults.
    g_settingsFilePath[0] = 0;
    return;
  }
  std::memcpy(g_settingsFilePath + nameStart, kProduct.settingsFileName,
              (nameLength + 1) * sizeof(char16_t));
  std::memcpy(g_besidePath, g_settingsFilePath, sizeof g_besidePath);
  SetSettings(LoadSettingsFile(), false);
}

#if WCX_DOUBLE_COMMANDER
constinit FolderWritableCheck g_folderWritable = nullptr;

bool SamePath(const char16_t* a, const char16_t* b) {
  std::uint32_t i = 0;
  while (a[i] != 0 && a[i] == b[i]) ++i;
  return a[i] == b[i];
}

// The settings file in folder (UTF-8); false when there is no folder or the path does not fit.
bool FileInFolder(const char* folderUtf8, char16_t (&path)[kSettingsPathCapacity]) {
  const int units = plat::Utf8ToWide(folderUtf8, path, kSettingsPathCapacity);
  if (units <= 1) return false;
  std::uint32_t n = static_cast<std::uint32_t>(units - 1);
  if (path[n - 1] != u'/') {
    if (n + 1 >= kSettingsPathCapacity) return false;
    path[n++] = u'/';
  }
  const auto nameLength = static_cast<std::uint32_t>(WideLength(kProduct.settingsFileName));
  if (n + nameLength >= kSettingsPathCapacity) return false;
  std::memcpy(path + n, kProduct.settingsFileName, (nameLength + 1) * sizeof(char16_t));
  return true;
}

bool PluginFolderWritable() {
  char16_t folder[kSettingsPathCapacity];
  std::memcpy(folder, g_besidePath, sizeof folder);
  std::uint32_t nameStart = 0;
  for (std::uint32_t i = 0; folder[i] != 0; ++i) {
    if (folder[i] == u'/' || folder[i] == u'\\') nameStart = i + 1;
  }
  folder[nameStart] = 0;
  return g_folderWritable != nullptr ? g_folderWritable(folder) : plat::DirectoryWritable(folder);
}
#endif

}  // namespace

Settings GetSettings() {
  LockGuard lock;
  return g_current;
}

void SetSettings(const Settings& settings, bool save) {
  {
    LockGuard lock;
    g_current = settings;
  }
  if (save) {
    SaveSettingsFile(settings);
  }
}

Settings LoadSettingsFile() {
  const Settings s = GetSettings();
  if (!HaveSettingsFile()) {
    return s;
  }
  return ReadSettingsFile(kProduct.word, g_settingsFilePath, s);
}

void SaveSettingsFile(const Settings& s) {
  if (!HaveSettingsFile()) {
    return;
  }
  WriteSettingsFile(kProduct.word, g_settingsFilePath, s);
}

void StartUp(void* module) {
  plat::SetModule(module);
  const std::uint32_t n = plat::ModulePath(g_settingsFilePath, kSettingsPathCapacity);
  FinishStartUp(n);
}

const char16_t* SettingsFilePath() { return g_settingsFilePath; }

#if WCX_DOUBLE_COMMANDER
void UseConfigurationFolder(const char* folderUtf8) {
  // Without a file beside the plug-in (its path was too long) the plug-in runs on the
  // defaults for good, as on Windows.
  if (folderUtf8 == nullptr || g_besidePath[0] == 0) return;
  char16_t configPath[kSettingsPathCapacity];
  if (!FileInFolder(folderUtf8, configPath)) return;
  // The file beside the plug-in stays the first choice; a user's own file takes over where that
  // one cannot be written, or where only the user's exists (the plug-in's folder was read-only
  // when it was saved, or the plug-in was moved).
  const bool useConfig = !PluginFolderWritable() ||
                         (!plat::FileExists(g_besidePath) && plat::FileExists(configPath));
  if (!useConfig || SamePath(configPath, g_settingsFilePath)) return;
  std::memcpy(g_settingsFilePath, configPath, sizeof g_settingsFilePath);
  // What start-up read beside the plug-in stays wherever the user's file has no key of its own.
  SetSettings(LoadSettingsFile(), false);
}

void SetFolderWritableCheckForTests(FolderWritableCheck check) { g_folderWritable = check; }
#endif

void StartUpFromPath(const char16_t* modulePath, std::uint32_t length) {
  // Fill the buffer as the OS call does: truncated to the capacity, always terminated.
  const std::uint32_t copied = length < kSettingsPathCapacity ? length : kSettingsPathCapacity - 1;
  std::memcpy(g_settingsFilePath, modulePath, copied * sizeof(char16_t));
  g_settingsFilePath[copied] = 0;
  FinishStartUp(length);
}

void ResetSettingsForTests() {
  SetSettings(Settings{}, false);
  g_settingsFilePath[0] = 0;
  g_besidePath[0] = 0;
}
