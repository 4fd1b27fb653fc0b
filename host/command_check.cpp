/*
 * Prints what CheckArchive gathers about one archive, as a JSON array with --json and as text
 * without it. The exit status tells three cases apart: a failed check returns its own code before
 * Run prints anything, any finding gives kInconsistent, and an empty list gives 0.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "host/command.h"
#include "host/host_common.h"
#include "host/image_tools.h"
#include "host/listing_format.h"

namespace wcxhost {
namespace {

int Run(const PluginLibrary* plugin, const Invocation& call) {
  std::vector<Finding> findings;
  if (const int code = CheckArchive(*plugin, call.archive, &findings)) return code;
  if (call.Has("--json")) {
    std::fputs("[", stdout);
    bool first = true;
    for (const Finding& f : findings) {
      // The comma goes before each object but the first, so two findings print as [ {...}, {...} ]
      // with none trailing.
      std::printf("%s\n  {\"code\": %s, \"text\": %s}", first ? "" : ",", JsonString(f.code).c_str(),
                  JsonString(f.text).c_str());
      first = false;
    }
    // first is still true only when the loop had nothing to print; the array then closes on the
    // opening line as [].
    std::fputs(first ? "]\n" : "\n]\n", stdout);
  } else if (findings.empty()) {
    std::puts("no inconsistencies found");
  } else {
    PrintFindings(findings, "");
  }
  std::fflush(stdout);
  return findings.empty() ? 0 : kInconsistent;
}

const Command kCommand{
    .name = "check",
    .order = 80,
    .usage = "  check [--json] ARCHIVE          report every inconsistency of ARCHIVE, one line each\n"
             "                                  with its code (exit status 3 when any is found)\n",
    .options = {{"--json"}},
    .run = Run,
};
const CommandRegistration kRegistered{kCommand};
}  // namespace
}  // namespace wcxhost
