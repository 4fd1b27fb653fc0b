// config: the plug-in's settings dialog, or on Linux the settings it runs on.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "host/command.h"
#include "host/host_common.h"
#include "platform/host_support.h"
#include "settings/options.h"
#include "settings/settings.h"
#include "settings/settings_file.h"

namespace wcxhost {
namespace {

namespace fs = std::filesystem;

// The settings file the plug-in uses, by its own rule: the file beside it when that exists,
// else its file in the host's settings folder that it was told.
std::string FileInUse(const PluginLibrary& plugin) {
  const fs::path pluginPath = ToPath(plugin.path());
  const std::string product = ToUtf8(pluginPath.stem());
  const std::string beside = ToUtf8(pluginPath.parent_path() / ToPath(product + ".cfg"));
  const std::string& folder = PluginLibrary::SettingsFolder();
  std::error_code ec;
  if (folder.empty() || fs::is_regular_file(ToPath(beside), ec)) return beside;
  char16_t path[kSettingsPathCapacity];
  if (!SettingsFileInFolder(Wide(folder).c_str(), Wide(product + ".cfg").c_str(), path, kSettingsPathCapacity)) {
    return beside;
  }
  return plat::Utf16ToUtf8(path);
}

void PrintFileInUse(const std::string& file) {
  std::error_code ec;
  std::printf("Settings file: %s%s\n", file.c_str(), fs::exists(ToPath(file), ec) ? "" : " (not written yet)");
  std::fflush(stdout);
}

#if !defined(_WIN32)
// A text value of the settings file in quotes, with every byte outside printable ASCII (and the
// quote and backslash) as \xNN.
std::string Quoted(const char* text) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (; *text != 0; ++text) {
    const auto c = static_cast<unsigned char>(*text);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  out += '"';
  return out;
}

// The plug-in's settings as it loads them: the file in use, read through the plug-ins' own
// settings code, with the built-in defaults for what the file lacks.
void PrintSettings(const PluginLibrary& plugin) {
  const fs::path pluginPath = ToPath(plugin.path());
  const std::string product = ToUtf8(pluginPath.stem());
  const std::string file = FileInUse(plugin);
  const Settings s = ReadSettingsFile(product.c_str(), Wide(file).c_str(), Settings{});

  PrintFileInUse(file);
  for (const Option& option : kOptions) {
    std::string value;
    switch (option.kind) {
      case OptionKind::kFlag:
        value.assign(1, s.*option.flag ? '1' : '0');
        break;
      case OptionKind::kNumbering:
        value = std::to_string(s.*option.number);
        break;
      case OptionKind::kText:
        value = Quoted(s.*option.text);
        break;
    }
    std::printf("%s=%s\n", option.key, value.c_str());
  }
  std::fflush(stdout);
}
#endif

int Configure(const PluginLibrary& plugin) {
  if (!plugin.configurePacker) return NotSupported(plugin, "configuration");
#if defined(_WIN32)
  PrintFileInUse(FileInUse(plugin));
  // No parent window: the plug-in finds the host's main window itself where there is one.
  plugin.configurePacker(nullptr, reinterpret_cast<void*>(plugin.handle()));
  PluginLibrary::ReportBoxes();
#else
  // The Linux plug-ins' dialog needs Double Commander's dialog calls, which this host does not
  // offer: show what they run on.
  PrintSettings(plugin);
#endif
  return 0;
}

int Run(const PluginLibrary* plugin, const Invocation&) { return Configure(*plugin); }

const Command kCommand{
    .name = "config",
    .order = 60,
    .usage = "  config [ARCHIVE]                show the plug-in's settings\n",
    .archiveOptionalWithPlugin = true,
    // The capture would answer the settings dialog itself, which is the user's to answer.
    .captureBoxes = false,
    .run = Run,
};
const CommandRegistration kRegistered{kCommand};

}  // namespace
}  // namespace wcxhost
