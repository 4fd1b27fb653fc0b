/*
 * Hands the image's path to a private export of the plug-in and turns the result into the exit
 * status. A plug-in without that export ends in NotSupported, and the image is not touched.
 */
#include <string>

#include "host/command.h"
#include "host/host_common.h"
#include "host/image_tools.h"
#include "host/listing_format.h"

namespace wcxhost {
namespace {

int Run(const PluginLibrary* plugin, const Invocation& call) {
  const auto compact = PrivateExport<ChangeImageProc>(*plugin, "PrivateCompactImageW");
  if (!compact) return NotSupported(*plugin, "compacting an image");
  // A named local, so that the pointer from data() stays valid for the whole call.
  std::u16string path = Wide(call.archive);
  const int result = compact(path.data());
  return Reported(result, "compacting " + call.archive);
}

const Command kCommand{
    .name = "compact",
    .order = 100,
    .usage = "  compact IMAGE.trd               give back the space of deleted files (TR-DOS MOVE):\n"
             "                                  the live files move together from track 1\n",
    .run = Run,
};
const CommandRegistration kRegistered{kCommand};
}  // namespace
}  // namespace wcxhost
