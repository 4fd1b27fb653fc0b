// What the POSIX back-end's files share among themselves.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <sys/types.h>

namespace plat::posix {

// The Windows code that stands for an errno value.
std::uint32_t ErrorFromErrno(int error);
// Sets the last error from errno and returns false, for one-line failure paths.
bool FailWithErrno();
bool Fail(std::uint32_t code);

// A UTF-16 path as the UTF-8 bytes the kernel takes; empty on a refused allocation.
class NativePathBuffer {
 public:
  explicit NativePathBuffer(const char16_t* path);
  ~NativePathBuffer() { std::free(text_); }
  NativePathBuffer(const NativePathBuffer&) = delete;
  NativePathBuffer& operator=(const NativePathBuffer&) = delete;
  // False (last error set) when the path could not be converted.
  bool Ok() const;
  const char* Get() const { return text_; }

 private:
  char* text_ = nullptr;
  bool invalid_ = false;
};

// ENOENT means "no such file" or "no such folder on the way", which Windows tells apart.
std::uint32_t NotFoundCode(const char* path);

// The calls that give a file an owner, a mode or extended attributes, as the OS has them, except
// where a test has made them fail as a file system that keeps none would
// (plat::SimulateBareFileSystem).
int SetOwner(int fd, uid_t owner, gid_t group);
int SetMode(int fd, mode_t mode);
ssize_t GetAttribute(int fd, const char* name, void* value, std::size_t size);
ssize_t ListAttributes(int fd, char* names, std::size_t size);
int SetAttribute(int fd, const char* name, const void* value, std::size_t size, int flags);
int RemoveAttribute(int fd, const char* name);
// An errno of a file system that keeps no owners, modes or attributes, or of a right that this
// process has not: what the file cannot be given, it keeps from its creation.
bool RefusedByRights(int error);

// The writers' mark on their temporary files (plat::FileMarkTemporary).
constexpr char kTemporaryAttribute[] = "user.wcx.temporary";
int MarkTemporary(int fd);

constexpr std::uint64_t kFileTimeUnixEpoch = 116444736000000000ULL;  // 1970-01-01 in FILETIME

}  // namespace plat::posix
