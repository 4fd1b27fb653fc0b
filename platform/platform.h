// The operating-system layer. Everything above it speaks these terms only; the Windows
// back-end is thin, the POSIX one emulates the Windows behaviour the plug-ins rely on.
// Error codes are Windows codes on both back-ends (the POSIX one translates errno).
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

using Handle = std::uintptr_t;  // 0 is "none" everywhere in this layer
constexpr Handle kNoHandle = 0;

// Windows error codes that the code above this layer looks at.
constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kErrorNotEnoughMemory = 8;
constexpr std::uint32_t kErrorFileExists = 80;
constexpr std::uint32_t kErrorAlreadyExists = 183;
constexpr std::uint32_t kErrorBadFileType = 222;  // ERROR_BAD_FILE_TYPE: not a regular file
constexpr std::uint32_t kErrorSharingViolation = 32;
constexpr std::uint32_t kErrorHandleEof = 38;      // ERROR_HANDLE_EOF: the file ends before the bytes

// The last error of a failed call of this layer, on the calling thread.
std::uint32_t LastError();
void SetLastError(std::uint32_t code);

// --- process heap --------------------------------------------------------------------------
void* MemAlloc(std::size_t bytes);                  // zero-filled; null when refused
void* MemRealloc(void* block, std::size_t bytes);   // growth zero-filled; null leaves block intact
void MemFree(void* block);

// --- files ---------------------------------------------------------------------------------
enum Disposition : int {
  kCreateNew = 1,
  kCreateAlways = 2,
  kOpenExisting = 3,
  kOpenAlways = 4,
  kTruncateExisting = 5,
};

// Read-only opens let other readers in; writable opens share with nobody. Only regular files
// open: a folder, device, pipe or socket is refused at once with kErrorBadFileType (the call
// never waits for the other end of a pipe).
// alreadyExisted mirrors ERROR_ALREADY_EXISTS after CREATE_ALWAYS / OPEN_ALWAYS.
// What an open for reading learnt of the file anyway (POSIX looks at the handle's status to
// refuse what is not a regular file), so that a reader need not ask the OS again; known is
// false where the open learnt nothing (Windows, or any open that may write).
struct OpenedFile {
  bool known;
  std::uint64_t size;
  std::uint64_t lastWrite;  // a FILETIME, as FileGetTimes gives it
};
bool FileOpen(const char16_t* path, bool write, int disposition, bool sequential, Handle* out,
              bool* alreadyExisted, OpenedFile* opened = nullptr);
bool FileClose(Handle file);
bool FileGetSize(Handle file, std::uint64_t* size);
bool FileWrite(Handle file, const void* data, std::uint32_t count, std::uint32_t* written);
// A piece of memory among those that one FileWriteGather writes one after another.
struct WritePiece {
  const void* data;
  std::uint32_t count;
};
// Writes the pieces in their order at the file position, as one FileWrite of them joined
// would, without joining them in memory first; false when not all of them were written.
// Counted and failed as a FileWrite.
bool FileWriteGather(Handle file, const WritePiece* pieces, std::uint32_t count);
// Writes at offset, wherever the file position stands (it may move), and without a view of the
// file: unlike a store through a mapping, it cannot kill the process when another program has
// shortened the file. Counted and failed as a FileWrite.
bool FileWriteAt(Handle file, std::uint64_t offset, const void* data, std::uint32_t count,
                 std::uint32_t* written);
// Reads up to count bytes at offset, whatever the file position; *read gets how many, fewer
// only where the file ends.
bool FileReadAt(Handle file, std::uint64_t offset, void* data, std::uint32_t count, std::uint32_t* read);
// Copies count bytes of "from" at offset to "to" at its file position (which moves past them)
// inside the OS, so that none of them passes through this process. False with *unsupported set
// where the OS or the file systems offer no such copy and nothing was copied (the caller copies
// the bytes itself); kErrorHandleEof when "from" ends before them. Counted and failed as a
// FileWrite.
bool FileCopyRange(Handle from, std::uint64_t offset, Handle to, std::uint64_t count, bool* unsupported);
// Times are Windows FILETIME values: 100 ns units since 1601-01-01 UTC.
bool FileGetTimes(Handle file, std::uint64_t* creation, std::uint64_t* lastWrite);
// A null pointer leaves that time as it is. The last-access time is never touched. On POSIX an
// explicit last-write time needs the file's owner (or root): see FileTouch.
bool FileSetTimes(Handle file, const std::uint64_t* creation, const std::uint64_t* lastWrite);
// Gives the file the current time as its last-write time, the way anyone who may write the file
// may (an image shared by a group is written by users who do not own it). Fault kind
// kFileSetTimes.
bool FileTouch(Handle file);
bool FileDelete(const char16_t* path);
bool DirectoryRemove(const char16_t* path);

