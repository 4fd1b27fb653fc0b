// Windows keeps no mark that every file system the plug-ins meet would hold: FAT has no streams,
// and Wine keeps neither streams (a stream becomes a file of its own) nor the temporary
// attribute. So a temporary archive is kept delete-pending while it is written instead: should
// the writer be killed, Windows deletes the file as the writer's handles close, and no leftover
// remains to be told from a user's file. The writer takes that state away just before it closes
// and renames the file; one killed in between leaves a file that is never removed.
#include "platform/platform.h"
#include "platform/windows/windows_internal.h"

namespace plat {

bool FileMarkTemporary(Handle file, bool mark) {
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = mark ? TRUE : FALSE;
  return SetFileInformationByHandle(windows::ToHandle(file), FileDispositionInfo, &disposition,
                                    sizeof disposition) != FALSE;
}

bool FileMarkedTemporary(Handle) { return false; }

// Windows has no file without a name; the mark follows the creation as the next call.
bool FileCreateTemporary(const char16_t* path, bool privateFile, Handle* out, bool* unnamed) {
  if (unnamed != nullptr) *unnamed = false;
  const bool created = privateFile ? FileCreatePrivate(path, out)
                                   : FileOpen(path, true, kCreateNew, true, out, nullptr);
  if (!created) return false;
  (void)FileMarkTemporary(*out, true);
  return true;
}

// Never called: every file here has its name from its creation.
bool FileNameTemporary(Handle, const char16_t*) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return false;
}

}  // namespace plat
