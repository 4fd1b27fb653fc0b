// errno to the Windows codes the layer above speaks, and the per-thread last error.
#include "platform/posix/os_config.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/posix/posix_internal.h"

namespace plat {
namespace {
thread_local std::uint32_t lastError = 0;
}  // namespace

std::uint32_t LastError() { return lastError; }
void SetLastError(std::uint32_t code) { lastError = code; }

}  // namespace plat

namespace plat::posix {

std::uint32_t ErrorFromErrno(int error) {
  switch (error) {
    case 0: return 0;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return 3;        // ERROR_PATH_NOT_FOUND
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return kErrorAccessDenied;
    case EMFILE:
    case ENFILE: return 4;         // ERROR_TOO_MANY_OPEN_FILES
    case EBADF: return 6;          // ERROR_INVALID_HANDLE
    case ENOMEM: return kErrorNotEnoughMemory;
    case EXDEV: return 17;         // ERROR_NOT_SAME_DEVICE
    case EWOULDBLOCK:
    case ETXTBSY: return 32;       // ERROR_SHARING_VIOLATION
    case ENOTSUP: return 50;       // ERROR_NOT_SUPPORTED
    case EEXIST: return kErrorFileExists;
    case EINVAL: return 87;        // ERROR_INVALID_PARAMETER
    case ENOSPC:
    case EDQUOT: return 112;       // ERROR_DISK_FULL
    case ENOTEMPTY: return 145;    // ERROR_DIR_NOT_EMPTY
    case EBUSY: return 170;        // ERROR_BUSY
    case ENAMETOOLONG: return 206; // ERROR_FILENAME_EXCED_RANGE
    case EFBIG: return 223;        // ERROR_FILE_TOO_LARGE
    case EIO: return 1117;         // ERROR_IO_DEVICE
    case ELOOP: return 1921;       // ERROR_CANT_RESOLVE_FILENAME
    default: return 31;            // ERROR_GEN_FAILURE
  }
}

bool Fail(std::uint32_t code) {
  plat::SetLastError(code);
  return false;
}

bool FailWithErrno() { return Fail(ErrorFromErrno(errno)); }

std::uint32_t NotFoundCode(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr || slash == path) return kErrorFileNotFound;
  std::size_t length = static_cast<std::size_t>(slash - path);
  char* parent = static_cast<char*>(std::malloc(length + 1));
  if (parent == nullptr) return kErrorFileNotFound;
  std::memcpy(parent, path, length);
  parent[length] = 0;
  struct stat info;
  bool folderThere = stat(parent, &info) == 0 && S_ISDIR(info.st_mode);
  std::free(parent);
  return folderThere ? kErrorFileNotFound : 3;  // ERROR_PATH_NOT_FOUND
}

NativePathBuffer::NativePathBuffer(const char16_t* path) {
  if (path == nullptr) {
    invalid_ = true;
    return;
  }
  text_ = internal::Utf16ToUtf8Alloc(path, internal::Utf16Length(path));
}

bool NativePathBuffer::Ok() const {
  if (invalid_) return Fail(123);  // ERROR_INVALID_NAME
  if (text_ == nullptr) return Fail(kErrorNotEnoughMemory);
  if (text_[0] == 0) return Fail(kErrorFileNotFound);
  return true;
}

}  // namespace plat::posix
