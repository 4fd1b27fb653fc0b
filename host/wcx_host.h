// wcxhost: a command-line WCX host that drives a packer plug-in as a file manager does.
#pragma once

#include <string>
#include <vector>

namespace wcxhost {

// Runs one command line (the arguments after the program name, UTF-8); returns the exit code:
// 0 on success, the plug-in's host code (E_* value or 1) on failure, 2 for a usage error or a
// plug-in that cannot be loaded.
int RunWcxHost(const std::vector<std::string>& args);

}  // namespace wcxhost
