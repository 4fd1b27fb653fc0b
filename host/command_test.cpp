/*
 * Walks one archive session from open to close, testing each entry whose header could be read, and
 * folds the results into a single exit code.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "host/command.h"
#include "host/host_common.h"
#include "host/listing_format.h"

namespace wcxhost {
namespace {

int Test(const PluginLibrary& plugin, const std::string& archive) {
  Session session(plugin, archive);
  if (const int code = session.Open(PK_OM_EXTRACT)) return code;
  Outcome outcome;
  tHeaderDataExW header;
  int failed = 0;
  int next = 0;
  while ((next = session.Next(&header)) == 0) {
    const std::string name = EntryName(header);
    // A file manager goes on testing after a failed file, so the user sees every bad one.
    const int result = session.Process(PK_TEST, {});
    PrintStatus(name, result);
    if (result != 0) ++failed;
    outcome.Note(result);
  }
  // A full walk ends with E_END_ARCHIVE, which Note ignores; a read failure counts. File results
  // 0, 12, 15 make the exit code 12 and the count 2, whatever Close returns.
  outcome.Note(next);
  outcome.Note(session.Close());
  if (failed > 0) Error(std::to_string(failed) + " file(s) failed the test");
  return outcome.code;
}

int Run(const PluginLibrary* plugin, const Invocation& call) { return Test(*plugin, call.archive); }

const Command kCommand{
    .name = "test",
    .order = 20,
    .usage = "  test ARCHIVE                    test every file of ARCHIVE\n",
    .run = Run,
};
const CommandRegistration kRegistered{kCommand};
}  // namespace
}  // namespace wcxhost
