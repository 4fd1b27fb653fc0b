#include "fuzz/archive_model.h"

#include <algorithm>
#include <cstring>

#include "frame/wcx.h"

namespace fuzzing {

namespace {

std::uint16_t U16At(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Name bytes without their trailing bytes below 0x21, as chains of parts compare them.
std::string TrimmedName(const std::uint8_t* d) {
  std::size_t n = 8;
  while (n > 0 && d[n - 1] < 0x21) --n;
  return std::string(reinterpret_cast<const char*>(d), n);
}

// The listed length and Hobeta form of a catalogue entry whose descriptor is d.
void Derive(const Bytes& image, const Settings& s, const std::uint8_t* d, ModelEntry& e) {
  const std::uint8_t type = d[8];
  const std::uint32_t start = U16At(d + 9);
  const std::uint32_t len = U16At(d + 11);
  const std::uint32_t sectors = d[13];
  const std::uint64_t full = 256ull * sectors;
  std::uint64_t smart = full;
  std::uint64_t extra = 0;
  if (type == 'B') {
    const std::uint64_t marker = e.dataOffset + start;
    if (start >= len && start + 4 <= full && marker + 4 <= image.size() && image[marker] == 0x80 &&
        image[marker + 1] == 0xAA && (start + 259) / 256 == sectors) {
      smart = start;
      extra = 4;
    }
  } else if ((len + 255) / 256 == sectors) {
    smart = len;
  }
  e.hobeta = s.ExtractHobeta && !s.QuorbCompatible;
  e.length = (!s.SmartLenDetect || e.hobeta) ? full : smart + extra;
  if (s.QuorbCompatible && type == 'B' && s.SmartLenDetect) e.length = smart;
  if (e.hobeta) {
    std::memcpy(e.header, d, 13);
    e.header[13] = 0;
    e.header[14] = static_cast<std::uint8_t>(sectors);
    unsigned sum = 0;
    for (int i = 0; i < 15; ++i) sum += e.header[i];
    const std::uint16_t check = static_cast<std::uint16_t>(sum * 257 + 105);
    e.header[15] = static_cast<std::uint8_t>(check);
    e.header[16] = static_cast<std::uint8_t>(check >> 8);
  }
}

// Chains of full parts listed once more as one entry each, behind the catalogue entries.
void Join(const Bytes& image, ArchiveModel& m, bool trd) {
  auto descriptor = [&](const ModelEntry& e) {
    return image.data() + (trd ? 16u * e.index : 9u + 14u * e.index);
  };
  std::size_t i = 0;
  while (i < m.entries.size()) {
    const std::size_t n = m.entries.size();
    const ModelEntry first = m.entries[i];
    std::uint64_t sum = 0;
    std::uint32_t k = 0;
    while (true) {
      const ModelEntry& c = m.entries[i];
      if (!c.fromCatalogue) break;
      const std::uint8_t* fd = descriptor(first);
      const std::uint8_t* cd = descriptor(c);
      if (TrimmedName(cd) != TrimmedName(fd) || c.dataOffset != first.dataOffset + sum ||
          U16At(cd + 9) != U16At(fd + 9) || (k >= 1 && cd[8] != 47 + k)) {
        break;
      }
      sum += c.length;
      ++i;
      ++k;
      if (!(U16At(cd + 11) == 0xFF00 && cd[13] == 255 && i < n)) break;
    }
    if (k == 0) {
      ++i;
    } else if (k >= 2) {
      ModelEntry joined;
      joined.fromCatalogue = false;
      joined.index = first.index;
      joined.dataOffset = first.dataOffset;
      joined.length = sum;
      joined.parts = k;
      m.entries.push_back(joined);
    }
  }
}

}  // namespace

// The harness's own loops over every byte of an image, whose bounds the callers establish:
// left out of AddressSanitizer's checks, which keep them from being vectorized and made them
// the larger part of a reader target's time. The plug-ins' code is checked as ever.
#define WCX_HARNESS_LOOP __attribute__((no_sanitize("address", "undefined")))

WCX_HARNESS_LOOP std::uint32_t ByteSumOf(const std::uint8_t* data, std::size_t size) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < size; ++i) sum += data[i];
  return sum;
}

