/*
 * Turns the leading bytes of a fuzz input into options and a planned failure, and gives the
 * targets their file helpers, a message-box counter and the stop for a broken property.
 * ReadFailure only decodes: nothing fails until Arm hands the result to the platform layer, which
 * holds the armed state from then on. The scratch path and the box count are globals of the
 * process, so both carry over from one input to the next. Helpers that prepare a run abort when
 * they cannot do their work, while those that look at files report through their return value.
 */
#include "fuzz/fuzz_support.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

namespace fuzzing {

namespace fs = std::filesystem;

namespace {

// What each group of calls can answer on Linux (their manual pages), EINTR where a signal can
// interrupt the call.
struct CallErrors {
  plat::SystemCall call;
  std::vector<int> errors;
};
// The position of a row is the group number that an input's low six bits choose, and the position
// of an errno is chosen the same way. Inserting, removing or reordering either changes what saved
// inputs mean.
const std::vector<CallErrors>& SystemCallErrors() {
  using plat::SystemCall;
  static const std::vector<CallErrors> table = {
      {SystemCall::kOpen, {ENOENT, EACCES, EEXIST, EMFILE, ENFILE, ENOSPC, EROFS, EISDIR, ENAMETOOLONG, ELOOP,
                           ENOTDIR, EDQUOT, ENOMEM, ETXTBSY, EPERM, EINTR, EFBIG, EIO}},
      {SystemCall::kStatus, {EIO, ENOMEM, EOVERFLOW, EACCES, ENOENT, ELOOP, ENOTDIR, ENOSYS, EROFS}},
      {SystemCall::kRead, {EINTR, EIO, EISDIR, EOVERFLOW}},
      {SystemCall::kWrite, {EINTR, ENOSPC, EDQUOT, EIO, EFBIG, EPERM}},
      {SystemCall::kCopy, {EINTR, EXDEV, ENOSYS, EOPNOTSUPP, EINVAL, EIO, ENOSPC, EDQUOT, EFBIG}},
      {SystemCall::kClose, {EINTR, EIO, ENOSPC, EDQUOT}},
      {SystemCall::kSync, {EINTR, EIO, ENOSPC, EDQUOT, EINVAL, EROFS}},
      {SystemCall::kResize, {EINTR, EIO, EPERM, EFBIG}},
      {SystemCall::kLock, {EWOULDBLOCK, EINTR, ENOLCK, EINVAL}},
      {SystemCall::kControl, {EMFILE, EINVAL, ENOTTY, EPERM}},
      {SystemCall::kRename, {EACCES, EBUSY, EXDEV, ENOSPC, EROFS, EPERM, EIO, ENOENT, EISDIR, ENOTEMPTY, EDQUOT,
                             EINVAL, ENOSYS, EEXIST, EMLINK}},
      {SystemCall::kLink, {EEXIST, EPERM, ENOSYS, EOPNOTSUPP, EMLINK, EXDEV, EACCES, ENOSPC, EIO}},
      {SystemCall::kRemove, {EACCES, EBUSY, EPERM, ENOENT, EIO, EROFS, ENOTDIR, EISDIR, ENOTEMPTY}},
      {SystemCall::kTimes, {EPERM, EACCES, EROFS, EIO, EINVAL}},
      {SystemCall::kAttributes, {ENOTSUP, ENODATA, ERANGE, EPERM, EACCES, ENOSPC, EDQUOT, E2BIG, EIO, ENOSYS}},
      {SystemCall::kOwnership, {EPERM, EACCES, ENOSYS, EROFS, EIO, ENOTSUP, EINVAL}},
      {SystemCall::kMap, {ENOMEM, EACCES, ENODEV, EAGAIN}},
      {SystemCall::kAllocate, {ENOMEM}},
  };
  return table;
}

}  // namespace

// Uses two bytes for a layer fault and three for the other forms; an exhausted input supplies
// zeros, which give fault kind 0 at call 1. For example, 0x82 0x01 0x04 chooses row 2 (kRead), its
// errno 1 (EIO) and call 5.
Failure ReadFailure(Cursor& in) {
  Failure f;
  const std::uint8_t choice = in.Byte();
  f.pageViews = (choice & 0x40) != 0;
  f.system = (choice & 0x80) != 0;
  if (!f.system) {
    // The remainder keeps the cast below kCount for any byte.
    f.kind = static_cast<plat::Fault>((choice & 0x3F) % static_cast<std::uint8_t>(plat::Fault::kCount));
    f.nth = in.Byte() % 32u + 1;
    return f;
  }
  const auto& table = SystemCallErrors();
  // One more than the rows, so that the number just past the last row is the bare file system:
  // with 18 rows, 0x92 gives 18 % 19 = 18. Numbers from 19 on wrap round to row 0.
  const std::size_t index = (choice & 0x3F) % (table.size() + 1);
  if (index == table.size()) {
    // What such file systems answer: FUSE mounts ENOSYS, FAT EPERM, others ENOTSUP.
    static const int kBareErrors[] = {ENOSYS, EPERM, ENOTSUP, EOPNOTSUPP};
    f.bare = true;
    f.bareCalls = in.Byte() % 7u + 1;
    f.error = kBareErrors[in.Byte() % 4];
    return f;
  }
  const CallErrors& group = table[index];
  f.call = group.call;
  f.error = group.errors[in.Byte() % group.errors.size()];
  f.nth = in.Byte() + 1u;
  return f;
}

// True when the run must end as if nothing had been armed. EINTR counts only for the five groups
// listed; the table also gives it to kOpen, kResize and kLock, where an unchanged outcome is not
// promised.
bool Failure::Harmless() const {
  using plat::SystemCall;
  if (bare) return true;
  return system && error == EINTR &&
         (call == SystemCall::kRead || call == SystemCall::kWrite || call == SystemCall::kCopy ||
          call == SystemCall::kSync || call == SystemCall::kClose);
}

std::string Failure::Describe() const {
  if (bare) return "a bare file system (calls " + std::to_string(bareCalls) + ", errno " + std::to_string(error) + ")";
  if (!system) return "fault kind " + std::to_string(static_cast<int>(kind)) + " at call " + std::to_string(nth);
  return "system call group " + std::to_string(static_cast<int>(call)) + " errno " + std::to_string(error) +
         " at call " + std::to_string(nth) + (pageViews ? ", page views" : "");
}

void Arm(const Failure& failure) {
  // Clearing comes first so that nothing left from an earlier step can fire as well. Page views
  // are then set in either direction, for the same reason. A default Failure is not a no-op here:
  // it arms kMemAlloc at call 1.
  plat::ClearFaults();
  plat::UsePageViews(failure.pageViews);
  if (failure.bare) {
    plat::SimulateBareFileSystem(failure.bareCalls, failure.error);
  } else if (failure.system) {
    plat::InjectSystemError(failure.call, failure.nth, failure.error);
  } else {
    plat::InjectFault(failure.kind, failure.nth);
  }
}

// The caller must supply kSettingsBytes readable bytes; no length is checked here. Both strings
// take their eight bytes whole and a terminator at index 8, so a text without a NUL still ends.
Settings DecodeSettings(const std::uint8_t* bytes) {
  Settings s;
  const std::uint8_t flags = bytes[0];
  s.QuorbCompatible = (flags & 0x01) != 0;
  s.SmartLenDetect = (flags & 0x02) != 0;
  s.ExtendedExtension = (flags & 0x04) != 0;
  s.DetectHobeta = (flags & 0x08) != 0;
  s.ExtractHobeta = (flags & 0x10) != 0;
  s.ShowDeletedFiles = (flags & 0x20) != 0;
  s.AutoJoinLargeFiles = (flags & 0x40) != 0;
  s.FileNameNumbering = bytes[1] % 3u;
  std::memcpy(s.FileNameNumberingSeparator, bytes + 2, 8);
  s.FileNameNumberingSeparator[8] = 0;
  std::memcpy(s.AutojoinedFilePrefix, bytes + 10, 8);
  s.AutojoinedFilePrefix[8] = 0;
  return s;
}

// The inverse of DecodeSettings for a FileNameNumbering of 0 to 2; the decoder reduces larger
// values modulo 3. Bit 7 of the first byte stays clear.
Bytes EncodeSettings(const Settings& s) {
  Bytes out(kSettingsBytes, 0);
  out[0] = static_cast<std::uint8_t>((s.QuorbCompatible ? 0x01 : 0) | (s.SmartLenDetect ? 0x02 : 0) |
                                     (s.ExtendedExtension ? 0x04 : 0) | (s.DetectHobeta ? 0x08 : 0) |
                                     (s.ExtractHobeta ? 0x10 : 0) | (s.ShowDeletedFiles ? 0x20 : 0) |
                                     (s.AutoJoinLargeFiles ? 0x40 : 0));
  out[1] = static_cast<std::uint8_t>(s.FileNameNumbering);
  std::memcpy(out.data() + 2, s.FileNameNumberingSeparator, 8);
  std::memcpy(out.data() + 10, s.AutojoinedFilePrefix, 8);
  return out;
}

Bytes Cursor::Take(std::size_t count) {
  // Near the end the result is shorter, not padded with zeros as Byte's reads are: with 5 bytes
  // left, Take(8) returns 5. Callers must go by the returned size.
  if (count > Left()) count = Left();
  Bytes out(data_ + at_, data_ + at_ + count);
  at_ += count;
  return out;
}

namespace {

std::string g_scratch;

void RemoveScratch() {
  if (g_scratch.empty()) return;
  std::error_code ec;
  // The error_code form keeps a file system error from being thrown out of an exit handler, which
  // would terminate the process.
  fs::remove_all(g_scratch, ec);
}

// Never reset, so a caller interested in one step must compare the count before and after it.
std::size_t g_boxes = 0;

int CountBox(const char* title, const char* text, std::int32_t) {
  ++g_boxes;
  // A property that breaks after a box is easier to read with the box's text.
  if (std::getenv("FUZZ_SHOW_BOXES") != nullptr) std::fprintf(stderr, "fuzz: box \"%s\": %s\n", title, text);
  return 1;  // IDOK
}

}  // namespace

const std::string& ScratchDir() {
  if (g_scratch.empty()) {
    std::string pattern = (fs::temp_directory_path() / "wcx-fuzz-XXXXXX").string();
    // mkdtemp replaces the X characters in place, hence the mutable string; g_scratch is set only
    // once the folder exists.
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("fuzz: cannot make a scratch folder");
      std::abort();
    }
    g_scratch = pattern;
    std::atexit(RemoveScratch);
  }
  return g_scratch;
}

