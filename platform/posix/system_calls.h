// The system calls of the POSIX back-end, each of which a test can make fail with an errno of
// its choice (plat::InjectSystemError), so that the branches of every errno a call can give are
// run. Without a test's arming each is the call itself, after one load.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/internal.h"
#include "platform/platform.h"

namespace plat::posix::sys {

// Each wrapper below asks here before its system call. On a nonzero answer errno is already set
// and the wrapper returns that call's own failure value, -1, nullptr or MAP_FAILED, without making
// the call, so callers run their ordinary error branches. Close alone differs: it makes the call
// even when refused.
inline bool Refused(SystemCall call) {
  const int error = internal::SystemRefusal(call);
  if (error == 0) return false;
  errno = error;
  return true;
}

// mode counts only when flags create a file; the default 0 would then leave the new file with no
// permission bits.
inline int Open(const char* path, int flags, mode_t mode = 0) {
  return Refused(SystemCall::kOpen) ? -1 : ::open(path, flags, mode);
}
// mkostemp writes the chosen name over the trailing XXXXXX, so pattern must be writable.
// ReplaceFile later renames or unlinks through that same buffer.
inline int MakeTemporary(char* pattern, int flags) {
  return Refused(SystemCall::kOpen) ? -1 : ::mkostemp(pattern, flags);
}
inline DIR* OpenFolder(const char* path) { return Refused(SystemCall::kOpen) ? nullptr : ::opendir(path); }
inline int Status(int fd, struct stat* info) { return Refused(SystemCall::kStatus) ? -1 : ::fstat(fd, info); }
inline int PathStatus(const char* path, struct stat* info) {
  return Refused(SystemCall::kStatus) ? -1 : ::stat(path, info);
}
// Describes a symbolic link itself, where PathStatus follows it to its target.
inline int LinkStatus(const char* path, struct stat* info) {
  return Refused(SystemCall::kStatus) ? -1 : ::lstat(path, info);
}
inline int ExtendedStatus(int fd, const char* path, int flags, unsigned mask, struct statx* out) {
  return Refused(SystemCall::kStatus) ? -1 : ::statx(fd, path, flags, mask, out);
}
inline int Access(const char* path, int mode) { return Refused(SystemCall::kStatus) ? -1 : ::access(path, mode); }
inline ssize_t Read(int fd, void* data, std::size_t count) {
  return Refused(SystemCall::kRead) ? -1 : ::read(fd, data, count);
}
inline ssize_t ReadAt(int fd, void* data, std::size_t count, off_t offset) {
  return Refused(SystemCall::kRead) ? -1 : ::pread(fd, data, count, offset);
}
// May take fewer bytes than asked, which is no error; WriteAll loops for the rest.
inline ssize_t Write(int fd, const void* data, std::size_t count) {
  return Refused(SystemCall::kWrite) ? -1 : ::write(fd, data, count);
}
inline ssize_t WriteAt(int fd, const void* data, std::size_t count, off_t offset) {
  return Refused(SystemCall::kWrite) ? -1 : ::pwrite(fd, data, count, offset);
}
// With offset given, reading starts at *offset and advances it, leaving from's own position alone.
// The null output offset makes to write at its current position and move on.
inline ssize_t CopyRange(int from, off_t* offset, int to, std::size_t count) {
  return Refused(SystemCall::kCopy) ? -1 : ::copy_file_range(from, offset, to, nullptr, count, 0);
}
// Linux releases the descriptor whatever close answers; so does a refused one.
inline int Close(int fd) {
  const int error = internal::SystemRefusal(SystemCall::kClose);
  // Runs before errno is set, because close may itself change errno and would overwrite the
  // injected value.
  const int result = ::close(fd);
  if (error == 0) return result;
  errno = error;
  return -1;
}
inline int Sync(int fd) { return Refused(SystemCall::kSync) ? -1 : ::fsync(fd); }
inline int Resize(int fd, off_t size) { return Refused(SystemCall::kResize) ? -1 : ::ftruncate(fd, size); }
inline int Lock(int fd, int operation) { return Refused(SystemCall::kLock) ? -1 : ::flock(fd, operation); }
inline int Control(int fd, int command, int argument = 0) {
  return Refused(SystemCall::kControl) ? -1 : ::fcntl(fd, command, argument);
}
inline int DeviceControl(int fd, unsigned long request, int* argument) {
  return Refused(SystemCall::kControl) ? -1 : ::ioctl(fd, request, argument);
}
// Replaces an existing target in one step, which ReplaceFile relies on; both paths must be on the
// same file system.
inline int Rename(const char* from, const char* to) {
  return Refused(SystemCall::kRename) ? -1 : ::rename(from, to);
}
// Fails with EEXIST when the target exists, instead of replacing it.
inline int RenameNoReplace(const char* from, const char* to) {
  return Refused(SystemCall::kRename) ? -1 : ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}
inline int Link(const char* from, const char* to) { return Refused(SystemCall::kLink) ? -1 : ::link(from, to); }
inline int Unlink(const char* path) { return Refused(SystemCall::kRemove) ? -1 : ::unlink(path); }
inline int RemoveFolder(const char* path) { return Refused(SystemCall::kRemove) ? -1 : ::rmdir(path); }
inline int SetFileTimes(int fd, const struct timespec* times) {
  return Refused(SystemCall::kTimes) ? -1 : ::futimens(fd, times);
}
// Failure is MAP_FAILED, not null, so a null check would miss it.
inline void* Map(std::size_t size, int protection, int flags, int fd) {
  return Refused(SystemCall::kMap) ? MAP_FAILED : ::mmap(nullptr, size, protection, flags, fd, 0);
}
inline void* Allocate(std::size_t size) { return Refused(SystemCall::kAllocate) ? nullptr : std::malloc(size); }
inline void* AllocateZeroed(std::size_t count, std::size_t size) {
  return Refused(SystemCall::kAllocate) ? nullptr : std::calloc(count, size);
}
// On failure, injected or real, the old block stays valid and still belongs to the caller;
// Bytes::Append therefore overwrites data_ only after success.
inline void* Reallocate(void* block, std::size_t size) {
  return Refused(SystemCall::kAllocate) ? nullptr : std::realloc(block, size);
}

}  // namespace plat::posix::sys

namespace plat {
namespace sys = posix::sys;
}
