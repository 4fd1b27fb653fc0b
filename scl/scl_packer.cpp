// Packing into SCL archives: the old files first, unchanged and in their order, then the new
// ones in the host's order, and the sum of every byte at the end.
#include <cstring>
#include <new>

#include "frame/product.h"
#include "frame/session.h"
#include "frame/wcx.h"
#include "scl/scl_format.h"
#include "support/conversions.h"
#include "support/heap_block.h"
#include "support/list.h"
#include "trdos/descriptor.h"
#include "trdos/source_file.h"

namespace {

// Each source is opened once: its descriptor is made and its sectors are read at once, and it
// is closed before the next one is opened. The archive's catalogue comes first, so the sectors
// wait in memory (at most 255 files of 65280 bytes, no more than the archive itself).
struct PendingFile {
  SourceFile source;
  std::uint8_t* sectors = nullptr;
  ~PendingFile() { Free(sectors); }
};

class PendingList {
 public:
  PendingList() : list{nullptr, 0, 0} {}
  ~PendingList() {
    for (std::uint32_t i = 0; i < list.Count(); ++i) {
      auto* pending = list.Get<PendingFile>(i);
      pending->~PendingFile();
      Free(pending);
    }
    list.FreeStorage();
  }
  PendingList(const PendingList&) = delete;
  PendingList& operator=(const PendingList&) = delete;

  Result Add(PendingFile** out) {
    *out = nullptr;
    void* memory = Allocate(sizeof(PendingFile));
    if (memory == nullptr) return OutOfMemory();
    auto* pending = new (memory) PendingFile();
    const Result added = list.Add(pending);
    if (added.Failed()) {
      pending->~PendingFile();
      Free(pending);
      return added;
    }
    *out = pending;
    return Success();
  }
  std::uint32_t Count() const { return list.Count(); }
  PendingFile& At(std::uint32_t i) const { return *list.Get<PendingFile>(i); }

 private:
  List list;
};

// Writes front to back in pieces of a megabyte and keeps the sum of everything written, so
// nothing is read back.
class SumWriter {
 public:
  static constexpr std::uint32_t kBufferBytes = 1024 * 1024;

  explicit SumWriter(DiskFile& out) : out_(out) {}
  Result Start() { return buffer_.Allocate(kBufferBytes) ? Success() : OutOfMemory(); }
  Result Write(const std::uint8_t* bytes, std::uint64_t count) {
    sum_ += ByteSum(bytes, count);
    if (count > kBufferBytes - used_) {
      WCX_TRY(Flush());
      if (count > kBufferBytes) return out_.Write(bytes, count) ? Success() : CodedFailure(E_EWRITE);
    }
    std::memcpy(buffer_.bytes + used_, bytes, count);
    used_ += static_cast<std::uint32_t>(count);
    return Success();
  }
  // Copies archive bytes and hands back their sum.
  Result Copy(const ArchiveSession& session, std::uint64_t offset, std::uint64_t count,
              std::uint32_t* sum) {
    WCX_TRY(Flush());
    WCX_TRY(session.CopyBytes(offset, count, &out_, sum));
    sum_ += *sum;
    return Success();
  }
  Result Flush() {
    const std::uint32_t used = used_;
    used_ = 0;
    return used == 0 || out_.Write(buffer_.bytes, used) ? Success() : CodedFailure(E_EWRITE);
  }
  std::uint32_t Sum() const { return sum_; }

 private:
  DiskFile& out_;
  OwnedBlock buffer_;
  std::uint32_t used_ = 0;
  std::uint32_t sum_ = 0;
};

Result Collect(const Settings& settings, const PackCursor& cursor, PendingList& pending) {
  PendingFile* file = nullptr;
  WCX_TRY(pending.Add(&file));
  WCX_TRY(cursor.Collect(settings, file->source));
  file->sectors = static_cast<std::uint8_t*>(Allocate(std::size_t{kSectorSize} * file->source.Sectors()));
  if (file->sectors == nullptr) return OutOfMemory();
  WCX_TRY(file->source.ReadSectors(file->sectors));
  return file->source.Close();
}

}  // namespace

Result PackContainer(bool existing, ArchiveSession& session, DiskFile& out, const PackItems& items) {
  const std::uint8_t* old = session.Image();
  const std::uint32_t oldCount = existing ? SclFileCount(old) : 0;

  std::uint32_t count = oldCount;
  PendingList pending;
  for (PackCursor cursor(items); cursor.Next();) {
    if (++count > kSclMaxFiles) {
      return CodedMessageFailure(E_TOO_MANY_FILES,
                                 "SCL archive cannot contain more than 255 files.");
    }
    WCX_TRY(Collect(session.settings, cursor, pending));
  }

  // The old files' sectors, from the end of the catalogue to the stored sum.
  const std::uint64_t oldCatalogueEnd = SclCatalogueEnd(oldCount);
  std::uint64_t oldSectorsEnd = oldCatalogueEnd;
  for (std::uint32_t i = 0; i < oldCount; ++i) {
    oldSectorsEnd += kSectorSize * DescSectors(old + SclDescriptorOffset(i));
  }
  std::uint32_t storedSum = 0;
  if (existing) {
    // The test has verified the sum for an archive with files; one without files was not
    // tested, so it is checked again as the old files are copied.
    if (oldSectorsEnd + kSclChecksumSize > session.Size()) return CodedFailure(E_BAD_DATA);
    WCX_TRY(session.Load(oldSectorsEnd, kSclChecksumSize));
    storedSum = ReadU32(old + oldSectorsEnd);
  }

  // Header and whole catalogue in one piece.
  std::uint8_t catalogue[SclCatalogueEnd(kSclMaxFiles)];
  WriteSclHeader(catalogue, count);
  std::uint32_t at = kSclHeaderSize;
  if (existing) {
    std::memcpy(catalogue + at, old + SclDescriptorOffset(0), kDescriptorSize * oldCount);
    at += kDescriptorSize * oldCount;
  }
  for (std::uint32_t i = 0; i < pending.Count(); ++i) {
    std::memcpy(catalogue + at, pending.At(i).source.Descriptor(), kDescriptorSize);
    at += kDescriptorSize;
  }

  SumWriter writer(out);
  WCX_TRY(writer.Start());
  WCX_TRY(writer.Write(catalogue, at));
  if (existing) {
    // The old descriptors were summed with the catalogue; the old header is not carried over.
    // A mismatch leaves only the temporary file written, which goes with the failure.
    std::uint32_t oldDataSum = 0;
    WCX_TRY(writer.Copy(session, oldCatalogueEnd, oldSectorsEnd - oldCatalogueEnd, &oldDataSum));
    if (ByteSum(old, oldCatalogueEnd) + oldDataSum != storedSum) return CodedFailure(E_BAD_DATA);
  }
  for (std::uint32_t i = 0; i < pending.Count(); ++i) {
    const PendingFile& file = pending.At(i);
    WCX_TRY(writer.Write(file.sectors, std::uint64_t{kSectorSize} * file.source.Sectors()));
  }
  std::uint8_t sum[kSclChecksumSize];
  WriteU32(sum, writer.Sum());
  WCX_TRY(writer.Write(sum, sizeof sum));
  WCX_TRY(writer.Flush());
  // Read when collected, each source is packed as it was then; one that is to be deleted must
  // not have changed since, or the change would be lost with it.
  for (std::uint32_t i = 0; items.moved && i < pending.Count(); ++i) {
    WCX_TRY(pending.At(i).source.CheckUnchanged());
  }
  return Success();
}