std::string ScratchFile(const std::string& name) { return ScratchDir() + "/" + name; }

std::u16string Wide(const std::string& path) {
  // Scratch paths are ASCII.
  return std::u16string(path.begin(), path.end());
}

void WriteWhole(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // An empty file skips fwrite, so data may be null when size is 0. The result of fclose matters
  // because buffered bytes may reach the file only then.
  if (f == nullptr || (size != 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::abort();
  }
}

bool ReadWhole(const std::string& path, Bytes* out) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Straight into a block of the file's size (the caller's block, kept when it is large
  // enough): growing a vector through a 640 KiB image maps and faults in fresh pages at every
  // step under AddressSanitizer, and stdio copies every byte once more.
  struct stat info;
  const std::size_t size = fstat(fd, &info) == 0 && info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
  out->resize(size);
  std::size_t have = 0;
  while (true) {
    // The reported size is only a first guess. A full buffer must grow before the next read, since
    // a read of zero bytes would look like the end of the file. A 100-byte file fills 100, grows
    // to 65636, reads 0 and is trimmed back to 100.
    if (have == out->size()) out->resize(have + 65536);
    const ssize_t got = read(fd, out->data() + have, out->size() - have);
    if (got <= 0) break;
    have += static_cast<std::size_t>(got);
  }
  out->resize(have);
  close(fd);
  return true;
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::int64_t FileSize(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return -1;
  return info.st_size;
}

void Remove(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

void SilenceBoxes() { plat::SetHostMessageBox(CountBox); }
std::size_t BoxesShown() { return g_boxes; }

void Broken(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz: property broken: %s\n  %s\n", what, detail.c_str());
  std::fflush(stderr);
  // abort skips the atexit handlers, so the scratch folder and its files remain after a broken
  // property.
  std::abort();
}

// The harnesses' own UTF-8 writer, kept apart from the platform layer's that it checks.
void PutUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // For example, U+20AC becomes E2 82 AC: the top four bits, then two groups of six.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace fuzzing