ArchiveModel ModelArchive(bool trd, const Bytes& image, const Settings& s) {
  ArchiveModel m;
  const std::size_t size = image.size();
  if (!trd) {
    if (size < 13 || size > kSclLargest || std::memcmp(image.data(), "SINCLAIR", 8) != 0) {
      m.openResult = E_UNKNOWN_FORMAT;
      return m;
    }
    const std::uint32_t count = image[8];
    if (9ull + 14ull * count > size) {
      m.openResult = E_BAD_ARCHIVE;
      return m;
    }
    m.catalogueSum = ByteSumOf(image.data(), 9 + 14 * count);
    m.storedSum = static_cast<std::uint32_t>(image[size - 4] | (image[size - 3] << 8) | (image[size - 2] << 16) |
                                             (std::uint32_t{image[size - 1]} << 24));
    m.dataLimit = size - 4;
    std::uint64_t offset = 9 + 14 * count;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t* d = image.data() + 9 + 14 * i;
      ModelEntry e;
      e.index = i;
      e.dataOffset = offset;
      e.sectors = d[13];
      Derive(image, s, d, e);
      if (offset + 256ull * e.sectors <= m.dataLimit) e.dataSum = ByteSumOf(image.data() + offset, 256ull * e.sectors);
      m.entries.push_back(e);
      offset += 256ull * d[13];
    }
  } else {
    if (size < kTrdSmallest || size > kTrdLargest || image[0x8E7] != 0x10) {
      m.openResult = E_UNKNOWN_FORMAT;
      return m;
    }
    m.dataLimit = size;
    std::uint32_t used = 128;
    while (used > 0 && image[16 * (used - 1)] < 2) --used;
    for (std::uint32_t i = 0; i < used; ++i) {
      const std::uint8_t* d = image.data() + 16 * i;
      if (d[0] == 0) m.damaged = true;
      if (d[0] < 2 && !s.ShowDeletedFiles) continue;
      ModelEntry e;
      e.index = i;
      e.dataOffset = d[14] <= 15 ? 256ull * (d[15] * 16ull + d[14]) : kTrdNowhere;
      e.sectors = d[13];
      Derive(image, s, d, e);
      m.entries.push_back(e);
    }
  }
  if (s.AutoJoinLargeFiles && (!s.ExtractHobeta || s.QuorbCompatible)) Join(image, m, trd);
  return m;
}

bool SclSumSound(const Bytes& /*image*/, const ArchiveModel& model) {
  std::uint64_t counted = 9;
  std::uint32_t sum = model.catalogueSum;
  for (const ModelEntry& e : model.entries) {
    if (!e.fromCatalogue) continue;
    if (e.dataOffset + 256ull * e.sectors > model.dataLimit) return false;
    counted += 14 + 256ull * e.sectors;
    sum += e.dataSum;
  }
  return counted == model.dataLimit && sum == model.storedSum;
}

int SessionModel::Process(std::size_t i, int op) {
  const ModelEntry& e = model_.entries[i];
  if (!trd_) {
    if (op == PK_TEST) verifying_ = true;
    if (verifying_) {
      // Entries skipped or extracted before the first test join the sum when it starts (a
      // sound archive is sound whatever the host did first); those outside stay out.
      auto add = [&](const ModelEntry& entry) {
        const std::uint64_t bytes = 256ull * entry.sectors;
        if (entry.dataOffset + bytes > model_.dataLimit) return false;
        checked_ += 14 + bytes;
        sum_ += entry.dataSum;
        return true;
      };
      if (checked_ == 9) {
        for (std::size_t k = 0; k < i; ++k) {
          if (model_.entries[k].fromCatalogue) (void)add(model_.entries[k]);
        }
      }
      if (e.fromCatalogue && !add(e)) return E_BAD_DATA;
      if (i + 1 == model_.entries.size() && !(checked_ == model_.dataLimit && sum_ == model_.storedSum)) {
        return E_BAD_DATA;
      }
    }
  }
  if (op == PK_SKIP) return 0;
  if (e.dataOffset + e.length > model_.dataLimit) return E_BAD_DATA;
  return 0;
}

