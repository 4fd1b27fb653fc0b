#include "trdos/source_file.h"

#include <cstring>

#include "frame/wcx.h"
#include "platform/platform.h"
#include "settings/settings.h"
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
    if (IsPathSeparator(*p)) name = p + 1;
  }
  return name;
}

Result SourceFile::Open(const char16_t* srcPath, const char16_t* item) {
  path.Clear();
  if (srcPath != nullptr) WCX_TRY(path.Append(srcPath));
  WCX_TRY(path.AppendPath(item));
  // Read by position: only the few bytes that name the file are read before its turn comes.
  const Result opened =
      file.Open(path.CStr(), {.disposition = plat::kOpenExisting,
                              .sequential = true,
                              .maximumSize = kMaxSourceBytes,
                              .tooLargeResult = CodedMessageFailure(E_NOT_SUPPORTED, kTooLarge)});
  if (IsNotRegularFile(opened)) {
    return CodedMessageFailure(E_EOPEN,
                               "Only regular files can be packed, not folders, devices or pipes.");
  }
  WCX_TRY(opened);
  if (!plat::FileGetTimes(file.Handle(), &creationTime, &lastWriteTime)) {
    return CodedFailure(E_EOPEN);
  }
  // Only the few bytes that name and measure the file are read now; the rest goes straight
  // to its place in the archive (ReadSectors).
  collectedSize = file.Size();
  dataOffset = 0;
  dataSize = static_cast<std::uint32_t>(collectedSize);
  return Success();
}

Result SourceFile::Reopen() {
  WCX_TRY(file.Open(path.CStr(), {.disposition = plat::kOpenExisting, .sequential = true}));
  std::uint64_t created = 0;
  std::uint64_t written = 0;
  if (!plat::FileGetTimes(file.Handle(), &created, &written)) return CodedFailure(E_EOPEN);
  // The descriptor was made from what the file was then: its size, its header or its tail, its
  // stamp. Changed since, it would be stored under fields that do not describe it.
  if (file.Size() != collectedSize || created != creationTime || written != lastWriteTime) {
    return CodedFailure(E_EREAD);
  }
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
    if (parsed.hobetaMarker && settings.DetectHobeta && dataSize >= kHobetaHeaderSize) {
      // Recognition looks at the header and the size only.
      std::uint8_t header[kHobetaHeaderSize];
      if (!file.Read(0, sizeof header, header)) return CodedFailure(E_EREAD);
      HobetaFile hobeta;
      WCX_TRY(RecogniseHobeta(header, dataSize, &hobeta));
      if (hobeta.isHobeta) {
        std::memcpy(descriptor, hobeta.descriptor, sizeof hobeta.descriptor);
        dataOffset = kHobetaHeaderSize;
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
  // A file extracted earlier carries the descriptor's start and length in its creation time.
  if (const auto stamp = ReadStamp(creationTime)) {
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
    std::uint8_t tail[2] = {};
    if (dataSize >= 4 && !file.Read(dataSize - 4, sizeof tail, tail)) return CodedFailure(E_EREAD);
    if (dataSize >= 4 && tail[0] == 0x80 && tail[1] == 0xAA) {
      WriteU16(descriptor + kDescStart, static_cast<std::uint16_t>(dataSize - 4));
      WriteU16(descriptor + kDescLength, static_cast<std::uint16_t>(dataSize - 4));
    }
  }
  return Success();
}

Result SourceFile::ReadSectors(std::uint8_t* destination) {
  if (!file.HoldsHandle()) WCX_TRY(Reopen());
  const std::uint32_t bytes = Sectors() * kSectorSize;
  if (dataSize != 0 && !file.Read(dataOffset, dataSize, destination)) return CodedFailure(E_EREAD);
  std::uint32_t at = dataSize;
  if (marker) {
    std::memcpy(destination + at, markerBytes, sizeof markerBytes);
    at += sizeof markerBytes;
  }
  std::memset(destination + at, 0, bytes - at);
  return Success();
}

Result SourceFile::Close() {
  return file.Close(true);
}
