// The settings file reader on arbitrary file contents. Whatever the file holds, the options
// come out in range and terminated; and once saved into that same file, they read back
// unchanged, whatever else the file holds around them. Built with Kavro's code (settings_file:
// Kavro.cfg, section [Kavro]) and with Pelmo's (pelmo_settings_file: Pelmo.cfg, [Pelmo]); the
// seeds hold both sections, so each reader meets the other's keys.
//
// Input: byte 0, bit 0: also save and read back (ten rewrites of the file: the slow part, so
// the fuzzer spends most runs on the reader); the rest: the file's contents. With bit 2 as
// well, the bytes after byte 0 arm an OS failure for the save (fuzz_support.h, Failure) and the
// contents follow them: the save may fail then (an interrupted call that is retried must not
// make it fail), but each rewrite is whole or not done, so the file still reads back as loaded
// (over the defaults, as it was loaded), and no temporary file stays beside it.
// With bit 1 of byte 0, the host's start-up instead (StartUpMode): the plug-in's settings file
// found from a module path the input spells, or from the real module, then a folder the host
// names (PackSetDefaultParams' record or Double Commander's start-up record, of a size the
// input gives) with the contents as the settings file there, and the other calls a host makes
// at start-up (capabilities, callbacks, the refused 8-bit interface).
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "frame/wcx.h"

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
std::u16string g_module;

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

int WCX_CALL Proceed(WcxChar*, int) { return 1; }
int WCX_CALL ProceedNarrow(char*, int) { return 1; }

