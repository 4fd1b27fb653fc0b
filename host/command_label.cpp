/*
 * Shows or sets the disk label through one private export that serves both: the presence of the
 * operand decides which. Only reading prints a label on success; setting one is silent.
 */
#include <cstdio>
#include <string>

#include "host/command.h"
#include "host/host_common.h"
#include "host/image_tools.h"
#include "host/listing_format.h"

namespace wcxhost {
namespace {

int Run(const PluginLibrary* plugin, const Invocation& call) {
  const auto label = PrivateExport<ImageLabelProc>(*plugin, "PrivateImageLabelW");
  if (!label) return NotSupported(*plugin, "disk labels");
  std::u16string path = Wide(call.archive);
  std::u16string newLabel = call.operands.empty() ? std::u16string() : Wide(call.operands.front());
  // Zero-filled so that the text is terminated even when the export writes little or nothing; the
  // 64 passed below is this array's size in char16_t units.
  char16_t text[64] = {};
  // A null second argument asks for the label, a pointer sets it.
  const int result = label(path.data(), call.operands.empty() ? nullptr : newLabel.data(), text, 64);
  PluginLibrary::ReportBoxes();
  if (result != 0) {
    Error((call.operands.empty() ? "reading the label of " : "labelling ") + call.archive +
          " failed: " + HostCodeText(result));
    return result;
  }
  if (call.operands.empty()) {
    // The path is only a means of conversion here, from UTF-16 to the UTF-8 that JsonString is
    // given; no file is meant.
    std::string shown = ToUtf8(std::filesystem::path(std::u16string(text)));
    std::printf("%s\n", JsonString(shown).c_str());
    std::fflush(stdout);
  }
  return 0;
}

const Command kCommand{
    .name = "label",
    .order = 110,
    .usage = "  label IMAGE.trd [TEXT]          show the disk label, or set it (8 characters at most)\n",
    .maxOperands = 1,
    .run = Run,
};
const CommandRegistration kRegistered{kCommand};
}  // namespace
}  // namespace wcxhost
