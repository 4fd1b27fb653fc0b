// One wcxhost command: its name, its lines of the usage text, its options and operands, and
// the function that runs it. Each command lives in a file of its own (command_*.cpp) and
// registers itself there, so that a new command touches one file.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/plugin_library.h"

namespace wcxhost {

// What the command line gave a command, its paths already full.
struct Invocation {
  std::string plugin;                  // --plugin as given; empty without it
  std::string configDir;               // --config-dir as given; empty without it
  std::string archive;                 // the first operand as a full path; may be empty for config
  std::vector<std::string> operands;   // what follows the archive, as given
  std::set<std::string> flags;         // the command's options without a value that were given
  std::map<std::string, std::string> values;  // its options with a value, by option

  bool Has(const std::string& flag) const { return flags.count(flag) != 0; }
  // The option's value, or fallback when it was not given.
  std::string Value(const std::string& option, const std::string& fallback) const {
    const auto found = values.find(option);
    return found == values.end() ? fallback : found->second;
  }
};

struct CommandOption {
  const char* name;                // "--json", "-d"
  const char* valueName = nullptr; // the value it takes ("a folder"); null for a flag
};

struct Command {
  const char* name;
  int order;                       // its place in the usage text
  const char* usage;               // its lines of the usage text, each ending in a newline
  std::vector<CommandOption> options = {};
  // Without --plugin a command may load no plug-in and have no archive: config with --plugin.
  bool archiveOptionalWithPlugin = false;
  // The command loads the plug-ins it needs itself (and refuses --plugin).
  bool ownPlugins = false;
  std::size_t minOperands = 0;
  std::size_t maxOperands = 0;     // kAnyCount for no limit
  const char* missingOperands = nullptr;  // the usage error when fewer are given
  // Boxes that the plug-in opens are recorded and written to standard error; not for a command
  // whose dialog is the user's to answer.
  bool captureBoxes = true;
  // Runs the command; plugin is null for a command with ownPlugins.
  int (*run)(const PluginLibrary* plugin, const Invocation& call) = nullptr;
};

constexpr std::size_t kAnyCount = static_cast<std::size_t>(-1);

// Every registered command, in usage order.
const std::vector<const Command*>& Commands();

// Registers a command at start-up: `const CommandRegistration kRegistered{kCommand};` in its file.
struct CommandRegistration {
  explicit CommandRegistration(const Command& command);
};

}  // namespace wcxhost
