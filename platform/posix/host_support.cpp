// What hosts need on POSIX: loading plug-ins and watching their boxes through the callback.
#include "platform/posix/os_config.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host_support.h"
#include "platform/posix/posix_internal.h"

namespace plat {
namespace {

// Wraps the dynamic loader, a few file calls and a recorder for message boxes. A failed load or
// lookup leaves its text in a per-thread string, which LastErrorText reads back on the same
// thread. Boxes arrive through CaptureCallback, which stores them between BeginBoxCapture and
// EndBoxCapture and otherwise prints them. TakeCapturedBoxes hands the stored ones over.
thread_local std::string lastLoaderError;

// Guards both the flag and the list, since the callback may arrive on another thread than the one
// that started the capture.
std::mutex boxesLock;
bool capturing = false;
std::vector<CapturedBox> boxes;

void NoteLoaderError() {
  // dlerror clears its message as it returns it and may reuse the buffer, so the text is copied at
  // once.
  const char* text = dlerror();
  lastLoaderError = text != nullptr ? text : "unknown error";
}

}  // namespace

Handle LibraryLoad(const std::string& pathUtf8) {
  // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL keeps
  // the library's symbols from resolving those of libraries loaded later.
  void* library = dlopen(pathUtf8.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) NoteLoaderError();
  return reinterpret_cast<Handle>(library);
}

void* LibrarySymbol(Handle library, const char* name) {
  // Drops any older message, so that NoteLoaderError can't report it for this lookup.
  dlerror();
  void* symbol = dlsym(reinterpret_cast<void*>(library), name);
  if (symbol == nullptr) NoteLoaderError();
  return symbol;
}

void LibraryFree(Handle library) {
  if (library != kNoHandle) dlclose(reinterpret_cast<void*>(library));
}

// A later success doesn't clear the text, so it means something only right after a failure.
std::string LastErrorText() { return lastLoaderError; }

std::string ExecutablePath() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return std::string();
  // readlink writes no terminator, so the string is built from the length.
  return std::string(path, static_cast<std::size_t>(length));
}

std::string NativePath(const std::string& posixOrNativePath) { return posixOrNativePath; }

std::string EnvironmentVariable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

bool FileHiddenSystem(const std::u16string&) { return false; }
bool MakeFileHiddenSystem(const std::u16string&) { return false; }
bool MakeFileReadOnly(const std::u16string&, bool) { return false; }
Handle FileOpenAsScanner(const std::u16string&, bool) { return kNoHandle; }

// Tests make folders, and wcxhost replaces files, as a user would.
bool DirectoryCreate(const char16_t* path) {
  posix::NativePathBuffer native(path);
  if (!native.Ok()) return false;
  if (mkdir(native.Get(), 0777) != 0) {
    if (errno == EEXIST) return posix::Fail(kErrorAlreadyExists);
    if (errno == ENOENT) return posix::Fail(3);  // ERROR_PATH_NOT_FOUND
    return posix::FailWithErrno();
  }
  return true;
}

bool FileMoveReplace(const char16_t* from, const char16_t* to) {
  if (ShouldFail(Fault::kFileMove)) return posix::Fail(kErrorAccessDenied);
  posix::NativePathBuffer source(from);
  posix::NativePathBuffer target(to);
  if (!source.Ok() || !target.Ok()) return false;
  if (rename(source.Get(), target.Get()) != 0) {
    if (errno == ENOENT) {
      struct stat info;
      // rename gives ENOENT for either side. lstat doesn't follow links, so a dangling link still
      // counts as an existing source.
      if (lstat(source.Get(), &info) != 0) return posix::Fail(posix::NotFoundCode(source.Get()));
      return posix::Fail(3);  // the target's folder is missing
    }
    return posix::FailWithErrno();
  }
  return true;
}

void BeginBoxCapture() {
  std::lock_guard<std::mutex> hold(boxesLock);
  capturing = true;
  boxes.clear();
}

void EndBoxCapture() {
  std::lock_guard<std::mutex> hold(boxesLock);
  // The boxes stay in the list until they are taken or the next capture begins.
  capturing = false;
}

std::vector<CapturedBox> TakeCapturedBoxes() {
  std::lock_guard<std::mutex> hold(boxesLock);
  std::vector<CapturedBox> taken;
  taken.swap(boxes);
  return taken;
}

int CaptureCallback(const char* textUtf8, const char* captionUtf8, std::int32_t flags) {
  constexpr int kIdOk = 1;
  const char* text = textUtf8 != nullptr ? textUtf8 : "";
  const char* caption = captionUtf8 != nullptr ? captionUtf8 : "";
  {
    std::lock_guard<std::mutex> hold(boxesLock);
    if (capturing) {
      // The caption comes first here, but second among the parameters.
      boxes.push_back(CapturedBox{caption, text, flags});
      return kIdOk;
    }
  }
  // Outside a capture the box still reaches the user, as the plug-in's own fallback would.
  std::fprintf(stderr, "%s: %s\n", caption, text);
  return kIdOk;
}

}  // namespace plat
