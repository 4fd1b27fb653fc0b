/*
 * Converts between the UTF-8 strings wcxhost works with and what plug-ins and the file system
 * take, and turns results into messages and exit codes. A Session shares one handle between its
 * calls: Open obtains it, Next and Process alternate on it, Close gives it up. After each of these
 * plug-in calls the captured boxes are written first, so that the plug-in's own words precede
 * wcxhost's error.
 */
#include "host/host_common.h"

#include <cstdint>
#include <cstdio>
#include <system_error>

#include "host/listing_format.h"
#include "platform/host_support.h"

namespace wcxhost {

namespace fs = std::filesystem;

void Error(const std::string& text) {
  // Standard output is buffered; what it holds so far comes first.
  std::fflush(stdout);
  std::fprintf(stderr, "wcxhost: %s\n", text.c_str());
  std::fflush(stderr);
}

int UsageError(const std::string& text) {
  Error(text + " (wcxhost --help tells more)");
  return kUsageError;
}

fs::path ToPath(const std::string& utf8) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string ToUtf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

std::string FullPath(const std::string& utf8) {
  const fs::path native = ToPath(plat::NativePath(utf8));
  std::error_code ec;
#if defined(_WIN32)
  const fs::path full = fs::absolute(native, ec);
#else
  // wcxhost never changes its folder: it is asked for once, not for every file of a pack.
  static const fs::path current = fs::current_path(ec);
  // The static's initializer sets ec in the first call alone; the empty folder reminds later calls
  // of that failure, and they too return the path without making it absolute.
  if (current.empty()) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  const fs::path full = native.is_absolute() ? native : current / native;
#endif
  // Normalizing works on the text alone: /a/b/../c becomes /a/c even if b is a link.
  return ToUtf8(ec ? native : full.lexically_normal());
}

// Changes ASCII letters whatever the locale; the bytes of longer UTF-8 characters lie outside A to
// Z and stay intact.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string FolderOf(const std::string& path) {
  const std::size_t cut = path.find_last_of(kWindows ? "/\\" : "/");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string PluginBesideHost(const std::string& archive) {
  const std::string extension = Extension(archive);
  const char* product = extension == ".scl" ? "Kavro" : extension == ".trd" ? "Pelmo" : nullptr;
  if (!product) return {};
  const char* suffix = kWindows && sizeof(void*) == 8 ? ".wcx64" : ".wcx";
  return FolderOf(plat::ExecutablePath()) + product + suffix;
}

// Loads the candidates in turn and returns the path of the first that answers 1. The library is
// freed at the end of its loop pass, so the caller gets a path to load, not a loaded plug-in.
std::string PluginBesideHostByContent(const std::string& archive) {
  const char* suffix = kWindows && sizeof(void*) == 8 ? ".wcx64" : ".wcx";
  for (const char* product : {"Kavro", "Pelmo"}) {
    const std::string path = FolderOf(plat::ExecutablePath()) + product + suffix;
    PluginLibrary plugin;
    std::string error;
    // A load error is dropped, since the next candidate may still do. Capable also accepts a
    // plug-in without GetPackerCaps, hence the separate null test of canHandle below.
    if (!plugin.Load(path, &error) || !Capable(plugin, PK_CAPS_BY_CONTENT)) continue;
    auto canHandle = reinterpret_cast<CanYouHandleThisFileWProc>(plugin.Symbol("CanYouHandleThisFileW"));
    const std::u16string name = Wide(archive);
    if (canHandle != nullptr && canHandle(name.c_str()) == 1) return path;
  }
  return {};
}

std::u16string Wide(const std::string& utf8) { return plat::Utf8ToUtf16(utf8); }

// An empty path stays empty; a separator added to it would name the root.
std::string AsFolder(const std::string& path) {
  if (path.empty() || path.back() == kSeparator || path.back() == '/') return path;
  return path + kSeparator;
}

std::string DefaultSettingsFolder() {
  if (kWindows) {
    const std::string ini = plat::EnvironmentVariable("COMMANDER_INI");
    if (!ini.empty()) return FolderOf(FullPath(ini));
    const std::string appData = plat::EnvironmentVariable("APPDATA");
    return appData.empty() ? std::string() : AsFolder(appData) + "GHISLER\\";
  }
  const std::string config = plat::EnvironmentVariable("XDG_CONFIG_HOME");
  // A relative value is passed over and HOME decides instead.
  if (!config.empty() && config.front() == '/') return AsFolder(config) + "doublecmd/";
  const std::string home = plat::EnvironmentVariable("HOME");
  return home.empty() ? std::string() : AsFolder(home) + ".config/doublecmd/";
}

std::string EntryName(const tHeaderDataExW& header, bool* exact) {
  // The bound stops the scan at 1024 units when no NUL ends the name.
  std::size_t length = 0;
  while (length < 1024 && header.FileName[length] != 0) ++length;
  const std::u16string wide(header.FileName, length);
  std::string name = plat::Utf16ToUtf8(wide, exact);
  // On Windows escaped bytes next to each other may read back as another character.
  if (exact != nullptr && kWindows && plat::Utf8ToUtf16(name) != wide) *exact = false;
  return name;
}

// The high half is widened before the shift, as 32 bits cannot be shifted by 32: high 1 and low 5
// give 4294967301.
std::uint64_t EntrySize(const tHeaderDataExW& header) {
  return (static_cast<std::uint64_t>(header.UnpSizeHigh) << 32) | header.UnpSize;
}

bool IsDirectory(const tHeaderDataExW& header) {
  // Windows hosts read FileAttr as Windows attributes, Double Commander on Linux as a mode.
  return kWindows ? (header.FileAttr & 0x10) != 0 : (header.FileAttr & 0170000) == 0040000;
}

void PrintStatus(const std::string& name, int result) {
  if (result == 0) {
    std::printf("OK      %s\n", name.c_str());
  } else {
    std::printf("FAILED  %s: %s\n", name.c_str(), HostCodeText(result).c_str());
  }
}

std::string Extension(const std::string& path) {
  const std::size_t dot = path.find_last_of('.');
  const std::size_t slash = path.find_last_of(kWindows ? "/\\" : "/");
  // A dot before the last separator belongs to a folder: dir.v1/file has no extension,
  // dir.v1/A.TRD has .trd.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return Lower(path.substr(dot));
}

// Rebuilds the name part by part, splitting at both slashes on every platform: on Linux, folder
// out and name a\b give out/a/b with parent out/a/. The folder must not be empty, because back()
// needs a character. *parent is written only on success.
std::string TargetPath(const std::string& folder, const std::string& name, std::string* parent) {
  std::string relative;
  std::size_t start = 0;
  // The bound includes name.size(), so that an empty name or one ending in a slash yields an empty
  // last part and is refused.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == ".." || (kWindows && part.find(':') != std::string::npos)) {
      return {};
    }
    if (!relative.empty()) relative += kSeparator;
    relative += part;
    start = end + 1;
  }
  std::string target = folder;
  if (target.back() != kSeparator && target.back() != '/') target += kSeparator;
  target += relative;
  *parent = FolderOf(target);
  return target;
}

