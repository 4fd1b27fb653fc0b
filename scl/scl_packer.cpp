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
#include "support/temp_archive.h"
#include "trdos/descriptor.h"
#include "trdos/source_file.h"

namespace {

// The catalogue is written first, so the sources' bytes come after every source has been
// collected. A small source is read while it is open for its collection and waits in memory
// (at most 255 of 16 KB); a larger one is let go and opened again when its bytes are written,
// so that however many there are, one at a time is open.
constexpr std::uint32_t kHeldSourceBytes = 16 * 1024;

struct PendingFile {
  SourceFile source;
  std::uint8_t* sectors = nullptr;  // the bytes of a small source, read when it was collected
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

// Writes front to back in pieces of up to a megabyte and keeps the sum of everything written,
// so nothing is read back. The sources' sectors are read straight into its buffer.
class SumWriter {
 public:
  static constexpr std::uint32_t kBufferBytes = 1024 * 1024;
  static_assert(kBufferBytes >= kMaxFileBytes);

  explicit SumWriter(DiskFile& out) : out_(out) {}
  // A pack of a few small files writes a little of the megabyte.
  ~SumWriter() { buffer_.Release(written_); }
  Result Start() { return buffer_.Allocate(kBufferBytes) ? Success() : OutOfMemory(); }
  // Room for count bytes (at most kBufferBytes) at the end of what waits to be written.
  Result Reserve(std::uint32_t count, std::uint8_t** room) {
    if (count > kBufferBytes - used_) WCX_TRY(Flush());
    *room = buffer_.bytes + used_;
    if (used_ + count > written_) written_ = used_ + count;
    return Success();
  }
  // The count bytes put into the reserved room are written.
  void Commit(std::uint32_t count) {
    sum_ += ByteSum(buffer_.bytes + used_, count);
    used_ += count;
  }
  Result Write(const std::uint8_t* bytes, std::uint32_t count) {
    std::uint8_t* room = nullptr;
    WCX_TRY(Reserve(count, &room));
    std::memcpy(room, bytes, count);
    Commit(count);
    return Success();
  }
  // Copies archive bytes; *sum receives theirs.
  Result Copy(const ArchiveSession& session, std::uint64_t offset, std::uint64_t count, std::uint32_t* sum) {
    WCX_TRY(Flush());
    *sum = 0;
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
  std::uint32_t written_ = 0;  // the most of the buffer ever handed out
  std::uint32_t sum_ = 0;
};

constexpr char kTooManyFiles[] = "SCL archive cannot contain more than 255 files.";

// *count gains the parts beyond the first of a chain.
Result Collect(const Settings& settings, const PackCursor& cursor, PendingList& pending,
               std::uint32_t* count) {
  PendingFile* file = nullptr;
  WCX_TRY(pending.Add(&file));
  WCX_TRY(cursor.Collect(settings, file->source));
  *count += file->source.Parts() - 1;
  if (*count > kSclMaxFiles) return CodedMessageFailure(E_TOO_MANY_FILES, kTooManyFiles);
  const std::uint64_t bytes = std::uint64_t{kSectorSize} * file->source.TotalSectors();
  if (bytes != 0 && bytes <= kHeldSourceBytes) {
    file->sectors = static_cast<std::uint8_t*>(Allocate(static_cast<std::size_t>(bytes)));
    if (file->sectors == nullptr) return OutOfMemory();
    WCX_TRY(file->source.ReadSectors(file->sectors));
  }
  return file->source.Close();
}

}  // namespace

Result PackContainer(bool existing, ArchiveSession& session, DiskFile& out, const PackItems& items) {
  const std::uint8_t* old = session.Image();
  const std::uint32_t oldCount = existing ? SclFileCount(old) : 0;

  std::uint32_t count = oldCount;
  PendingList pending;
  for (PackCursor cursor(items); cursor.Next();) {
    if (++count > kSclMaxFiles) return CodedMessageFailure(E_TOO_MANY_FILES, kTooManyFiles);
    WCX_TRY(Collect(session.settings, cursor, pending, &count));
  }

  // The old files' sectors, from the end of the catalogue to the stored sum.
  const std::uint64_t oldCatalogueEnd = SclCatalogueEnd(oldCount);
  std::uint64_t oldSectorsEnd = oldCatalogueEnd;
  for (std::uint32_t i = 0; i < oldCount; ++i) {
    oldSectorsEnd += kSectorSize * DescSectors(old + SclDescriptorOffset(i));
  }
  std::uint32_t storedSum = 0;
  if (existing) {
    // The test has checked that the old files' sectors fill the archive up to the stored sum;
    // the sum itself is checked as they are copied.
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
    for (std::uint32_t part = 0; part < pending.At(i).source.Parts(); ++part) {
      pending.At(i).source.PartDescriptor(part, catalogue + at);
      at += kDescriptorSize;
    }
  }

  SumWriter writer(out);
  WCX_TRY(writer.Start());
  WCX_TRY(writer.Write(catalogue, at));
  if (existing) {
    // The old descriptors were summed with the catalogue; the old header is not carried over.
    // The old sectors are summed as they are copied, so the archive is read once: a sum that
    // does not match is refused as the test before the change would have refused it, and
    // leaves only the temporary file written, which goes with the failure. One without files
    // was not tested, and keeps the refusal of a wrong header.
    const std::uint32_t headSum = ByteSum(old, oldCatalogueEnd);
    if (oldCount == 0 && headSum != storedSum) return CodedFailure(E_BAD_DATA);
    std::uint32_t sectorsSum = 0;
    WCX_TRY(writer.Copy(session, oldCatalogueEnd, oldSectorsEnd - oldCatalogueEnd, &sectorsSum));
    if (headSum + sectorsSum != storedSum) return CodedMessageFailure(E_BAD_ARCHIVE, kProduct.cannotModify);
  }
  for (std::uint32_t i = 0; i < pending.Count(); ++i) {
    PendingFile& file = pending.At(i);
    SourceFile& source = file.source;
    const std::uint64_t bytes = std::uint64_t{kSectorSize} * source.TotalSectors();
    if (file.sectors != nullptr) {
      WCX_TRY(writer.Write(file.sectors, static_cast<std::uint32_t>(bytes)));
    } else {
      for (std::uint32_t part = 0; part < source.Parts(); ++part) {
        const std::uint32_t partBytes = kSectorSize * source.PartSectors(part);
        std::uint8_t* room = nullptr;
        WCX_TRY(writer.Reserve(partBytes, &room));
        WCX_TRY(source.ReadPartSectors(part, room));
        writer.Commit(partBytes);
      }
      WCX_TRY(source.Close());
    }
    // A Cancel leaves only the temporary file written, which goes with the failure.
    WCX_TRY(session.writeProgress.Bytes(nullptr, bytes));
  }
  std::uint8_t sum[kSclChecksumSize];
  WriteU32(sum, writer.Sum());
  WCX_TRY(writer.Write(sum, sizeof sum));
  WCX_TRY(writer.Flush());
  // A source read when it was collected and deleted once the archive holds it must still be
  // what was read: a change since would go with it.
  for (std::uint32_t i = 0; items.moved && i < pending.Count(); ++i) {
    if (pending.At(i).sectors != nullptr) WCX_TRY(pending.At(i).source.CheckUnchanged());
  }
  return Success();
}
