/*
 * Derives an entry's listed length, Hobeta form and Quorb-compatible header block, and converts
 * descriptor parameters to and from a file time. DeriveEntry loads the possible autostart bytes,
 * ComputeSmartLength then reads them from the image, and its result feeds both the length and the
 * block. Both ask MarkerOffset for the place, so the bytes examined are the ones loaded. MakeStamp
 * and ReadStamp stand apart and share only the stamp constants.
 */
#include "trdos/entry_derivation.h"

#include "frame/session.h"
#include "trdos/descriptor.h"
#include "trdos/header_block.h"
#include "trdos/hobeta.h"

namespace {

// Each stamp sits half a step off the 20 ms grid, which is how ReadStamp tells it from ordinary
// times.
constexpr std::uint64_t kStampHalfStep = 100000;  // 10 ms in file-time units
constexpr std::uint64_t kStampStep = 200000;      // 20 ms
constexpr std::uint64_t kStampLengthStep = kStampStep * 65536;

static_assert(sizeof(TrdosEntry::headerBlock) == kBlockSize);

std::uint8_t TapeType(std::uint8_t type) {
  if (type == kTypeBasic) return kTapeBasic;
  if (type == kTypeCode) return kTapeCode;
  return type;
}

void FillHeaderBlock(const ArchiveSession& session, TrdosEntry& entry, const std::uint8_t* d,
                     const SmartLength& smart) {
  std::uint8_t* block = entry.headerBlock;
  const bool basic = IsBasic(d);
  block[kBlockPresent] = kBlockPresentValue;
  block[kBlockFlags] = kBlockFlagsValue;
  WriteU32(block + kBlockDosTime, session.dosTime);
  block[kBlockTapeType] = TapeType(d[kDescType]);
  for (std::uint32_t i = 0; i < kTapeNameBytes; ++i) {
    // The tape name is two bytes longer than the descriptor's, so its last two bytes are spaces.
    block[kBlockName + i] = i < kDescNameBytes ? d[kDescName + i] : ' ';
  }
  if (basic) {
    // The descriptor's start field holds a BASIC program's total length, so the two fields swap
    // roles compared with the other branch.
    WriteU16(block + kBlockDataLength, DescStart(d));
    WriteU16(block + kBlockParam1, smart.autostart != 0 ? static_cast<std::uint16_t>(smart.autostart) : kNoParameter);
    WriteU16(block + kBlockParam2, DescLength(d));
  } else {
    WriteU16(block + kBlockDataLength, DescLength(d));
    WriteU16(block + kBlockParam1, DescStart(d));
    WriteU16(block + kBlockParam2, kNoParameter);
  }
  // The autostart line travels in the block, so a detected program is listed without it.
  if (basic && session.settings.SmartLenDetect) entry.length = smart.smart;
  // Stored after the adjustment above, so that the block and the listing agree on the length.
  WriteU32(block + kBlockLength, entry.length);
  block[kBlockMarker] = kBlockMarkerValue;
}

// Where the autostart marker behind a BASIC program lies, when it lies inside both the file's
// sectors and the archive image: a damaged catalogue may point anywhere.
bool MarkerOffset(const std::uint8_t* descriptor, std::uint32_t dataOffset,
                  std::uint64_t imageSize, std::uint64_t* at) {
  const std::uint32_t full = DescSectors(descriptor) * kSectorSize;
  const std::uint32_t start = DescStart(descriptor);
  if (!IsBasic(descriptor) || start < DescLength(descriptor)) return false;
  // In two sectors (512 bytes) a start of 508 still leaves room for the four bytes, 509 does not.
  if (start + kAutostartBytes > full) return false;
  *at = std::uint64_t{dataOffset} + start;
  return *at + kAutostartBytes <= imageSize;
}

}  // namespace

SmartLength ComputeSmartLength(const std::uint8_t* descriptor, std::uint32_t dataOffset,
                               const std::uint8_t* image, std::uint64_t imageSize) {
  const std::uint32_t sectors = DescSectors(descriptor);
  const std::uint32_t full = sectors * kSectorSize;
  const std::uint32_t start = DescStart(descriptor);
  const std::uint32_t len = DescLength(descriptor);
  SmartLength result{full, 0, 0};

  if (!IsBasic(descriptor)) {
    // The length is believed only if it fills the recorded sectors: 300 bytes in 2 sectors give
    // 300, in 3 sectors the result stays 768.
    if ((len + kSectorSize - 1) / kSectorSize == sectors) result.smart = len;
    return result;
  }
  std::uint64_t at = 0;
  if (!MarkerOffset(descriptor, dataOffset, imageSize, &at)) return result;
  const std::uint8_t* marker = image + at;
  if (!IsAutostartMarker(marker)) return result;
  result.autostart = ReadU16(marker + kAutostartMarkerBytes);
  // Rounds start plus the tail up to sectors: 300 + 4 bytes need 2. On a mismatch the full length
  // stays, but the autostart line found is still returned.
  if ((start + kAutostartBytes - 1 + kSectorSize) / kSectorSize == sectors) {
    result.smart = start;
    result.extra = kAutostartBytes;
  }
  return result;
}

Result DeriveEntry(const ArchiveSession& session, TrdosEntry& entry) {
  const Settings& settings = session.settings;
  const std::uint8_t* d = entry.descriptor;
  std::uint64_t markerAt = 0;
  if (MarkerOffset(d, entry.dataOffset, session.Size(), &markerAt)) {
    // Must precede ComputeSmartLength, which reads these bytes straight from the image and cannot
    // report a read error.
    WCX_TRY(session.Load(markerAt, kAutostartBytes));
  }
  const std::uint32_t full = DescSectors(d) * kSectorSize;
  const SmartLength smart = ComputeSmartLength(d, entry.dataOffset, session.Image(), session.Size());
  const bool makeHobeta = ExtractsHobeta(settings);

  if (!MeasuresSmartLength(settings)) {
    entry.length = full;
  } else {
    entry.length = smart.smart + smart.extra;
  }
  if (makeHobeta) MakeHobetaEntry(entry, d);
  // Comes last because the block copies entry.length, which has to be set by then.
  if (settings.QuorbCompatible) FillHeaderBlock(session, entry, d, smart);
  return Success();
}

// The length forms the high 16 bits of the step and the start the low ones: start 3 and length 2
// make step 131075, which ReadStamp splits again by remainder and quotient.
std::uint64_t MakeStamp(std::uint16_t start, std::uint16_t length) {
  const std::uint64_t step = std::uint64_t{length} * 65536 + start;
  return kStampBase + kStampHalfStep + kStampStep * step;
}

std::optional<StampFields> ReadStamp(std::uint64_t fileTime) {
  const std::uint64_t n = fileTime - kStampBase;  // earlier times wrap to huge values
  if (n % kStampHalfStep != 0) return std::nullopt;
  // An even count of half steps lies on the grid itself, as whole-second times do, and is no
  // stamp.
  if ((n / kStampHalfStep) % 2 == 0) return std::nullopt;
  // Steps have 32 bits at most; this also rejects the wrapped values of times before kStampBase.
  if (n / kStampStep > 0xFFFFFFFFu) return std::nullopt;
  StampFields fields;
  fields.start = static_cast<std::uint16_t>((n / kStampStep) % 65536);
  fields.length = static_cast<std::uint16_t>(n / kStampLengthStep);
  return fields;
}
