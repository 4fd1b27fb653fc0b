/*
 * Starts child programs, waits for them and kills them, with a process handed around as its pid in
 * a long. RunProcess chains StartProcess and WaitProcess. KillProcess also ends in WaitProcess, so
 * a pid is to be waited for once: after that the child is reaped and the system may reuse the
 * number.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "platform/host_process.h"
#include "platform/host_support.h"

extern char** environ;

namespace plat {

long StartProcess(const std::vector<std::string>& argv, const std::string& stdoutPath,
                  const std::string& stderrPath) {
  if (argv.empty()) return -1;
  std::vector<std::string> args = argv;
  args[0] = NativePath(args[0]);
  std::vector<char*> pointers;
  // The pointers aim into args, so args must stay unchanged until the spawn is done.
  for (std::string& a : args) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  const std::string outPath = NativePath(stdoutPath);
  const std::string errPath = NativePath(stderrPath);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    // posix_spawnp returns its error code, so it is put into errno for the caller.
    errno = spawned;
    return -1;
  }
  return static_cast<long>(pid);
}

int WaitProcess(long process) {
  const auto pid = static_cast<pid_t>(process);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by SIGKILL (9) gives 137, as shells report it.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int KillProcess(long process) {
  // A program that has ended already is a zombie until waited for: the signal is harmless.
  (void)kill(static_cast<pid_t>(process), SIGKILL);
  return WaitProcess(process);
}

int RunProcess(const std::vector<std::string>& argv, const std::string& stdoutPath,
               const std::string& stderrPath) {
  const long process = StartProcess(argv, stdoutPath, stderrPath);
  // A failed start must not reach waitpid, where -1 means any child.
  return process < 0 ? -1 : WaitProcess(process);
}

}  // namespace plat
