#include "trdos/source_file.h"

#include <cstring>

#include "frame/wcx.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "support/heap_block.h"
#include "trdos/entry_derivation.h"
#include "trdos/hobeta.h"
#include "trdos/packing_name.h"

namespace {

// Most bytes of a name part in the ANSI code page, terminator included.
constexpr int kNameCapacity = 260;
// A tape autostart line at or above this means that the program has none.
constexpr std::uint16_t kNoAutostartLine = 16384;
constexpr std::uint8_t kTapeBasic = 0;
constexpr std::uint8_t kTapeCode = 3;

constexpr const char* kTooLarge = "Cannot pack files larger than 65280 bytes.";

}  // namespace

const char16_t* ItemNamePart(const char16_t* item) {
  const char16_t* name = item;
  for (const char16_t* p = item; *p != 0; ++p) {
    if (*p == u'/' || *p == u'\\') name = p + 1;
  }
  return name;
}

SourceFile::~SourceFile() { Free(bytes); }

Result SourceFile::Open(const char16_t* srcPath, const char16_t* item) {
  path.Clear();
  if (srcPath != nullptr) WCX_TRY(path.Append(srcPath));
  WCX_TRY(path.AppendPath(item));
  WCX_TRY(file.Open(path.CStr(), false, plat::kOpenExisting, true, true, kMaxSourceBytes,
                    CodedMessageFailure(E_NOT_SUPPORTED, kTooLarge), false));
  // The whole source is read at once: it is small, and every byte of it is packed. A block
  // of the heap is used again for the next source, where fresh pages of a view would not be.
  dataSize = static_cast<std::uint32_t>(file.Size());
  data = nullptr;
  Free(bytes);
  // Room for the autostart marker and the last sector's padding, so that the block can
  // become the packed sectors themselves (TakeSectors).
  bytes = static_cast<std::uint8_t*>(Allocate((dataSize + 4 + kSectorSize - 1) / kSectorSize * kSectorSize));
  if (bytes == nullptr) return OutOfMemory();
  if (dataSize != 0 && !file.Read(0, dataSize, bytes)) return CodedFailure(E_EREAD);
  data = bytes;
  return Success();
}

Result SourceFile::Collect(const Settings& settings, const char16_t* srcPath,
                           const char16_t* item) {
  std::memset(descriptor, 0, sizeof descriptor);
  marker = false;
  WCX_TRY(Open(srcPath, item));

  char name[kNameCapacity];
  if (plat::WideToAnsi(ItemNamePart(item), name, kNameCapacity) == 0) {
    return MessageFailure("Invalid file path to pack");
  }

  const QuorbName quorb = ParseQuorbName(name, std::strlen(name));
  if (quorb.ok) {
    std::memcpy(descriptor + kDescName, quorb.name, 8);
    const std::uint16_t dataLength = quorb.fields[0];
    const std::uint16_t firstParameter = quorb.fields[1];
    if (quorb.tapeType == kTapeBasic) {
      descriptor[kDescType] = 'B';
      WriteU16(descriptor + kDescStart, dataLength);
      WriteU16(descriptor + kDescLength, quorb.fields[2]);
      // The tape header carried the autostart line that the disk keeps behind the program.
      if (dataLength == dataSize) {
        const std::uint16_t line = firstParameter < kNoAutostartLine ? firstParameter : 0;
        marker = true;
        markerBytes[0] = 0x80;
        markerBytes[1] = 0xAA;
        WriteU16(markerBytes + 2, line);
      }
    } else {
      descriptor[kDescType] = quorb.tapeType == kTapeCode ? 'C' : quorb.tapeType;
      WriteU16(descriptor + kDescStart, firstParameter);
      WriteU16(descriptor + kDescLength, dataLength);
    }
  } else {
    const ParsedHostName parsed = ParseHostName(name, settings, descriptor);
    bool plain = true;
    if (parsed.hobetaMarker && settings.DetectHobeta) {
      HobetaFile hobeta;
      WCX_TRY(RecogniseHobeta(data, dataSize, &hobeta));
      if (hobeta.isHobeta) {
        std::memcpy(descriptor, hobeta.descriptor, sizeof hobeta.descriptor);
        data = hobeta.body;
        dataSize = hobeta.bodySize;
        plain = false;
      }
    }
    if (plain) WCX_TRY(TakePlainFile(parsed.extensionCount == 1));
  }

  const std::uint32_t total = dataSize + (marker ? 4u : 0u);
  if (total > kMaxFileBytes) return CodedMessageFailure(E_NOT_SUPPORTED, kTooLarge);
  descriptor[kDescSectors] = static_cast<std::uint8_t>((total + kSectorSize - 1) / kSectorSize);
  return Success();
}

Result SourceFile::TakePlainFile(bool extensionOfOne) {
  std::uint64_t created = 0;
  if (!plat::FileGetTimes(file.Handle(), &created, nullptr)) return CodedFailure(E_EOPEN);
  // A file extracted earlier carries the descriptor's start and length in its creation time.
  if (const auto stamp = ReadStamp(created)) {
    WriteU16(descriptor + kDescStart, stamp->start);
    WriteU16(descriptor + kDescLength, stamp->length);
    return Success();
  }
  // Larger files fail the size check that follows; the fields need not hold their size.
  const auto size = static_cast<std::uint16_t>(dataSize);
  WriteU16(descriptor + kDescLength, size);
  if (extensionOfOne && descriptor[kDescType] == 'B') {
    WriteU16(descriptor + kDescStart, size);
    // A program that ends in the autostart marker and line keeps them as data, and its
    // fields tell where the program ends.
    if (dataSize >= 4 && data[dataSize - 4] == 0x80 && data[dataSize - 3] == 0xAA) {
      WriteU16(descriptor + kDescStart, static_cast<std::uint16_t>(dataSize - 4));
      WriteU16(descriptor + kDescLength, static_cast<std::uint16_t>(dataSize - 4));
    }
  }
  return Success();
}

void SourceFile::CopyTo(std::uint8_t* destination) const {
  const std::uint32_t bytes = Sectors() * kSectorSize;
  std::uint32_t at = 0;
  if (dataSize != 0) std::memcpy(destination, data, dataSize);
  at += dataSize;
  if (marker) {
    std::memcpy(destination + at, markerBytes, sizeof markerBytes);
    at += sizeof markerBytes;
  }
  std::memset(destination + at, 0, bytes - at);
}

std::uint8_t* SourceFile::TakeSectors() {
  const std::uint32_t total = Sectors() * kSectorSize;
  std::uint32_t at = dataSize;
  // A Hobeta body starts after its header.
  if (data != bytes && dataSize != 0) std::memmove(bytes, data, dataSize);
  if (marker) {
    std::memcpy(bytes + at, markerBytes, sizeof markerBytes);
    at += sizeof markerBytes;
  }
  std::memset(bytes + at, 0, total - at);
  std::uint8_t* sectors = bytes;
  bytes = nullptr;
  data = nullptr;
  return sectors;
}

Result SourceFile::Close() {
  data = nullptr;
  Free(bytes);
  bytes = nullptr;
  return file.Close(true);
}
