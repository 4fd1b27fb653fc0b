// Our own reader and writer of profile (INI) files, with the forms of the Windows profile calls:
// "[section]" lines, "key=value" lines, ";" comments, names matched without regard to case.
// A write builds the whole new file beside the old one and renames it over, so that a crash
// never leaves half a file.
#include "platform/posix/os_config.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/posix/posix_internal.h"
#include "platform/posix/system_calls.h"

namespace plat {
namespace {

constexpr std::uint32_t kErrorInvalidParameter = 87;
constexpr std::uint32_t kErrorInvalidData = 13;

// Writers in this process take turns, so that no update is lost between read and rename.
pthread_mutex_t writeLock = PTHREAD_MUTEX_INITIALIZER;

// A growable byte buffer that reports a refused allocation instead of throwing.
class Bytes {
 public:
  ~Bytes() { std::free(data_); }
  Bytes() = default;
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  bool Append(const char* text, std::size_t length) {
    if (length > kLargest - size_) return false;
    if (size_ + length + 1 > capacity_) {
      std::size_t wanted = (size_ + length + 1) * 2;
      char* grown = static_cast<char*>(sys::Reallocate(data_, wanted));
      if (grown == nullptr) return false;
      data_ = grown;
      capacity_ = wanted;
    }
    if (length != 0) std::memcpy(data_ + size_, text, length);
    size_ += length;
    data_[size_] = 0;
    return true;
  }
  bool Append(const char* text) { return Append(text, std::strlen(text)); }
  const char* Data() const { return data_ != nullptr ? data_ : ""; }
  std::size_t Size() const { return size_; }

