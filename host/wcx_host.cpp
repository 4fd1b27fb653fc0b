#include "host/wcx_host.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "frame/wcx.h"
#include "host/listing_format.h"
#include "host/plugin_library.h"
#include "platform/host_support.h"
#include "settings/options.h"
#include "settings/settings.h"
#include "settings/settings_file.h"
#include "wcx_version.h"

namespace wcxhost {
namespace {

namespace fs = std::filesystem;

constexpr int kUsageError = 2;

#if defined(_WIN32)
constexpr char kSeparator = '\\';
constexpr bool kWindows = true;
#else
constexpr char kSeparator = '/';
constexpr bool kWindows = false;
#endif

const char kUsage[] =
    "usage: wcxhost [--plugin FILE] COMMAND ARCHIVE ...\n"
    "       wcxhost --version\n"
    "commands:\n"
    "  list [--json] ARCHIVE           list the files of ARCHIVE (size, date, name)\n"
    "  test ARCHIVE                    test every file of ARCHIVE\n"
    "  extract [-d DIR] ARCHIVE [NAMES...]\n"
    "                                  extract the named files (all without NAMES) into DIR\n"
    "  pack [--move] ARCHIVE FILES...  add files of one folder to ARCHIVE, creating it if needed\n"
    "  delete ARCHIVE NAMES...         delete the named files from ARCHIVE\n"
    "  config [ARCHIVE]                show the plug-in's settings\n"
    "  convert [--force] SOURCE TARGET convert an SCL archive into a TRD image or back, through\n"
    "                                  both plug-ins; --force replaces an existing TARGET\n"
    "Without --plugin the plug-in beside wcxhost is chosen by the archive's extension:\n"
    ".scl Kavro, .trd Pelmo. \"--\" ends the options; names may then begin with \"-\".\n";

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

// Paths travel as UTF-8 in this program; std::filesystem gets them as char8_t so that no
// code page stands between.
fs::path ToPath(const std::string& utf8) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string ToUtf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

// A host passes full paths; a POSIX path given to the Windows build under Wine becomes Z:\...
std::string FullPath(const std::string& utf8) {
  const fs::path native = ToPath(plat::NativePath(utf8));
  std::error_code ec;
  const fs::path full = fs::absolute(native, ec);
  return ToUtf8(ec ? native : full.lexically_normal());
}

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

// The plug-in beside wcxhost that handles the archive's extension; empty when none does.
std::string PluginBesideHost(const std::string& archive) {
  const std::size_t dot = archive.find_last_of('.');
  const std::size_t slash = archive.find_last_of(kWindows ? "/\\" : "/");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  const std::string extension = Lower(archive.substr(dot));
  const char* product = extension == ".scl" ? "Kavro" : extension == ".trd" ? "Pelmo" : nullptr;
  if (!product) return {};
  const char* suffix = kWindows && sizeof(void*) == 8 ? ".wcx64" : ".wcx";
  return FolderOf(plat::ExecutablePath()) + product + suffix;
}

std::u16string Wide(const std::string& utf8) { return plat::Utf8ToUtf16(utf8); }

std::string EntryName(const tHeaderDataExW& header) {
  std::size_t length = 0;
  while (length < 1024 && header.FileName[length] != 0) ++length;
  return plat::Utf16ToUtf8(std::u16string(header.FileName, length));
}

std::uint64_t EntrySize(const tHeaderDataExW& header) {
  return (static_cast<std::uint64_t>(header.UnpSizeHigh) << 32) | header.UnpSize;
}

bool IsDirectory(const tHeaderDataExW& header) {
  // Windows hosts read FileAttr as Windows attributes, Double Commander on Linux as a mode.
  return kWindows ? (header.FileAttr & 0x10) != 0 : (header.FileAttr & 0170000) == 0040000;
}

// The first failure of a session decides the exit code; E_END_ARCHIVE is no failure.
struct Outcome {
  int code = 0;
  void Note(int result) {
    if (code == 0 && result != 0 && result != E_END_ARCHIVE) code = result;
  }
};

// One archive session, opened and closed the way a file manager does it.
class Session {
 public:
  Session(const PluginLibrary& plugin, const std::string& archive) : plugin_(plugin), archive_(archive) {}
  ~Session() { Close(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Returns 0, or the host code that the plug-in wrote to OpenResult.
  int Open(int mode) {
    std::u16string name = Wide(archive_);
    tOpenArchiveDataW data{};
    data.ArcName = name.data();
    data.OpenMode = mode;
    handle_ = plugin_.openArchive(&data);
    PluginLibrary::ReportBoxes();
    if (handle_) return 0;
    const int code = data.OpenResult != 0 ? data.OpenResult : E_EOPEN;
    Error("cannot open " + archive_ + ": " + HostCodeText(code));
    return code;
  }

  // 0 with the next header, E_END_ARCHIVE after the last, or the plug-in's failure.
  int Next(tHeaderDataExW* header) {
    *header = tHeaderDataExW{};
    const int result = plugin_.readHeader(handle_, header);
    PluginLibrary::ReportBoxes();
    if (result != 0 && result != E_END_ARCHIVE) {
      Error("cannot read the headers of " + archive_ + ": " + HostCodeText(result));
    }
    return result;
  }

  int Process(int operation, const std::string& destination) {
    std::u16string destName = Wide(destination);
    const int result = plugin_.processFile(handle_, operation, nullptr,
                                           operation == PK_EXTRACT ? destName.data() : nullptr);
    PluginLibrary::ReportBoxes();
    return result;
  }

  int Close() {
    if (!handle_) return 0;
    const int result = plugin_.closeArchive(handle_);
    handle_ = nullptr;
    PluginLibrary::ReportBoxes();
    if (result != 0) Error("closing " + archive_ + " failed: " + HostCodeText(result));
    return result;
  }

 private:
  const PluginLibrary& plugin_;
  std::string archive_;
  void* handle_ = nullptr;
};

void PrintStatus(const std::string& name, int result) {
  if (result == 0) {
    std::printf("OK      %s\n", name.c_str());
  } else {
    std::printf("FAILED  %s: %s\n", name.c_str(), HostCodeText(result).c_str());
  }
}

int List(const PluginLibrary& plugin, const std::string& archive, bool json) {
  Session session(plugin, archive);
  if (const int code = session.Open(PK_OM_LIST)) return code;
  Outcome outcome;
  if (json) std::fputs("[", stdout);
  bool first = true;
  for (;;) {
    tHeaderDataExW header;
    const int result = session.Next(&header);
    outcome.Note(result);
    if (result != 0) break;
    const std::string name = EntryName(header);
    const std::string time = FormatHostTime(header.FileTime);
    const auto size = static_cast<unsigned long long>(EntrySize(header));
    if (json) {
      std::printf("%s\n  {\"name\": %s, \"size\": %llu, \"time\": %s}", first ? "" : ",",
                  JsonString(name).c_str(), size, JsonString(time).c_str());
    } else {
      std::printf("%12llu  %s  %s\n", size, time.c_str(), name.c_str());
    }
    first = false;
    const int skipped = session.Process(PK_SKIP, {});
    if (skipped != 0) Error(name + ": " + HostCodeText(skipped));
    outcome.Note(skipped);
  }
  if (json) std::fputs(first ? "]\n" : "\n]\n", stdout);
  std::fflush(stdout);
  outcome.Note(session.Close());
  return outcome.code;
}

int Test(const PluginLibrary& plugin, const std::string& archive) {
  Session session(plugin, archive);
  if (const int code = session.Open(PK_OM_EXTRACT)) return code;
  Outcome outcome;
  tHeaderDataExW header;
  int failed = 0;
  int next = 0;
  while ((next = session.Next(&header)) == 0) {
    const std::string name = EntryName(header);
    // A file manager goes on testing after a failed file, so the user sees every bad one.
    const int result = session.Process(PK_TEST, {});
    PrintStatus(name, result);
    if (result != 0) ++failed;
    outcome.Note(result);
  }
  outcome.Note(next);
  outcome.Note(session.Close());
  if (failed > 0) Error(std::to_string(failed) + " file(s) failed the test");
  return outcome.code;
}

// The target of an entry below the folder; empty when the name would leave the folder.
std::string TargetPath(const std::string& folder, const std::string& name, std::string* parent) {
  std::string relative;
  std::size_t start = 0;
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

int Extract(const PluginLibrary& plugin, const std::string& archive, const std::string& folder,
            const std::vector<std::string>& names) {
  std::error_code ec;
  fs::create_directories(ToPath(folder), ec);
  if (ec) {
    Error("cannot create " + folder + ": " + ec.message());
    return E_ECREATE;
  }
  Session session(plugin, archive);
  if (const int code = session.Open(PK_OM_EXTRACT)) return code;
  Outcome outcome;
  std::vector<bool> found(names.size(), false);
  tHeaderDataExW header;
  int result = 0;
  std::string madeParent;
  while ((result = session.Next(&header)) == 0) {
    const std::string name = EntryName(header);
    bool wanted = names.empty();
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) found[i] = wanted = true;
    }
    std::string parent;
    const std::string target = wanted ? TargetPath(folder, name, &parent) : std::string();
    if (!wanted || target.empty() || IsDirectory(header)) {
      if (wanted && target.empty()) {
        Error(name + ": not extracted, the name would leave " + folder);
        outcome.Note(E_ECREATE);
      } else if (wanted) {
        fs::create_directories(ToPath(target), ec);
      }
      outcome.Note(session.Process(PK_SKIP, {}));
      continue;
    }
    // Entries of one folder come one after another; its check is made once.
    if (parent != madeParent) {
      fs::create_directories(ToPath(parent), ec);
      madeParent = parent;
    }
    const int extracted = session.Process(PK_EXTRACT, target);
    PrintStatus(name, extracted);
    outcome.Note(extracted);
  }
  outcome.Note(result);
  outcome.Note(session.Close());
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!found[i]) {
      Error(names[i] + ": no such file in " + archive);
      outcome.Note(E_NO_FILES);
    }
  }
  return outcome.code;
}

// A name list as the interface passes it: each name ended by a NUL, the list by an empty name.
std::u16string NameList(const std::vector<std::string>& names) {
  std::u16string list;
  for (const std::string& name : names) {
    list += Wide(name);
    list += u'\0';
  }
  list += u'\0';
  return list;
}

bool Capable(const PluginLibrary& plugin, int caps) {
  return !plugin.getPackerCaps || (plugin.getPackerCaps() & caps) == caps;
}

int NotSupported(const PluginLibrary& plugin, const char* what) {
  Error(std::string(what) + " is not supported by this plug-in (" + plugin.path() + ")");
  return E_NOT_SUPPORTED;
}

int Pack(const PluginLibrary& plugin, const std::string& archive, const std::vector<std::string>& files,
         bool move) {
  std::error_code ec;
  const bool exists = fs::exists(ToPath(archive), ec);
  if (!plugin.packFiles || !Capable(plugin, exists ? PK_CAPS_MODIFY : PK_CAPS_NEW)) {
    return NotSupported(plugin, exists ? "adding files to an archive" : "creating an archive");
  }
  // The interface takes one source folder and names relative to it.
  std::string sourceFolder;
  std::vector<std::string> names;
  for (const std::string& file : files) {
    const std::string full = FullPath(file);
    if (!fs::is_regular_file(ToPath(full), ec)) {
      return UsageError(file + " is not a file");
    }
    const std::string folder = FolderOf(full);
    if (!sourceFolder.empty() && folder != sourceFolder) {
      return UsageError("the files to pack must lie in one folder");
    }
    sourceFolder = folder;
    names.push_back(full.substr(folder.size()));
  }
  std::u16string packedFile = Wide(archive);
  std::u16string sourcePath = Wide(sourceFolder);
  std::u16string addList = NameList(names);
  const int result = plugin.packFiles(packedFile.data(), nullptr, sourcePath.data(), addList.data(),
                                      move ? PK_PACK_MOVE_FILES : 0);
  PluginLibrary::ReportBoxes();
  if (result != 0) Error("packing into " + archive + " failed: " + HostCodeText(result));
  return result;
}

int Delete(const PluginLibrary& plugin, const std::string& archive, const std::vector<std::string>& names) {
  if (!plugin.deleteFiles || !Capable(plugin, PK_CAPS_DELETE)) {
    return NotSupported(plugin, "deleting files");
  }
  std::u16string packedFile = Wide(archive);
  std::u16string deleteList = NameList(names);
  const int result = plugin.deleteFiles(packedFile.data(), deleteList.data());
  PluginLibrary::ReportBoxes();
  if (result != 0) Error("deleting from " + archive + " failed: " + HostCodeText(result));
  return result;
}


// --- convert ---------------------------------------------------------------------------------
//
// An SCL archive becomes a TRD image and back through the two plug-ins alone: the source's
// plug-in extracts every file into a folder beside the target, the target's plug-in packs them
// in listing order. Each extracted file carries its TR-DOS descriptor the plug-ins' own way: a
// name they read back, and either a Hobeta header or a creation-time stamp with the start and
// length fields. The packed archive is written under a temporary name and takes the target's
// place only once it is complete, so a failure leaves the target as it was.

std::string Extension(const std::string& path) {
  const std::size_t dot = path.find_last_of('.');
  const std::size_t slash = path.find_last_of(kWindows ? "/\\" : "/");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return Lower(path.substr(dot));
}

// A folder of its own beside the target, removed with everything in it on every path out.
class WorkFolder {
 public:
  WorkFolder() = default;
  ~WorkFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(ToPath(path_), ec);
    if (ec) Error("cannot remove " + path_ + ": " + ec.message());
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  bool Create(const std::string& target) {
    const std::string folder = FolderOf(target);
    const std::string name = target.substr(folder.size());
    for (int n = 0; n < 1000; ++n) {
      const std::string candidate = folder + "." + name + ".convert-" + std::to_string(n);
      std::error_code ec;
      if (fs::create_directory(ToPath(candidate), ec)) {
        path_ = candidate;
        return true;
      }
      if (ec) {
        Error("cannot create a folder beside " + target + ": " + ec.message());
        return false;
      }
    }
    Error("cannot create a folder beside " + target + ": too many left over from earlier runs");
    return false;
  }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + kSeparator + name; }