// --- archive replacement -----------------------------------------------------------------------
// A writable open of an existing file holds it against every other open until it is closed, and
// on POSIX it makes sure that the path still names the file it locked (another writer may have
// renamed a new file onto the path meanwhile): a few fresh tries, then a sharing violation.
//
// Creates a new file for writing that only its creator may read or write (POSIX mode 0600; the
// folder's defaults on Windows): a temporary archive must not show a private archive's bytes to
// anyone before it has the archive's own permissions.
bool FileCreatePrivate(const char16_t* path, Handle* out);
// Gives the file "to" what the user set on "from": on POSIX its owner and group (as far as this
// process may set them), its mode, and every extended attribute that this process may set but
// the writers' mark (FileMarkTemporary), which "to" keeps as it has it.
// Its access ACL becomes exactly that of "from": one that "to" inherited from its folder's
// default ACL goes when "from" has none, and "to" is never more open than "from" on the way.
// What the file system cannot keep (no owners, modes or attributes: FAT, FUSE mounts) or the
// process may not give is left out, and the call still succeeds; "to" then stays as private as
// it was created. Windows keeps these in FileReplace itself. Fault kind kFileMetadata.
bool FileCopyMetadata(Handle from, Handle to);
// Puts the complete file "from" in place of the existing file "to" in one step. On POSIX a
// rename, and "to" may be held open (its lock then lasts until the replacement is done); on
// Windows ReplaceFileW, which keeps the attributes, security and streams of "to", and "to"
// must be closed. Fault kind kFileMove.
// Where "to" must be closed, the replacement is refused (sharing violation) unless "to" is still
// the file whose FileIdentity was expectedIdentity (0: no such check), so that a writer that
// came between the close and the replacement keeps its update.
bool FileReplace(const char16_t* from, const char16_t* to, std::uint64_t expectedIdentity);
// What tells this file from any other on the machine while it exists (device and inode,
// volume and file index).
bool FileIdentity(Handle file, std::uint64_t* identity);
constexpr bool kReplaceNeedsClosedTarget =
#if defined(_WIN32)
    true;
#else
    false;