 private:
  char* data_ = nullptr;
  static constexpr std::size_t kLargest = PTRDIFF_MAX / 4;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// One line of the file, as offsets into the file's bytes.
struct Line {
  std::size_t begin;  // first byte
  std::size_t end;    // one past the last byte before the line break
  std::size_t next;   // first byte of the following line
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

void Trim(const char* text, std::size_t* begin, std::size_t* end) {
  while (*begin < *end && IsBlank(text[*begin])) ++*begin;
  while (*end > *begin && IsBlank(text[*end - 1])) --*end;
}

bool SameName(const char* text, std::size_t length, const char* name) {
  std::size_t nameLength = std::strlen(name);
  if (length != nameLength) return false;
  for (std::size_t i = 0; i < length; ++i) {
    unsigned char a = static_cast<unsigned char>(text[i]);
    unsigned char b = static_cast<unsigned char>(name[i]);
    if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// Reads the whole file; a missing file reads as empty.
bool ReadWhole(const char* path, Bytes* out, bool* missing) {
  *missing = false;
  int fd = sys::Open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      *missing = true;
      return true;
    }
    return posix::FailWithErrno();
  }
  char chunk[4096];
  for (;;) {
    ssize_t got = sys::Read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      sys::Close(fd);
      return posix::Fail(posix::ErrorFromErrno(error));
    }
    if (got == 0) break;
    if (!out->Append(chunk, static_cast<std::size_t>(got))) {
      sys::Close(fd);
      return posix::Fail(kErrorNotEnoughMemory);
    }
  }
  sys::Close(fd);
  return true;
}

bool NextLine(const char* text, std::size_t size, std::size_t at, Line* line) {
  if (at >= size) return false;
  line->begin = at;
  std::size_t end = at;
  while (end < size && text[end] != '\n') ++end;
  line->end = end;
  line->next = end < size ? end + 1 : end;
  return true;
}

// Where a section and a key sit in the file.
struct Location {
  bool sectionFound = false;
  std::size_t sectionEnd = 0;   // just after the section's last non-blank line
  bool keyFound = false;
  Line keyLine{};
  std::size_t keyNameBegin = 0, keyNameEnd = 0;   // the key as the file spells it
  std::size_t valueBegin = 0, valueEnd = 0;
};

// The first section of that name, and in it the first line of that key.
Location Find(const char* text, std::size_t size, const char* section, const char* key) {
  Location where;
  bool inSection = false;
  Line line;
  for (std::size_t at = 0; NextLine(text, size, at, &line); at = line.next) {
    std::size_t begin = line.begin, end = line.end;
    Trim(text, &begin, &end);
    if (begin < end && text[begin] == '[') {
      if (where.sectionFound) break;
      std::size_t nameBegin = begin + 1, nameEnd = nameBegin;
      while (nameEnd < end && text[nameEnd] != ']') ++nameEnd;
      Trim(text, &nameBegin, &nameEnd);
      inSection = SameName(text + nameBegin, nameEnd - nameBegin, section);
      if (inSection) {
        where.sectionFound = true;
        where.sectionEnd = line.next;
      }
      continue;
    }
    if (!inSection) continue;
    if (begin == end) continue;
    where.sectionEnd = line.next;
    if (text[begin] == ';' || where.keyFound || key == nullptr) continue;
    std::size_t equals = begin;
    while (equals < end && text[equals] != '=') ++equals;
    std::size_t nameBegin = begin, nameEnd = equals;
    Trim(text, &nameBegin, &nameEnd);
    if (!SameName(text + nameBegin, nameEnd - nameBegin, key)) continue;
    where.keyFound = true;
    where.keyLine = line;
    where.keyNameBegin = nameBegin;
    where.keyNameEnd = nameEnd;
    std::size_t valueBegin = equals < end ? equals + 1 : end, valueEnd = end;
    Trim(text, &valueBegin, &valueEnd);
    // Windows drops one pair of matching quotes around a value.
    if (valueEnd - valueBegin >= 2 && (text[valueBegin] == '"' || text[valueBegin] == '\'') &&
        text[valueEnd - 1] == text[valueBegin]) {
      ++valueBegin;
      --valueEnd;
    }
    where.valueBegin = valueBegin;
    where.valueEnd = valueEnd;
  }
  return where;
}

// The value of a key; false when the file, the section or the key is missing.
bool ReadValue(const char* section, const char* key, const char16_t* path, Bytes* file, std::size_t* begin,
               std::size_t* end) {
  if (section == nullptr || key == nullptr) return posix::Fail(kErrorInvalidParameter);
  posix::NativePathBuffer native(path);
  if (!native.Ok()) return false;
  bool missing = false;
  if (!ReadWhole(native.Get(), file, &missing)) return false;
  if (missing) return posix::Fail(kErrorFileNotFound);
  Location where = Find(file->Data(), file->Size(), section, key);
  if (!where.keyFound) return posix::Fail(kErrorFileNotFound);
  *begin = where.valueBegin;
  *end = where.valueEnd;
  return true;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t done = sys::Write(fd, data, size);
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

// A signal that interrupts the wait for the disk is no failure of the disk: wait again.
bool SyncWhole(int fd) {
  while (sys::Sync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Writes the new contents to a temporary file beside path and renames it over path.
bool ReplaceFile(const char* path, const Bytes& contents, bool existed) {
  Bytes temporary;
  if (!temporary.Append(path) || !temporary.Append(".XXXXXX")) return posix::Fail(kErrorNotEnoughMemory);
  char* name = const_cast<char*>(temporary.Data());
  int fd = sys::MakeTemporary(name, O_CLOEXEC);
  if (fd < 0) return posix::FailWithErrno();
  mode_t mode = 0644;
  struct stat info;
  if (existed && sys::PathStatus(path, &info) == 0) mode = info.st_mode & 07777;
  // Where the file system keeps no modes (FAT, FUSE mounts) the file stays as private as it was
  // made, as a writer's new archive does, and the settings are saved all the same.
  const bool modeSet = posix::SetMode(fd, mode) == 0 || posix::RefusedByRights(errno);
  bool ok = modeSet && WriteAll(fd, contents.Data(), contents.Size()) && SyncWhole(fd);
  int error = errno;
  // An interrupted close has released the descriptor on Linux, and the bytes are on disk.
  if (sys::Close(fd) != 0 && errno != EINTR && ok) {
    ok = false;
    error = errno;
  }
  if (ok && sys::Rename(name, path) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    unlink(name);  // our own temporary file
    return posix::Fail(posix::ErrorFromErrno(error));
  }
  return true;
}

// value null deletes the key; key null deletes the section, as the Windows call does.
bool WriteValueLocked(const char* section, const char* key, const char* value, const char* path) {
  Bytes old;
  bool missing = false;
  if (!ReadWhole(path, &old, &missing)) return false;
  const char* text = old.Data();
  std::size_t size = old.Size();
  Location where = Find(text, size, section, key);
  Bytes updated;
  bool ok = true;
  if (key == nullptr) {
    if (!where.sectionFound) return true;
    // Drop from the section's header up to the next section.
    Line line;
    bool inSection = false;
    std::size_t sectionStart = 0, sectionStop = size;
    for (std::size_t at = 0; NextLine(text, size, at, &line); at = line.next) {
      std::size_t begin = line.begin, end = line.end;
      Trim(text, &begin, &end);
      if (begin < end && text[begin] == '[') {
        if (inSection) {
          sectionStop = line.begin;
          break;
        }
        std::size_t nameBegin = begin + 1, nameEnd = nameBegin;
        while (nameEnd < end && text[nameEnd] != ']') ++nameEnd;
        Trim(text, &nameBegin, &nameEnd);
        if (SameName(text + nameBegin, nameEnd - nameBegin, section)) {
          inSection = true;
          sectionStart = line.begin;
        }
      }
    }
    ok = updated.Append(text, sectionStart) && updated.Append(text + sectionStop, size - sectionStop);
  } else if (where.keyFound) {
    const Line& line = where.keyLine;
    if (value == nullptr) {
      ok = updated.Append(text, line.begin) && updated.Append(text + line.next, size - line.next);
    } else {
      // The key keeps its spelling; the line keeps its place.
      ok = updated.Append(text, line.begin) &&
           updated.Append(text + where.keyNameBegin, where.keyNameEnd - where.keyNameBegin) &&
           updated.Append("=") && updated.Append(value) && updated.Append(text + line.end, size - line.end);
    }
  } else if (value == nullptr) {
    return true;
  } else if (where.sectionFound) {
    // A new key goes after the last non-blank line of its section.
    std::size_t at = where.sectionEnd;
    ok = updated.Append(text, at);
    if (ok && at > 0 && text[at - 1] != '\n') ok = updated.Append("\n");
    ok = ok && updated.Append(key) && updated.Append("=") && updated.Append(value) && updated.Append("\n") &&
         updated.Append(text + at, size - at);
  } else {
    ok = updated.Append(text, size);
    if (ok && size > 0 && text[size - 1] != '\n') ok = updated.Append("\n");
    if (ok && size > 0) ok = updated.Append("\n");
    ok = ok && updated.Append("[") && updated.Append(section) && updated.Append("]\n") && updated.Append(key) &&
         updated.Append("=") && updated.Append(value) && updated.Append("\n");
  }
  if (!ok) return posix::Fail(kErrorNotEnoughMemory);
  return ReplaceFile(path, updated, !missing);
}

bool ValidName(const char* name) { return std::strchr(name, '\n') == nullptr && std::strchr(name, '\r') == nullptr; }

}  // namespace

int ProfileGetInt(const char* section, const char* key, int defaultValue, const char16_t* path) {
  Bytes file;
  std::size_t begin = 0, end = 0;
  if (!ReadValue(section, key, path, &file, &begin, &end) || begin == end) return defaultValue;
  const char* text = file.Data();
  bool negative = false;
  if (text[begin] == '-' || text[begin] == '+') {
    negative = text[begin] == '-';
    ++begin;
  }
  std::uint32_t value = 0;
  while (begin < end && text[begin] >= '0' && text[begin] <= '9') {
    value = value * 10 + static_cast<std::uint32_t>(text[begin] - '0');  // wraps as the OS call does
    ++begin;
  }
  if (negative) value = 0u - value;
  return static_cast<int>(value);
}

bool ProfileGetStruct(const char* section, const char* key, void* data, std::uint32_t size,
                      const char16_t* path) {
  Bytes file;
  std::size_t begin = 0, end = 0;
  if (!ReadValue(section, key, path, &file, &begin, &end)) return false;
  if (!internal::DecodeProfileStruct(file.Data() + begin, end - begin, data, size)) {
    return posix::Fail(kErrorInvalidData);
  }
  return true;
}

bool ProfileWriteString(const char* section, const char* key, const char* value, const char16_t* path) {
  if (section == nullptr || !ValidName(section) || (key != nullptr && !ValidName(key)) ||
      (value != nullptr && !ValidName(value))) {
    return posix::Fail(kErrorInvalidParameter);
  }
  posix::NativePathBuffer native(path);
  if (!native.Ok()) return false;
  pthread_mutex_lock(&writeLock);
  bool ok = WriteValueLocked(section, key, value, native.Get());
  pthread_mutex_unlock(&writeLock);
  return ok;
}

bool ProfileWriteStruct(const char* section, const char* key, const void* data, std::uint32_t size,
                        const char16_t* path) {
  if (data == nullptr) return ProfileWriteString(section, key, nullptr, path);
  if (size > 0x7FFFFFF0u / 2) return posix::Fail(kErrorInvalidParameter);
  char* text = static_cast<char*>(sys::Allocate(2 * (static_cast<std::size_t>(size) + 1) + 1));
  if (text == nullptr) return posix::Fail(kErrorNotEnoughMemory);
  internal::EncodeProfileStruct(data, size, text);
  bool ok = ProfileWriteString(section, key, text, path);
  std::free(text);
  return ok;
}

}  // namespace plat