 private:
  std::string path_;
};

// Whether files in the folder keep the creation time they are given: the stamp that carries
// each file's start and length lives there. Wine, for one, drops it.
bool KeepsCreationTime(const std::string& folder) {
  const std::u16string probe = Wide(folder + kSeparator + "creation-time-probe");
  // 1981-06-02 00:00:00.010 UTC, the first of the plug-ins' stamps.
  constexpr std::uint64_t kProbeTime = 120047616000100000ull;
  plat::Handle file = plat::kNoHandle;
  bool existed = false;
  if (!plat::FileOpen(probe.c_str(), true, plat::kCreateNew, false, &file, &existed)) return false;
  const bool set = plat::FileSetTimes(file, &kProbeTime, nullptr);
  bool kept = false;
  if (plat::FileClose(file) && set &&
      plat::FileOpen(probe.c_str(), false, plat::kOpenExisting, false, &file, &existed)) {
    std::uint64_t creation = 0;
    std::uint64_t lastWrite = 0;
    kept = plat::FileGetTimes(file, &creation, &lastWrite) && creation == kProbeTime;
    (void)plat::FileClose(file);
  }
  (void)plat::FileDelete(probe.c_str());
  return kept;
}

// A Hobeta file as the plug-ins name it: an extension that begins with "$" and the type after it.
bool HobetaName(const std::string& name) {
  const std::size_t dot = name.find_last_of('.');
  return dot != std::string::npos && dot + 2 < name.size() && name[dot + 1] == '$';
}

