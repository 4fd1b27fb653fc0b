#include "frame/session.h"

#include <cstring>
#include <new>

#include "frame/product.h"
#include "frame/wcx.h"
#include "support/conversions.h"
#include "support/heap_block.h"
#include "trdos/descriptor.h"

ArchiveSession::ArchiveSession()
    : settings(),
      entries{nullptr, 0, 0},
      current(0),
      damaged(false),
      checkedBytes(0),
      checkSum(0),
      openMode(0),
      verifying(false),
      sumWhenCopied(false),
      lastWriteTime(0),
      dosTime(0),
      creationTime(0),
      path{},
      heldBytes(0),
      block(nullptr),
      copyBlock(nullptr),
      progress(),
      writeProgress(),
      quiet(false),
      entryBlocks(nullptr),
      pathUnits(0) {}

ArchiveSession::~ArchiveSession() { Destroy(); }

struct EntryBlock {
  EntryBlock* next;
  std::uint32_t used;
  std::uint32_t capacity;
  TrdosEntry* Slots() { return reinterpret_cast<TrdosEntry*>(this + 1); }
};
static_assert(sizeof(EntryBlock) % alignof(TrdosEntry) == 0);

namespace {

constexpr std::uint32_t kFirstEntryBlock = 32;
constexpr std::uint32_t kLargestEntryBlock = 1024;

}  // namespace

Result ArchiveSession::ReserveEntries(std::uint32_t count) {
  if (entryBlocks != nullptr || count == 0) return Success();
  if (count > kLargestEntryBlock) count = kLargestEntryBlock;
  WCX_TRY(entries.Reserve(count));
  return GrowEntries(count);
}

Result ArchiveSession::GrowEntries(std::uint32_t capacity) {
  // Zero-filled, as every block from Allocate is.
  auto* grown = static_cast<EntryBlock*>(Allocate(sizeof(EntryBlock) + std::size_t{capacity} * sizeof(TrdosEntry)));
  if (grown == nullptr) return OutOfMemory();
  grown->next = entryBlocks;
  grown->used = 0;
  grown->capacity = capacity;
  entryBlocks = grown;
  return Success();
}

Result ArchiveSession::NewEntry(TrdosEntry** out) {
  *out = nullptr;
  EntryBlock* block = entryBlocks;
  if (block == nullptr || block->used == block->capacity) {
    std::uint32_t capacity = block == nullptr ? kFirstEntryBlock : block->capacity * 2;
    if (capacity > kLargestEntryBlock) capacity = kLargestEntryBlock;
    WCX_TRY(GrowEntries(capacity));
    block = entryBlocks;
  }
  TrdosEntry* entry = block->Slots() + block->used;
  WCX_TRY(entries.Add(entry));
  ++block->used;
  *out = entry;
  return Success();
}

Result ArchiveSession::OpenFile(const char16_t* archivePath, bool writable, int disposition) {
  Result result = file.Open(archivePath, {.write = writable, .disposition = disposition});
  if (IsNotRegularFile(result)) {
    return CodedMessageFailure(
        E_EOPEN, "Only a regular file can be opened as an archive, not a folder, device or pipe.");
  }
  if (result.Failed()) return CodedFailure(E_EOPEN);
  if (!file.Map()) result = CodedFailure(E_EOPEN);
  if (result.Ok() && !file.CreatedNew()) {
    result = CheckFormat(*this);
    // A file that could not be read is not known to be of another format.
    if (result.Failed() && result.HostCode() != E_EREAD) result = CodedFailure(E_UNKNOWN_FORMAT);
  }
  if (result.Ok()) {
    std::uint64_t created = 0;
    std::uint64_t written = 0;
    // Only a writer keeps the creation time, for the archive that replaces this one; reading
    // it costs a listing two more calls to the OS. A reader's open learnt the last-write time.
    const bool learnt = !writable && file.OpenedLastWrite(&written);
    if (!learnt && !plat::FileGetTimes(file.Handle(), writable ? &created : nullptr, &written)) {
      result = CodedFailure(E_EOPEN);
    } else {
      creationTime = created;
      lastWriteTime = written;
      dosTime = ToDosDateTime(written);
      if (dosTime == 0) result = CodedFailure(E_EOPEN);
    }
  }
  if (result.Failed()) {
    // A file this call created and then could not use would stay behind as an empty,
    // unreadable archive.
    const bool created = file.CreatedNew();
    (void)file.Close(true);
    if (created) (void)plat::FileDelete(archivePath);
  }
  return result;
}

Result ArchiveSession::ReadCatalogue() { return ReadContainerCatalogue(*this); }

namespace {

// Small enough to stay in the processor's cache, large enough for a whole TR-DOS file.
constexpr std::uint64_t kBlockBytes = 64 * 1024;
// Bytes that are only copied go in pieces of a megabyte: fewer calls, large writes.
constexpr std::uint64_t kCopyBlockBytes = 1024 * 1024;

}  // namespace

Result ArchiveSession::Load(std::uint64_t offset, std::uint64_t length) const {
  return file.Load(offset, length) ? Success() : CodedFailure(E_EREAD);
}

