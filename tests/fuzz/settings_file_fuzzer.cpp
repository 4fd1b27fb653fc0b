// The settings file reader on arbitrary file contents. Whatever the file holds, the options
// come out in range and terminated; and once saved into that same file, they read back
// unchanged, whatever else the file holds around them. Built with Kavro's code (settings_file:
// Kavro.cfg, section [Kavro]) and with Pelmo's (pelmo_settings_file: Pelmo.cfg, [Pelmo]); the
// seeds hold both sections, so each reader meets the other's keys.
//
// Input: byte 0, bit 0: also save and read back (ten rewrites of the file: the slow part, so
// the fuzzer spends most runs on the reader); the rest: the file's contents.
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "settings/settings.h"

namespace {

using namespace fuzzing;

#if defined(WCX_FUZZ_PELMO)
constexpr const char* kProductWord = "Pelmo";
#else
constexpr const char* kProductWord = "Kavro";
#endif

std::string g_file;

std::string Describe(const Settings& s) {
  std::string out;
  out += s.QuorbCompatible ? 'Q' : 'q';
  out += std::to_string(s.FileNameNumbering);
  out += s.SmartLenDetect ? 'S' : 's';
  out += s.ExtendedExtension ? 'E' : 'e';
  out += s.DetectHobeta ? 'D' : 'd';
  out += s.ExtractHobeta ? 'X' : 'x';
  out += s.ShowDeletedFiles ? 'W' : 'w';
  out += s.AutoJoinLargeFiles ? 'J' : 'j';
  out += " [" + std::string(s.FileNameNumberingSeparator, 9) + "] [" + std::string(s.AutojoinedFilePrefix, 9) + "]";
  return out;
}

bool Same(const Settings& a, const Settings& b) {
  return a.QuorbCompatible == b.QuorbCompatible && a.FileNameNumbering == b.FileNameNumbering &&
         std::memcmp(a.FileNameNumberingSeparator, b.FileNameNumberingSeparator, 9) == 0 &&
         a.SmartLenDetect == b.SmartLenDetect && a.ExtendedExtension == b.ExtendedExtension &&
         a.DetectHobeta == b.DetectHobeta && a.ExtractHobeta == b.ExtractHobeta &&
         a.ShowDeletedFiles == b.ShowDeletedFiles && a.AutoJoinLargeFiles == b.AutoJoinLargeFiles &&
         std::memcmp(a.AutojoinedFilePrefix, b.AutojoinedFilePrefix, 9) == 0;
}

// Every option different from the defaults, so that a key that is not read back shows.
Settings Flipped() {
  Settings s;
  s.QuorbCompatible = !s.QuorbCompatible;
  s.FileNameNumbering = 1;
  std::memcpy(s.FileNameNumberingSeparator, "~~~~~~~~", 9);
  s.SmartLenDetect = !s.SmartLenDetect;
  s.ExtendedExtension = !s.ExtendedExtension;
  s.DetectHobeta = !s.DetectHobeta;
  s.ExtractHobeta = !s.ExtractHobeta;
  s.ShowDeletedFiles = !s.ShowDeletedFiles;
  s.AutoJoinLargeFiles = !s.AutoJoinLargeFiles;
  std::memcpy(s.AutojoinedFilePrefix, "^^^^^^^^", 9);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SilenceBoxes();
  // The settings file sits beside the plug-in: pretend the plug-in lives in the scratch folder.
  const std::string module = ScratchFile(kProductWord + std::string(".wcx"));
  const std::u16string wide = Wide(module);
  StartUpFromPath(wide.c_str(), static_cast<std::uint32_t>(wide.size()));
  g_file = ScratchFile(kProductWord + std::string(".cfg"));
  FUZZ_CHECK(std::u16string(SettingsFilePath()) == Wide(g_file), "settings file path");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool save = (data[0] & 1) != 0;
  WriteWhole(g_file, data + 1, size - 1);
  SetSettings(Settings{}, false);
  const Settings loaded = LoadSettingsFile();
  FUZZ_CHECK(loaded.FileNameNumbering <= 2, Describe(loaded));
  FUZZ_CHECK(loaded.FileNameNumberingSeparator[8] == 0 && loaded.AutojoinedFilePrefix[8] == 0, Describe(loaded));

  if (!save) return 0;
  SaveSettingsFile(loaded);
  SetSettings(Flipped(), false);
  const Settings again = LoadSettingsFile();
  FUZZ_CHECK(Same(loaded, again), Describe(loaded) + " came back as " + Describe(again));
  SetSettings(Settings{}, false);
  return 0;
}