bool IsExtracted(const Bytes& got, const Bytes& image, const ModelEntry& e) {
  const std::size_t header = e.hobeta ? 17 : 0;
  if (got.size() != header + e.length || e.dataOffset + e.length > image.size()) return false;
  return std::memcmp(got.data(), e.header, header) == 0 &&
         (e.length == 0 || std::memcmp(got.data() + header, image.data() + e.dataOffset, e.length) == 0);
}

Bytes ExtractedBytes(const Bytes& image, const ModelEntry& e) {
  Bytes out;
  if (e.hobeta) out.assign(e.header, e.header + 17);
  out.insert(out.end(), image.begin() + static_cast<std::ptrdiff_t>(e.dataOffset),
             image.begin() + static_cast<std::ptrdiff_t>(e.dataOffset + e.length));
  return out;
}

// The compact form. Byte 0, the form:
//   bit 0 clear: the rest of the input is the archive, byte for byte.
//   bit 0 set: the archive is built from what follows:
//     bits 1-2 (SCL): the stored sum: 0 or 3, right; 1, right but for one bit (a byte chooses
//                     it); 2, four bytes of the input
//     bit 1 (TRD): the disk type byte 0x8E3 from the input, 0x16 to 0x19 by its value mod 4
//                  (otherwise whatever the data gives there), so that the writers meet every
//                  disk type's bound
//     bit 3: every "B" file gets the 0x80 0xAA marker at its program's end, where that lies
//            in its sectors, so that smart length finds it
//     bit 4 (TRD): files laid out one after another from track 1, sector 0, in catalogue order
//                  (deleted and never-used slots too), whatever their position bytes say
//     bit 5 (TRD): the identification byte 0x8E7 from the input (otherwise 0x10)
//     bits 6-7: both set, sizes over their whole range; otherwise (most mutated inputs) small
//               archives, a few sectors a file (SCL: sector counts mod 8) or a disk of at
//               most 256 sectors (TRD), for speed: a random 4 MB archive tells no more

// SCL, then: the file count; 14 bytes per descriptor; a signed byte of bytes added before the
// sum (negative: cut from the end); the sum's bytes by bits 1-2; a fill byte; then the data
// bytes from the first file's data on, as far as the input goes, and a pattern of the fill
// byte beyond.
// TRD, then: a u16 giving 9 + (value mod 4088) sectors and a byte b, the image being that many
// sectors plus b - 128 bytes; a slot count (mod 129) and 16 bytes per slot (the others never
// used); the identification byte by bit 5; the disk type byte by bit 1; a fill byte; the data bytes from the system sector
// on (with bit 4, from track 1 on), then the fill pattern.
namespace {

constexpr std::uint8_t kCompact = 0x01;
constexpr std::uint8_t kDiskType = 0x02;
constexpr std::uint8_t kPlantMarkers = 0x08;
constexpr std::uint8_t kLayOut = 0x10;
constexpr std::uint8_t kRawIdentifier = 0x20;
constexpr std::uint8_t kWholeRange = 0xC0;

WCX_HARNESS_LOOP void FillPattern(std::uint8_t* out, std::size_t from, std::size_t to, std::uint8_t fill) {
  for (std::size_t at = from; at < to; ++at) out[at - from] = static_cast<std::uint8_t>(fill + at * 7 + (at >> 8));
}

void Fill(Bytes& image, std::size_t from, std::uint8_t fill, Cursor& in) {
  if (from >= image.size()) return;
  const Bytes given = in.Take(image.size() - from);
  std::copy(given.begin(), given.end(), image.begin() + static_cast<std::ptrdiff_t>(from));
  FillPattern(image.data() + from + given.size(), given.size(), image.size() - from, fill);
}

void PlantMarker(Bytes& image, const std::uint8_t* d, std::uint64_t offset) {
  if (d[8] != 'B') return;
  const std::uint32_t start = U16At(d + 9);
  if (start + 4 > 256u * d[13] || offset + start + 2 > image.size()) return;
  image[offset + start] = 0x80;
  image[offset + start + 1] = 0xAA;
}

}  // namespace

