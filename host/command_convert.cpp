// convert: an SCL archive becomes a TRD image and back through the two plug-ins alone.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "host/command.h"
#include "host/host_common.h"
#include "host/listing_format.h"
#include "platform/host_support.h"

namespace wcxhost {
namespace {

namespace fs = std::filesystem;

// An SCL archive becomes a TRD image and back through the two plug-ins alone: the source's
// plug-in extracts every file into a folder beside the target, the target's plug-in packs them
// in listing order. Each extracted file carries its TR-DOS descriptor the plug-ins' own way: a
// name they read back, and either a Hobeta header or a creation-time stamp with the start and
// length fields. The packed archive is written under a temporary name and takes the target's
// place only once it is complete, so a failure leaves the target as it was.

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

int Run(const PluginLibrary*, const Invocation& call) {
  return Convert(call.archive, FullPath(call.operands.front()), call.Has("--force"));
}

const Command kCommand{
    .name = "convert",
    .order = 70,
    .usage = "  convert [--force] SOURCE TARGET convert an SCL archive into a TRD image or back, through\n"
             "                                  both plug-ins; --force replaces an existing TARGET\n",
    .options = {{"--force"}},
    .ownPlugins = true,
    .minOperands = 1,
    .maxOperands = 1,
    .missingOperands = "convert needs a target",
    .run = Run,
};
const CommandRegistration kRegistered{kCommand};

}  // namespace
}  // namespace wcxhost