std::vector<unsigned char> FileBytes(const std::string& path) {
  std::ifstream in(ToPath(path), std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Extracted {
  std::string name;
  std::vector<unsigned char> bytes;
};

// A chain of large-file parts is listed once more, after every catalogue file, as one joined
// file. It is no file of its own: its bytes are those of two or more files listed one after
// another before it, the first of them a full 65280 bytes, and it is left out. It is larger
// than any TR-DOS file, so no real file is ever taken for one.
bool JoinedFromEarlier(const std::vector<Extracted>& files, std::size_t index) {
  constexpr std::size_t kFullPart = 65280;
  const std::vector<unsigned char>& whole = files[index].bytes;
  if (whole.size() <= kFullPart) return false;
  for (std::size_t first = 0; first < index; ++first) {
    if (files[first].bytes.size() != kFullPart) continue;
    std::size_t offset = 0;
    std::size_t parts = 0;
    for (std::size_t i = first; i < index && offset < whole.size(); ++i) {
      const std::vector<unsigned char>& part = files[i].bytes;
      if (part.size() > whole.size() - offset ||
          !std::equal(part.begin(), part.end(), whole.begin() + static_cast<std::ptrdiff_t>(offset))) {
        break;
      }
      offset += part.size();
      ++parts;
    }
    if (parts >= 2 && offset == whole.size()) return true;
  }
  return false;
}

// Extracts every listed file of the source into folder, named as listed.
int ExtractForConvert(const PluginLibrary& plugin, const std::string& source, const std::string& folder,
                      std::vector<Extracted>* files) {
  Session session(plugin, source);
  if (const int code = session.Open(PK_OM_EXTRACT)) return code;
  Outcome outcome;
  tHeaderDataExW header;
  int next = 0;
  while ((next = session.Next(&header)) == 0) {
    const std::string name = EntryName(header);
    std::string parent;
    const std::string target = TargetPath(folder, name, &parent);
    if (target.empty() || IsDirectory(header) || parent != folder + kSeparator) {
      Error(name + ": not a file name that can be converted");
      outcome.Note(session.Process(PK_SKIP, {}));
      outcome.Note(E_NOT_SUPPORTED);
      break;
    }
    const int extracted = session.Process(PK_EXTRACT, target);
    if (extracted != 0) {
      Error("extracting " + name + " from " + source + " failed: " + HostCodeText(extracted));
      outcome.Note(extracted);
      break;
    }
    files->push_back({name, FileBytes(target)});
  }
  if (outcome.code == 0) outcome.Note(next);
  outcome.Note(session.Close());
  return outcome.code;
}

int Convert(const std::string& source, const std::string& target, bool force) {
  const std::string from = Extension(source);
  const std::string to = Extension(target);
  if (!((from == ".scl" && to == ".trd") || (from == ".trd" && to == ".scl"))) {
    return UsageError("convert turns an .scl archive into a .trd image or a .trd image into an .scl archive, not " +
                      (from.empty() ? std::string("no extension") : from) + " into " +
                      (to.empty() ? std::string("no extension") : to));
  }
  std::error_code ec;
  const fs::file_status status = fs::status(ToPath(target), ec);
  if (fs::exists(status)) {
    if (!force) return UsageError(target + " exists; --force replaces it");
    if (!fs::is_regular_file(status)) return UsageError(target + " exists and is not a file");
  }

  WorkFolder work;
  if (!work.Create(target)) return E_ECREATE;
  const std::string folder = work.File("files");
  if (!fs::create_directory(ToPath(folder), ec)) {
    Error("cannot create " + folder + ": " + ec.message());
    return E_ECREATE;
  }

  std::vector<Extracted> files;
  {
    PluginLibrary plugin;
    std::string error;
    if (!plugin.Load(PluginBesideHost(source), &error)) {
      Error(error);
      return kUsageError;
    }
    if (const int code = ExtractForConvert(plugin, source, folder, &files)) return code;
  }

  std::vector<std::string> names;
  bool stamped = false;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (JoinedFromEarlier(files, i)) continue;
    names.push_back(files[i].name);
    if (!HobetaName(files[i].name)) stamped = true;
  }
  if (stamped && !KeepsCreationTime(work.path())) {
    Error("the folder of " + target +
          " does not keep the creation time of files, which carries each file's start and length; "
          "extract Hobeta files (ExtractHobeta=1 in the settings of " +
          ToUtf8(ToPath(PluginBesideHost(source)).filename()) + ") to convert here");
    return E_NOT_SUPPORTED;
  }

  const std::string packed = work.File("converted" + to);
  {
    PluginLibrary plugin;
    std::string error;
    if (!plugin.Load(PluginBesideHost(target), &error)) {
      Error(error);
      return kUsageError;
    }
    if (!plugin.packFiles || !Capable(plugin, PK_CAPS_NEW)) return NotSupported(plugin, "creating an archive");
    std::u16string packedFile = Wide(packed);
    std::u16string sourcePath = Wide(folder + kSeparator);
    std::u16string addList = NameList(names);
    const int result = plugin.packFiles(packedFile.data(), nullptr, sourcePath.data(), addList.data(), 0);
    PluginLibrary::ReportBoxes();
    if (result != 0) {
      Error("packing the files of " + source + " into " + target + " failed: " + HostCodeText(result));
      return result;
    }
  }
  if (!plat::FileMoveReplace(Wide(packed).c_str(), Wide(target).c_str())) {
    Error("cannot put the converted archive in place of " + target);
    return E_EWRITE;
  }
  std::printf("%zu file(s): %s -> %s\n", names.size(), source.c_str(), target.c_str());
  std::fflush(stdout);
  return 0;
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
  return out + "\"";
}

// The plug-in's settings as it loads them: its settings file beside it, named after it, read
// through the plug-ins' own settings code, with the built-in defaults for what the file lacks.
void PrintSettings(const PluginLibrary& plugin) {
  const fs::path pluginPath = ToPath(plugin.path());
  const std::string product = ToUtf8(pluginPath.stem());
  const std::string file = ToUtf8(pluginPath.parent_path() / ToPath(product + ".cfg"));
  const Settings s = ReadSettingsFile(product.c_str(), Wide(file).c_str(), Settings{});

  std::error_code ec;
  std::printf("Settings file: %s%s\n", file.c_str(), fs::exists(ToPath(file), ec) ? "" : " (not written yet)");
  for (const Option& option : kOptions) {
    std::string value;
    switch (option.kind) {
      case OptionKind::kFlag:
        value = s.*option.flag ? "1" : "0";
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

struct CommandLine {
  std::string plugin;
  std::string command;
  std::string archive;
  std::vector<std::string> operands;  // names or files after the archive
  bool json = false;
  bool move = false;
  bool folderGiven = false;
  bool force = false;
  std::string folder;
};

constexpr int kAskedForHelp = -1;
constexpr int kAskedForVersion = -2;

// Returns 0, kAskedForHelp, kAskedForVersion or the exit code of a usage error.
int Parse(const std::vector<std::string>& args, CommandLine* line) {
  std::size_t i = 0;
  for (; i < args.size() && line->command.empty(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") return kAskedForHelp;
    if (a == "--version") return kAskedForVersion;
    if (a == "--plugin") {
      if (++i == args.size()) return UsageError("--plugin needs a file");
      line->plugin = args[i];
    } else if (a.rfind("--plugin=", 0) == 0) {
      line->plugin = a.substr(9);
    } else if (!a.empty() && a[0] == '-') {
      return UsageError("unknown option " + a);
    } else {
      line->command = a;
    }
  }
  const std::string& c = line->command;
  if (c.empty()) return UsageError("no command given");
  if (c != "list" && c != "test" && c != "extract" && c != "pack" && c != "delete" && c != "config" &&
      c != "convert") {
    return UsageError("unknown command " + c);
  }
  bool options = true;
  std::vector<std::string> positional;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (options && a == "--") {
      options = false;
    } else if (options && (a == "--help" || a == "-h")) {
      return kAskedForHelp;
    } else if (options && c == "list" && a == "--json") {
      line->json = true;
    } else if (options && c == "convert" && a == "--force") {
      line->force = true;
    } else if (options && c == "pack" && a == "--move") {
      line->move = true;
    } else if (options && c == "extract" && a == "-d") {
      if (++i == args.size()) return UsageError("-d needs a folder");
      line->folder = args[i];
      line->folderGiven = true;
    } else if (options && a.size() > 1 && a[0] == '-') {
      return UsageError("unknown option " + a + " for " + c);
    } else {
      positional.push_back(a);
    }
  }
  if (positional.empty()) {
    if (c != "config" || line->plugin.empty()) return UsageError(c + " needs an archive");
  } else {
    line->archive = positional.front();
    line->operands.assign(positional.begin() + 1, positional.end());
  }
  if (c == "convert") {
    if (!line->plugin.empty()) return UsageError("convert uses the two plug-ins beside wcxhost; --plugin does not apply");
    if (line->operands.size() != 1) {
      return UsageError(line->operands.empty() ? "convert needs a target" : "unexpected argument " + line->operands[1]);
    }
    return 0;
  }
  const bool takesOperands = c == "extract" || c == "pack" || c == "delete";
  if (!takesOperands && !line->operands.empty()) {
    return UsageError("unexpected argument " + line->operands.front());
  }
  if ((c == "pack" || c == "delete") && line->operands.empty()) {
    return UsageError(c == "pack" ? "pack needs files" : "delete needs names");
  }
  return 0;
}

}  // namespace

int RunWcxHost(const std::vector<std::string>& args) {
  CommandLine line;
  const int parsed = Parse(args, &line);
  if (parsed == kAskedForHelp) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (parsed == kAskedForVersion) {
    std::fputs("wcxhost " WCX_VERSION " (" WCX_RELEASE_DATE ")\n", stdout);
    return 0;
  }
  if (parsed != 0) return parsed;

  const std::string archive = line.archive.empty() ? std::string() : FullPath(line.archive);
  if (line.command == "convert") {
    plat::BeginBoxCapture();
    const int code = Convert(archive, FullPath(line.operands.front()), line.force);
    plat::EndBoxCapture();
    return code;
  }
  const std::string pluginPath = line.plugin.empty() ? PluginBesideHost(archive) : FullPath(line.plugin);
  if (pluginPath.empty()) {
    return UsageError("no plug-in handles " + line.archive + "; name one with --plugin");
  }
  // Boxes that the plug-in opens, also while it loads, are recorded and written out. Not for
  // config: the capture would answer the settings dialog itself, which is the user's to answer.
  const bool capture = line.command != "config";
  if (capture) plat::BeginBoxCapture();
  int code = 0;
  {
    PluginLibrary plugin;
    std::string error;
    if (!plugin.Load(pluginPath, &error)) {
      Error(error);
      code = kUsageError;
    } else if (line.command == "list") {
      code = List(plugin, archive, line.json);
    } else if (line.command == "test") {
      code = Test(plugin, archive);
    } else if (line.command == "extract") {
      code = Extract(plugin, archive, FullPath(line.folderGiven ? line.folder : "."), line.operands);
    } else if (line.command == "pack") {
      code = Pack(plugin, archive, line.operands, line.move);
    } else if (line.command == "delete") {
      code = Delete(plugin, archive, line.operands);
    } else {
      code = Configure(plugin);
    }
  }
  if (capture) plat::EndBoxCapture();
  return code;
}

}  // namespace wcxhost
