// Files: the OS calls nearly as they are, with the fault-injection points the tests use.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "platform/platform.h"
#include "platform/windows/windows_internal.h"

namespace plat {

using windows::Fail;
using windows::ToHandle;
using windows::Wide;

namespace {

// How long a replacement waits for another program that holds the new file for a moment: about
// two seconds, far longer than an indexer's look and short enough for a user to wait.
constexpr int kBusyTries = 40;
constexpr DWORD kBusyPauseMs = 50;

}  // namespace

bool FileOpen(const char16_t* path, bool write, int disposition, bool sequential, Handle* out,
              bool* alreadyExisted, OpenedFile* opened) {
  *out = kNoHandle;
  if (alreadyExisted != nullptr) *alreadyExisted = false;
  // CreateFileW tells nothing of the file it opened: the caller asks.
  if (opened != nullptr) *opened = OpenedFile{};
  if (ShouldFail(Fault::kFileOpen)) return Fail(ERROR_ACCESS_DENIED);
  // Windows refuses to write a file with the read-only attribute; Wine run as root does not,
  // and a writer that changes such a file in place (a TRD deletion) would change it there. The
  // attribute is asked before the open so that a truncating open cannot cut the file first.
  if (write && disposition != kCreateNew) {
    const DWORD attributes = GetFileAttributesW(Wide(path));
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return Fail(ERROR_ACCESS_DENIED);
    }
  }
  // A new file may be made delete-pending by its creator (FileMarkTemporary), which needs the
  // right to delete it.
  const DWORD access = GENERIC_READ | (write ? GENERIC_WRITE : 0) | (write && disposition == kCreateNew ? DELETE : 0);
  HANDLE file = CreateFileW(Wide(path), access, write ? 0 : FILE_SHARE_READ,
                            nullptr, static_cast<DWORD>(disposition), sequential ? FILE_FLAG_SEQUENTIAL_SCAN : 0,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // A folder opens only with a special flag and is refused as access denied, like a file
    // that may not be read; it is told apart as what it is.
    const DWORD error = GetLastError();
    const DWORD attributes = error == ERROR_ACCESS_DENIED ? GetFileAttributesW(Wide(path)) : INVALID_FILE_ATTRIBUTES;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return Fail(ERROR_BAD_FILE_TYPE);
    }
    return Fail(error);
  }
  DWORD error = GetLastError();
  // A device name (NUL, CON, COM1) or a pipe opens like a file; none of them is one.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return Fail(ERROR_BAD_FILE_TYPE);
  }
  if (alreadyExisted != nullptr) {
    *alreadyExisted = (disposition == kCreateAlways || disposition == kOpenAlways) && error == ERROR_ALREADY_EXISTS;
  }
  *out = reinterpret_cast<Handle>(file);
  return true;
}

bool FileClose(Handle file) {
  // An injected failure still releases the handle, so nothing stays open or locked.
  bool injected = ShouldFail(Fault::kFileClose);
  if (!CloseHandle(ToHandle(file))) return false;
  if (injected) return Fail(ERROR_WRITE_FAULT);
  return true;
}

bool FileGetSize(Handle file, std::uint64_t* size) {
  LARGE_INTEGER value;
  if (ShouldFail(Fault::kFileGetSize)) {
    *size = 0;
    return Fail(ERROR_ACCESS_DENIED);
  }
  if (!GetFileSizeEx(ToHandle(file), &value)) {
    *size = 0;
    return false;
  }
  *size = static_cast<std::uint64_t>(value.QuadPart);
  return true;
}

bool FileWrite(Handle file, const void* data, std::uint32_t count, std::uint32_t* written) {
  *written = 0;
  if (ShouldFail(Fault::kFileWrite)) return Fail(ERROR_DISK_FULL);
  DWORD done = 0;
  BOOL ok = WriteFile(ToHandle(file), data, count, &done, nullptr);
  *written = done;
  return ok != FALSE;
}

bool FileWriteGather(Handle file, const WritePiece* pieces, std::uint32_t count) {
  if (ShouldFail(Fault::kFileWrite)) return Fail(ERROR_DISK_FULL);
  // WriteFileGather needs unbuffered page-sized pieces: one write per piece instead.
  for (std::uint32_t i = 0; i < count; ++i) {
    DWORD done = 0;
    if (WriteFile(ToHandle(file), pieces[i].data, pieces[i].count, &done, nullptr) == FALSE) return false;
    if (done != pieces[i].count) return Fail(ERROR_DISK_FULL);
  }
  return true;
}

bool FileWriteAt(Handle file, std::uint64_t offset, const void* data, std::uint32_t count,
                 std::uint32_t* written) {
  *written = 0;
  if (ShouldFail(Fault::kFileWrite)) return Fail(ERROR_DISK_FULL);
  // On a synchronous handle the offset of an OVERLAPPED record makes the write positional.
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD done = 0;
  BOOL ok = WriteFile(ToHandle(file), data, count, &done, &at);
  *written = done;
  return ok != FALSE;
}