Bytes ExpandArchive(bool trd, Cursor& in) {
  Bytes image;
  ExpandArchive(trd, in, image);
  return image;
}

void ExpandArchive(bool trd, Cursor& in, Bytes& image) {
  image.clear();
  const std::uint8_t form = in.Byte();
  if ((form & kCompact) == 0) {
    const Bytes rest = in.Take(in.Left());
    image.assign(rest.begin(), rest.end());
    return;
  }
  if (!trd) {
    const std::uint32_t count = in.Byte();
    Bytes head = {'S', 'I', 'N', 'C', 'L', 'A', 'I', 'R', static_cast<std::uint8_t>(count)};
    std::uint64_t data = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      for (std::size_t b = 0; b < 14; ++b) head.push_back(in.Byte());
      if ((form & kWholeRange) != kWholeRange) head.back() %= 8;
      data += 256ull * head.back();
    }
    const auto delta = static_cast<std::int8_t>(in.Byte());
    const int sumMode = (form >> 1) & 3;
    std::uint8_t given[4] = {};
    std::uint8_t flip = 0;
    if (sumMode == 2) {
      for (auto& b : given) b = in.Byte();
    } else if (sumMode == 1) {
      flip = in.Byte() & 31;
    }
    const std::uint8_t fill = in.Byte();
    const std::int64_t body = static_cast<std::int64_t>(head.size() + data) + delta;
    // Room for the sum too: growing a block of megabytes by four bytes copies it.
    image.reserve(static_cast<std::size_t>(std::max<std::int64_t>(body, 0)) + 4);
    image.resize(static_cast<std::size_t>(std::max<std::int64_t>(body, 0)));
    std::copy_n(head.begin(), std::min(head.size(), image.size()), image.begin());
    if (image.size() > head.size()) Fill(image, head.size(), fill, in);
    if ((form & kPlantMarkers) != 0 && image.size() >= head.size()) {
      std::uint64_t offset = head.size();
      for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* d = head.data() + 9 + 14 * i;
        PlantMarker(image, d, offset);
        offset += 256ull * d[13];
      }
    }
    std::uint32_t sum = ByteSumOf(image.data(), image.size());
    if (sumMode == 1) sum ^= 1u << flip;
    for (int i = 0; i < 4; ++i) image.push_back(sumMode == 2 ? given[i] : static_cast<std::uint8_t>(sum >> (8 * i)));
    return;
  }
  const std::uint32_t sectors = 9 + in.U16() % ((form & kWholeRange) == kWholeRange ? 4088u : 248u);
  const int extra = static_cast<int>(in.Byte()) - 128;
  image.assign(sectors * 256u + extra, 0);
  const std::uint32_t slots = in.Byte() % 129u;
  Bytes catalogue = in.Take(16u * slots);
  catalogue.resize(16u * slots, 0);
  const std::uint8_t identifier = (form & kRawIdentifier) != 0 ? in.Byte() : 0x10;
  const int diskType = (form & kDiskType) != 0 ? 0x16 + in.Byte() % 4 : -1;
  const std::uint8_t fill = in.Byte();
  Fill(image, (form & kLayOut) != 0 ? 0x1000 : 0x800, fill, in);
  if ((form & kLayOut) != 0) {
    std::uint32_t next = 16;
    for (std::uint32_t i = 0; i < slots; ++i) {
      catalogue[16 * i + 14] = static_cast<std::uint8_t>(next % 16);
      catalogue[16 * i + 15] = static_cast<std::uint8_t>(next / 16);
      next += catalogue[16 * i + 13];
    }
  }
  std::copy_n(catalogue.begin(), std::min(catalogue.size(), image.size()), image.begin());
  if (image.size() > 0x8E7) image[0x8E7] = identifier;
  if (diskType >= 0 && image.size() > 0x8E3) image[0x8E3] = static_cast<std::uint8_t>(diskType);
  if ((form & kPlantMarkers) != 0) {
    for (std::uint32_t i = 0; i < slots; ++i) {
      const std::uint8_t* d = catalogue.data() + 16 * i;
      if (d[14] <= 15) PlantMarker(image, d, 256ull * (d[15] * 16u + d[14]));
    }
  }
}

