/*
 * Adds files to an archive, or creates it, with one call of the plug-in's packFiles. The arguments
 * are first reduced to one source folder and a list of names relative to it, and each file is
 * checked on the way, so a bad argument ends the command before the plug-in has packed anything.
 */
#include <cstdio>
#include <string>
#include <vector>
#include <filesystem>
#include <system_error>

#include "host/command.h"
#include "host/host_common.h"
#include "host/listing_format.h"

namespace wcxhost {
namespace {

namespace fs = std::filesystem;

int Pack(const PluginLibrary& plugin, const std::string& archive, const std::vector<std::string>& files,
         bool move) {
  std::error_code ec;
  const bool exists = fs::exists(ToPath(archive), ec);
  // Adding to an existing archive and making a new one are separate capabilities, so whether the
  // file exists decides which one is asked for and how the refusal is worded.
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
    // sourceFolder is empty only until the first file has set it; every later file must have the
    // same folder text. With /a/x and /b/y the second file is refused.
    if (!sourceFolder.empty() && folder != sourceFolder) {
      return UsageError("the files to pack must lie in one folder");
    }
    sourceFolder = folder;
    // What is left of the full path after its folder, so that the folder and the name together
    // give the full path again.
    names.push_back(full.substr(folder.size()));
  }
  std::u16string packedFile = Wide(archive);
  std::u16string sourcePath = Wide(sourceFolder);
  std::u16string addList = NameList(names);
  ListenToProgress(plugin, nullptr);
  // The null is the folder inside the archive: the files go to its root. With the move flag the
  // plug-in is asked to delete the source files once they are packed.
  const int result = plugin.packFiles(packedFile.data(), nullptr, sourcePath.data(), addList.data(),
                                      move ? PK_PACK_MOVE_FILES : 0);
  Reported(result, "packing into " + archive);
  // The plug-in would have offered to give back deleted files' space, which wcxhost does as a
  // command of its own.
  if (PluginLibrary::TakeQuestionAsked() && result != 0) {
    Error("run \"wcxhost compact " + archive + "\" to give back the deleted files' space, then pack again");
  }
  return result;
}

int Run(const PluginLibrary* plugin, const Invocation& call) {
  return Pack(*plugin, call.archive, call.operands, call.Has("--move"));
}

const Command kCommand{
    .name = "pack",
    .order = 40,
    .usage = "  pack [--move] ARCHIVE FILES...  add files of one folder to ARCHIVE, creating it if needed\n",
    .options = {{"--move"}},
    .minOperands = 1,
    .maxOperands = kAnyCount,
    .missingOperands = "pack needs files",
    .run = Run,
};
const CommandRegistration kRegistered{kCommand};
}  // namespace
}  // namespace wcxhost