// Windows has no copy between two open handles; the caller copies the bytes itself.
bool FileCopyRange(Handle, std::uint64_t, Handle, std::uint64_t, bool* unsupported) {
  *unsupported = true;
  return Fail(ERROR_NOT_SUPPORTED);
}

bool FileReadAt(Handle file, std::uint64_t offset, void* data, std::uint32_t count, std::uint32_t* read) {
  *read = 0;
  if (ShouldFail(Fault::kMappingCreate)) return Fail(ERROR_READ_FAULT);
  auto* bytes = static_cast<unsigned char*>(data);
  while (*read < count) {
    OVERLAPPED at{};
    const std::uint64_t position = offset + *read;
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD done = 0;
    if (!ReadFile(ToHandle(file), bytes + *read, count - *read, &done, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return false;
    }
    if (done == 0) break;  // the end of the file
    *read += done;
  }
  return true;
}

namespace {
std::uint64_t FromFileTime(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}
FILETIME ToFileTime(std::uint64_t value) {
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(value);
  time.dwHighDateTime = static_cast<DWORD>(value >> 32);
  return time;
}
}  // namespace

bool FileGetTimes(Handle file, std::uint64_t* creation, std::uint64_t* lastWrite) {
  if (ShouldFail(Fault::kFileGetTimes)) return Fail(ERROR_ACCESS_DENIED);
  FILETIME created, written;
  if (!GetFileTime(ToHandle(file), &created, nullptr, &written)) return false;
  if (creation != nullptr) *creation = FromFileTime(created);
  if (lastWrite != nullptr) *lastWrite = FromFileTime(written);
  return true;
}

bool FileSetTimes(Handle file, const std::uint64_t* creation, const std::uint64_t* lastWrite) {
  if (ShouldFail(Fault::kFileSetTimes)) return Fail(ERROR_ACCESS_DENIED);
  FILETIME created = ToFileTime(creation != nullptr ? *creation : 0);
  FILETIME written = ToFileTime(lastWrite != nullptr ? *lastWrite : 0);
  return SetFileTime(ToHandle(file), creation != nullptr ? &created : nullptr, nullptr,
                     lastWrite != nullptr ? &written : nullptr) != FALSE;
}

bool FileTouch(Handle file) {
  if (ShouldFail(Fault::kFileSetTimes)) return Fail(ERROR_ACCESS_DENIED);
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return SetFileTime(ToHandle(file), nullptr, nullptr, &now) != FALSE;
}

bool FileDelete(const char16_t* path) {
  if (ShouldFail(Fault::kFileDelete)) return Fail(ERROR_ACCESS_DENIED);
  return DeleteFileW(Wide(path)) != FALSE;
}

bool DirectoryRemove(const char16_t* path) { return RemoveDirectoryW(Wide(path)) != FALSE; }

// Windows writes a file's cache behind on its own and has no call that only starts it.
void FileStartWriteback(Handle, std::uint64_t, std::uint64_t) {}

bool FileFlush(Handle file) {
  if (ShouldFail(Fault::kFileFlush)) return Fail(ERROR_WRITE_FAULT);
  return FlushFileBuffers(ToHandle(file)) != FALSE;
}

// NTFS journals the rename itself; the call stays a fault-injection point so that tests see
// the same sequence of flushes on every platform.
bool DirectorySyncFor(const char16_t*) {
  if (ShouldFail(Fault::kFileFlush)) return Fail(ERROR_WRITE_FAULT);
  return true;
}

bool FileCreatePrivate(const char16_t* path, Handle* out) {
  // The folder's inherited security is what a new file gets; the replacement then gives the
  // temporary file the archive's own.
  return FileOpen(path, true, kCreateNew, false, out, nullptr);
}

bool FileCopyMetadata(Handle from, Handle to) {
  if (ShouldFail(Fault::kFileMetadata)) return Fail(ERROR_ACCESS_DENIED);
  // ReplaceFileW carries security and streams over; the attributes are given here as well so
  // that they survive where the replacement only renames.
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(ToHandle(from), &info)) return false;
  FILE_BASIC_INFO basic = {};
  const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                     FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  basic.FileAttributes = (info.dwFileAttributes & kept) != 0 ? (info.dwFileAttributes & kept)
                                                             : FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(ToHandle(to), FileBasicInfo, &basic, sizeof basic) != FALSE;
}

