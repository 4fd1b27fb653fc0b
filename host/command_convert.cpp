// convert: SCL archives become TRD images and back through the two plug-ins' own code.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "frame/whole_files.h"
#include "host/command.h"
#include "host/host_common.h"
#include "host/listing_format.h"
#include "platform/host_support.h"

namespace wcxhost {
namespace {

namespace fs = std::filesystem;

// The source's plug-in hands out every live file whole, descriptor and sectors, through its own
// reader (ReadWholeFilesW); the target's plug-in packs them in that order into a new archive and
// puts it in the target's place through the same replacement as every pack (PackWholeFilesW).
// wcxhost only passes the files from one to the other: it reads and writes neither format
// itself, and no file of the conversion ever lies in a folder.

// Kavro and Pelmo, each loaded once however many files a batch converts.
class Plugins {
 public:
  // The plug-in for the path's extension, loaded; null after saying why it cannot be.
  const PluginLibrary* For(const std::string& path) {
    const bool scl = Extension(path) == ".scl";
    Slot& slot = scl ? kavro_ : pelmo_;
    if (!slot.tried) {
      slot.tried = true;
      std::string error;
      slot.loaded = slot.plugin.Load(PluginBesideHost(path), &error);
      if (!slot.loaded) slot.error = error;
    }
    if (!slot.loaded) {
      Error(slot.error);
      return nullptr;
    }
    return &slot.plugin;
  }

 private:
  struct Slot {
    PluginLibrary plugin;
    bool tried = false;
    bool loaded = false;
    std::string error;
  };
  Slot kavro_;
  Slot pelmo_;
};

std::string Named(const std::string& extension) {
  return extension.empty() ? std::string("no extension") : extension;
}

// One archive's files on their way from the reader to the packer.
struct Packing {
  Plugins& plugins;
  const std::string& source;
  const std::string& target;
  bool force;
  int count = 0;
  bool packed = false;
  int code = 0;  // the failure of the packing half, already reported

  int Run(WcxWholeFile* files, int fileCount) {
    count = fileCount;
    const PluginLibrary* packer = plugins.For(target);
    if (!packer) return kUsageError;
    const auto pack = reinterpret_cast<PackWholeFilesWProc>(packer->Symbol("PackWholeFilesW"));
    if (!pack) return NotSupported(*packer, "packing whole files");
    std::u16string targetPath = Wide(target);
    const int packResult = pack(targetPath.data(), files, fileCount, force ? kWholeReplace : 0);
    PluginLibrary::ReportBoxes();
    if (packResult != 0) {
      Error("packing the files of " + source + " into " + target + " failed: " + HostCodeText(packResult));
    }
    packed = packResult == 0;
    return packResult;
  }
  static int WCX_CALL Pack(void* context, WcxWholeFile* files, int fileCount) {
    auto& packing = *static_cast<Packing*>(context);
    packing.code = packing.Run(files, fileCount);
    return packing.code;
  }
};

int Convert(Plugins& plugins, const std::string& source, const std::string& target, bool force) {
  const std::string from = Extension(source);
  const std::string to = Extension(target);
  if (!((from == ".scl" && to == ".trd") || (from == ".trd" && to == ".scl"))) {
    return UsageError("convert turns an .scl archive into a .trd image or a .trd image into an .scl archive, not " +
                      Named(from) + " into " + Named(to));
  }
  std::error_code ec;
  const fs::file_status status = fs::status(ToPath(target), ec);
  if (fs::exists(status)) {
    if (!force) return UsageError(target + " exists; --force replaces it");
    if (!fs::is_regular_file(status)) return UsageError(target + " exists and is not a file");
  }

  const PluginLibrary* reader = plugins.For(source);
  if (!reader) return kUsageError;
  const auto read = reinterpret_cast<ReadWholeFilesWProc>(reader->Symbol("ReadWholeFilesW"));
  if (!read) return NotSupported(*reader, "handing out whole files");
  // The files are packed while the reader still holds them, straight from its view of the
  // source: wcxhost keeps no copy of its own.
  Packing packing{.plugins = plugins, .source = source, .target = target, .force = force};
  std::u16string sourcePath = Wide(source);
  const int readResult = read(sourcePath.data(), Packing::Pack, &packing);
  PluginLibrary::ReportBoxes();
  if (packing.code != 0) return packing.code;
  if (readResult != 0 && packing.packed) {
    // The target is in place; only letting go of the source failed.
    Error(target + " was written, but closing " + source + " failed: " + HostCodeText(readResult));
    return readResult;
  }
  if (readResult != 0) {
    Error((readResult == E_EOPEN ? "cannot open " : "cannot read the files of ") + source + ": " +
          HostCodeText(readResult));
    return readResult;
  }
  std::printf("%d file(s): %s -> %s\n", packing.count, source.c_str(), target.c_str());
  std::fflush(stdout);
  return 0;
}

// --to: every file beside itself, the same name with the other extension; one failure stops
// none of the others, and the first failure's code is the exit status.
int ConvertEach(const std::string& to, const std::vector<std::string>& sources, bool force) {
  const std::string kind = Lower(to);
  if (kind != "trd" && kind != "scl") return UsageError("--to takes trd or scl, not " + to);
  const std::string fromExtension = kind == "trd" ? ".scl" : ".trd";
  Plugins plugins;
  int first = 0;
  std::size_t failed = 0;
  for (const std::string& source : sources) {
    int code = 0;
    if (Extension(source) != fromExtension) {
      Error(source + ": not an " + fromExtension + " file; --to " + kind + " converts " + fromExtension + " files");
      code = kUsageError;
    } else {
      const std::size_t dot = source.find_last_of('.');
      code = Convert(plugins, source, source.substr(0, dot) + "." + kind, force);
    }
    if (code != 0) {
      ++failed;
      if (first == 0) first = code;
    }
  }
  if (failed != 0) Error(std::to_string(failed) + " of " + std::to_string(sources.size()) + " file(s) not converted");
  return first;
}

int Run(const PluginLibrary*, const Invocation& call) {
  const bool force = call.Has("--force");
  if (call.values.count("--to") != 0) {
    std::vector<std::string> sources = {call.archive};
    for (const std::string& operand : call.operands) sources.push_back(FullPath(operand));
    return ConvertEach(call.values.at("--to"), sources, force);
  }
  if (call.operands.empty()) return UsageError("convert needs a target");
  if (call.operands.size() > 1) return UsageError("unexpected argument " + call.operands[1]);
  Plugins plugins;
  return Convert(plugins, call.archive, FullPath(call.operands.front()), force);
}

const Command kCommand{
    .name = "convert",
    .order = 70,
    .usage = "  convert [--force] SOURCE TARGET convert an SCL archive into a TRD image or back, through\n"
             "                                  both plug-ins; --force replaces an existing TARGET\n"
             "  convert --to trd|scl [--force] FILES...\n"
             "                                  convert each file into one beside it with the other\n"
             "                                  extension, going on past a failed one\n",
    .options = {{"--force"}, {"--to", "trd or scl"}},
    .ownPlugins = true,
    .minOperands = 0,
    .maxOperands = kAnyCount,
    .run = Run,
};
const CommandRegistration kRegistered{kCommand};

}  // namespace
}  // namespace wcxhost
