// What the fuzz targets share: the settings prefix of an input, a per-process scratch folder,
// and a hard stop for a broken property that libFuzzer and the replay driver both report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "frame/exports.h"  // linked statically into each target
#include "platform/platform.h"
#include "settings/settings.h"

namespace fuzzing {

using Bytes = std::vector<std::uint8_t>;

// Inputs of the reader targets start with the ten options in a fixed 18-byte layout, so that
// mutations of the options never shift the archive bytes behind them:
//   byte 0: bit 0 QuorbCompatible, 1 SmartLenDetect, 2 ExtendedExtension, 3 DetectHobeta,
//           4 ExtractHobeta, 5 ShowDeletedFiles, 6 AutoJoinLargeFiles (bit 7: the reader targets
//           arm an OS failure, reader_fuzzer.cpp)
//   byte 1: FileNameNumbering (value mod 3)
//   bytes 2-9: FileNameNumberingSeparator, bytes 10-17: AutojoinedFilePrefix (each up to its
//           first NUL, 8 bytes at most, as the settings file can give them)
constexpr std::size_t kSettingsBytes = 18;
Settings DecodeSettings(const std::uint8_t* bytes);
Bytes EncodeSettings(const Settings& settings);

// Reads the input from the front; past its end every read gives zeros.
class Cursor {
 public:
  Cursor(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Byte() | (Byte() << 8)); }
  bool Bit() { return (Byte() & 1) != 0; }
  Bytes Take(std::size_t count);
  std::size_t Left() const { return size_ - at_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// An operating-system failure that an input arms for a walk or a step. A byte chooses it:
// bit 7 clear, a fault of the layer's kinds (low six bits) with its fixed error, at the call that
// the next byte gives (1 to 32); bit 7 set, a system call of a group (low six bits) that fails
// once with an errno that such a call really gives (the next byte chooses from the group's
// list), at the call the byte after gives (1 to 256); one group number past the last stands for
// a file system that keeps no owners, modes or attributes (plat::SimulateBareFileSystem: the
// groups of calls from the next byte, refused with an errno from the byte after, for the whole
// walk or step), on which everything must work as without it. Bit 6: the walk or step reads
// through the page views of release builds instead of exact heap blocks.
struct Failure {
  bool system = false;
  bool bare = false;
  std::uint32_t bareCalls = 0;
  plat::Fault kind = plat::Fault::kMemAlloc;
  plat::SystemCall call = plat::SystemCall::kOpen;
  int error = 0;
  std::uint32_t nth = 1;
  bool pageViews = false;
  // An interruption of a call that the code retries: the outcome must be the one without it.
  bool Harmless() const;
  std::string Describe() const;
};
Failure ReadFailure(Cursor& in);
// Clears every fault, then arms this one; plat::ClearFaults disarms it.
void Arm(const Failure& failure);

// A folder of this process under the temporary folder (TMPDIR), made on first use and removed
// at exit; File names a path in it.
const std::string& ScratchDir();
std::string ScratchFile(const std::string& name);
std::u16string Wide(const std::string& path);

void WriteWhole(const std::string& path, const std::uint8_t* data, std::size_t size);
bool ReadWhole(const std::string& path, Bytes* out);
bool Exists(const std::string& path);
// The file's size, or -1 when there is no such file.
std::int64_t FileSize(const std::string& path);
void Remove(const std::string& path);

// The plug-in's boxes would go to standard error; the fuzzer counts them instead (and prints
// them when FUZZ_SHOW_BOXES is set).
void SilenceBoxes();
std::size_t BoxesShown();

// A property that must hold for every input failed: print it and abort, so that libFuzzer
// saves the input as a crash and the replay driver fails.
[[noreturn]] void Broken(const char* what, const std::string& detail);
#define FUZZ_CHECK(condition, detail)                                    \
  do {                                                                   \
    if (!(condition)) ::fuzzing::Broken(#condition, (detail));           \
  } while (0)

// Appends the code point c in UTF-8 (no check that it is one).
void PutUtf8(char32_t c, std::string& out);

}  // namespace fuzzing