#endif
// Whether the folder that holds path lets a writer's temporary file be renamed and removed
// again: false (last error access denied) for a folder marked append-only or immutable
// (chattr +a, +i), where a temporary file once created would stay for good. True where the OS
// cannot tell.
bool FolderLetsEntriesGo(const char16_t* path);
// Renames "from" to "to" only when "to" does not exist (a new archive that another writer has
// created meanwhile is not overwritten). Fault kind kFileMove.
bool FileMoveNew(const char16_t* from, const char16_t* to);
// Whether anything (a file, a folder, a link) has this name. False with last error 2 or 3 when
// nothing has; false with another error when the OS could not tell.
bool PathPresent(const char16_t* path);
// The path with every symbolic link in it resolved, so that a file written beside the target
// and renamed onto it updates the link's target instead of replacing the link. Writes at most
// capacity units (terminator included) and returns the units written without the terminator;
// 0 when the path cannot be resolved (it is then to be used as it is) or does not fit.
std::uint32_t PathResolveLinks(const char16_t* path, char16_t* buffer, std::uint32_t capacity);
// The mark that a writer puts on its own temporary archive, so that a later writer can tell a
// file that a killed writer left from a user's file of the same name. POSIX: an extended
// attribute, which FileMarkedTemporary finds. Windows: the file is delete-pending while marked
// (the OS deletes it when the writer dies), which needs a handle of a writable kCreateNew open;
// FileMarkedTemporary is always false there. FileMarkTemporary sets or takes away the mark and
// fails where the file system keeps none.
bool FileMarkTemporary(Handle file, bool mark);
bool FileMarkedTemporary(Handle file);
// Creates a new temporary file for writing under path, never over an existing file (as
// kCreateNew), private as FileCreatePrivate or by the umask, and with the mark from the moment
// path names it: a writer killed at any point leaves no unmarked file that nothing would remove.
// POSIX makes the file unnamed in its folder, locks and marks it, and only then links it under
// path; where the folder's file system has no unnamed files (or cannot link one) the file is
// created under path and marked before any other call. Where the mark cannot be kept the file
// is created all the same. Fault kind kFileOpen, once per call.
// With unnamed, a file that needs its name only later: where it could be made without one it
// stays so (*unnamed true; path served only for its folder) until FileNameTemporary; else it is
// created under path (*unnamed false), as always on Windows.
bool FileCreateTemporary(const char16_t* path, bool privateFile, Handle* out, bool* unnamed = nullptr);
// Gives a file that FileCreateTemporary left unnamed its name, never over an existing file
// (kErrorFileExists). Another failure means that this file system cannot name it at all.
bool FileNameTemporary(Handle file, const char16_t* path);
// Whether the mark stays with the file when its handle is closed (POSIX), so that it can be
// taken away only after the rename; on Windows the close of a marked file deletes it.
constexpr bool kTemporaryMarkOutlivesClose =
#if defined(_WIN32)
    false;
#else
    true;
#endif
// Calls visit(name, context) with the name of every entry of a folder (not "." and ".."),
// UTF-16, NUL-terminated. False when the folder cannot be listed.
using FolderVisitor = void (*)(const char16_t* name, void* context);
bool FolderList(const char16_t* folder, FolderVisitor visit, void* context);
// The longest file name the OS takes, counted in UTF-8 bytes (stricter than Windows' count in
// UTF-16 units), and the longest whole path (0: no limit that the plug-ins need to meet).
constexpr std::uint32_t kNameByteLimit = 255;
std::uint32_t PathLengthLimit(const char16_t* path);
// A writer may report success only once its bytes are on the disk: this pushes a file's data
// down to it.
bool FileFlush(Handle file);
// Starts writing bytes [offset, offset + count) of a file that will be flushed later to the
// disk, without waiting: the disk then writes while the rest is still being made, and the flush
// waits only for the tail. A hint, nothing more: whatever fails here, the flush reports, and
// where the OS has no such call nothing happens.
void FileStartWriteback(Handle file, std::uint64_t offset, std::uint64_t count);
// Makes a rename or creation inside the folder that holds path survive a power cut. Windows
// journals directory changes itself; on POSIX the folder has to be synced.
bool DirectorySyncFor(const char16_t* path);

// Mapping in two steps, as the OS does it: a mapping object of the whole file, then a view.
// *length receives the bytes the view holds, which is all that may be read through it: another
// program may have shortened the file since its size was asked.
bool MappingCreate(Handle file, bool write, Handle* mapping);
void* MappingView(Handle mapping, bool write, std::uint64_t* length);  // null on failure
// Makes bytes [offset, offset + length) of a view readable; callers keep the range inside the
// view's length. A read-only view on POSIX is anonymous memory that holds only the pages read
// into it this way (a file mapping would raise SIGBUS once another program shortened the
// file), and the fill fails for bytes that the file no longer holds. Writable views and
// Windows views are real mappings with nothing to fill. Filled bytes stay as they were read
// until they are discarded.
bool MappingFill(void* view, std::uint64_t offset, std::uint64_t length);
// Copies bytes [offset, offset + length) of a view to destination, which may be reused for
// every block of a long read: no page of the view is touched. On POSIX a read-only view reads
// them from the file as it is now and fails for bytes it no longer holds; the range rules are
// those of MappingFill.
bool MappingRead(void* view, std::uint64_t offset, std::uint64_t length, void* destination);
// Gives back the memory of the filled pages that lie wholly inside the range; they must be
// filled again before they are read. Nothing happens to views that are real mappings.
void MappingDiscard(void* view, std::uint64_t offset, std::uint64_t length);
bool MappingUnview(void* view);
bool MappingClose(Handle mapping);

