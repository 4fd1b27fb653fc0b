#include "trdos/source_file.h"

#include <cstring>

#include "frame/wcx.h"
#include "frame/whole_files.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "support/conversions.h"
#include "support/temp_archive.h"
#include "trdos/entry_derivation.h"
#include "trdos/header_block.h"
#include "trdos/hobeta.h"
#include "trdos/packing_name.h"

namespace {

// Most bytes of a name part in the ANSI code page, terminator included.
constexpr int kNameCapacity = 260;
constexpr const char* kTooLarge = "Cannot pack files larger than 65280 bytes.";

}  // namespace

const char16_t* ItemNamePart(const char16_t* item) {
  const char16_t* name = item;
  for (const char16_t* p = item; *p != 0; ++p) {
    if (IsPathSeparator(*p)) name = p + 1;
  }
  return name;
}

Result SourceFile::Open(const char16_t* srcPath, const char16_t* item, std::uint64_t maximumSize) {
  path.Clear();
  if (srcPath != nullptr) WCX_TRY(path.Append(srcPath));
  WCX_TRY(path.AppendPath(item));
  // Read by position: only the few bytes that name the file are read before its turn comes.
  const Result opened =
      file.Open(path.CStr(), {.disposition = plat::kOpenExisting,
                              .sequential = true,
                              .maximumSize = maximumSize,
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

Result SourceFile::CheckUnchanged() {
  if (wholeSectors != nullptr) return Success();
  WCX_TRY(Reopen());
  return Close();
}

Result SourceFile::Collect(const Settings& settings, const char16_t* srcPath,
                           const char16_t* item) {
  std::memset(descriptor, 0, sizeof descriptor);
  marker = false;
  parts = 1;
  const bool chains = settings.AutoJoinLargeFiles;
  WCX_TRY(Open(srcPath, item, chains ? kMaxChainBytes : kMaxSourceBytes));

  char buffer[kNameCapacity];
  if (plat::WideToAnsi(ItemNamePart(item), buffer, kNameCapacity) == 0) {
    return MessageFailure("Invalid file path to pack");
  }
  // A joined file that the listing named with the joined-file prefix goes back under its first
  // part's name.
  const char* name = buffer;
  const std::size_t prefix = std::strlen(settings.AutojoinedFilePrefix);
  const bool large = dataSize > kMaxFileBytes;
  if (chains && large && prefix != 0 && std::strncmp(name, settings.AutojoinedFilePrefix, prefix) == 0) {
    name += prefix;
  }

  const QuorbName quorb = ParseQuorbName(name, std::strlen(name));
  if (quorb.ok) {
    std::memcpy(descriptor + kDescName, quorb.name, kDescNameBytes);
    const std::uint16_t dataLength = quorb.fields[0];
    const std::uint16_t firstParameter = quorb.fields[1];
    if (quorb.tapeType == kTapeBasic) {
      descriptor[kDescType] = kTypeBasic;
      WriteU16(descriptor + kDescStart, dataLength);
      WriteU16(descriptor + kDescLength, quorb.fields[2]);
      // The tape header carried the autostart line that the disk keeps behind the program.
      if (dataLength == dataSize) {
        const std::uint16_t line = firstParameter < kNoAutostartLine ? firstParameter : 0;
        marker = true;
        WriteAutostart(markerBytes, line);
      }
    } else {
      descriptor[kDescType] = quorb.tapeType == kTapeCode ? kTypeCode : quorb.tapeType;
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
    if (plain && chains && large) return MakeChain();
  }

  const std::uint32_t total = dataSize + (marker ? kAutostartBytes : 0u);
  if (total > kMaxFileBytes) return CodedMessageFailure(E_NOT_SUPPORTED, kTooLarge);
  descriptor[kDescSectors] = static_cast<std::uint8_t>((total + kSectorSize - 1) / kSectorSize);
  return Success();
}

Result SourceFile::MakeChain() {
  parts = static_cast<std::uint32_t>((std::uint64_t{dataSize} + kMaxFileBytes - 1) / kMaxFileBytes);
  if (parts > kMaxChainParts) return CodedMessageFailure(E_NOT_SUPPORTED, kTooLarge);
  const std::uint32_t lastBytes = dataSize - (parts - 1) * kMaxFileBytes;
  // A joined file extracted earlier carries the chain's start and its last part's length field
  // in its creation time; a file without one starts at 0 and says how long its last part is.
  const auto stamp = ReadStamp(creationTime);
  WriteU16(descriptor + kDescStart, stamp ? stamp->start : 0);
  lastLength = static_cast<std::uint16_t>(stamp && stamp->length <= lastBytes ? stamp->length : lastBytes);
  WriteU16(descriptor + kDescLength, static_cast<std::uint16_t>(kMaxFileBytes));
  descriptor[kDescSectors] = static_cast<std::uint8_t>(kMaxFileSectors);
  return Success();
}

std::uint32_t SourceFile::PartSectors(std::uint32_t part) const {
  if (parts == 1) return Sectors();
  if (part + 1 < parts) return kMaxFileSectors;
  return (dataSize - part * kMaxFileBytes + kSectorSize - 1) / kSectorSize;
}

std::uint32_t SourceFile::TotalSectors() const {
  return parts == 1 ? Sectors() : (parts - 1) * kMaxFileSectors + PartSectors(parts - 1);
}

void SourceFile::PartDescriptor(std::uint32_t part, std::uint8_t* out) const {
  std::memcpy(out, descriptor, kDescriptorSize);
  if (part == 0) return;
  out[kDescType] = static_cast<std::uint8_t>('0' + part - 1);
  const bool last = part + 1 == parts;
  WriteU16(out + kDescLength, last ? lastLength : static_cast<std::uint16_t>(kMaxFileBytes));
  out[kDescSectors] = static_cast<std::uint8_t>(PartSectors(part));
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
  if (extensionOfOne && IsBasic(descriptor)) {
    WriteU16(descriptor + kDescStart, size);
    // A program that ends in the autostart marker and line keeps them as data, and its
    // fields tell where the program ends.
    const bool room = dataSize >= kAutostartBytes;
    std::uint8_t tail[kAutostartMarkerBytes] = {};
    if (room && !file.Read(dataSize - kAutostartBytes, sizeof tail, tail)) {
      return CodedFailure(E_EREAD);
    }
    if (room && IsAutostartMarker(tail)) {
      const auto program = static_cast<std::uint16_t>(dataSize - kAutostartBytes);
      WriteU16(descriptor + kDescStart, program);
      WriteU16(descriptor + kDescLength, program);
    }
  }
  return Success();
}

void SourceFile::CollectWhole(const WcxWholeFile& whole) {
  std::memcpy(descriptor, whole.descriptor, sizeof descriptor);
  wholeSectors = whole.sectors;
  parts = 1;
}

Result SourceFile::ReadPartSectors(std::uint32_t part, std::uint8_t* destination) {
  if (wholeSectors != nullptr) {
    std::memcpy(destination, wholeSectors, Sectors() * kSectorSize);
    return Success();
  }
  if (!file.HoldsHandle()) WCX_TRY(Reopen());
  const std::uint32_t bytes = PartSectors(part) * kSectorSize;
  const std::uint32_t from = part * kMaxFileBytes;
  const std::uint32_t stored = parts == 1 ? dataSize : (part + 1 < parts ? kMaxFileBytes : dataSize - from);
  if (stored != 0 && !file.Read(dataOffset + from, stored, destination)) return CodedFailure(E_EREAD);
  std::uint32_t at = stored;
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

PackCursor::PackCursor(const PackItems& items) : items_(items) {}

bool PackCursor::Next() {
  if (items_.whole != nullptr) {
    if (index_ == items_.wholeCount) return false;
    ++index_;
    return true;
  }
  for (;;) {
    if (item_ == nullptr) {
      item_ = items_.addList;
    } else if (*item_ != 0) {
      item_ += WideLength(item_) + 1;
    }
    if (item_ == nullptr || *item_ == 0) return false;
    // A folder is skipped, since the archives keep none; a file named twice is packed once.
    if (*ItemNamePart(item_) != 0 && !ItemNamedBefore(items_.addList, item_)) return true;
  }
}

Result PackCursor::Collect(const Settings& settings, SourceFile& source) const {
  if (items_.whole != nullptr) {
    source.CollectWhole(items_.whole[index_ - 1]);
    return Success();
  }
  return source.Collect(settings, items_.srcPath, item_);
}