// The names a and bc become a, NUL, bc, NUL, NUL. An empty name among them would end the list
// early for its reader.
std::u16string NameList(const std::vector<std::string>& names) {
  std::u16string list;
  for (const std::string& name : names) {
    list += Wide(name);
    list += u'\0';
  }
  list += u'\0';
  return list;
}

// Without GetPackerCaps the answer is yes, so callers must still test the export they need. All
// requested bits must be set: caps 5 satisfies 4 but not 6.
bool Capable(const PluginLibrary& plugin, int caps) {
  return !plugin.getPackerCaps || (plugin.getPackerCaps() & caps) == caps;
}

int NotSupported(const PluginLibrary& plugin, const char* what) {
  Error(std::string(what) + " is not supported by this plug-in (" + plugin.path() + ")");
  return E_NOT_SUPPORTED;
}

namespace {

// A result of 0 would tell the plug-in to cancel.
int WCX_CALL GoOn(WcxChar*, int) { return 1; }

}  // namespace

void ListenToProgress(const PluginLibrary& plugin, void* handle) {
  const auto set = reinterpret_cast<SetProcessDataProcWProc>(plugin.Symbol("SetProcessDataProcW"));
  if (set == nullptr) return;
  set(handle != nullptr ? handle : reinterpret_cast<void*>(static_cast<std::intptr_t>(-1)), &GoOn);
}

int Session::Open(int mode) {
  std::u16string name = Wide(archive_);
  tOpenArchiveDataW data{};
  data.ArcName = name.data();
  data.OpenMode = mode;
  handle_ = plugin_.openArchive(&data);
  PluginLibrary::ReportBoxes();
  if (handle_) {
    ListenToProgress(plugin_, handle_);
    return 0;
  }
  // A null handle with OpenResult still 0 would pass for success, so it becomes E_EOPEN.
  const int code = data.OpenResult != 0 ? data.OpenResult : E_EOPEN;
  Error("cannot open " + archive_ + ": " + HostCodeText(code));
  return code;
}

// The header is cleared first, so that a field the plug-in leaves alone does not keep the previous
// entry's value.
int Session::Next(tHeaderDataExW* header) {
  *header = tHeaderDataExW{};
  const int result = plugin_.readHeader(handle_, header);
  PluginLibrary::ReportBoxes();
  if (result != 0 && result != E_END_ARCHIVE) {
    Error("cannot read the headers of " + archive_ + ": " + HostCodeText(result));
  }
  return result;
}

// Prints no message of its own for a failure; the caller reports it with the entry's name. The
// destination is passed as a full target name, and for PK_EXTRACT only.
int Session::Process(int operation, const std::string& destination) {
  std::u16string destName = Wide(destination);
  const int result = plugin_.processFile(handle_, operation, nullptr,
                                         operation == PK_EXTRACT ? destName.data() : nullptr);
  PluginLibrary::ReportBoxes();
  return result;
}

// Clearing the handle makes a second call harmless: the destructor calls Close again after an
// explicit one, which callers use to get the code.
int Session::Close() {
  if (!handle_) return 0;
  const int result = plugin_.closeArchive(handle_);
  handle_ = nullptr;
  return Reported(result, "closing " + archive_);
}

int Reported(int result, const std::string& doing) {
  PluginLibrary::ReportBoxes();
  if (result != 0) Error(doing + " failed: " + HostCodeText(result));
  return result;
}

}  // namespace wcxhost
