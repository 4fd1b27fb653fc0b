// The module's own path, and message boxes through the host (or standard error).
#include "platform/posix/os_config.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/posix/posix_internal.h"

namespace plat {
namespace {

// Finds the path of the module and shows message boxes, converting text between encodings on the
// way. SetModule and SetHostMessageBox store an address and a callback in atomics, which the other
// functions read when called. Narrow and wide texts become temporary UTF-8 heap copies, freed
// before the function returns. Error and information boxes fall back to standard error when no
// callback is set, while a question is then reported as not asked.
constexpr std::uint32_t kErrorInsufficientBuffer = 122;

std::atomic<void*> moduleAddress{nullptr};
std::atomic<HostMessageBoxFn> hostMessageBox{nullptr};

// Latin-1 to UTF-8; null when the heap refuses.
char* AnsiToUtf8(const char* text) {
  std::size_t length = std::strlen(text);
  // A byte becomes at most two, plus the terminator.
  char* out = static_cast<char*>(std::malloc(length * 2 + 1));
  if (out == nullptr) return nullptr;
  std::size_t used = 0;
  for (std::size_t i = 0; i < length; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out[used++] = static_cast<char>(c);
    } else {
      // The top two bits go into the lead byte and the low six into the second: 0xE9 gives 0xC0 |
      // 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
      out[used++] = static_cast<char>(0xC0 | (c >> 6));
      out[used++] = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  out[used] = 0;
  return out;
}

// Copies a NUL-terminated text into the caller's buffer; 0 when it does not fit.
int CopyOut(const char* text, char* buffer, int capacity) {
  // The terminator counts, both for the fit and in the result: "abc" needs a capacity of 4 and
  // returns 4. So 0 can only mean failure, even for an empty text.
  const std::size_t bytes = std::strlen(text) + 1;
  // The sign is tested before the cast, which would turn a negative capacity into a huge one.
  if (capacity <= 0 || bytes > static_cast<std::size_t>(capacity)) {
    posix::Fail(kErrorInsufficientBuffer);
    return 0;
  }
  std::memcpy(buffer, text, bytes);
  return static_cast<int>(bytes);
}

// Gives the converters the same 0 that CopyOut returns; the last error tells the two failures
// apart.
int OutOfMemory() {
  posix::Fail(kErrorNotEnoughMemory);
  return 0;
}

void ShowUtf8Box(const char* text, const char* title, std::int32_t icon = kMbIconError) {
  constexpr std::int32_t kMbOk = 0;
  // Loaded once, so the pointer tested is the one called even if another thread replaces it
  // meanwhile.
  HostMessageBoxFn callback = hostMessageBox.load();
  if (callback != nullptr) {
    callback(text, title, icon | kMbOk);
    return;
  }
  std::fprintf(stderr, "%s: %s\n", title, text);
  std::fflush(stderr);
}

}  // namespace

void SetModule(void* module) { moduleAddress.store(module); }

std::uint32_t ModulePath(char16_t* buffer, std::uint32_t capacity) {
  void* address = moduleAddress.load();
  // Without a stored address, this function's own address leads the loader to the module that
  // contains this code.
  if (address == nullptr) address = reinterpret_cast<void*>(&ModulePath);
  Dl_info info;
  link_map* map = nullptr;
  char resolved[PATH_MAX];
  const char* path = nullptr;
  if (dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) != 0 && map != nullptr &&
      map->l_name != nullptr && map->l_name[0] != 0) {
    // The loader keeps the name it was given, which may be relative. Only the current folder is
    // put in front: a plug-in linked into the host's folder keeps its settings beside the link,
    // as Windows reports the path a module was loaded by.
    if (map->l_name[0] == '/') {
      // This points into the loader's own record, so it is only read here and never freed.
      path = map->l_name;
    } else if (getcwd(resolved, sizeof resolved) != nullptr &&
               std::strlen(resolved) + 1 + std::strlen(map->l_name) < sizeof resolved) {
      std::strcat(resolved, "/");
      std::strcat(resolved, map->l_name);
      path = resolved;
    } else {
      path = map->l_name;
    }
  } else {
    // The main program has no name in the link map.
    ssize_t length = readlink("/proc/self/exe", resolved, sizeof resolved - 1);
    if (length > 0) {
      // readlink doesn't terminate its result; the size passed above left one byte free for this.
      resolved[length] = 0;
      path = resolved;
    }
  }
  if (path == nullptr) {
    posix::Fail(kErrorFileNotFound);
    if (capacity > 0) buffer[0] = 0;
    return 0;
  }
  // From here on the path is counted in UTF-16 units, as the capacity is.
  char16_t* wide = internal::Utf8ToUtf16Alloc(path, std::strlen(path));
  if (wide == nullptr) {
    posix::Fail(kErrorNotEnoughMemory);
    if (capacity > 0) buffer[0] = 0;
    return 0;
  }
  std::uint32_t length = static_cast<std::uint32_t>(internal::Utf16Length(wide));
  std::uint32_t result = length;
  // With no room even for a terminator the buffer isn't touched, so it may be null.
  if (capacity == 0) {
    result = 0;
    posix::Fail(kErrorInsufficientBuffer);
  } else if (length >= capacity) {
    // As Windows does: truncated and terminated, and the capacity is returned.
    std::memcpy(buffer, wide, (capacity - 1) * sizeof(char16_t));
    // A length equal to the capacity is cut too, as the terminator needs a place: 10 units into a
    // capacity of 10 store 9 and return 10. A path that fits returns less than the capacity, so
    // the caller can tell the cases apart.
    buffer[capacity - 1] = 0;
    result = capacity;
    posix::Fail(kErrorInsufficientBuffer);
  } else {
    std::memcpy(buffer, wide, (length + 1) * sizeof(char16_t));
  }
  std::free(wide);
  return result;
}

Handle FindHostWindow() { return kNoHandle; }

void SetHostMessageBox(HostMessageBoxFn callback) { hostMessageBox.store(callback); }

void ShowInfoBoxUtf8(const char* text, const char* title) {
  ShowUtf8Box(text != nullptr ? text : "", title != nullptr ? title : "", kMbIconInformation);
}

int AnsiToUtf8(const char* text, char* buffer, int capacity) {
  // Two overloads share the name: this one-argument call picks the allocating helper above, not
  // this function.
  char* utf8 = AnsiToUtf8(text);
  if (utf8 == nullptr) return OutOfMemory();
  const int written = CopyOut(utf8, buffer, capacity);
  std::free(utf8);
  return written;
}

int Utf8ToAnsi(const char* text, char* buffer, int capacity) {
  // Goes through UTF-16 so that WideToAnsi alone decides how characters map to the narrow set and
  // what its result means.
  char16_t* wide = internal::Utf8ToUtf16Alloc(text, std::strlen(text));
  if (wide == nullptr) return OutOfMemory();
  const int written = WideToAnsi(wide, buffer, capacity);
  std::free(wide);
  return written;
}

int WideToUtf8(const char16_t* text, char* buffer, int capacity) {
  char* utf8 = internal::Utf16ToUtf8Alloc(text, internal::Utf16Length(text));
  if (utf8 == nullptr) return OutOfMemory();
  const int written = CopyOut(utf8, buffer, capacity);
  std::free(utf8);
  return written;
}

Answer AskYesNo(Handle /*owner*/, const char* text, const char* title) {
  constexpr std::int32_t kMbYesNo = 0x04;
  constexpr std::int32_t kMbIconQuestion = 0x20;
  constexpr int kIdYes = 6;
  constexpr int kIdNo = 7;
  HostMessageBoxFn callback = hostMessageBox.load();
  // Nobody could answer on standard error, so nothing is printed and the caller must choose its
  // own default.
  if (callback == nullptr) return Answer::kNoQuestion;
  char* text8 = AnsiToUtf8(text != nullptr ? text : "");
  char* title8 = AnsiToUtf8(title != nullptr ? title : "");
  // Stays 0 if a conversion ran out of memory, which ends as kNoQuestion below, never as a yes or
  // no.
  int answer = 0;
  if (text8 != nullptr && title8 != nullptr) answer = callback(text8, title8, kMbYesNo | kMbIconQuestion);
  std::free(text8);
  std::free(title8);
  if (answer == kIdYes) return Answer::kYes;
  // Any result other than yes or no, such as a dismissed box, counts as no answer.
  return answer == kIdNo ? Answer::kNo : Answer::kNoQuestion;
}

void ShowErrorBoxNarrow(Handle /*owner*/, const char* text, const char* title) {
  char* text8 = AnsiToUtf8(text != nullptr ? text : "");
  char* title8 = AnsiToUtf8(title != nullptr ? title : "");
  // Shown only when both copies exist; free accepts null, so a single failure needs no separate
  // path.
  if (text8 != nullptr && title8 != nullptr) ShowUtf8Box(text8, title8);
  std::free(text8);
  std::free(title8);
}

void ShowErrorBoxWide(Handle /*owner*/, const char16_t* text, const char16_t* title) {
  // Stands in for null arguments, because the length is measured before the conversion.
  static const char16_t kEmpty[] = {0};
  if (text == nullptr) text = kEmpty;
  if (title == nullptr) title = kEmpty;
  char* text8 = internal::Utf16ToUtf8Alloc(text, internal::Utf16Length(text));
  char* title8 = internal::Utf16ToUtf8Alloc(title, internal::Utf16Length(title));
  if (text8 != nullptr && title8 != nullptr) ShowUtf8Box(text8, title8);
  std::free(text8);
  std::free(title8);
}

}  // namespace plat
