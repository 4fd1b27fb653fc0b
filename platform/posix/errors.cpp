// errno to the Windows codes the layer above speaks, the per-thread last error, and the texts
// Windows gives for those codes.
#include "platform/posix/os_config.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/posix/posix_internal.h"
#include "platform/posix/system_calls.h"

namespace plat {
namespace {

// Each thread has its own code, so a failure on one thread never replaces what another is about to
// read. Nothing here resets it on success: it means something only straight after a call that
// reported failure.
thread_local std::uint32_t lastError = 0;

struct ErrorText {
  std::uint32_t code;
  const char* text;
};

// The texts Windows gives for the codes this back-end produces, so that boxes read alike.
const ErrorText kErrorTexts[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {17, "The system cannot move the file to a different disk drive."},
    {29, "The system cannot write to the specified device."},
    {31, "A device attached to the system is not functioning."},
    {32, "The process cannot access the file because it is being used by another process."},
    {50, "The request is not supported."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {112, "There is not enough space on the disk."},
    {122, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {145, "The directory is not empty."},
    {170, "The requested resource is in use."},
    {183, "Cannot create a file when that file already exists."},
    {206, "The filename or extension is too long."},
    {223, "The file size exceeds the limit allowed and cannot be saved."},
    {267, "The directory name is invalid."},
    {487, "Attempt to access invalid address."},
    {1006, "The volume for a file has been externally altered so that the opened file is no longer valid."},
    {1117, "The request could not be performed because of an I/O device error."},
    {1921, "The name of the file cannot be resolved by the system."},
};

}  // namespace

std::uint32_t LastError() { return lastError; }
void SetLastError(std::uint32_t code) { lastError = code; }

// The caller owns the returned text and releases it with FreeSystemErrorText. Null means either an
// unlisted code (9999, say, leaves 317 as the last error) or a refused allocation
// (kErrorNotEnoughMemory). Both overwrite the last error, so read that before asking for its text.
char16_t* SystemErrorText(std::uint32_t code) {
  for (const ErrorText& entry : kErrorTexts) {
    if (entry.code == code) {
      char16_t* text = internal::Utf8ToUtf16Alloc(entry.text, std::strlen(entry.text));
      if (text == nullptr) posix::Fail(kErrorNotEnoughMemory);
      return text;
    }
  }
  posix::Fail(317);  // ERROR_MR_MID_NOT_FOUND, as Windows answers for an unknown code
  return nullptr;
}

// Null is accepted, since std::free ignores it, so a failed lookup needs no check here.
void FreeSystemErrorText(char16_t* text) { std::free(text); }

}  // namespace plat

namespace plat::posix {

// Several errno values share one code, so a caller that must tell them apart has to look at errno
// itself first. On Linux EAGAIN equals EWOULDBLOCK and EOPNOTSUPP equals ENOTSUP: adding either as
// a case would not compile.
std::uint32_t ErrorFromErrno(int error) {
  switch (error) {
    case 0: return 0;
    // ENOENT alone does not tell a missing file from a missing folder; NotFoundCode looks at the
    // parent to decide that.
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
    // This is what a non-blocking flock gives when another holder has the lock.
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
    // Never 0, so an unmapped errno cannot pass for success.
    default: return 31;            // ERROR_GEN_FAILURE
  }
}

// The constant false lets a caller record the code and leave in one statement.
bool Fail(std::uint32_t code) {
  plat::SetLastError(code);
  return false;
}

// Call it before anything else can change errno; where a descriptor must be closed first, save
// errno beforehand.
bool FailWithErrno() { return Fail(ErrorFromErrno(errno)); }

// Splits ENOENT as Windows does: for "/a/b.zip" the slash is at index 2, so "/a" is looked up,
// giving kErrorFileNotFound if it is a folder and 3 if it is missing or something else. The lookup
// may change errno.
std::uint32_t NotFoundCode(const char* path) {
  const char* slash = std::strrchr(path, '/');
  // A bare name lies in the current folder and "/x" in the root, so there is no parent worth
  // checking.
  if (slash == nullptr || slash == path) return kErrorFileNotFound;
  std::size_t length = static_cast<std::size_t>(slash - path);
  char* parent = static_cast<char*>(sys::Allocate(length + 1));
  if (parent == nullptr) return kErrorFileNotFound;
  std::memcpy(parent, path, length);
  parent[length] = 0;
  struct stat info;
  bool folderThere = sys::PathStatus(parent, &info) == 0 && S_ISDIR(info.st_mode);
  std::free(parent);
  return folderThere ? kErrorFileNotFound : 3;  // ERROR_PATH_NOT_FOUND
}

// A constructor cannot return a failure, so it only records one; Ok reports it and must be asked
// before the text is used.
NativePathBuffer::NativePathBuffer(const char16_t* path) {
  if (path == nullptr) {
    invalid_ = true;
    return;
  }
  bool exact = true;
  text_ = internal::Utf16ToUtf8Alloc(path, internal::Utf16Length(path), &exact);
  // A surrogate that stands for no byte would name another file (one with U+FFFD in its name):
  // such a path is refused.
  if (!exact) invalid_ = true;
}

// The null test has to precede the look at the first byte. An empty path is refused here as not
// found, without reaching the OS.
bool NativePathBuffer::Ok() const {
  if (invalid_) return Fail(123);  // ERROR_INVALID_NAME
  if (text_ == nullptr) return Fail(kErrorNotEnoughMemory);
  if (text_[0] == 0) return Fail(kErrorFileNotFound);
  return true;
}

}  // namespace plat::posix