// The plug-in as a host starts it: which settings file it takes, and from where.
void StartUpMode(const std::uint8_t* data, std::size_t size) {
  Cursor in(data, size);
  const std::uint8_t how = in.Byte();
  const std::string cfg = kProductWord + std::string(".cfg");
  // The module: the real one, or one in a folder of the scratch folder, a path of any length
  // (past the settings path's capacity too), or a bare name without a folder.
  std::string expected;
  if ((how & 3) == 0) {
    StartUp(nullptr);
    const std::u16string path = SettingsFilePath();
    FUZZ_CHECK(path.empty() || (path.size() > cfg.size() && path.substr(path.size() - cfg.size()) == Wide(cfg) &&
                                path[path.size() - cfg.size() - 1] == u'/'),
               "settings file of the real module");
  } else {
    std::string module;
    if ((how & 3) == 1) {
      module = "plugin.wcx";
    } else {
      module = ScratchDir() + "/" + std::string(in.Byte() + ((how & 3) == 3 ? 100u : 0u), 'd') + "/plugin.wcx";
    }
    const std::u16string wide = Wide(module);
    const std::size_t boxes = BoxesShown();
    StartUpFromPath(wide.c_str(), static_cast<std::uint32_t>(wide.size()));
    // The whole module path with the file's name must fit, as the plug-in finds it.
    const bool tooLong = module.size() + cfg.size() >= kSettingsPathCapacity;
    const std::size_t folder = module.rfind('/');
    if (!tooLong && folder != std::string::npos) expected = module.substr(0, folder + 1) + cfg;
    FUZZ_CHECK(std::u16string(SettingsFilePath()) == Wide(expected), "settings file of " + module);
    FUZZ_CHECK((BoxesShown() != boxes) == tooLong, "a box for a module path too long, and only then");
  }
  // The folder the host names, with the input's contents as the settings file in it. A
  // settings file beside the plug-in stays the one in use.
  const std::string conf = ScratchFile("conf");
  std::error_code ec;
  std::filesystem::create_directories(conf, ec);
  const Bytes contents = in.Take(in.Left());
  WriteWhole(conf + "/" + cfg, contents.data(), contents.size());
  // (A module in the scratch folder itself has the normal mode's settings file beside it.)
  const bool made = (how & 4) != 0 && !expected.empty() && !Exists(expected);
  if (made) {
    std::filesystem::create_directories(std::filesystem::path(expected).parent_path(), ec);
    WriteWhole(expected, nullptr, 0);
  }
  const bool beside = !expected.empty() && Exists(expected);
  const std::u16string before = SettingsFilePath();
  bool named = false;
  if ((how & 8) == 0) {
    PackDefaultParamStruct params{};
    const std::string ini = conf + "/wincmd.ini";
    std::memcpy(params.DefaultIniName, ini.c_str(), ini.size() + 1);
    static const int kSizes[] = {static_cast<int>(sizeof params), 0, 8, static_cast<int>(offsetof(PackDefaultParamStruct, DefaultIniName))};
    params.size = kSizes[(how >> 4) & 3];
    params.PluginInterfaceVersionHi = 2;
    params.PluginInterfaceVersionLow = 21;
    PackSetDefaultParams(&params);
    PackSetDefaultParams(nullptr);
    named = params.size == 0 || params.size > static_cast<int>(offsetof(PackDefaultParamStruct, DefaultIniName));
  } else {
    std::vector<unsigned char> record(kExtCallbacksOffset + 16 * sizeof(void*), 0);
    static const std::uint32_t kSizes[] = {static_cast<std::uint32_t>(kExtCallbacksOffset + 16 * sizeof(void*)), 0,
                                           static_cast<std::uint32_t>(kExtConfigDirOffset + 100),
                                           static_cast<std::uint32_t>(kExtCallbacksOffset + sizeof(void*))};
    const std::uint32_t structSize = kSizes[(how >> 4) & 3];
    std::memcpy(record.data() + kExtStructSizeOffset, &structSize, sizeof structSize);
    const std::string folder = conf + ((how & 0x40) != 0 ? "/" : "");
    std::memcpy(record.data() + kExtConfigDirOffset, folder.c_str(), folder.size() + 1);
    ExtensionInitialize(record.data());
    ExtensionInitialize(nullptr);
    named = structSize == 0 || structSize >= kExtConfigDirOffset + kExtFolderBytes;
    SilenceBoxes();  // the record named no box of ours
  }
  const std::u16string after = SettingsFilePath();
  if (before.empty() || beside || !named) {
    FUZZ_CHECK(after == before, "the settings file moved where it must stay");
  } else {
    FUZZ_CHECK(after == Wide(conf + "/" + cfg), "the settings file is not the one in the host's folder");
  }
  const Settings got = GetSettings();
  FUZZ_CHECK(got.FileNameNumbering <= 2, Describe(got));
  if (made) Remove(expected);

  // The rest of what a host calls: answers that never change, callbacks taken, and the 8-bit
  // interface refused with a box.
  FUZZ_CHECK(GetPackerCaps() == (PK_CAPS_NEW | PK_CAPS_MODIFY | PK_CAPS_MULTIPLE | PK_CAPS_DELETE | PK_CAPS_OPTIONS |
                                 PK_CAPS_BY_CONTENT), "capabilities");
  FUZZ_CHECK(GetBackgroundFlags() == (BACKGROUND_UNPACK | BACKGROUND_PACK), "background flags");
  void* const nextWriter = reinterpret_cast<void*>(static_cast<std::intptr_t>(-1));
  SetChangeVolProc(nextWriter, nullptr);
  SetChangeVolProcW(nextWriter, nullptr);
  SetProcessDataProc(nextWriter, reinterpret_cast<void*>(ProceedNarrow));
  SetProcessDataProcW(nextWriter, reinterpret_cast<void*>(Proceed));
  SetProcessDataProc(nullptr, nullptr);
  SetProcessDataProcW(nextWriter, nullptr);
  SetProcessDataProc(nextWriter, nullptr);
  const std::size_t boxes = BoxesShown();
  tOpenArchiveDataW open{};
  std::u16string name = Wide(conf + "/" + cfg);
  open.ArcName = name.data();
  FUZZ_CHECK(OpenArchive(&open) == nullptr && open.OpenResult == E_NOT_SUPPORTED, "8-bit open");
  char narrow[] = "x.scl";
  char list[] = "a\0";
  FUZZ_CHECK(ReadHeader(nullptr, nullptr) == E_NOT_SUPPORTED, "8-bit header");
  FUZZ_CHECK(ProcessFile(nullptr, PK_SKIP, nullptr, nullptr) == E_NOT_SUPPORTED, "8-bit process");
  FUZZ_CHECK(PackFiles(narrow, nullptr, narrow, list, 0) == E_NOT_SUPPORTED, "8-bit pack");
  FUZZ_CHECK(DeleteFiles(narrow, list) == E_NOT_SUPPORTED, "8-bit delete");
  FUZZ_CHECK(BoxesShown() == boxes + 3, "a box for each refused 8-bit call that a user starts");
  // The settings dialog asked for by a host that gave no dialog calls (a zeroed record, or
  // none): a box that names the settings file takes its place.
  ConfigurePacker(nullptr, nullptr);
  FUZZ_CHECK(BoxesShown() == boxes + 4, "no box in place of the settings dialog");
  const std::string narrowName = conf + "/" + cfg;
  FUZZ_CHECK(CanYouHandleThisFile(narrowName.c_str()) == CanYouHandleThisFileW(name.c_str()), "8-bit content check");
  FUZZ_CHECK(CanYouHandleThisFile(nullptr) == 0 && CanYouHandleThisFileW(nullptr) == 0, "content check of no file");
}

