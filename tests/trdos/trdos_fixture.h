// Sessions over built or sample images for the TR-DOS file tests, and the catalogue entries a
// reader would make from them.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/image_builder.h"
#include "frame/session.h"
#include "settings/settings.h"
#include "trdos/descriptor.h"
#include "trdos/entry_derivation.h"

// Test cases name only the fields they care about; every other field keeps its default.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace trdos_test {

using testing_support::Bytes;
using testing_support::TrdosFile;

// A session over bytes in memory, with no file behind it. The bytes live in a block of exactly
// the image's size, so that AddressSanitizer reports any read past the archive's end.
class MemorySession {
 public:
  // reportedSize: the archive size the session claims; by default the whole image.
  explicit MemorySession(const Bytes& image, const Settings& settings = Settings{},
                         std::uint64_t reportedSize = ~std::uint64_t{0})
      : bytes_(new std::uint8_t[image.size() == 0 ? 1 : image.size()]) {
    if (!image.empty()) std::memcpy(bytes_.get(), image.data(), image.size());
    session.settings = settings;
    session.file.view = bytes_.get();
    session.file.size = reportedSize == ~std::uint64_t{0} ? image.size() : reportedSize;
  }
  ~MemorySession() {
    // Nothing was mapped: the session must not try to unmap these bytes.
    session.file.view = nullptr;
    session.file.size = 0;
    session.file.mapping = 0;
  }
  MemorySession(const MemorySession&) = delete;
  MemorySession& operator=(const MemorySession&) = delete;

  const std::uint8_t* At(std::uint32_t offset) const { return bytes_.get() + offset; }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;

 public:
  ArchiveSession session;
};

// A session over a real file, opened and mapped as listing opens an archive.
class FileSession {
 public:
  FileSession(const std::string& path, const Settings& settings) {
    session.settings = settings;
    const std::u16string host = testing_support::HostPath(path);
    openResult = session.file.Open(host.c_str(), {.disposition = plat::kOpenExisting, .map = true});
    // The fixtures read descriptors straight from the view.
    if (openResult.Ok() && !session.file.Load(0, session.file.Size())) openResult = PlainFailure();
  }
  Result openResult;
  ArchiveSession session;
};

// Where an SCL builder puts each descriptor and each file's data.
struct SclLayout {
  std::vector<std::uint32_t> descriptorOffsets;
  std::vector<std::uint32_t> dataOffsets;
};
inline SclLayout LayoutOf(const testing_support::SclBuilder& scl) {
  SclLayout layout;
  const auto count = static_cast<std::uint32_t>(scl.files.size());
  std::uint32_t data = 9 + kDescriptorSize * count;
  for (std::uint32_t i = 0; i < count; ++i) {
    layout.descriptorOffsets.push_back(9 + kDescriptorSize * i);
    layout.dataOffsets.push_back(data);
    data += static_cast<std::uint32_t>(testing_support::SectorCount(scl.files[i])) * kSectorSize;
  }
  return layout;
}

// The entry a catalogue reader makes from the descriptor at descriptorOffset, derived.
inline TrdosEntry CatalogueEntry(const ArchiveSession& session, std::uint32_t index,
                                 std::uint32_t descriptorOffset, std::uint32_t dataOffset) {
  TrdosEntry entry{};
  entry.fromCatalogue = true;
  entry.catalogueIndex = index;
  entry.dataOffset = dataOffset;
  entry.descriptor = session.Image() + descriptorOffset;
  entry.nameDescriptor = entry.descriptor;
  entry.hasStamp = true;
  entry.stampStart = DescStart(entry.descriptor);
  entry.stampLength = DescLength(entry.descriptor);
  EXPECT_TRUE(DeriveEntry(session, entry).Ok());
  return entry;
}

// Entries for every file of an SCL image that the session holds.
inline std::vector<TrdosEntry> SclEntries(const ArchiveSession& session,
                                          const testing_support::SclBuilder& scl) {
  const SclLayout layout = LayoutOf(scl);
  std::vector<TrdosEntry> entries;
  for (std::uint32_t i = 0; i < layout.descriptorOffsets.size(); ++i) {
    entries.push_back(CatalogueEntry(session, i, layout.descriptorOffsets[i], layout.dataOffsets[i]));
  }
  return entries;
}

// A TRD catalogue slot: 16 bytes per entry, data at track * 16 + sector.
inline TrdosEntry TrdEntry(const ArchiveSession& session, std::uint32_t slot) {
  const std::uint8_t* e = session.Image() + slot * 16;
  const std::uint32_t dataOffset = (e[15] * 16u + e[14]) * kSectorSize;
  return CatalogueEntry(session, slot, slot * 16, dataOffset);
}

// One file alone behind its descriptor: descriptor at 0, data at 14, cut to imageSize bytes.
inline Bytes LoneFileImage(const TrdosFile& file, std::size_t imageSize) {
  Bytes image = testing_support::Descriptor(file);
  const Bytes data = testing_support::SectorData(file);
  image.insert(image.end(), data.begin(), data.end());
  image.resize(imageSize, 0);
  return image;
}
constexpr std::uint32_t kLoneDataOffset = kDescriptorSize;

inline Settings MakeSettings(bool smart, bool extractHobeta, bool quorb) {
  Settings s;
  s.SmartLenDetect = smart;
  s.ExtractHobeta = extractHobeta;
  s.QuorbCompatible = quorb;
  return s;
}

inline Bytes WithBytes(Bytes data, std::size_t at, std::initializer_list<std::uint8_t> bytes) {
  if (data.size() < at + bytes.size()) data.resize(at + bytes.size(), 0);
  std::size_t i = at;
  for (std::uint8_t b : bytes) data[i++] = b;
  return data;
}

}  // namespace trdos_test