bool FileIdentity(Handle file, std::uint64_t* identity) {
  *identity = 0;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(ToHandle(file), &info)) return false;
  // ReplaceFileW may give the new file the replaced one's index, so its size and last-write
  // time count as well: nobody changes them on a file that a writer holds.
  const std::uint64_t index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  std::uint64_t value = 1469598103934665603ull;
  for (std::uint64_t part : {index, static_cast<std::uint64_t>(info.dwVolumeSerialNumber), size,
                             FromFileTime(info.ftLastWriteTime)}) {
    value = (value ^ part) * 1099511628211ull;
  }
  *identity = value | 1u;
  return true;
}

bool FileReplace(const char16_t* from, const char16_t* to, std::uint64_t expectedIdentity) {
  if (ShouldFail(Fault::kFileMove)) return Fail(ERROR_ACCESS_DENIED);
  if (expectedIdentity != 0) {
    // The archive had to be closed for the replacement: a writer that opened it in between and
    // put its own new archive there would lose its update to ours.
    HANDLE probe = CreateFileW(Wide(to), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return false;
    std::uint64_t now = 0;
    const bool known = FileIdentity(reinterpret_cast<Handle>(probe), &now);
    const DWORD error = GetLastError();
    CloseHandle(probe);
    if (!known) return Fail(error);
    if (now != expectedIdentity) return Fail(ERROR_SHARING_VIOLATION);
  }
  // The replaced file's attributes, security descriptor and alternate streams go to the new
  // one; an ACL that cannot be merged does not stop the replacement. Indexers and virus scanners
  // open a new file for a moment: while one holds the new archive, nothing has moved yet, and
  // the replacement is tried again for a short while.
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 1;; ++attempt) {
    if (ReplaceFileW(Wide(to), Wide(from), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
      return true;
    }
    error = GetLastError();
    const bool untouched = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
                           error == ERROR_UNABLE_TO_REMOVE_REPLACED;
    if (!untouched || attempt == kBusyTries) break;
    Sleep(kBusyPauseMs);
  }
  if (error != ERROR_UNABLE_TO_MOVE_REPLACEMENT && error != ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
    return Fail(error);
  }
  // The old archive has already left its name and the new one could not take it (another
  // program had the new file open for a moment): the caller would delete the only copy of
  // either, so the new archive is moved in by name while there is any chance.
  for (int attempt = 0; attempt < kBusyTries; ++attempt) {
    if (MoveFileExW(Wide(from), Wide(to), MOVEFILE_REPLACE_EXISTING)) return true;
    Sleep(kBusyPauseMs);
  }
  return Fail(error);
}

// A Windows folder that lets a file be created lets it be renamed and removed again.
bool FolderLetsEntriesGo(const char16_t*) { return true; }

bool FileMoveNew(const char16_t* from, const char16_t* to) {
  if (ShouldFail(Fault::kFileMove)) return Fail(ERROR_ACCESS_DENIED);
  return MoveFileExW(Wide(from), Wide(to), 0) != FALSE;
}

bool PathPresent(const char16_t* path) {
  return GetFileAttributesW(Wide(path)) != INVALID_FILE_ATTRIBUTES;
}

bool FileExists(const char16_t* path) {
  const DWORD attributes = GetFileAttributesW(Wide(path));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Windows links are followed by the replacement itself.
std::uint32_t PathResolveLinks(const char16_t*, char16_t*, std::uint32_t) { return 0; }

bool FolderList(const char16_t* folder, FolderVisitor visit, void* context) {
  std::size_t length = 0;
  while (folder[length] != 0) ++length;
  auto* pattern = static_cast<char16_t*>(HeapAlloc(GetProcessHeap(), 0, (length + 3) * sizeof(char16_t)));
  if (pattern == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  std::memcpy(pattern, folder, length * sizeof(char16_t));
  std::size_t at = length;
  if (at != 0 && pattern[at - 1] != u'\\' && pattern[at - 1] != u'/') pattern[at++] = u'\\';
  pattern[at++] = u'*';
  pattern[at] = 0;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(Wide(pattern), &found);
  const DWORD error = GetLastError();
  HeapFree(GetProcessHeap(), 0, pattern);
  if (search == INVALID_HANDLE_VALUE) return error == ERROR_FILE_NOT_FOUND ? true : Fail(error);
  do {
    const auto* name = reinterpret_cast<const char16_t*>(found.cFileName);
    if ((name[0] == u'.' && name[1] == 0) || (name[0] == u'.' && name[1] == u'.' && name[2] == 0)) continue;
    visit(name, context);
  } while (FindNextFileW(search, &found));
  const bool ended = GetLastError() == ERROR_NO_MORE_FILES;
  FindClose(search);
  return ended ? true : Fail(ERROR_READ_FAULT);
}

std::uint32_t PathLengthLimit(const char16_t* path) {
  // Paths in the \\?\ form reach past MAX_PATH; every other one must stay within it.
  if (path[0] == u'\\' && path[1] == u'\\' && path[2] == u'?' && path[3] == u'\\') return 0;
  return MAX_PATH - 1;
}

}  // namespace plat