// Back to the plug-in in the scratch folder, with its settings file there.
void StartUpInScratch() {
  StartUpFromPath(g_module.c_str(), static_cast<std::uint32_t>(g_module.size()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SilenceBoxes();
  // The settings file sits beside the plug-in: pretend the plug-in lives in the scratch folder.
  const std::string module = ScratchFile(kProductWord + std::string(".wcx"));
  g_module = Wide(module);
  StartUpInScratch();
  g_file = ScratchFile(kProductWord + std::string(".cfg"));
  FUZZ_CHECK(std::u16string(SettingsFilePath()) == Wide(g_file), "settings file path");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if ((data[0] & 2) != 0) {
    StartUpMode(data + 1, size - 1);
    StartUpInScratch();
    SetSettings(Settings{}, false);
    return 0;
  }
  const bool save = (data[0] & 1) != 0;
  Failure failure;
  std::size_t skip = 1;
  if (save && (data[0] & 4) != 0) {
    Cursor in(data + 1, size - 1);
    failure = ReadFailure(in);
    skip = size - in.Left();
  }
  const bool failing = skip != 1 && !failure.Harmless();
  WriteWhole(g_file, data + skip, size - skip);
  SetSettings(Settings{}, false);
  const Settings loaded = LoadSettingsFile();
  FUZZ_CHECK(loaded.FileNameNumbering <= 2, Describe(loaded));
  FUZZ_CHECK(loaded.FileNameNumberingSeparator[8] == 0 && loaded.AutojoinedFilePrefix[8] == 0, Describe(loaded));

  if (!save) return 0;
  if (skip != 1) Arm(failure);
  const std::uint32_t saved = SaveSettingsFile(loaded);
  plat::ClearFaults();
  FUZZ_CHECK(saved == 0 || failing, "a save failed with " + std::to_string(saved) + " under " +
                                        (skip != 1 ? failure.Describe() : std::string("no failure")));
  if (failing) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(ScratchDir(), ec)) {
      const std::string name = entry.path().filename().string();
      FUZZ_CHECK(name.rfind(kProductWord + std::string(".cfg."), 0) != 0, "a save left " + name);
    }
  }
  // After a whole save every key is in the file, so a load over other options shows a key that
  // is not read back; after a failed one some keys may be missing as they were, and a load over
  // the defaults (as the first) must give the same options: each key's line is old or new.
  SetSettings(failing ? Settings{} : Flipped(), false);
  const Settings again = LoadSettingsFile();
  FUZZ_CHECK(Same(loaded, again), Describe(loaded) + " came back as " + Describe(again));
  SetSettings(Settings{}, false);
  return 0;
}
