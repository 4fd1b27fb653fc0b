/*
 * Makes the Hobeta header for an entry and recognises such a header in front of file data. Both
 * directions rely on HobetaChecksum, which covers the bytes before the checksum field.
 */
#include "trdos/hobeta.h"

#include "frame/session.h"
#include "frame/wcx.h"

static_assert(sizeof(TrdosEntry::hobetaHeader) == kHobetaHeaderSize);

std::uint16_t HobetaChecksum(const std::uint8_t* header) {
  std::uint32_t sum = 0;
  for (std::uint32_t i = 0; i < kHobetaChecksum; ++i) sum += header[i];
  // Fifteen bytes add up to at most 3825, so the product fits in 32 bits and the cast keeps the
  // low 16.
  return static_cast<std::uint16_t>(sum * 257 + 105);
}

void MakeHobetaEntry(TrdosEntry& entry, const std::uint8_t* descriptor) {
  const std::uint8_t sectors = DescSectors(descriptor);
  entry.hobeta = true;
  entry.length = sectors * kSectorSize;
  for (std::uint32_t i = 0; i < kHobetaDescriptorBytes; ++i) entry.hobetaHeader[i] = descriptor[i];
  entry.hobetaHeader[kHobetaBodySize] = 0;
  entry.hobetaHeader[kHobetaSectors] = sectors;
  // Comes last because the sum includes the size bytes set above.
  WriteU16(entry.hobetaHeader + kHobetaChecksum, HobetaChecksum(entry.hobetaHeader));
}

Result RecogniseHobeta(const std::uint8_t* data, std::uint64_t size, HobetaFile* out) {
  *out = HobetaFile{};
  // A header and whole sectors: anything else is plain data that merely carries a "$" name.
  if (size % kSectorSize != kHobetaHeaderSize) return Success();
  // The size test leaves at least 17 bytes, so the whole header is readable.
  if (ReadU16(data + kHobetaChecksum) != HobetaChecksum(data)) return Success();
  if (ReadU16(data + kHobetaBodySize) != size - kHobetaHeaderSize) {
    return CodedMessageFailure(E_BAD_DATA, "Bad hobeta file: invalid size in hobeta header");
  }
  out->isHobeta = true;
  for (std::uint32_t i = 0; i < kHobetaDescriptorBytes; ++i) out->descriptor[i] = data[i];
  // Points into the caller's data, which must outlive the result.
  out->body = data + kHobetaHeaderSize;
  out->bodySize = static_cast<std::uint32_t>(size - kHobetaHeaderSize);
  return Success();
}
