// One open archive and its listed files.
#pragma once

#include <cstdint>

#include "frame/progress.h"
#include "frame/result.h"
#include "settings/settings.h"
#include "support/disk_file.h"
#include "support/list.h"

struct TrdosEntry {
  bool fromCatalogue;
  bool joined;
  std::uint32_t firstPart;
  std::uint32_t partCount;
  std::uint32_t catalogueIndex;  // 0xFFFFFFFF for joined entries
  std::uint32_t length;
  std::uint32_t dataOffset;
  const std::uint8_t* nameDescriptor;
  const std::uint8_t* descriptor;  // null for joined entries
  std::uint32_t duplicateCount;
  bool hasStamp;
  std::uint16_t stampStart;
  std::uint16_t stampLength;
  bool hobeta;
  std::uint8_t hobetaHeader[17];
  std::uint8_t headerBlock[32];
};

constexpr std::uint32_t kJoinedCatalogueIndex = 0xFFFFFFFFu;
constexpr std::uint32_t kPathCapacity = 1024;

struct ArchiveSession {
  DiskFile file;
  Settings settings;
  List entries;
  std::uint32_t current;
  bool damaged;
  std::uint32_t checkedBytes;  // SCL checksum verification
  std::uint32_t checkSum;
  std::int32_t openMode;
  bool verifying;
  // A writer that copies the archive sums its bytes as it copies them and compares the sum
  // itself: the test before its change checks the rest and reads no file's sectors.
  bool sumWhenCopied;
  std::uint64_t lastWriteTime;
  std::uint32_t dosTime;
  std::uint64_t creationTime;
  char16_t path[kPathCapacity];
  // The bytes at the start of the archive that entries point into: once loaded they stay.
  std::uint32_t heldBytes;
  // One block for the reads that pass through: the same memory for every block.
  mutable std::uint8_t* block;
  // The larger block of copies that pass through to a file.
  mutable std::uint8_t* copyBlock;
  // The host's callbacks for this session: every block read through CopyBytes is reported,
  // and a Cancel there stops the copy with E_EABORTED.
  Progress progress;
  // A pack or delete call's own callbacks, taken at its start; the containers report through
  // them (the test before the change does not count as progress).
  Progress writeProgress;
  // The writers' test before a change: its failures are shown by the one refusal that follows,
  // not each in a box of its own.
  bool quiet;
  // The entries' memory: blocks of entries, the newest first, so that a catalogue of hundreds
  // of files costs a few allocations rather than one each.
  struct EntryBlock* entryBlocks;
  // The units of path before its terminator, as last measured (ReadHeaderExW checks it).
  std::uint32_t pathUnits;

  ArchiveSession();
  ~ArchiveSession();
  ArchiveSession(const ArchiveSession&) = delete;
  ArchiveSession& operator=(const ArchiveSession&) = delete;

  const std::uint8_t* Image() const { return file.View(); }
  std::uint64_t Size() const { return file.Size(); }
  std::uint32_t EntryCount() const { return entries.Count(); }
  TrdosEntry* Entry(std::uint32_t i) const { return entries.Get<TrdosEntry>(i); }

  // Creates a zero-filled entry and appends it to entries; the session owns it.
  Result NewEntry(TrdosEntry** out);
  // Room for the count of entries a catalogue announces, before its first NewEntry: one block
  // of the right size instead of a few growing ones that are zeroed and mostly left unused.
  Result ReserveEntries(std::uint32_t count);
  // The archive is only read through its view, even when the file is opened for writing.
  Result OpenFile(const char16_t* archivePath, bool writable, int disposition);
  // Makes archive bytes readable through Image(); E_EREAD when the file no longer holds them.
  Result Load(std::uint64_t offset, std::uint64_t length) const;
  // Lets go of every loaded byte behind the held ones, so that reading a large archive costs
  // little memory.
  void ReleaseData() const;
  // The 32-bit sum of archive bytes, and a copy of them to out (E_EWRITE when writing fails),
  // read a block at a time past the view, so that a large archive costs no more memory.
  Result SumBytes(std::uint64_t offset, std::uint64_t length, std::uint32_t* sum) const;
  // sum, when given, receives the sum of the bytes copied; without it the bytes go from file
  // to file inside the OS where it can (plat::FileCopyRange).
  Result CopyBytes(std::uint64_t offset, std::uint64_t length, DiskFile* out,
                   std::uint32_t* sum = nullptr) const;
  Result ReadCatalogue();
  void Destroy();

 private:
  Result GrowEntries(std::uint32_t capacity);
};

// The fields of an entry made from one catalogue descriptor that come straight from it.
void InitCatalogueEntry(TrdosEntry& entry, std::uint32_t catalogueIndex,
                        const std::uint8_t* descriptor, std::uint32_t dataOffset);

// Heap-allocated sessions for the exported functions (null when out of memory).
ArchiveSession* CreateSession();
void FreeSession(ArchiveSession* session);
