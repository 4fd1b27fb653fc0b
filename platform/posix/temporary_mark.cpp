// The mark that tells a writer's own temporary archive from a user's file of the same name.
#include "platform/posix/os_config.h"

#include <cerrno>

#include "platform/platform.h"
#include "platform/posix/posix_internal.h"

namespace plat {
namespace {

int Descriptor(Handle file) { return static_cast<int>(file - 1); }

}  // namespace

namespace posix {

int MarkTemporary(int fd) { return SetAttribute(fd, kTemporaryAttribute, "1", 1, 0); }

}  // namespace posix

bool FileMarkTemporary(Handle file, bool mark) {
  if (file == kNoHandle) return posix::Fail(6);  // ERROR_INVALID_HANDLE
  const int fd = Descriptor(file);
  if (mark) {
    if (posix::MarkTemporary(fd) != 0) return posix::FailWithErrno();
    return true;
  }
  if (posix::RemoveAttribute(fd, posix::kTemporaryAttribute) != 0 && errno != ENODATA) return posix::FailWithErrno();
  return true;
}

bool FileMarkedTemporary(Handle file) {
  if (file == kNoHandle) return false;
  char value[2];
  return posix::GetAttribute(Descriptor(file), posix::kTemporaryAttribute, value, sizeof value) >= 0;
}

}  // namespace plat
