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

bool SamePath(const char16_t* a, const char16_t* b) {
  std::uint32_t i = 0;
  while (a[i] != 0 && a[i] == b[i]) ++i;
  return a[i] == b[i];
}

// Tells the user that the settings did not reach their file: the change holds in memory only,
// and would otherwise be lost at the next start without a word.
void TellSaveFailed(std::uint32_t osError) {
  char16_t text[1024];
  std::uint32_t n = 0;
  const auto put = [&](const char16_t* part) {
    for (; part != nullptr && *part != 0 && n + 1 < sizeof text / sizeof text[0]; ++part) text[n++] = *part;
  };
  put(u"The settings could not be saved to ");
  put(g_settingsFilePath);
  put(u":\n");
  char16_t* reason = plat::SystemErrorText(osError);
  if (reason != nullptr) {
    put(reason);
    plat::FreeSystemErrorText(reason);
  } else {
    char digits[kDecimalCapacity];
    FormatDecimal(osError, digits);
    put(u"system error ");
    for (const char* d = digits; *d != 0 && n + 1 < sizeof text / sizeof text[0]; ++d) text[n++] = static_cast<char16_t>(*d);
  }
  put(u"\nThey hold until the plug-in is loaded again.");
  text[n] = 0;
  char16_t title[16] = {};
  if (!AnsiToWide(kProduct.errorTitle, title, 16)) title[0] = 0;
  plat::ShowErrorBoxWide(plat::FindHostWindow(), text, title);
}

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
    const std::uint32_t error = SaveSettingsFile(settings);
    if (error != 0) TellSaveFailed(error);
  }
}

Settings LoadSettingsFile() {
  const Settings s = GetSettings();
  if (!HaveSettingsFile()) {
    return s;
  }
  return ReadSettingsFile(kProduct.word, g_settingsFilePath, s);
}

std::uint32_t SaveSettingsFile(const Settings& s) {
  // Without a path (the plug-in's own was too long) the plug-in runs on its defaults by design.
  if (!HaveSettingsFile()) return 0;
  return WriteSettingsFile(kProduct.word, g_settingsFilePath, s);
}

void StartUp(void* module) {
  plat::SetModule(module);
  const std::uint32_t n = plat::ModulePath(g_settingsFilePath, kSettingsPathCapacity);
  FinishStartUp(n);
}

const char16_t* SettingsFilePath() { return g_settingsFilePath; }

void UseSettingsFolder(const char16_t* folder) {
  // Without a file beside the plug-in (its path was too long) the plug-in runs on the
  // defaults for good.
  if (folder == nullptr || g_besidePath[0] == 0) return;
  // A file beside the plug-in stays the one in use: a portable installation, or settings a
  // user kept there before the host named its folder.
  if (plat::FileExists(g_besidePath)) return;
  char16_t path[kSettingsPathCapacity];
  if (!SettingsFileInFolder(folder, kProduct.settingsFileName, path, kSettingsPathCapacity)) return;
  if (SamePath(path, g_settingsFilePath)) return;
  std::memcpy(g_settingsFilePath, path, sizeof g_settingsFilePath);
  // Nothing was read beside the plug-in: the host's file is read over the defaults.
  SetSettings(ReadSettingsFile(kProduct.word, g_settingsFilePath, Settings{}), false);
}

void UseSettingsFolderOf(const char16_t* file) {
  if (file == nullptr) return;
  char16_t folder[kSettingsPathCapacity];
  std::uint32_t n = 0;
  std::uint32_t cut = 0;
  for (; file[n] != 0; ++n) {
    if (n + 1 >= kSettingsPathCapacity) return;
    folder[n] = file[n];
    if (file[n] == u'/' || file[n] == u'\\') cut = n + 1;
  }
  // A bare name would follow the host's current directory: no folder is named.
  if (cut == 0) return;
  folder[cut] = 0;
  UseSettingsFolder(folder);
}

#if WCX_DOUBLE_COMMANDER
void UseConfigurationFolder(const char* folderUtf8) {
  if (folderUtf8 == nullptr) return;
  char16_t folder[kSettingsPathCapacity];
  if (plat::Utf8ToWide(folderUtf8, folder, kSettingsPathCapacity) <= 1) return;
  UseSettingsFolder(folder);
}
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
