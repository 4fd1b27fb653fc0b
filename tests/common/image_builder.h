// Small builders for SCL archives, TRD images and Hobeta files, and file helpers for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

using Bytes = std::vector<std::uint8_t>;

struct TrdosFile {
  std::string name = "FILE";  // padded with spaces to 8 bytes (longer is cut)
  std::uint8_t type = 'C';
  std::uint16_t start = 0;
  std::uint16_t length = 0;
  Bytes data;                 // padded with zeros to whole sectors
  int sectors = -1;           // -1: as many as the data need
  // Raw 8 name bytes; used instead of name when not empty.
  Bytes rawName;
};

// The 14-byte descriptor of a file.
Bytes Descriptor(const TrdosFile& file);
// The file's data padded to its sector count.
Bytes SectorData(const TrdosFile& file);
int SectorCount(const TrdosFile& file);

class SclBuilder {
 public:
  SclBuilder& Add(const TrdosFile& file);
  // A well-formed archive with a correct checksum.
  Bytes Build() const;
  std::vector<TrdosFile> files;
};

// Appends the 32-bit byte sum of everything before it.
void AppendSclChecksum(Bytes& image);

class TrdBuilder {
 public:
  // Places files one after the other from track 1, sector 0, in catalogue order.
  TrdBuilder& Add(const TrdosFile& file);
  // A catalogue entry with the raw first byte (0 never used, 1 deleted) that keeps its slot.
  TrdBuilder& AddDeleted(const TrdosFile& file);
  TrdBuilder& AddRawEntry(const Bytes& sixteenBytes);
  // A full 655360-byte image (or `sectors` * 256 bytes) with the system sector filled in.
  Bytes Build(std::uint32_t totalSectors = 2560) const;

  struct Slot {
    TrdosFile file;
    bool deleted = false;
    bool raw = false;
    Bytes rawEntry;
  };
  std::vector<Slot> slots;
};

Bytes Hobeta(const TrdosFile& file);

// A fresh directory under the system's temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const Bytes& bytes);
Bytes ReadFile(const std::string& path);
bool FileExists(const std::string& path);
// The path in the 16-bit form the plug-in gets from a host (Z:\... under Wine).
std::u16string HostPath(const std::string& path);
std::string SamplesDir();
bool SamplesPresent();
// Sample files of the given extension (lower-case, with the dot), case-insensitively, sorted;
// none when the samples are absent.
std::vector<std::string> SampleFiles(const std::string& extension);

}  // namespace testing_support
