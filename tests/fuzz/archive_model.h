// What the fuzz targets expect of an archive, worked out here from the bytes and the options
// alone, without the plug-ins' code: which entries a reader lists, with what size and what
// bytes, and what a test of each returns. And the compact form in which a short fuzz input
// stands for a whole archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "settings/settings.h"

namespace fuzzing {

constexpr std::uint32_t kSclLargest = 16649983;
constexpr std::uint32_t kTrdSmallest = 2304;
constexpr std::uint32_t kTrdLargest = 1048576;
// Where a TRD entry whose first-sector byte is out of range is taken to start: past every image.
constexpr std::uint64_t kTrdNowhere = 256ull * 4097;

struct ModelEntry {
  bool fromCatalogue = true;
  std::uint32_t index = 0;        // the catalogue slot (of the first part, for a joined entry)
  std::uint64_t dataOffset = 0;
  std::uint32_t sectors = 0;      // the descriptor's count (catalogue entries only)
  std::uint64_t length = 0;       // data bytes extracted, without a Hobeta header
  bool hobeta = false;
  std::uint8_t header[17] = {};   // the Hobeta header, when hobeta
  std::uint32_t parts = 1;
  // SCL: the sum of the entry's sectors, when they lie before the sum (worked out once: the
  // sessions add it up again and again, over archives of megabytes).
  std::uint32_t dataSum = 0;
  std::uint64_t Listed() const { return length + (hobeta ? 17 : 0); }
};

struct ArchiveModel {
  int openResult = 0;             // 0, or the OpenResult a reader gives
  std::vector<ModelEntry> entries;
  bool damaged = false;           // TRD: a never-used slot before a live file
  std::uint32_t catalogueSum = 0; // SCL: the sum of the header and descriptors
  std::uint32_t storedSum = 0;    // SCL: the last four bytes
  std::uint64_t dataLimit = 0;    // where an entry's data must end
};

// The reader's view of any bytes as an SCL archive (trd false) or a TRD image.
ArchiveModel ModelArchive(bool trd, const Bytes& image, const Settings& settings);

// Whether every data byte of the archive is in a sound place: SCL, the sum and the byte count
// right; TRD, nothing (an image has no checksum). A writer refuses to touch an archive when a
// test of its entries fails or (TRD) it is damaged.
bool SclSumSound(const Bytes& image, const ArchiveModel& model);

// A session opened for extraction in which the host acts on entry after entry, with Kavro's
// checksum verification: what each operation must return.
class SessionModel {
 public:
  // The image's sums are the model's (ModelEntry::dataSum).
  SessionModel(bool trd, const Bytes& /*image*/, const ArchiveModel& model)
      : trd_(trd), model_(model), checked_(9), sum_(model.catalogueSum) {}
  // op: PK_SKIP, PK_TEST or PK_EXTRACT, for entry i (in order). The expected host code.
  int Process(std::size_t i, int op);

 private:
  bool trd_;
  const ArchiveModel& model_;
  bool verifying_ = false;
  std::uint64_t checked_;
  std::uint32_t sum_;
};

// The bytes an extraction of the entry writes.
Bytes ExtractedBytes(const Bytes& image, const ModelEntry& entry);
// Whether got is what an extraction of the entry writes (without building a copy of it).
bool IsExtracted(const Bytes& got, const Bytes& image, const ModelEntry& entry);

std::uint32_t ByteSumOf(const std::uint8_t* data, std::size_t size);

// The compact form of a whole archive (layout in archive_model.cpp). Returns the image.
Bytes ExpandArchive(bool trd, Cursor& in);
// The same into image, whose block is kept from input to input: a fresh block of megabytes is
// mapped and faulted in anew each time, which had cost a reader target a good part of its time.
void ExpandArchive(bool trd, Cursor& in, Bytes& image);
// The compact form of an archive that exists as bytes: its catalogue whole, its data up to
// dataBytes, the rest left to the expansion's fill; the sum made right when it was right.
Bytes CompactForm(bool trd, const Bytes& image, std::size_t dataBytes);

}  // namespace fuzzing
