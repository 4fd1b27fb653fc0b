// Files with the Windows open semantics the plug-ins rely on: dispositions, "already existed",
// and sharing (a read-only open lets readers in, a writable one nobody), emulated with flock.
#include "platform/posix/os_config.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <limits.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/posix/posix_internal.h"
#include "platform/posix/system_calls.h"

namespace plat::posix {
namespace {

// A call of a group that a test has refused fails as the OS would fail it.
bool Refused(std::uint32_t group, SystemCall call) {
  if (sys::Refused(call)) return true;
  const int error = internal::BareRefusal(group);
  if (error == 0) return false;
  errno = error;
  return true;
}

}  // namespace

int SetOwner(int fd, uid_t owner, gid_t group) {
  return Refused(kBareOwner, SystemCall::kOwnership) ? -1 : fchown(fd, owner, group);
}

int SetMode(int fd, mode_t mode) { return Refused(kBareMode, SystemCall::kOwnership) ? -1 : fchmod(fd, mode); }

ssize_t GetAttribute(int fd, const char* name, void* value, std::size_t size) {
  return Refused(kBareAttributes, SystemCall::kAttributes) ? -1 : fgetxattr(fd, name, value, size);
}

ssize_t ListAttributes(int fd, char* names, std::size_t size) {
  return Refused(kBareAttributes, SystemCall::kAttributes) ? -1 : flistxattr(fd, names, size);
}

int SetAttribute(int fd, const char* name, const void* value, std::size_t size, int flags) {
  return Refused(kBareAttributes, SystemCall::kAttributes) ? -1 : fsetxattr(fd, name, value, size, flags);
}

int RemoveAttribute(int fd, const char* name) {
  return Refused(kBareAttributes, SystemCall::kAttributes) ? -1 : fremovexattr(fd, name);
}

// What the file system cannot keep (no owners, modes or attributes: FAT, FUSE mounts answer
// ENOSYS) and what only the kernel or a privileged process may set come back as these; what
// this process may not give the file, the file keeps from its creation, as the owner does.
bool RefusedByRights(int error) {
  return error == EPERM || error == EACCES || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS;
}

namespace {

// The folder part of a path, in a buffer of its own (free with std::free); null with errno set
// when the heap refuses.
char* FolderPathOf(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const std::size_t length = slash == nullptr ? 1 : slash == path ? 1 : static_cast<std::size_t>(slash - path);
  char* folder = static_cast<char*>(sys::Allocate(length + 1));
  if (folder == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  if (slash == nullptr) {
    folder[0] = '.';
  } else {
    std::memcpy(folder, path, length);
  }
  folder[length] = '\0';
  return folder;
}

// A new file in the folder of path that no name in the folder shows yet; -1 with errno set.
int CreateUnnamed(const char* path, int access, mode_t mode) {
  if (Refused(kBareUnnamedFiles, SystemCall::kOpen)) return -1;
  char* folder = FolderPathOf(path);
  if (folder == nullptr) return -1;
  const int fd = sys::Open(folder, access | O_TMPFILE, mode);
  const int error = errno;
  std::free(folder);
  errno = error;
  return fd;
}

// Gives an unnamed file its name; an existing file of that name stays and refuses it (EEXIST).
int LinkUnnamed(int fd, const char* path) {
  if (Refused(kBareLinks, SystemCall::kLink)) return -1;
  if (linkat(fd, "", AT_FDCWD, path, AT_EMPTY_PATH) == 0) return 0;
  if (errno == EEXIST) return -1;
  // Kernels before 6.10 link a descriptor so only for a process that may read any folder; its
  // entry under /proc links for anyone.
  char self[40];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, self, AT_FDCWD, path, AT_SYMLINK_FOLLOW);
}

}  // namespace

}  // namespace plat::posix

