/*
 * Brackets the plug-in's repair with two runs of its check and prints the difference between the
 * two sets of findings. A step that fails ends the command with its code, before a findings line
 * is printed.
 */
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "host/command.h"
#include "host/host_common.h"
#include "host/image_tools.h"
#include "host/listing_format.h"

namespace wcxhost {
namespace {

// Repairs through the plug-in and tells which of the check's findings went and which stayed
// (those the system sector's bookkeeping cannot mend).
int Run(const PluginLibrary* plugin, const Invocation& call) {
  const auto repair = PrivateExport<ChangeImageProc>(*plugin, "PrivateRepairImageW");
  if (!repair) return NotSupported(*plugin, "repairing an image");
  std::vector<Finding> before;
  if (const int code = CheckArchive(*plugin, call.archive, &before)) return code;
  // The export takes a mutable pointer, so it gets a local copy that outlives the call.
  std::u16string path = Wide(call.archive);
  const int result = repair(path.data());
  PluginLibrary::ReportBoxes();
  if (result != 0) {
    Error("repairing " + call.archive + " failed: " + HostCodeText(result));
    return result;
  }
  std::vector<Finding> after;
  if (const int code = CheckArchive(*plugin, call.archive, &after)) return code;
  std::vector<Finding> fixed;
  // Code and text must both match: with A and B before, B and C after, A is printed as repaired, B
  // and C as left.
  for (const Finding& f : before) {
    if (std::find(after.begin(), after.end(), f) == after.end()) fixed.push_back(f);
  }
  if (fixed.empty()) std::puts("nothing to repair");
  PrintFindings(fixed, "repaired  ");
  PrintFindings(after, "left      ");
  std::fflush(stdout);
  return 0;
}

const Command kCommand{
    .name = "repair",
    .order = 90,
    .usage = "  repair IMAGE.trd                rewrite the system sector's counts and first free\n"
             "                                  position from the catalogue\n",
    .run = Run,
};
const CommandRegistration kRegistered{kCommand};
}  // namespace
}  // namespace wcxhost
