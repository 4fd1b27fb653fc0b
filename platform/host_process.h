// OS services that only hosts need beyond host_support.h: running another program, as the
// end-to-end tests run wcxhost.
#pragma once

#include <string>
#include <vector>

namespace plat {

// Runs argv[0] (searched on PATH when it has no directory part) with the other elements as its
// arguments, standard input empty, standard output and standard error written to the two files
// (created or truncated), and waits for it. All texts are UTF-8; the program and file paths
// pass through NativePath. Returns the exit code, 128 + the signal number when a signal ended
// the program, or -1 when it could not be started (then the OS's own error, errno or
// GetLastError, tells why).
int RunProcess(const std::vector<std::string>& argv, const std::string& stdoutPath,
               const std::string& stderrPath);

#if !defined(_WIN32)
// The same in two steps, so that a test can end the program half-way: StartProcess returns
// the process id (-1 when it could not be started); WaitProcess waits for it and returns what
// RunProcess would; KillProcess ends it at once with SIGKILL (if it still runs) and waits.
long StartProcess(const std::vector<std::string>& argv, const std::string& stdoutPath,
                  const std::string& stderrPath);
int WaitProcess(long process);
int KillProcess(long process);
#endif

}  // namespace plat