namespace plat {
namespace {

constexpr std::uint32_t kErrorInvalidParameter = 87;
constexpr std::uint32_t kErrorInvalidHandle = 6;
constexpr std::uint32_t kErrorWriteFault = 29;
constexpr std::uint32_t kErrorReadFault = 30;
constexpr std::uint32_t kErrorDiskFull = 112;
constexpr std::uint32_t kErrorDirectory = 267;  // ERROR_DIRECTORY: not a folder

// How often a writable open starts afresh when the path came to name another file while the
// lock was being taken. Each round means that another writer finished a replacement, so a
// few rounds are plenty; more would only hide a program that replaces the file in a loop.
constexpr int kLockTries = 5;

// Linux cannot set a file's birth time, so the creation time we are given lives here.
constexpr char kCreationTimeAttribute[] = "user.wcx.creationtime";

int Descriptor(Handle file) { return static_cast<int>(file - 1); }
Handle FromDescriptor(int fd) { return static_cast<Handle>(fd) + 1; }

bool IsWritable(int fd) {
  int flags = sys::Control(fd, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

bool FailOpen(const char* path) {
  if (errno == ENOENT) return posix::Fail(posix::NotFoundCode(path));
  return posix::FailWithErrno();
}

std::uint64_t ToFileTime(const struct timespec& time) {
  return posix::kFileTimeUnixEpoch + static_cast<std::uint64_t>(static_cast<std::int64_t>(time.tv_sec) * 10000000) +
         static_cast<std::uint64_t>(time.tv_nsec / 100);
}

bool ToTimespec(std::uint64_t fileTime, struct timespec* out) {
  std::int64_t ticks = static_cast<std::int64_t>(fileTime - posix::kFileTimeUnixEpoch);
  if (fileTime < posix::kFileTimeUnixEpoch) ticks = -static_cast<std::int64_t>(posix::kFileTimeUnixEpoch - fileTime);
  std::int64_t seconds = ticks / 10000000;
  std::int64_t rest = ticks % 10000000;
  if (rest < 0) {
    rest += 10000000;
    --seconds;
  }
  if (sizeof(time_t) < 8 && (seconds > INT32_MAX || seconds < INT32_MIN)) return false;
  out->tv_sec = static_cast<time_t>(seconds);
  out->tv_nsec = static_cast<long>(rest * 100);
  return true;
}

// Whether the path names a regular file (through links, as an open follows them) or nothing
// yet. A look that fails for another reason leaves the verdict to the open.
bool RegularOrAbsent(const char* path) {
  struct stat info;
  return sys::PathStatus(path, &info) != 0 || S_ISREG(info.st_mode);
}

}  // namespace

namespace {

// A temporary file (kCreateNew only) carries the writers' mark from the moment its path names it;
// with leftUnnamed, one made without a name stays so (*leftUnnamed true) until FileNameTemporary.
bool OpenWithMode(const char16_t* path, bool write, int disposition, bool sequential, Handle* out,
                  bool* alreadyExisted, OpenedFile* opened, mode_t mode, bool temporary = false,
                  bool* leftUnnamed = nullptr) {
  *out = kNoHandle;
  if (leftUnnamed != nullptr) *leftUnnamed = false;
  if (alreadyExisted != nullptr) *alreadyExisted = false;
  if (opened != nullptr) *opened = OpenedFile{};
  if (ShouldFail(Fault::kFileOpen)) return posix::Fail(kErrorAccessDenied);
  if (disposition < kCreateNew || disposition > kTruncateExisting) return posix::Fail(kErrorInvalidParameter);
  // Windows truncates only through a handle that may write.
  if (disposition == kTruncateExisting && !write) return posix::Fail(kErrorInvalidParameter);
  posix::NativePathBuffer native(path);
  if (!native.Ok()) return false;

  // Opening a pipe waits for its other end, and opening a device may do what the device does
  // on an open: anything but a regular file is refused before it is opened. Another program may
  // put one there between this look and the open, so the open itself does not wait (a pipe
  // opens at once) and does not make a terminal ours; the handle's own status decides below.
  if (disposition != kCreateNew && !RegularOrAbsent(native.Get())) return posix::Fail(kErrorBadFileType);
  const int access = (write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  int fd = -1;
  bool existed = false;
  // A temporary file is made without a name first, where the file system can, and gets its
  // name once it is marked and locked.
  bool unnamed = false;
  bool tryUnnamed = temporary;
  struct stat info;
  for (int lockTry = 1;; ++lockTry) {
    fd = -1;
    existed = false;
    switch (disposition) {
      case kCreateNew:
        // Any refusal (EOPNOTSUPP from a file system without such files, EISDIR from a kernel
        // that knows no O_TMPFILE and opened the folder) leaves it to the named creation, which
        // also tells what is really wrong where the folder itself is at fault.
        fd = tryUnnamed ? posix::CreateUnnamed(native.Get(), access, mode) : -1;
        unnamed = fd >= 0;
        if (!unnamed) {
          fd = sys::Open(native.Get(), access | O_CREAT | O_EXCL, mode);
          if (fd < 0) return FailOpen(native.Get());
        }
        // The mark comes before any other call on the file: a writer killed from here on leaves
        // a file that the next writer may remove.
        if (temporary) (void)posix::MarkTemporary(fd);
        break;
      case kOpenExisting:
      case kTruncateExisting:
        fd = sys::Open(native.Get(), access);
        if (fd < 0) return FailOpen(native.Get());
        existed = true;
        break;
      default:  // kCreateAlways, kOpenAlways: learn whether the file was there
        for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
          fd = sys::Open(native.Get(), access | O_CREAT | O_EXCL, mode);
          if (fd >= 0) break;
          if (errno != EEXIST) return FailOpen(native.Get());
          fd = sys::Open(native.Get(), access);
          if (fd >= 0) {
            existed = true;
            break;
          }
          if (errno != ENOENT) return FailOpen(native.Get());
          // Deleted between the two calls: try again.
        }
        if (fd < 0) return FailOpen(native.Get());
        break;
    }

    // What the handle names decides, whatever the look before the open saw. A file this call
    // created goes again with every failure from here on: a refused open leaves nothing behind.
    const bool statusRefused = ShouldFail(Fault::kFileGetSize);
    if (statusRefused || sys::Status(fd, &info) != 0) {
      const std::uint32_t error = statusRefused ? kErrorAccessDenied : posix::ErrorFromErrno(errno);
      sys::Close(fd);
      if (!existed && !unnamed) unlink(native.Get());  // what this call created: nothing may refuse it
      return posix::Fail(error);
    }
    if (!S_ISREG(info.st_mode)) {
      sys::Close(fd);
      return posix::Fail(kErrorBadFileType);
    }
    // Reads and writes of the file wait as usual from here on.
    // Of the flags that F_SETFL sets, the open gave only O_NONBLOCK: 0 clears it and keeps the
    // rest, with one call to the OS fewer than reading them first.
    if (sys::Control(fd, F_SETFL, 0) != 0) {
      const std::uint32_t error = posix::ErrorFromErrno(errno);
      sys::Close(fd);
      if (!existed && !unnamed) unlink(native.Get());  // what this call created: nothing may refuse it
      return posix::Fail(error);
    }
    // The lock comes before any truncation so that a refused open changes nothing.
    // Only a lock that someone else holds refuses the open: file systems that keep no locks
    // (some network and FUSE mounts) open as Windows would.
    if (sys::Lock(fd, (write ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      sys::Close(fd);
      if (!existed && !unnamed) unlink(native.Get());  // what this call created: nothing may refuse it
      return posix::Fail(kErrorSharingViolation);
    }
    if (unnamed) {
      if (leftUnnamed != nullptr) {
        *leftUnnamed = true;
        break;
      }
      if (posix::LinkUnnamed(fd, native.Get()) == 0) break;
      const int error = errno;
      sys::Close(fd);
      if (error == EEXIST) return posix::Fail(kErrorFileExists);
      // A file system that cannot name such a file (or no /proc to name it through): by name.
      tryUnnamed = false;
      continue;
    }
    if (!write || !existed) break;
    // A writer that locked the file just as another one renamed a new file onto its path holds a
    // file that is no longer the archive: whatever it wrote would replace the other's update.
    // Only a lock on the file that the path names now counts.
    struct stat named;
    const bool checkRefused = ShouldFail(Fault::kFileGetSize);
    if (checkRefused) {
      sys::Close(fd);
      return posix::Fail(kErrorAccessDenied);
    }
    if (sys::PathStatus(native.Get(), &named) == 0 && named.st_dev == info.st_dev && named.st_ino == info.st_ino) break;
    sys::Close(fd);
    if (lockTry == kLockTries) return posix::Fail(kErrorSharingViolation);
  }
  if (existed && (disposition == kCreateAlways || disposition == kTruncateExisting) && info.st_size != 0) {
    if (sys::Resize(fd, 0) != 0) {
      int error = errno;
      sys::Close(fd);
      return posix::Fail(posix::ErrorFromErrno(error));
    }
  }
  if (alreadyExisted != nullptr) {
    *alreadyExisted = existed && (disposition == kCreateAlways || disposition == kOpenAlways);
  }
  // A hint for reading ahead, so a file opened to be written goes without, and so does one that
  // the kernel's first read-ahead takes whole anyway; its failure changes nothing.
  constexpr off_t kReadAheadCovers = 128 * 1024;
  if (sequential && !write && info.st_size > kReadAheadCovers) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // Only a reader's status stands as it was taken: a writer's file may be truncated above, and
  // its size counts only once the lock is held.
  if (opened != nullptr && !write) {
    *opened = OpenedFile{.known = true, .size = static_cast<std::uint64_t>(info.st_size),
                         .lastWrite = ToFileTime(info.st_mtim)};
  }
  *out = FromDescriptor(fd);
  return true;
}

}  // namespace

bool FileOpen(const char16_t* path, bool write, int disposition, bool sequential, Handle* out,
              bool* alreadyExisted, OpenedFile* opened) {
  return OpenWithMode(path, write, disposition, sequential, out, alreadyExisted, opened, 0666);
}

bool FileCreatePrivate(const char16_t* path, Handle* out) {
  return OpenWithMode(path, true, kCreateNew, false, out, nullptr, nullptr, 0600);
}

bool FileCreateTemporary(const char16_t* path, bool privateFile, Handle* out, bool* unnamed) {
  return OpenWithMode(path, true, kCreateNew, false, out, nullptr, nullptr, privateFile ? 0600 : 0666, true,
                      unnamed);
}

bool FileNameTemporary(Handle file, const char16_t* path) {
  if (file == kNoHandle) return posix::Fail(kErrorInvalidHandle);
  posix::NativePathBuffer native(path);
  if (!native.Ok()) return false;
  if (posix::LinkUnnamed(Descriptor(file), native.Get()) != 0) return FailOpen(native.Get());
  return true;
}

bool FileClose(Handle file) {
  if (file == kNoHandle) return posix::Fail(kErrorInvalidHandle);
  // An injected failure still releases the descriptor, so nothing stays locked or open.
  bool injected = ShouldFail(Fault::kFileClose);
  if (sys::Close(Descriptor(file)) != 0 && errno != EINTR) return posix::FailWithErrno();
  if (injected) return posix::Fail(kErrorWriteFault);
  return true;
}

bool FileGetSize(Handle file, std::uint64_t* size) {
  struct stat info;
  if (file != kNoHandle && ShouldFail(Fault::kFileGetSize)) {
    *size = 0;
    return posix::Fail(kErrorAccessDenied);
  }
  if (file == kNoHandle || sys::Status(Descriptor(file), &info) != 0) {
    *size = 0;
    return file == kNoHandle ? posix::Fail(kErrorInvalidHandle) : posix::FailWithErrno();
  }
  *size = static_cast<std::uint64_t>(info.st_size);
  return true;
}

bool FileWrite(Handle file, const void* data, std::uint32_t count, std::uint32_t* written) {
  *written = 0;
  if (file == kNoHandle) return posix::Fail(kErrorInvalidHandle);
  if (ShouldFail(Fault::kFileWrite)) return posix::Fail(kErrorDiskFull);
  const auto* bytes = static_cast<const char*>(data);
  while (*written < count) {
    ssize_t done = sys::Write(Descriptor(file), bytes + *written, count - *written);
    if (done < 0) {
      if (errno == EINTR) continue;
      return posix::FailWithErrno();
    }
    if (done == 0) return posix::Fail(kErrorDiskFull);
    *written += static_cast<std::uint32_t>(done);
  }
  return true;
}

bool FileWriteGather(Handle file, const WritePiece* pieces, std::uint32_t count) {
  if (file == kNoHandle) return posix::Fail(kErrorInvalidHandle);
  if (ShouldFail(Fault::kFileWrite)) return posix::Fail(kErrorDiskFull);
  // writev takes a limited number of pieces, and a short write leaves the rest of one piece.
  constexpr std::uint32_t kBatch = 64;
  struct iovec batch[kBatch];
  std::uint32_t next = 0;
  std::size_t skip = 0;  // bytes of pieces[next] already written
  while (next < count) {
    std::uint32_t used = 0;
    for (std::uint32_t i = next; i < count && used < kBatch; ++i, ++used) {
      const std::size_t from = i == next ? skip : 0;
      batch[used].iov_base = const_cast<char*>(static_cast<const char*>(pieces[i].data) + from);
      batch[used].iov_len = pieces[i].count - from;
    }
    ssize_t done = ::writev(Descriptor(file), batch, static_cast<int>(used));
    if (done < 0) {
      if (errno == EINTR) continue;
      return posix::FailWithErrno();
    }
    std::size_t left = static_cast<std::size_t>(done);
    if (left == 0 && batch[0].iov_len != 0) return posix::Fail(kErrorDiskFull);
    while (next < count && left >= pieces[next].count - skip) {
      left -= pieces[next].count - skip;
      skip = 0;
      ++next;
    }
    skip += left;
  }
  return true;
}

bool FileWriteAt(Handle file, std::uint64_t offset, const void* data, std::uint32_t count,
                 std::uint32_t* written) {
  *written = 0;
  if (file == kNoHandle) return posix::Fail(kErrorInvalidHandle);
  if (ShouldFail(Fault::kFileWrite)) return posix::Fail(kErrorDiskFull);
  const auto* bytes = static_cast<const char*>(data);
  while (*written < count) {
    ssize_t done = sys::WriteAt(Descriptor(file), bytes + *written, count - *written,
                            static_cast<off_t>(offset + *written));
    if (done < 0) {
      if (errno == EINTR) continue;
      return posix::FailWithErrno();
    }
    if (done == 0) return posix::Fail(kErrorDiskFull);
    *written += static_cast<std::uint32_t>(done);
  }
  return true;
}

bool FileCopyRange(Handle from, std::uint64_t offset, Handle to, std::uint64_t count, bool* unsupported) {
  *unsupported = false;
  if (from == kNoHandle || to == kNoHandle) return posix::Fail(kErrorInvalidHandle);
  if (ShouldFail(Fault::kFileWrite)) return posix::Fail(kErrorDiskFull);
  auto position = static_cast<off_t>(offset);
  bool first = true;
  while (count != 0) {
    const std::size_t piece = count < (std::uint64_t{1} << 30) ? static_cast<std::size_t>(count) : std::size_t{1} << 30;
    const ssize_t done = sys::CopyRange(Descriptor(from), &position, Descriptor(to), piece);
    if (done < 0) {
      if (errno == EINTR) continue;
      // Kernels and file systems without the call, or that refuse this pair of files.
      if (first && (errno == ENOSYS || errno == EXDEV || errno == EOPNOTSUPP || errno == EINVAL)) {
        *unsupported = true;
      }
      return posix::FailWithErrno();
    }
    if (done == 0) return posix::Fail(kErrorHandleEof);  // the source has been shortened
    first = false;
    count -= static_cast<std::uint64_t>(done);
  }
  return true;
}

bool FileReadAt(Handle file, std::uint64_t offset, void* data, std::uint32_t count, std::uint32_t* read) {
  *read = 0;
  if (file == kNoHandle) return posix::Fail(kErrorInvalidHandle);
  if (ShouldFail(Fault::kMappingCreate)) return posix::Fail(kErrorReadFault);
  auto* bytes = static_cast<char*>(data);
  while (*read < count) {
    const ssize_t got = sys::ReadAt(Descriptor(file), bytes + *read, count - *read, static_cast<off_t>(offset + *read));
    if (got < 0) {
      if (errno == EINTR) continue;
      return posix::FailWithErrno();
    }
    if (got == 0) break;  // the end of the file
    *read += static_cast<std::uint32_t>(got);
  }
  return true;
}

bool FileGetTimes(Handle file, std::uint64_t* creation, std::uint64_t* lastWrite) {
  if (file == kNoHandle) return posix::Fail(kErrorInvalidHandle);
  if (ShouldFail(Fault::kFileGetTimes)) return posix::Fail(kErrorAccessDenied);
  int fd = Descriptor(file);
  if (creation == nullptr) {
    struct stat info;
    if (sys::Status(fd, &info) != 0) return posix::FailWithErrno();
    if (lastWrite != nullptr) *lastWrite = ToFileTime(info.st_mtim);
    return true;
  }
  // Both times in one call where the kernel has statx: a pack reads them for every source.
  struct timespec modified;
  struct timespec birth;
  bool hasBirth = false;
  struct statx extended;
  if (sys::ExtendedStatus(fd, "", AT_EMPTY_PATH, STATX_MTIME | STATX_BTIME, &extended) == 0 &&
      (extended.stx_mask & STATX_MTIME) != 0) {
    modified.tv_sec = static_cast<time_t>(extended.stx_mtime.tv_sec);
    modified.tv_nsec = static_cast<long>(extended.stx_mtime.tv_nsec);
    hasBirth = (extended.stx_mask & STATX_BTIME) != 0;
    birth.tv_sec = static_cast<time_t>(extended.stx_btime.tv_sec);
    birth.tv_nsec = static_cast<long>(extended.stx_btime.tv_nsec);
  } else {
    struct stat info;
    if (sys::Status(fd, &info) != 0) return posix::FailWithErrno();
    modified = info.st_mtim;
  }
  if (lastWrite != nullptr) *lastWrite = ToFileTime(modified);

  unsigned char stored[8];
  if (posix::GetAttribute(fd, kCreationTimeAttribute, stored, sizeof stored) == static_cast<ssize_t>(sizeof stored)) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | stored[i];
    *creation = value;
    return true;
  }
  *creation = ToFileTime(hasBirth ? birth : modified);
  return true;
}

bool FileSetTimes(Handle file, const std::uint64_t* creation, const std::uint64_t* lastWrite) {
  if (file == kNoHandle) return posix::Fail(kErrorInvalidHandle);
  if (ShouldFail(Fault::kFileSetTimes)) return posix::Fail(kErrorAccessDenied);
  int fd = Descriptor(file);
  // Windows wants a handle that may write attributes; ours open for reading cannot.
  if (!IsWritable(fd)) return posix::Fail(kErrorAccessDenied);
  if (lastWrite != nullptr) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    if (!ToTimespec(*lastWrite, &times[1])) return posix::Fail(kErrorInvalidParameter);
    if (sys::SetFileTimes(fd, times) != 0) return posix::FailWithErrno();
  }
  if (creation != nullptr) {
    unsigned char stored[8];
    std::uint64_t value = *creation;
    for (int i = 0; i < 8; ++i) stored[i] = static_cast<unsigned char>(value >> (8 * i));
    // The attribute stands in for a creation time Linux cannot set. Where the file system keeps
    // no user attributes (FAT sticks, some network and FUSE mounts) the file is still complete:
    // the stamp is lost, the extraction is not.
    if (posix::SetAttribute(fd, kCreationTimeAttribute, stored, sizeof stored, 0) != 0 &&
        errno != ENOTSUP && errno != EOPNOTSUPP && errno != EPERM && errno != ENOSYS) {
      return posix::FailWithErrno();
    }
  }
  return true;
}

bool FileTouch(Handle file) {
  if (file == kNoHandle) return posix::Fail(kErrorInvalidHandle);
  if (ShouldFail(Fault::kFileSetTimes)) return posix::Fail(kErrorAccessDenied);
  const int fd = Descriptor(file);
  if (!IsWritable(fd)) return posix::Fail(kErrorAccessDenied);
  // Any explicit time, even "now" for one of the two, needs the owner; both times set to now is
  // what anyone who may write the file may do. The owner keeps the last-access time.
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = 0;
  times[1].tv_nsec = UTIME_NOW;
  if (sys::SetFileTimes(fd, times) == 0) return true;
  if (errno != EPERM && errno != EACCES) return posix::FailWithErrno();
  if (sys::SetFileTimes(fd, nullptr) != 0) return posix::FailWithErrno();
  return true;
}

bool FileDelete(const char16_t* path) {
  if (ShouldFail(Fault::kFileDelete)) return posix::Fail(kErrorAccessDenied);
  posix::NativePathBuffer native(path);
  if (!native.Ok()) return false;
  if (sys::Unlink(native.Get()) != 0) return FailOpen(native.Get());
  return true;
}

bool DirectoryRemove(const char16_t* path) {
  posix::NativePathBuffer native(path);
  if (!native.Ok()) return false;
  if (sys::RemoveFolder(native.Get()) != 0) {
    struct stat info;
    if (errno == ENOTDIR && sys::PathStatus(native.Get(), &info) == 0 && !S_ISDIR(info.st_mode)) {
      return posix::Fail(kErrorDirectory);
    }
    return FailOpen(native.Get());
  }
  return true;
}

bool FileExists(const char16_t* path) {
  posix::NativePathBuffer native(path);
  if (!native.Ok()) return false;
  struct stat info;
  if (sys::PathStatus(native.Get(), &info) != 0) return posix::FailWithErrno();
  return S_ISREG(info.st_mode);
}

bool DirectoryWritable(const char16_t* folder) {
  posix::NativePathBuffer native(folder);
  if (!native.Ok()) return false;
  // Search permission too: creating a file needs both.
  if (sys::Access(native.Get(), W_OK | X_OK) != 0) return posix::FailWithErrno();
  return true;
}

int Utf8ToWide(const char* text, char16_t* buffer, int capacity) {
  const std::size_t length = std::strlen(text);
  char16_t* wide = internal::Utf8ToUtf16Alloc(text, length);
  if (wide == nullptr) {
    posix::Fail(kErrorNotEnoughMemory);
    return 0;
  }
  const std::size_t units = internal::Utf16Length(wide) + 1;
  int written = 0;
  if (capacity > 0 && units <= static_cast<std::size_t>(capacity)) {
    std::memcpy(buffer, wide, units * sizeof(char16_t));
    written = static_cast<int>(units);
  }
  std::free(wide);
  return written;
}

#if defined(WCX_FUZZ_CHEAP_FLUSH)
// Only the fuzz targets' build defines this: they rewrite archives in a scratch folder that
// nothing needs after a crash, thousands of times a second, so a flush there keeps its checks
// and its injectable failure but does not wait for the disk. The symbol lets a release or
// test build prove that it has no such switch (tests/release/no_fuzz_switch.py).
[[gnu::noinline]] bool FuzzCheapFlush() { return true; }
#endif

namespace {

// fsync, which the fuzz build answers without the wait (a refusal a test asked for still comes).
int Sync(int fd) {
#if defined(WCX_FUZZ_CHEAP_FLUSH)
  if (FuzzCheapFlush()) return sys::Refused(SystemCall::kSync) ? -1 : 0;
#endif
  return sys::Sync(fd);
}

}  // namespace

bool FileFlush(Handle file) {
  if (ShouldFail(Fault::kFileFlush)) return posix::Fail(kErrorWriteFault);
  if (file == kNoHandle) return posix::Fail(kErrorInvalidHandle);
  while (Sync(Descriptor(file)) != 0) {
    if (errno != EINTR) return posix::FailWithErrno();
  }
  return true;
}

void FileStartWriteback(Handle file, std::uint64_t offset, std::uint64_t count) {
  if (file == kNoHandle) return;
#if defined(WCX_FUZZ_CHEAP_FLUSH)
  if (FuzzCheapFlush()) return;
#endif
#if defined(SYNC_FILE_RANGE_WRITE)
  // Only the start of the writeback, never a wait: a wait would take the file's write error
  // for itself, and the flush that must report it would then find none.
  (void)sync_file_range(Descriptor(file), static_cast<off64_t>(offset), static_cast<off64_t>(count),
                        SYNC_FILE_RANGE_WRITE);
#else
  (void)offset;
  (void)count;
#endif
}

namespace {

// Opens the folder that holds a path, for reading; -1 (errno set) when it cannot be opened.
int OpenFolderOf(const char* path) {
  char* folder = posix::FolderPathOf(path);
  if (folder == nullptr) return -1;
  const int fd = sys::Open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::free(folder);
  return fd;
}

}  // namespace

bool FolderLetsEntriesGo(const char16_t* path) {
  posix::NativePathBuffer native(path);
  if (!native.Ok()) return false;
  const int fd = OpenFolderOf(native.Get());
  if (fd < 0) return true;  // the writer's own calls will tell
  int flags = 0;
  const bool known = sys::DeviceControl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  sys::Close(fd);
  if (known && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0) return posix::Fail(kErrorAccessDenied);
  return true;
}

bool DirectorySyncFor(const char16_t* path) {
  if (ShouldFail(Fault::kFileFlush)) return posix::Fail(kErrorWriteFault);
  posix::NativePathBuffer native(path);
  if (!native.Ok()) return false;
  const int fd = OpenFolderOf(native.Get());
  // A folder that may be written and entered but not read (mode 0300) cannot be opened: the
  // rename is done, and it is as durable as the OS makes it without our sync. Failing here
  // would report a finished replacement as a failure, and a retry would pack twice.
  if (fd < 0) return true;
  bool ok = true;
  while (Sync(fd) != 0) {
    // Some file systems cannot sync a folder; the rename is then as durable as they make it.
    if (errno == EINTR) continue;
    if (errno != EINVAL && errno != EROFS) ok = posix::FailWithErrno();
    break;
  }
  sys::Close(fd);
  return ok;
}

namespace {

constexpr char kAccessAcl[] = "system.posix_acl_access";

bool NotKeptHere(int error) { return error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS; }

// The value of an attribute in a buffer of its own (free with std::free); null with errno set
// when there is none or it cannot be read.
char* ReadAttribute(int fd, const char* name, std::size_t* size) {
  for (int round = 0; round < 4; ++round) {
    const ssize_t wanted = posix::GetAttribute(fd, name, nullptr, 0);
    if (wanted < 0) return nullptr;
    char* value = static_cast<char*>(sys::Allocate(wanted != 0 ? static_cast<std::size_t>(wanted) : 1));
    if (value == nullptr) {
      errno = ENOMEM;
      return nullptr;
    }
    const ssize_t got = posix::GetAttribute(fd, name, value, static_cast<std::size_t>(wanted));
    if (got >= 0) {
      *size = static_cast<std::size_t>(got);
      return value;
    }
    std::free(value);
    if (errno != ERANGE) return nullptr;  // else it grew between the two calls
  }
  return nullptr;
}

// An access ACL in the kernel's form: a 4-byte version, then 8-byte entries of tag, permissions
// and id. The owning group's entry gets no more than everyone else's.
void NarrowOwningGroup(char* acl, std::size_t size) {
  constexpr std::uint16_t kGroupObject = 0x04;
  constexpr std::uint16_t kOther = 0x20;
  auto tag = [&](std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(acl[at]) | static_cast<unsigned char>(acl[at + 1]) << 8);
  };
  unsigned char other = 0;
  for (std::size_t at = 4; at + 8 <= size; at += 8) {
    if (tag(at) == kOther) other = static_cast<unsigned char>(acl[at + 2]);
  }
  for (std::size_t at = 4; at + 8 <= size; at += 8) {
    if (tag(at) == kGroupObject) acl[at + 2] = static_cast<char>(static_cast<unsigned char>(acl[at + 2]) & other);
  }
}

// Gives "to" exactly the access ACL of "from", before its mode is set: the mode's group bits are
// the mask of an ACL's named entries, so a mode given first would open an inherited ACL's
// entries to users that the archive shuts out. False when "to" may keep entries that "from" does
// not have (an ACL that could be neither replaced nor taken away): its group bits must stay shut.
enum class AclOutcome { kGiven, kNone, kStuck };

AclOutcome MatchAccessAcl(int from, int to, bool groupKept) {
  std::size_t size = 0;
  char* acl = ReadAttribute(from, kAccessAcl, &size);
  if (acl != nullptr) {
    if (!groupKept) NarrowOwningGroup(acl, size);
    const bool set = posix::SetAttribute(to, kAccessAcl, acl, size, 0) == 0;
    std::free(acl);
    if (set) return AclOutcome::kGiven;
  }
  // "from" has none (or it cannot be read or given): nor may "to" keep the one it inherited.
  if (posix::RemoveAttribute(to, kAccessAcl) == 0 || errno == ENODATA || NotKeptHere(errno)) {
    return AclOutcome::kNone;
  }
  return AclOutcome::kStuck;
}

// Every extended attribute of "from" but the access ACL, which MatchAccessAcl gave, and the
// writers' mark: "to" keeps its own, and an archive that a writer killed just after its rename
// left marked passes on nothing.
bool CopyAttributes(int from, int to) {
  ssize_t listed = posix::ListAttributes(from, nullptr, 0);
  if (listed < 0) return posix::RefusedByRights(errno) ? true : posix::FailWithErrno();
  if (listed == 0) return true;
  char* names = nullptr;
  bool ok = true;
  // The list may grow between the two calls; a few rounds settle it.
  for (int round = 0; round < 4; ++round) {
    std::free(names);
    names = static_cast<char*>(sys::Allocate(static_cast<std::size_t>(listed)));
    if (names == nullptr) return posix::Fail(kErrorNotEnoughMemory);
    const ssize_t got = posix::ListAttributes(from, names, static_cast<std::size_t>(listed));
    if (got >= 0) {
      listed = got;
      break;
    }
    if (errno != ERANGE) {
      std::free(names);
      return posix::RefusedByRights(errno) ? true : posix::FailWithErrno();
    }
    listed = posix::ListAttributes(from, nullptr, 0);
    if (listed < 0) {
      std::free(names);
      return posix::RefusedByRights(errno) ? true : posix::FailWithErrno();
    }
  }
  for (ssize_t at = 0; ok && at < listed;) {
    const char* name = names + at;
    at += static_cast<ssize_t>(std::strlen(name)) + 1;
    if (std::strcmp(name, kAccessAcl) == 0 || std::strcmp(name, posix::kTemporaryAttribute) == 0) continue;
    std::size_t size = 0;
    char* value = ReadAttribute(from, name, &size);
    if (value == nullptr) {
      if (errno == ENODATA || posix::RefusedByRights(errno)) continue;
      ok = posix::FailWithErrno();
      break;
    }
    if (posix::SetAttribute(to, name, value, size, 0) != 0 && !posix::RefusedByRights(errno)) {
      ok = posix::FailWithErrno();
    }
    std::free(value);
  }
  std::free(names);
  return ok;
}

}  // namespace

bool FileCopyMetadata(Handle from, Handle to) {
  if (from == kNoHandle || to == kNoHandle) return posix::Fail(kErrorInvalidHandle);
  if (ShouldFail(Fault::kFileMetadata)) return posix::Fail(kErrorAccessDenied);
  const int source = Descriptor(from);
  const int target = Descriptor(to);
  struct stat info;
  if (sys::Status(source, &info) != 0) return posix::FailWithErrno();
  // Owner first, while "to" is still private: a change of owner clears the set-id bits that the
  // mode then restores. A writer that is not the owner (a member of a group that shares the
  // archive) can often give the group only, or nothing.
  bool groupKept = true;
  if (posix::SetOwner(target, info.st_uid, info.st_gid) != 0) {
    if (!posix::RefusedByRights(errno)) return posix::FailWithErrno();
    if (posix::SetOwner(target, static_cast<uid_t>(-1), info.st_gid) != 0) {
      if (!posix::RefusedByRights(errno)) return posix::FailWithErrno();
      struct stat now;
      groupKept = sys::Status(target, &now) == 0 && now.st_gid == info.st_gid;
    }
  }
  mode_t mode = info.st_mode & 07777;
  const AclOutcome acl = MatchAccessAcl(source, target, groupKept);
  // A group that is not the archive's gets no more than everyone else: the archive's group
  // rights were meant for its own members. (With an ACL the group bits are its mask, and the
  // ACL's own group entry was narrowed.)
  if (acl == AclOutcome::kNone && !groupKept) {
    mode = (mode & ~static_cast<mode_t>(070)) | (mode & ((mode & 07) << 3));
  }
  if (acl == AclOutcome::kStuck) mode &= ~static_cast<mode_t>(070);
  // Where modes cannot be kept the file stays as private as it was created.
  if (posix::SetMode(target, mode) != 0 && !posix::RefusedByRights(errno)) return posix::FailWithErrno();
  return CopyAttributes(source, target);
}

bool FileIdentity(Handle file, std::uint64_t* identity) {
  *identity = 0;
  struct stat info;
  if (file == kNoHandle) return posix::Fail(kErrorInvalidHandle);
  if (sys::Status(Descriptor(file), &info) != 0) return posix::FailWithErrno();
  *identity = (static_cast<std::uint64_t>(info.st_dev) << 40) ^ static_cast<std::uint64_t>(info.st_ino) ^ 1u;
  return true;
}

// The caller still holds the replaced file's lock: no other writer can have come between.
bool FileReplace(const char16_t* from, const char16_t* to, std::uint64_t) {
  if (ShouldFail(Fault::kFileMove)) return posix::Fail(kErrorAccessDenied);
  posix::NativePathBuffer source(from);
  posix::NativePathBuffer target(to);
  if (!source.Ok() || !target.Ok()) return false;
  if (sys::Rename(source.Get(), target.Get()) != 0) return posix::FailWithErrno();
  return true;
}

bool FileMoveNew(const char16_t* from, const char16_t* to) {
  if (ShouldFail(Fault::kFileMove)) return posix::Fail(kErrorAccessDenied);
  posix::NativePathBuffer source(from);
  posix::NativePathBuffer target(to);
  if (!source.Ok() || !target.Ok()) return false;
  if (sys::RenameNoReplace(source.Get(), target.Get()) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) {
    if (errno == EEXIST) return posix::Fail(kErrorAlreadyExists);
    return posix::FailWithErrno();
  }
  // A file system without the flag: a second link refuses an existing name as well.
  if (sys::Link(source.Get(), target.Get()) == 0) {
    unlink(source.Get());
    return true;
  }
  if (errno == EEXIST) return posix::Fail(kErrorAlreadyExists);
  if (errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP) return posix::FailWithErrno();
  // Nor hard links (some FUSE file systems): a look and a plain rename, which leaves only a
  // creator that comes between the two to be replaced.
  struct stat info;
  if (sys::LinkStatus(target.Get(), &info) == 0) return posix::Fail(kErrorAlreadyExists);
  if (sys::Rename(source.Get(), target.Get()) != 0) return posix::FailWithErrno();
  return true;
}

bool PathPresent(const char16_t* path) {
  posix::NativePathBuffer native(path);
  if (!native.Ok()) return false;
  struct stat info;
  if (sys::LinkStatus(native.Get(), &info) != 0) {
    if (errno == ENOENT) return posix::Fail(posix::NotFoundCode(native.Get()));
    return posix::FailWithErrno();
  }
  return true;
}

std::uint32_t PathResolveLinks(const char16_t* path, char16_t* buffer, std::uint32_t capacity) {
  posix::NativePathBuffer native(path);
  if (!native.Ok()) return 0;
  struct stat info;
  // Only a path with a link in it needs resolving; any other keeps the form the host gave.
  if (sys::LinkStatus(native.Get(), &info) != 0 || !S_ISLNK(info.st_mode)) return 0;
  char* resolved = realpath(native.Get(), nullptr);
  if (resolved == nullptr) return 0;
  const int units = Utf8ToWide(resolved, buffer, static_cast<int>(capacity));
  std::free(resolved);
  return units > 0 ? static_cast<std::uint32_t>(units - 1) : 0;
}

bool FolderList(const char16_t* folder, FolderVisitor visit, void* context) {
  posix::NativePathBuffer native(folder);
  if (!native.Ok()) return false;
  DIR* listing = sys::OpenFolder(native.Get()[0] != 0 ? native.Get() : ".");
  if (listing == nullptr) return posix::FailWithErrno();
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(listing);
    if (entry == nullptr) break;
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    char16_t* wide = internal::Utf8ToUtf16Alloc(name, std::strlen(name));
    if (wide == nullptr) continue;
    visit(wide, context);
    std::free(wide);
  }
  const bool ok = errno == 0;
  closedir(listing);
  return ok ? true : posix::FailWithErrno();
}

std::uint32_t PathLengthLimit(const char16_t*) { return 0; }

}  // namespace plat
