/*
 * Prints one record for each entry of an archive, as a JSON array or as aligned text lines, while
 * it walks the headers. An archive that cannot be opened returns its code before any output, so
 * not even the opening bracket appears. Later failures are noted in the outcome, which becomes the
 * exit status after the session is closed.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "host/command.h"
#include "host/host_common.h"
#include "host/listing_format.h"

namespace wcxhost {
namespace {

int List(const PluginLibrary& plugin, const std::string& archive, bool json) {
  Session session(plugin, archive);
  if (const int code = session.Open(PK_OM_LIST)) return code;
  Outcome outcome;
  if (json) std::fputs("[", stdout);
  bool first = true;
  for (;;) {
    tHeaderDataExW header;
    const int result = session.Next(&header);
    // Noted before the loop is left, so that the code which ends the walk counts as well.
    outcome.Note(result);
    if (result != 0) break;
    const std::string name = EntryName(header);
    const std::string time = FormatHostTime(header.FileTime);
    const auto size = static_cast<unsigned long long>(EntrySize(header));
    if (json) {
      std::printf("%s\n  {\"name\": %s, \"size\": %llu, \"time\": %s}", first ? "" : ",",
                  JsonString(name).c_str(), size, JsonString(time).c_str());
    } else {
      std::printf("%12llu  %s  %s\n", size, time.c_str(), name.c_str());
    }
    first = false;
    // Listing needs no data, but the entry must still be passed over before Next can give the
    // following header.
    const int skipped = session.Process(PK_SKIP, {});
    if (skipped != 0) Error(name + ": " + HostCodeText(skipped));
    outcome.Note(skipped);
  }
  // Reached after a failed Next too, so the array is closed even when the listing is cut short.
  if (json) std::fputs(first ? "]\n" : "\n]\n", stdout);
  std::fflush(stdout);
  outcome.Note(session.Close());
  return outcome.code;
}

int Run(const PluginLibrary* plugin, const Invocation& call) { return List(*plugin, call.archive, call.Has("--json")); }

const Command kCommand{
    .name = "list",
    .order = 10,
    .usage = "  list [--json] ARCHIVE           list the files of ARCHIVE (size, date, name)\n",
    .options = {{"--json"}},
    .run = Run,
};
const CommandRegistration kRegistered{kCommand};
}  // namespace
}  // namespace wcxhost
