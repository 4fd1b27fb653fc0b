/*
 * Runs a plug-in's private check, gathering what it reports through a callback into a list that
 * callers can compare and print.
 */
#include "host/image_tools.h"

#include <cstdio>

#include "host/host_common.h"
#include "host/listing_format.h"

namespace wcxhost {
namespace {

// The context is the vector CheckArchive passed in. Both texts are copied into strings, so they
// must not be null.
void WCX_CALL Collect(void* context, const char* code, const char* text) {
  static_cast<std::vector<Finding>*>(context)->push_back({code, text});
}

}  // namespace

int CheckArchive(const PluginLibrary& plugin, const std::string& archive, std::vector<Finding>* findings) {
  const auto check = PrivateExport<CheckArchiveProc>(plugin, "PrivateCheckArchiveW");
  if (!check) return NotSupported(plugin, "checking an archive");
  findings->clear();
  std::u16string path = Wide(archive);
  const int result = check(path.data(), Collect, findings);
  PluginLibrary::ReportBoxes();
  if (result != 0) Error("checking " + archive + " failed: " + HostCodeText(result));
  return result;
}

void PrintFindings(const std::vector<Finding>& findings, const char* prefix) {
  // Codes are padded to 18 columns; a longer one is not cut.
  for (const Finding& f : findings) std::printf("%s%-18s %s\n", prefix, f.code.c_str(), f.text.c_str());
}

}  // namespace wcxhost
