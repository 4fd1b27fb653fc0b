/*
 * Turns descriptions of TR-DOS files into the exact bytes of SCL archives, TRD images and Hobeta
 * files, and gives tests a scratch folder to keep them in. The three formats share Descriptor and
 * SectorData, which both take their size from SectorCount, so catalogue and data follow one count.
 * The builders only collect files; the layout is computed in Build, which can be called
 * repeatedly. Fields are written as given, without checking them against the data, so a test can
 * describe inconsistent files too.
 */
#include "common/image_builder.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/host_support.h"

namespace testing_support {

namespace fs = std::filesystem;

// Rounds up to whole sectors: 300 bytes give (300 + 255) / 256 = 2, and no data gives 0. An
// explicit count wins, even 0.
int SectorCount(const TrdosFile& file) {
  if (file.sectors >= 0) return file.sectors;
  return static_cast<int>((file.data.size() + 255) / 256);
}

// Bytes 0-7 hold the name, 8 the type, 9-10 the start, 11-12 the length and 13 the sector count,
// with words low byte first. A length of 34720 (0x87A0) becomes A0 87. The initial spaces pad a
// short name.
Bytes Descriptor(const TrdosFile& file) {
  Bytes d(14, ' ');
  if (!file.rawName.empty()) {
    std::copy_n(file.rawName.begin(), std::min<size_t>(8, file.rawName.size()), d.begin());
  } else {
    std::copy_n(file.name.begin(), std::min<size_t>(8, file.name.size()), d.begin());
  }
  d[8] = file.type;
  d[9] = static_cast<std::uint8_t>(file.start);
  d[10] = static_cast<std::uint8_t>(file.start >> 8);
  d[11] = static_cast<std::uint8_t>(file.length);
  d[12] = static_cast<std::uint8_t>(file.length >> 8);
  // Only the low byte is kept, so 256 sectors are written as 0, while SectorData still returns all
  // 256.
  d[13] = static_cast<std::uint8_t>(SectorCount(file));
  return d;
}

// The resize cuts as well as pads: 300 bytes with sectors set to 1 come back as 256.
Bytes SectorData(const TrdosFile& file) {
  Bytes out = file.data;
  out.resize(static_cast<size_t>(SectorCount(file)) * 256, 0);
  return out;
}

SclBuilder& SclBuilder::Add(const TrdosFile& file) {
  files.push_back(file);
  return *this;
}

// The sum is finished before the first push, so its own bytes are not counted. It is stored low
// byte first: 0x0123 becomes 23 01 00 00.
void AppendSclChecksum(Bytes& image) {
  std::uint32_t sum = 0;
  for (std::uint8_t b : image) sum += b;
  for (int i = 0; i < 4; ++i) image.push_back(static_cast<std::uint8_t>(sum >> (8 * i)));
}

// All descriptors come before all data, both in the order added, because a descriptor has no
// position field. With two files the data begin at 9 + 2 * 14 = 37.
Bytes SclBuilder::Build() const {
  Bytes image = {'S', 'I', 'N', 'C', 'L', 'A', 'I', 'R', static_cast<std::uint8_t>(files.size())};
  for (const auto& f : files) {
    Bytes d = Descriptor(f);
    image.insert(image.end(), d.begin(), d.end());
  }
  for (const auto& f : files) {
    Bytes s = SectorData(f);
    image.insert(image.end(), s.begin(), s.end());
  }
  AppendSclChecksum(image);
  return image;
}

TrdBuilder& TrdBuilder::Add(const TrdosFile& file) {
  slots.push_back({file, false, false, {}});
  return *this;
}
TrdBuilder& TrdBuilder::AddDeleted(const TrdosFile& file) {
  slots.push_back({file, true, false, {}});
  return *this;
}
TrdBuilder& TrdBuilder::AddRawEntry(const Bytes& sixteenBytes) {
  slots.push_back({{}, false, true, sixteenBytes});
  return *this;
}

// Needs at least 9 sectors, since the system sector at 0x800 is filled in unconditionally. The 128
// entries of 16 bytes end exactly there, so slots past the 128th are left out.
Bytes TrdBuilder::Build(std::uint32_t totalSectors) const {
  Bytes image(static_cast<size_t>(totalSectors) * 256, 0);
  std::uint32_t next = 16;  // track 1, sector 0
  int files = 0;
  int deleted = 0;
  for (size_t i = 0; i < slots.size() && i < 128; ++i) {
    const Slot& slot = slots[i];
    std::uint8_t* entry = image.data() + i * 16;
    // A raw entry takes no sectors and is not counted in the files, so the next file starts where
    // it would have without it.
    if (slot.raw) {
      std::copy_n(slot.rawEntry.begin(), std::min<size_t>(16, slot.rawEntry.size()), entry);
      continue;
    }
    Bytes d = Descriptor(slot.file);
    std::copy(d.begin(), d.end(), entry);
    // Sector first, then track: after a 5-sector file placed at 16, next is 21, written as sector
    // 5 of track 1.
    entry[14] = static_cast<std::uint8_t>(next % 16);
    entry[15] = static_cast<std::uint8_t>(next / 16);
    Bytes data = SectorData(slot.file);
    // Data that would run past the image are left out whole, but the entry stays and next still
    // advances.
    if (static_cast<size_t>(next) * 256 + data.size() <= image.size()) {
      std::copy(data.begin(), data.end(), image.begin() + static_cast<std::ptrdiff_t>(next) * 256);
    }
    next += static_cast<std::uint32_t>(SectorCount(slot.file));
    // Only the first name byte changes; a deleted file keeps its sectors and still counts among
    // the files.
    if (slot.deleted) {
      entry[0] = 1;
      ++deleted;
    }
    ++files;
  }
  std::uint8_t* sys = image.data() + 0x800;
  sys[0xE1] = static_cast<std::uint8_t>(next % 16);
  sys[0xE2] = static_cast<std::uint8_t>(next / 16);
  sys[0xE3] = 0x16;
  sys[0xE4] = static_cast<std::uint8_t>(files);
  // The test keeps the unsigned subtraction from wrapping when the files outgrow the image. An
  // empty 2560-sector image has 2544 free (0x09F0), stored as F0 09.
  std::uint32_t freeSectors = totalSectors > next ? totalSectors - next : 0;
  sys[0xE5] = static_cast<std::uint8_t>(freeSectors);
  sys[0xE6] = static_cast<std::uint8_t>(freeSectors >> 8);
  sys[0xE7] = 0x10;
  std::fill_n(sys + 0xEA, 9, ' ');
  sys[0xF4] = static_cast<std::uint8_t>(deleted);
  std::fill_n(sys + 0xF5, 8, ' ');
  return image;
}

// The header is 17 bytes: 13 of the descriptor, a zero, the sector count and a two-byte checksum.
Bytes Hobeta(const TrdosFile& file) {
  Bytes d = Descriptor(file);
  Bytes out(d.begin(), d.begin() + 13);
  out.push_back(0);
  out.push_back(d[13]);
  unsigned sum = 0;
  for (int i = 0; i < 15; ++i) sum += out[i];
  // 105 is 0 + 1 + ... + 14, the sum of the byte positions, so this equals adding 257 * byte +
  // position over the 15 bytes, modulo 65536.
  std::uint16_t check = static_cast<std::uint16_t>(sum * 257 + 105);
  out.push_back(static_cast<std::uint8_t>(check));
  out.push_back(static_cast<std::uint8_t>(check >> 8));
  Bytes body = SectorData(file);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

TempDir::TempDir() {
  std::random_device rd;
  std::mt19937_64 gen(rd());
  fs::path base = fs::temp_directory_path();
  for (;;) {
    fs::path p = base / ("wcx-test-" + std::to_string(gen() % 1000000000ull));
    std::error_code ec;
    // Creation returns false for a name already taken, so another number is drawn and the folder
    // is this object's own.
    if (fs::create_directory(p, ec)) {
      path_ = p.generic_string();
      break;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // Read-only bits left by a test must not stop the clean-up.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it); it.increment(ec)) {
    // An error here ends the loop through ec, and the removal below is still tried.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as empty, so a caller that must tell it from an empty one
// asks FileExists.
Bytes ReadFile(const std::string& path) {
  // In one read: a stream read byte by byte was most of the sweeps' time in the unoptimized
  // (sanitizer) builds, which read the archive after every step.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  const std::streamoff size = in.tellg();
  if (size < 0) {
    // Not a file one can seek in: as the stream gives it.
    in.clear();
    in.seekg(0);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  Bytes bytes(static_cast<std::size_t>(size));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A read that came up short leaves no zero padding at the end.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::u16string HostPath(const std::string& path) {
  return plat::Utf8ToUtf16(plat::NativePath(path));
}

std::string SamplesDir() { return WCX_SAMPLES_DIR; }

bool SamplesPresent() {
  std::error_code ec;
  return fs::is_directory(SamplesDir(), ec);
}

// The given extension must be lower-case, because only the file's own is lowered. Sorting gives a
// fixed order, which directory iteration does not promise.
std::vector<std::string> SampleFiles(const std::string& extension) {
  std::vector<std::string> found;
  if (!SamplesPresent()) return found;
  for (const auto& item : fs::recursive_directory_iterator(SamplesDir())) {
    std::string ext = item.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (item.is_regular_file() && ext == extension) found.push_back(item.path().generic_string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace testing_support
