/*
 * Makes an empty image through a private export of the plug-in, with the geometry and label taken
 * from the options or their defaults. The options are checked before the export is called, so a
 * wrong value leaves nothing created.
 */
#include <string>

#include "host/command.h"
#include "host/host_common.h"
#include "host/image_tools.h"
#include "host/listing_format.h"

namespace wcxhost {
namespace {

int Run(const PluginLibrary* plugin, const Invocation& call) {
  const auto create = PrivateExport<CreateImageProc>(*plugin, "PrivateCreateImageW");
  if (!create) return NotSupported(*plugin, "creating an empty image");
  const std::string tracks = call.Value("--tracks", "80");
  const std::string sides = call.Value("--sides", "2");
  // The values are compared as text, so "080" is refused too, and std::stoi below only meets
  // digits it can convert.
  if (tracks != "40" && tracks != "80") return UsageError("--tracks takes 40 or 80");
  if (sides != "1" && sides != "2") return UsageError("--sides takes 1 or 2");
  std::u16string path = Wide(call.archive);
  // Whether --label was given is asked apart from its text: without the option the export gets
  // null, with it a pointer, whatever the text is.
  const bool labelled = call.values.count("--label") != 0;
  std::u16string label = Wide(call.Value("--label", ""));
  const int result = create(path.data(), std::stoi(tracks), std::stoi(sides), labelled ? label.data() : nullptr);
  return Reported(result, "creating " + call.archive);
}

const Command kCommand{
    .name = "create",
    .order = 120,
    .usage = "  create [--label TEXT] [--tracks 40|80] [--sides 1|2] IMAGE.trd\n"
             "                                  make an empty formatted image (80 tracks, 2 sides)\n",
    .options = {{"--label", "a label"}, {"--tracks", "40 or 80"}, {"--sides", "1 or 2"}},
    .run = Run,
};
const CommandRegistration kRegistered{kCommand};
}  // namespace
}  // namespace wcxhost
