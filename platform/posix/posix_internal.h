// What the POSIX back-end's files share among themselves.
#pragma once

#include <cstdint>
#include <cstdlib>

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

constexpr std::uint64_t kFileTimeUnixEpoch = 116444736000000000ULL;  // 1970-01-01 in FILETIME

}  // namespace plat::posix
