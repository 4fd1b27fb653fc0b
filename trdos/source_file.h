// One host file on its way into an archive: opened, named and measured the same way by the
// SCL and the TRD packer.
#pragma once

#include <cstdint>

#include "frame/result.h"
#include "support/disk_file.h"
#include "support/string.h"
#include "trdos/descriptor.h"
#include "trdos/hobeta.h"

struct Settings;
struct WcxWholeFile;

// Most bytes a source may have.
constexpr std::uint64_t kMaxSourceBytes = kMaxHobetaSize;
// A larger file goes in as a chain of large-file parts (with "Extra-large (>65280 bytes) files
// support" on): the first part, then parts typed "0" up to byte 255, at most 209 in all.
constexpr std::uint32_t kMaxChainParts = 256 - '0' + 1;
constexpr std::uint64_t kMaxChainBytes = std::uint64_t{kMaxChainParts} * kMaxFileBytes;

// The text after the item's last separator (IsPathSeparator); empty for an item that names a
// folder.
const char16_t* ItemNamePart(const char16_t* item);

class SourceFile {
 public:
  SourceFile() = default;
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;

  // Opens srcPath joined with item and turns it into a TR-DOS file by the first way that
  // applies: a Quorb-compatible name, a Hobeta file, or a plain file named by its host name
  // whose creation-time stamp may give back start and length. On success Descriptor() holds
  // all 14 bytes and the file stays open until Close().
  Result Collect(const Settings& settings, const char16_t* srcPath, const char16_t* item);
  // Takes a TR-DOS file handed over whole: its descriptor as it is, its sectors read from
  // memory that stays the caller's until the packing is done. No host file is involved.
  void CollectWhole(const WcxWholeFile& whole);
  // The sectors of a file handed over whole, where they lie; null for a host file.
  const std::uint8_t* WholeSectors() const { return wholeSectors; }

  const std::uint8_t* Descriptor() const { return descriptor; }
  std::uint32_t Sectors() const { return descriptor[kDescSectors]; }
  // Reads Sectors() * 256 bytes into destination: the stored bytes, the autostart marker
  // when one is added, then zeros up to the sector boundary. A source closed since it was
  // collected is opened again (E_EOPEN when that fails). E_EREAD when the file no longer holds
  // what it held when collected: another size or another creation or last-write time.
  Result ReadSectors(std::uint8_t* destination) { return ReadPartSectors(0, destination); }

  // A file over 65280 bytes is a chain of Parts() parts; any other file is one part, whose
  // descriptor is Descriptor(). Every part but the last is full: 255 sectors, length 65280.
  std::uint32_t Parts() const { return parts; }
  std::uint32_t PartSectors(std::uint32_t part) const;
  std::uint32_t TotalSectors() const;
  // The 14 bytes of the part's descriptor: the first part's name and start, its own type
  // ("0" for the second part, "1" for the third ...), length and sectors.
  void PartDescriptor(std::uint32_t part, std::uint8_t* out) const;
  // Reads the part's PartSectors(part) * 256 bytes into destination, as ReadSectors does.
  Result ReadPartSectors(std::uint32_t part, std::uint8_t* destination);
  // Opens the source again by its path, for writers whose sources go once the archive holds
  // them: the file the path names now must be the one that was packed (E_EREAD otherwise).
  Result CheckUnchanged();
  // Releases the source; E_ECLOSE when the OS reports a failure. Descriptor() and Sectors()
  // stay, and ReadSectors may still follow.
  Result Close();

 private:
  Result Open(const char16_t* srcPath, const char16_t* item, std::uint64_t maximumSize);
  Result MakeChain();
  Result Reopen();
  Result TakePlainFile(bool extensionOfOne);

  DiskFile file;
  String16 path;
  const std::uint8_t* wholeSectors = nullptr;  // a file handed over whole
  std::uint8_t descriptor[kDescriptorSize] = {};
  std::uint32_t dataOffset = 0;  // of the stored bytes: behind a Hobeta header, or 0
  std::uint32_t dataSize = 0;
  bool marker = false;
  std::uint32_t parts = 1;
  std::uint16_t lastLength = 0;  // the last part's length field, for a chain
  std::uint8_t markerBytes[kAutostartBytes] = {};
  // What the file was when collected, to be found again when it is opened again.
  std::uint64_t collectedSize = 0;
  std::uint64_t creationTime = 0;
  std::uint64_t lastWriteTime = 0;
};

// What a packer adds: the items of a host's list, relative to srcPath, or TR-DOS files handed
// over whole.
struct PackItems {
  const char16_t* srcPath = nullptr;
  const char16_t* addList = nullptr;  // NUL-terminated items, ended by an empty one
  const WcxWholeFile* whole = nullptr;
  std::uint32_t wholeCount = 0;
  // The sources are deleted once the archive holds them.
  bool moved = false;
};

// Walks the items that are files, each once; folders are skipped, since the archives keep none.
class PackCursor {
 public:
  explicit PackCursor(const PackItems& items);
  // Moves to the next file; false after the last.
  bool Next();
  Result Collect(const Settings& settings, SourceFile& source) const;

 private:
  const PackItems& items_;
  const char16_t* item_ = nullptr;  // the current list item
  std::uint32_t index_ = 0;         // one past the current whole file
};