void ArchiveSession::ReleaseData() const {
  if (heldBytes < Size()) file.Discard(heldBytes, Size() - heldBytes);
}

Result ArchiveSession::SumBytes(std::uint64_t offset, std::uint64_t length,
                                std::uint32_t* sum) const {
  return CopyBytes(offset, length, nullptr, sum);
}

Result ArchiveSession::CopyBytes(std::uint64_t offset, std::uint64_t length, DiskFile* out,
                                 std::uint32_t* sum) const {
  // Bytes that are only copied go from file to file inside the OS where it can, up to a block's
  // worth: a larger copy between positions that lie apart by other than whole pages (a
  // writer's kept sectors always do) was measured slower inside the OS (Linux's splice of
  // partial pages) than read and written in pieces of a megabyte. A copy that is summed as
  // well goes the same way, so that the writers read the archive once.
  const bool onlyCopied = out != nullptr && sum == nullptr;
  if (out != nullptr && length > kBlockBytes) {
    if (copyBlock == nullptr) {
      copyBlock = static_cast<std::uint8_t*>(Allocate(kCopyBlockBytes));
      if (copyBlock == nullptr) return OutOfMemory();
    }
    std::uint32_t total = 0;
    while (length != 0) {
      const std::uint64_t bytes = length < kCopyBlockBytes ? length : kCopyBlockBytes;
      if (!file.Read(offset, bytes, copyBlock)) return CodedFailure(E_EREAD);
      if (sum != nullptr) total += ByteSum(copyBlock, bytes);
      if (!out->Write(copyBlock, bytes)) return CodedFailure(E_EWRITE);
      WCX_TRY(progress.Bytes(nullptr, bytes));
      offset += bytes;
      length -= bytes;
    }
    if (sum != nullptr) *sum = total;
    return Success();
  }
  if (onlyCopied && length != 0 && file.HoldsHandle()) {
    bool unsupported = false;
    if (plat::FileCopyRange(file.Handle(), offset, out->Handle(), length, &unsupported)) {
      return progress.Bytes(nullptr, length);
    }
    if (!unsupported) return CodedFailure(plat::LastError() == plat::kErrorHandleEof ? E_EREAD : E_EWRITE);
  }
  if (length != 0 && block == nullptr) {
    block = static_cast<std::uint8_t*>(Allocate(kBlockBytes));
    if (block == nullptr) return OutOfMemory();
  }
  std::uint32_t total = 0;
  while (length != 0) {
    const std::uint64_t bytes = length < kBlockBytes ? length : kBlockBytes;
    if (!file.Read(offset, bytes, block)) return CodedFailure(E_EREAD);
    if (sum != nullptr) total += ByteSum(block, bytes);
    if (out != nullptr && !out->Write(block, bytes)) return CodedFailure(E_EWRITE);
    WCX_TRY(progress.Bytes(nullptr, bytes));
    offset += bytes;
    length -= bytes;
  }
  if (sum != nullptr) *sum = total;
  return Success();
}

void ArchiveSession::Destroy() {
  if (file.HoldsHandle() || file.IsMapped()) (void)file.Close(true);
  while (entryBlocks != nullptr) {
    EntryBlock* next = entryBlocks->next;
    // Slots never handed out were never written.
    FreeWritten(entryBlocks, sizeof(EntryBlock) + std::size_t{entryBlocks->used} * sizeof(TrdosEntry));
    entryBlocks = next;
  }
  entries.FreeStorage();
  settings = Settings();
  current = 0;
  damaged = false;
  checkedBytes = 0;
  checkSum = 0;
  openMode = 0;
  verifying = false;
  sumWhenCopied = false;
  lastWriteTime = 0;
  dosTime = 0;
  creationTime = 0;
  std::memset(path, 0, sizeof path);
  heldBytes = 0;
  Free(block);
  block = nullptr;
  Free(copyBlock);
  copyBlock = nullptr;
  progress = Progress();
  writeProgress = Progress();
  quiet = false;
  pathUnits = 0;
}

void InitCatalogueEntry(TrdosEntry& entry, std::uint32_t catalogueIndex,
                        const std::uint8_t* descriptor, std::uint32_t dataOffset) {
  // Length and the joined fields are not set here; they keep what the caller's entry already
  // holds.
  entry.fromCatalogue = true;
  entry.catalogueIndex = catalogueIndex;
  entry.dataOffset = dataOffset;
  entry.nameDescriptor = descriptor;
  entry.descriptor = descriptor;
  // The extracted file keeps the start and length fields in its creation time.
  entry.hasStamp = true;
  entry.stampStart = DescStart(descriptor);
  entry.stampLength = DescLength(descriptor);
}

ArchiveSession* CreateSession() {
  void* memory = Allocate(sizeof(ArchiveSession));
  if (memory == nullptr) return nullptr;
  // Built in place on memory from Allocate, so it must be released with FreeSession, never with
  // delete.
  return new (memory) ArchiveSession();
}

void FreeSession(ArchiveSession* session) {
  if (session == nullptr) return;
  session->~ArchiveSession();
  Free(session);
}