// A file (or a link to one), not a folder: where the settings live, what extraction replaces.
bool FileExists(const char16_t* path);
#if !defined(_WIN32)
// Where settings may live on POSIX hosts, which name folders in UTF-8.
// Whether this process may create files in the folder, by the OS's own access check.
bool DirectoryWritable(const char16_t* folder);
// UTF-8 to UTF-16, terminator included; returns the units written, or 0 when they do not fit.
int Utf8ToWide(const char* text, char16_t* buffer, int capacity);
// The host's dialogs speak UTF-8. These return the bytes written with the terminator, or 0 when
// they do not fit; text that the ANSI code page cannot hold becomes "?".
int AnsiToUtf8(const char* text, char* buffer, int capacity);
int Utf8ToAnsi(const char* text, char* buffer, int capacity);
int WideToUtf8(const char16_t* text, char* buffer, int capacity);
#endif

// --- time ----------------------------------------------------------------------------------
std::uint64_t SystemTimeAsFileTime();
std::uint64_t PerformanceCounter();
// UTC file time to local time, then DOS date (high 16 bits) and time (low 16 bits).
bool FileTimeToLocalDos(std::uint64_t utc, std::uint32_t* dos);
void SleepMs(std::uint32_t milliseconds);  // 0 yields the processor

// --- text ----------------------------------------------------------------------------------
// Conversions with the system ANSI code page (Latin-1 on POSIX), terminator included.
// Return the units written, or 0 when the buffer is too small or the conversion fails.
int AnsiToWide(const char* text, char16_t* buffer, int capacity);
int WideToAnsi(const char16_t* text, char* buffer, int capacity);

// --- module and profile ----------------------------------------------------------------------
void SetModule(void* module);  // remembered at process attach
// The full path of the plug-in's own file; returns its length in characters (truncated to
// capacity - 1 and NUL-terminated, as the Windows call does).
std::uint32_t ModulePath(char16_t* buffer, std::uint32_t capacity);
int ProfileGetInt(const char* section, const char* key, int defaultValue, const char16_t* path);
// data is written only when the value is well formed (exactly 2 * (size + 1) hex digits, sum matching).
bool ProfileGetStruct(const char* section, const char* key, void* data, std::uint32_t size,
                      const char16_t* path);
bool ProfileWriteString(const char* section, const char* key, const char* value,
                        const char16_t* path);
bool ProfileWriteStruct(const char* section, const char* key, const void* data,
                        std::uint32_t size, const char16_t* path);

// --- user interface --------------------------------------------------------------------------
Handle FindHostWindow();
// Error boxes with an OK button only.
void ShowErrorBoxNarrow(Handle owner, const char* text, const char* title);
void ShowErrorBoxWide(Handle owner, const char16_t* text, const char16_t* title);
// A question box with the question icon and Yes and No buttons, owned by owner (Windows) or
// shown through the host's message-box callback (POSIX); 8-bit texts. kNoQuestion where no box
// can ask: no callback (POSIX), or a host whose callback answered with neither Yes nor No.
enum class Answer { kYes, kNo, kNoQuestion };
Answer AskYesNo(Handle owner, const char* text, const char* title);
// The system's text for an error code, allocated by the OS; null when there is none.
char16_t* SystemErrorText(std::uint32_t code);
void FreeSystemErrorText(char16_t* text);

// Double Commander hands plug-ins a message-box callback (UTF-8 texts, MB_* flags). Without
// one the POSIX back-end writes "<title>: <text>" to standard error. Ignored on Windows.
using HostMessageBoxFn = int (*)(const char* text, const char* caption, std::int32_t flags);
void SetHostMessageBox(HostMessageBoxFn callback);
constexpr std::int32_t kMbIconError = 0x10;
constexpr std::int32_t kMbIconInformation = 0x40;
#if !defined(_WIN32)
// A box with the information icon and an OK button, through the host as above (UTF-8 texts).
void ShowInfoBoxUtf8(const char* text, const char* title);
#endif

