/*
 * Runs one wcxhost command line: finds the command in a registry, settles which plug-in serves the
 * archive, loads it and hands over. CommandRegistration objects fill the registry, which has to
 * happen before RunWcxHost reads it. Parse turns the arguments into a CommandLine without touching
 * a plug-in, and its result decides whether help, the version, an error or the command follows. A
 * command marked ownPlugins is run with a null library; the others get one that lives just for
 * that run.
 */
#include "host/wcx_host.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "host/command.h"
#include "host/host_common.h"
#include "platform/host_support.h"
#include "wcx_version.h"

namespace wcxhost {

namespace {

// Built on first use, so a CommandRegistration that is a global object can fill it during static
// initialisation, whichever source file comes first. It holds pointers, so a registered Command
// must outlive its use here.
std::vector<const Command*>& Registry() {
  static std::vector<const Command*> commands;
  return commands;
}

std::string Usage() {
  std::string text =
      "usage: wcxhost [--plugin FILE] [--config-dir DIR] COMMAND ARCHIVE ...\n"
      "       wcxhost --version\n"
      "commands:\n";
  for (const Command* command : Commands()) text += command->usage;
  // The std::string around the conditional makes + join texts; two plain literals cannot be added.
  text +=
      "Without --plugin the plug-in beside wcxhost is chosen by the archive's extension:\n"
      ".scl Kavro, .trd Pelmo, and by content for other names.\n"
      "--config-dir names the folder of the host's settings that the plug-ins are told (by\n"
      "default the file manager's own: " +
      std::string(kWindows ? "the folder of %COMMANDER_INI%, else %APPDATA%\\GHISLER"
                           : "~/.config/doublecmd") +
      ").\n\"--\" ends the options; names may then begin with \"-\".\n";
  return text;
}

const Command* Find(const std::string& name) {
  for (const Command* command : Commands()) {
    if (name == command->name) return command;
  }
  return nullptr;
}

struct CommandLine {
  const Command* command = nullptr;
  Invocation call;
};

// Negative, so neither value can be taken for 0 or for the exit code of a usage error.
constexpr int kAskedForHelp = -1;
constexpr int kAskedForVersion = -2;

// Returns 0, kAskedForHelp, kAskedForVersion or the exit code of a usage error.
int Parse(const std::vector<std::string>& args, CommandLine* line) {
  Invocation& call = line->call;
  std::string name;
  std::size_t i = 0;
  // The loop ends once name is set, after ++i has run, so i stands on the argument after the
  // command: 3 for "--plugin p list a.trd". An empty argument leaves name empty and is passed
  // over.
  for (; i < args.size() && name.empty(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") return kAskedForHelp;
    if (a == "--version") return kAskedForVersion;
    if (a == "--plugin") {
      if (++i == args.size()) return UsageError("--plugin needs a file");
      call.plugin = args[i];
    } else if (a.rfind("--plugin=", 0) == 0) {
      call.plugin = a.substr(9);
    } else if (a == "--config-dir") {
      if (++i == args.size()) return UsageError("--config-dir needs a folder");
      call.configDir = args[i];
    } else if (a.rfind("--config-dir=", 0) == 0) {
      call.configDir = a.substr(13);
    } else if (!a.empty() && a[0] == '-') {
      return UsageError("unknown option " + a);
    } else {
      name = a;
    }
  }
  if (name.empty()) return UsageError("no command given");
  const Command* command = line->command = Find(name);
  if (!command) return UsageError("unknown command " + name);

  bool options = true;
  std::vector<std::string> positional;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (options && a == "--") {
      options = false;
      continue;
    }
    if (options && (a == "--help" || a == "-h")) return kAskedForHelp;
    const auto option = std::find_if(command->options.begin(), command->options.end(),
                                     [&](const CommandOption& o) { return a == o.name; });
    if (options && option != command->options.end()) {
      if (!option->valueName) {
        call.flags.insert(a);
      } else {
        // The reference a still names the option after ++i. The next argument is the value even if
        // it begins with "-".
        if (++i == args.size()) return UsageError(a + " needs " + option->valueName);
        call.values[a] = args[i];
      }
    } else if (options && a.size() > 1 && a[0] == '-') {
      return UsageError("unknown option " + a + " for " + name);
    } else {
      positional.push_back(a);
    }
  }
  if (positional.empty()) {
    // Without an archive there is nothing to choose a plug-in by, so --plugin must have named one.
    if (!command->archiveOptionalWithPlugin || call.plugin.empty()) return UsageError(name + " needs an archive");
  } else {
    call.archive = positional.front();
    call.operands.assign(positional.begin() + 1, positional.end());
  }
  if (command->ownPlugins && !call.plugin.empty()) {
    return UsageError(name + " uses the two plug-ins beside wcxhost; --plugin does not apply");
  }
  if (call.operands.size() < command->minOperands) return UsageError(command->missingOperands);
  if (call.operands.size() > command->maxOperands) {
    // Operands count from 0, so with a maximum of 2 and three given, operands[2] is the first
    // surplus one.
    return UsageError("unexpected argument " + call.operands[command->maxOperands]);
  }
  return 0;
}

}  // namespace

const std::vector<const Command*>& Commands() { return Registry(); }

CommandRegistration::CommandRegistration(const Command& command) {
  std::vector<const Command*>& commands = Registry();
  // Keeps the list sorted by order; upper_bound puts a command after those of equal order already
  // there.
  commands.insert(std::upper_bound(commands.begin(), commands.end(), &command,
                                   [](const Command* a, const Command* b) { return a->order < b->order; }),
                  &command);
}

int RunWcxHost(const std::vector<std::string>& args) {
  CommandLine line;
  const int parsed = Parse(args, &line);
  if (parsed == kAskedForHelp) {
    std::fputs(Usage().c_str(), stdout);
    return 0;
  }
  if (parsed == kAskedForVersion) {
    std::fputs("wcxhost " WCX_VERSION " (" WCX_RELEASE_DATE ")\n", stdout);
    return 0;
  }
  if (parsed != 0) return parsed;

  const Command& command = *line.command;
  Invocation& call = line.call;
  // The error below quotes the archive as the user typed it, not its full path.
  const std::string givenArchive = call.archive;
  if (!call.archive.empty()) call.archive = FullPath(call.archive);
  PluginLibrary::SetSettingsFolder(call.configDir.empty() ? DefaultSettingsFolder()
                                                          : AsFolder(FullPath(call.configDir)));
  if (command.ownPlugins) {
    plat::BeginBoxCapture();
    const int code = command.run(nullptr, call);
    plat::EndBoxCapture();
    return code;
  }
  std::string pluginPath = call.plugin.empty() ? PluginBesideHost(call.archive) : FullPath(call.plugin);
  // Content is tried only when the extension settled nothing and no --plugin was given.
  if (pluginPath.empty() && call.plugin.empty() && !call.archive.empty()) {
    pluginPath = PluginBesideHostByContent(call.archive);
  }
  if (pluginPath.empty()) {
    return UsageError("no plug-in handles " + givenArchive + "; name one with --plugin");
  }
  // Boxes that the plug-in opens, also while it loads, are recorded and written out.
  if (command.captureBoxes) plat::BeginBoxCapture();
  int code = 0;
  {
    // The inner scope destroys the library before EndBoxCapture, so boxes opened during its
    // destruction are still captured.
    PluginLibrary plugin;
    std::string error;
    if (!plugin.Load(pluginPath, &error)) {
      Error(error);
      code = kUsageError;
    } else {
      code = command.run(&plugin, call);
    }
  }
  if (command.captureBoxes) plat::EndBoxCapture();
  return code;
}

}  // namespace wcxhost
