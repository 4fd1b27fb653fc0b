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

// The catalogue is written first and each file's bytes then pass through one block instead of
// being held. A source is let go once collected and opened again when its bytes are written, so
// that however many there are, one at a time is open.
class PendingList {
 public:
  PendingList() : list{nullptr, 0, 0} {}
  ~PendingList() {
    for (std::uint32_t i = 0; i < list.Count(); ++i) {
      auto* source = list.Get<SourceFile>(i);
      source->~SourceFile();
      Free(source);
    }
    list.FreeStorage();
  }
  PendingList(const PendingList&) = delete;
  PendingList& operator=(const PendingList&) = delete;

  Result Add(SourceFile** out) {
    *out = nullptr;
    void* memory = Allocate(sizeof(SourceFile));
    if (memory == nullptr) return OutOfMemory();
    auto* source = new (memory) SourceFile();
    const Result added = list.Add(source);
    if (added.Failed()) {
      source->~SourceFile();
      Free(source);
      return added;
    }
    *out = source;
    return Success();
  }
  std::uint32_t Count() const { return list.Count(); }
  SourceFile& At(std::uint32_t i) const { return *list.Get<SourceFile>(i); }

 private:
  List list;
};

// Writes front to back and keeps the sum of everything written, so nothing is read back.
class SumWriter {
 public:
  explicit SumWriter(DiskFile& out) : out_(out) {}
  Result Write(const std::uint8_t* bytes, std::uint64_t count) {
    if (!out_.Write(bytes, count)) return CodedFailure(E_EWRITE);
    sum_ += ByteSum(bytes, count);
    return Success();
  }
  // Copies archive bytes and hands back their sum.
  Result Copy(const ArchiveSession& session, std::uint64_t offset, std::uint64_t count,
              std::uint32_t* sum) {
    WCX_TRY(session.CopyBytes(offset, count, &out_, sum));
    sum_ += *sum;
    return Success();
  }
  std::uint32_t Sum() const { return sum_; }

 private:
  DiskFile& out_;
  std::uint32_t sum_ = 0;
};

constexpr char kTooManyFiles[] = "SCL archive cannot contain more than 255 files.";

// *count gains the parts beyond the first of a chain.
Result Collect(const Settings& settings, const char16_t* srcPath, const char16_t* item,
               PendingList& pending, std::uint32_t* count) {
  SourceFile* source = nullptr;
  WCX_TRY(pending.Add(&source));
  WCX_TRY(source->Collect(settings, srcPath, item));
  *count += source->Parts() - 1;
  if (*count > kSclMaxFiles) return CodedMessageFailure(E_TOO_MANY_FILES, kTooManyFiles);
  return source->Close();
}

}  // namespace

Result PackContainer(bool existing, ArchiveSession& session, DiskFile& out,
                     const char16_t* srcPath, const char16_t* addList) {
  const std::uint8_t* old = session.Image();
  const std::uint32_t oldCount = existing ? SclFileCount(old) : 0;

  std::uint32_t count = oldCount;
  PendingList pending;
  for (const char16_t* item = addList; item != nullptr && *item != 0;
       item += WideLength(item) + 1) {
    if (*ItemNamePart(item) == 0) continue;  // a folder: the archive keeps no folders
    if (++count > kSclMaxFiles) return CodedMessageFailure(E_TOO_MANY_FILES, kTooManyFiles);
    WCX_TRY(Collect(session.settings, srcPath, item, pending, &count));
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
    for (std::uint32_t part = 0; part < pending.At(i).Parts(); ++part) {
      pending.At(i).PartDescriptor(part, catalogue + at);
      at += kDescriptorSize;
    }
  }

  SumWriter writer(out);
  WCX_TRY(writer.Write(catalogue, at));
  if (existing) {
    // The old descriptors were summed with the catalogue; the old header is not carried over.
    // A mismatch leaves only the temporary file written, which goes with the failure.
    std::uint32_t oldDataSum = 0;
    WCX_TRY(writer.Copy(session, oldCatalogueEnd, oldSectorsEnd - oldCatalogueEnd, &oldDataSum));
    if (ByteSum(old, oldCatalogueEnd) + oldDataSum != storedSum) return CodedFailure(E_BAD_DATA);
  }
  OwnedBlock block;
  if (pending.Count() != 0 && !block.Allocate(kMaxFileBytes)) return OutOfMemory();
  for (std::uint32_t i = 0; i < pending.Count(); ++i) {
    SourceFile& source = pending.At(i);
    for (std::uint32_t part = 0; part < source.Parts(); ++part) {
      WCX_TRY(source.ReadPartSectors(part, block.bytes));
      WCX_TRY(writer.Write(block.bytes, std::uint64_t{kSectorSize} * source.PartSectors(part)));
    }
    WCX_TRY(source.Close());
  }
  std::uint8_t sum[kSclChecksumSize];
  WriteU32(sum, writer.Sum());
  if (!out.Write(sum, sizeof sum)) return CodedFailure(E_EWRITE);
  return Success();
}