// --- fault injection for tests ---------------------------------------------------------------
// The back-ends call ShouldFail; the calls that arm and count, which only tests make, live in
// the host library (wcx_host_support), so that no plug-in carries them.
// Makes the nth call of a kind from now fail as the OS would (1 = the next call); 0 disarms.
// kMemAlloc counts MemAlloc and MemRealloc calls alike. An injected FileClose failure still
// releases the handle.
enum class Fault : int {
  kMemAlloc,
  kFileOpen,
  kFileWrite,
  kFileClose,
  kFileSetTimes,
  kFileGetTimes,
  kMappingCreate,  // MappingCreate, MappingFill, MappingRead and FileReadAt alike: the reads
  kFileMove,
  kFileDelete,
  kFileFlush,  // FileFlush and DirectorySyncFor alike
  kFileGetSize,  // FileGetSize, and the status queries that the POSIX FileOpen makes of a new
                 // handle and of its path once the lock is taken
  kFileMetadata,  // FileCopyMetadata
  kCount,
};
void InjectFault(Fault kind, std::uint32_t nth);
// Runs action(context) when the nth call of a kind from now begins, and lets the call go on:
// a test changes the world between two OS calls with it. Counted apart from InjectFault.
using FaultAction = void (*)(void* context);
void InjectAction(Fault kind, std::uint32_t nth, FaultAction action, void* context);
void ClearFaults();  // disarms actions too
bool ShouldFail(Fault kind);  // back-ends call this at each injectable call
// How many injectable calls of a kind were made since the last reset: a test can then fail
// each of them in turn.
std::uint32_t FaultCalls(Fault kind);
void ResetFaultCalls();

// A file system that keeps no owners, modes or extended attributes, for tests: from now on the
// POSIX calls of the chosen groups (a mask of the bits below) fail with the errno value error,
// as FUSE vfat mounts answer fchown with ENOSYS. 0 for either lets every call through again,
// and so does ClearFaults. Windows ignores it.
constexpr std::uint32_t kBareOwner = 1;       // fchown
constexpr std::uint32_t kBareMode = 2;        // fchmod
constexpr std::uint32_t kBareAttributes = 4;  // every extended-attribute call (ACLs included)
constexpr std::uint32_t kBareUnnamedFiles = 8;  // creating a file unnamed in its folder (O_TMPFILE)
constexpr std::uint32_t kBareLinks = 16;        // giving an unnamed file its name (linkat)
void SimulateBareFileSystem(std::uint32_t calls, int error);

// The POSIX system calls under the back-end, by group, for tests that reach the branches each
// errno takes: from now on the nth call of a group (1 = the next) fails once with the errno
// value error, and the calls after it go to the OS again, as an interrupted call is retried.
// A failed close still releases its descriptor, as Linux's does. 0 for nth disarms, and so does
// ClearFaults. Windows ignores it.
enum class SystemCall : int {
  kOpen,        // open, mkostemp, opendir
  kStatus,      // fstat, stat, lstat, statx, access
  kRead,        // read, pread
  kWrite,       // write, pwrite
  kCopy,        // copy_file_range
  kClose,
  kSync,        // fsync
  kResize,      // ftruncate
  kLock,        // flock
  kControl,     // fcntl, ioctl
  kRename,      // rename, renameat2
  kLink,
  kRemove,      // unlink, rmdir
  kTimes,       // futimens
  kAttributes,  // every extended-attribute call (ACLs included)
  kOwnership,   // fchown, fchmod
  kMap,         // mmap, and the heap block of a view in sanitizer builds
  kAllocate,    // the back-end's own malloc, calloc and realloc
  kCount,
};
void InjectSystemError(SystemCall call, std::uint32_t nth, int error);

// Sanitizer builds make every read-only view a heap block of exactly the file's size; a test
// may ask for the page views of release builds instead (true) until it asks back or calls
// ClearFaults. Other builds have page views only and ignore it.
void UsePageViews(bool pages);

}  // namespace plat
