/*
 * Walks the archive once from front to back and extracts the wanted entries below one folder, or
 * every entry when no names are given. For each header the loop settles on a target path, then has
 * the session skip or extract that entry before it asks for the next. Trouble with one entry is
 * reported and noted in the outcome while the walk goes on; names that matched nothing are
 * reported at the end.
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

int Extract(const PluginLibrary& plugin, const std::string& archive, const std::string& folder,
            const std::vector<std::string>& names, bool overwrite) {
  std::error_code ec;
  // A folder that is already there is no error. It is made before the archive is opened, so it
  // stays behind when opening fails.
  fs::create_directories(ToPath(folder), ec);
  if (ec) {
    Error("cannot create " + folder + ": " + ec.message());
    return E_ECREATE;
  }
  Session session(plugin, archive);
  if (const int code = session.Open(PK_OM_EXTRACT)) return code;
  Outcome outcome;
  // One flag for each name asked for, so that those still false after the walk can be reported.
  std::vector<bool> found(names.size(), false);
  tHeaderDataExW header;
  int result = 0;
  std::string madeParent;
  // Each header has to be answered by one Process call before the next Next, so every path through
  // the body makes exactly one, with PK_SKIP or PK_EXTRACT.
  while ((result = session.Next(&header)) == 0) {
    bool exactName = true;
    const std::string name = EntryName(header, &exactName);
    bool wanted = names.empty();
    for (std::size_t i = 0; i < names.size(); ++i) {
      // Names match whole and case-sensitively, without wildcards. There is no break, so a name
      // given twice marks both its flags and neither is reported as missing.
      if (names[i] == name) found[i] = wanted = true;
    }
    std::string parent;
    // The target stays empty for an entry that is not wanted or whose name is not exact, as well
    // as when TargetPath gives none. The branches below therefore ask for exactName before they
    // blame the folder.
    const std::string target = wanted && exactName ? TargetPath(folder, name, &parent) : std::string();
    if (!wanted || target.empty() || IsDirectory(header)) {
      if (wanted && !exactName) {
        Error(name + ": not extracted, the plug-in gave a name that is not valid UTF-16 text");
        outcome.Note(E_ECREATE);
      } else if (wanted && target.empty()) {
        Error(name + ": not extracted, the name would leave " + folder);
        outcome.Note(E_ECREATE);
      } else if (wanted) {
        // A wanted directory is made here and its entry then skipped like the others.
        fs::create_directories(ToPath(target), ec);
      }
      outcome.Note(session.Process(PK_SKIP, {}));
      continue;
    }
    // Entries of one folder come one after another; its check is made once.
    if (parent != madeParent) {
      fs::create_directories(ToPath(parent), ec);
      madeParent = parent;
    }
    // A file manager asks the user before it extracts onto a file; wcxhost is told beforehand.
    if (!overwrite && fs::exists(ToPath(target), ec)) {
      Error(target + " exists; not extracted (--overwrite replaces it)");
      PrintStatus(name, E_ECREATE);
      outcome.Note(E_ECREATE);
      outcome.Note(session.Process(PK_SKIP, {}));
      continue;
    }
    const int extracted = session.Process(PK_EXTRACT, target);
    PrintStatus(name, extracted);
    outcome.Note(extracted);
  }
  // The result that ended the loop is noted too, so that a walk broken off by an error is not
  // lost.
  outcome.Note(result);
  outcome.Note(session.Close());
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!found[i]) {
      Error(names[i] + ": no such file in " + archive);
      outcome.Note(E_NO_FILES);
    }
  }
  return outcome.code;
}

int Run(const PluginLibrary* plugin, const Invocation& call) {
  // Without -d the files go to the current folder.
  return Extract(*plugin, call.archive, FullPath(call.Value("-d", ".")), call.operands, call.Has("--overwrite"));
}

const Command kCommand{
    .name = "extract",
    .order = 30,
    .usage = "  extract [-d DIR] [--overwrite] ARCHIVE [NAMES...]\n"
             "                                  extract the named files (all without NAMES) into DIR;\n"
             "                                  files there are replaced only with --overwrite\n",
    .options = {{"-d", "a folder"}, {"--overwrite"}},
    .maxOperands = kAnyCount,
    .run = Run,
};
const CommandRegistration kRegistered{kCommand};
}  // namespace
}  // namespace wcxhost