Bytes CompactForm(bool trd, const Bytes& image, std::size_t dataBytes) {
  Bytes out;
  bool markers = false;
  auto noteMarker = [&](const std::uint8_t* d, std::uint64_t offset) {
    const std::uint32_t start = U16At(d + 9);
    if (d[8] == 'B' && offset + start + 2 <= image.size() && image[offset + start] == 0x80 &&
        image[offset + start + 1] == 0xAA) {
      markers = true;
    }
  };
  if (!trd) {
    Settings defaults;
    const ArchiveModel m = ModelArchive(false, image, defaults);
    if (m.openResult != 0) return {};
    const std::uint32_t count = image[8];
    std::uint64_t data = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      noteMarker(image.data() + 9 + 14 * i, 9 + 14 * count + data);
      data += 256ull * image[9 + 14 * i + 13];
    }
    const std::int64_t delta = static_cast<std::int64_t>(image.size()) - 4 - (9 + 14 * count + data);
    if (delta < -128 || delta > 127) return {};
    const bool sound = SclSumSound(image, m);
    out.push_back(static_cast<std::uint8_t>(kCompact | kWholeRange | (sound ? 0 : 4) | (markers ? kPlantMarkers : 0)));
    out.insert(out.end(), image.begin() + 8, image.begin() + 9 + 14 * count);
    out.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(delta)));
    if (!sound) out.insert(out.end(), image.end() - 4, image.end());
    out.push_back(0);
    const std::size_t from = 9 + 14 * count;
    const std::size_t take = std::min(dataBytes, image.size() - 4 - std::min(from, image.size() - 4));
    out.insert(out.end(), image.begin() + static_cast<std::ptrdiff_t>(from),
               image.begin() + static_cast<std::ptrdiff_t>(from + take));
    return out;
  }
  if (image.size() < kTrdSmallest || image.size() > kTrdLargest) return {};
  const std::uint32_t sectors = static_cast<std::uint32_t>((image.size() + 128) / 256);
  const std::uint32_t slots = [&] {
    std::uint32_t n = 128;
    while (n > 0 && std::all_of(image.begin() + 16 * (n - 1), image.begin() + 16 * n, [](std::uint8_t b) { return b == 0; })) --n;
    return n;
  }();
  for (std::uint32_t i = 0; i < slots; ++i) {
    const std::uint8_t* d = image.data() + 16 * i;
    if (d[14] <= 15) noteMarker(d, 256ull * (d[15] * 16u + d[14]));
  }
  const bool identified = image[0x8E7] == 0x10;
  out.push_back(static_cast<std::uint8_t>(kCompact | kWholeRange | (identified ? 0 : kRawIdentifier) |
                                          (markers ? kPlantMarkers : 0)));
  const std::uint32_t v = sectors - 9;
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(image.size() - sectors * 256u + 128));
  out.push_back(static_cast<std::uint8_t>(slots));
  out.insert(out.end(), image.begin(), image.begin() + 16 * slots);
  if (!identified) out.push_back(image[0x8E7]);
  out.push_back(0);
  const std::size_t take = std::min(dataBytes, image.size() - 0x800);
  out.insert(out.end(), image.begin() + 0x800, image.begin() + 0x800 + static_cast<std::ptrdiff_t>(take));
  return out;
}

}  // namespace fuzzing
