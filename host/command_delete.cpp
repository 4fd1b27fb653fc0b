/*
 * Deletes the named entries with one call of the plug-in's deleteFiles, which gets the whole list
 * at once; the command's exit status comes from that single result.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "host/command.h"
#include "host/host_common.h"
#include "host/listing_format.h"

namespace wcxhost {
namespace {

int Delete(const PluginLibrary& plugin, const std::string& archive, const std::vector<std::string>& names) {
  // Both are needed: the function must be there to be called, and the plug-in must declare that it
  // can delete.
  if (!plugin.deleteFiles || !Capable(plugin, PK_CAPS_DELETE)) {
    return NotSupported(plugin, "deleting files");
  }
  std::u16string packedFile = Wide(archive);
  std::u16string deleteList = NameList(names);
  ListenToProgress(plugin, nullptr);
  const int result = plugin.deleteFiles(packedFile.data(), deleteList.data());
  return Reported(result, "deleting from " + archive);
}

int Run(const PluginLibrary* plugin, const Invocation& call) {
  return Delete(*plugin, call.archive, call.operands);
}

// At least one name is demanded here because Delete itself does not look for an empty list.
const Command kCommand{
    .name = "delete",
    .order = 50,
    .usage = "  delete ARCHIVE NAMES...         delete the named files from ARCHIVE\n",
    .minOperands = 1,
    .maxOperands = kAnyCount,
    .missingOperands = "delete needs names",
    .run = Run,
};
const CommandRegistration kRegistered{kCommand};
}  // namespace
}  // namespace wcxhost
