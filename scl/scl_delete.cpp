#include "scl/scl_delete.h"

#include <cstring>

#include "frame/deletion.h"
#include "frame/modify.h"
#include "frame/product.h"
#include "frame/session.h"
#include "frame/wcx.h"
#include "scl/scl_format.h"
#include "support/conversions.h"
#include "support/disk_file.h"
#include "trdos/descriptor.h"

namespace {

// Kept files that lie back to back in the old archive go out in one copy.
class DataRun {
 public:
  DataRun(DiskFile& out, const ArchiveSession& session) : out_(out), session_(session) {}
  Result Add(std::uint32_t offset, std::uint32_t bytes) {
    if (length_ != 0 && offset != start_ + length_) WCX_TRY(Flush());
    if (length_ == 0) start_ = offset;
    length_ += bytes;
    return Success();
  }
  Result Flush() {
    const std::uint32_t length = length_;
    length_ = 0;
    std::uint32_t sum = 0;
    WCX_TRY(session_.CopyBytes(start_, length, &out_, &sum));
    sum_ += sum;
    return Success();
  }
  std::uint32_t Sum() const { return sum_; }

 private:
  DiskFile& out_;
  const ArchiveSession& session_;
  std::uint32_t start_ = 0;
  std::uint32_t length_ = 0;
  std::uint32_t sum_ = 0;  // of everything copied
};

}  // namespace

Result DeleteScl(ArchiveSession& session, DiskFile& out, const char16_t* deleteList) {
  const std::uint8_t* image = session.Image();
  const std::uint64_t size = session.Size();
  const std::uint32_t fileCount = SclFileCount(image);
  DeletionChoice choice;
  WCX_TRY(ChooseDeletions(session, deleteList, fileCount, choice));

  // Every byte left out is taken off the old sum, so the new archive is never read back.
  const std::uint32_t removed = choice.markedCount;
  WCX_TRY(session.Load(size - kSclChecksumSize, kSclChecksumSize));
  const std::uint32_t storedSum = ReadU32(image + size - kSclChecksumSize);
  std::uint32_t sum = storedSum - removed;
  // The old archive's sum is checked as its bytes go by, so it is read once: the catalogue
  // here, every file's sectors as they are copied or left out.
  std::uint32_t oldSum = ByteSum(image, SclCatalogueEnd(fileCount));
  std::uint8_t head[SclCatalogueEnd(DeletionChoice::kSlots)];
  WriteSclHeader(head, fileCount - removed);
  std::uint32_t headBytes = kSclHeaderSize;
  for (std::uint32_t index = 0; index < DeletionChoice::kSlots; ++index) {
    const TrdosEntry* entry = choice.entry[index];
    if (entry == nullptr) continue;
    if (index >= fileCount) return MessageFailure("Internal error DF10");
    if (choice.marked[index]) {
      sum -= ByteSum(entry->descriptor, kDescriptorSize);
    } else {
      std::memcpy(head + headBytes, entry->descriptor, kDescriptorSize);
      headBytes += kDescriptorSize;
    }
  }
  if (!out.Write(head, headBytes)) return CodedFailure(E_EWRITE);

  DataRun run(out, session);
  for (std::uint32_t index = 0; index < DeletionChoice::kSlots; ++index) {
    const TrdosEntry* entry = choice.entry[index];
    if (entry == nullptr) continue;
    const std::uint32_t bytes = kSectorSize * DescSectors(entry->descriptor);
    // The test has already checked this; an engine that relied on it alone would copy from
    // outside the image if that ever changed.
    if (entry->dataOffset + std::uint64_t{bytes} > size - kSclChecksumSize) {
      return CodedFailure(E_BAD_ARCHIVE);
    }
    // A Cancel leaves only the temporary file written, which goes with the failure.
    WCX_TRY(session.writeProgress.Percent(nullptr, index * 100 / fileCount));
    if (choice.marked[index]) {
      std::uint32_t left = 0;
      WCX_TRY(session.SumBytes(entry->dataOffset, bytes, &left));
      sum -= left;
      oldSum += left;
    } else {
      WCX_TRY(run.Add(entry->dataOffset, bytes));
    }
  }
  WCX_TRY(run.Flush());
  // Refused as the test before the change would have refused it; only the temporary file has
  // been written, and it goes with the failure. An archive without files is not tested, and
  // keeps whatever sum it stored.
  if (fileCount != 0 && oldSum + run.Sum() != storedSum) return CodedMessageFailure(E_BAD_ARCHIVE, kProduct.cannotModify);
  WCX_TRY(session.writeProgress.Percent(nullptr, 100));

  std::uint8_t stored[kSclChecksumSize];
  WriteU32(stored, sum);
  if (!out.Write(stored, sizeof stored)) return CodedFailure(E_EWRITE);
  return Success();
}

// An SCL archive is written anew without the deleted files and replaces the old one.
Result DeleteContainer(ArchiveSession& session, const char16_t* deleteList, Result opened) {
  WCX_TRY(opened);
  // Until it is committed, the replacement removes its temporary file when it goes.
  ArchiveReplacement replacement;
  WCX_TRY(replacement.Begin(session));
  WCX_TRY(DeleteScl(session, replacement.Out(), deleteList));
  return replacement.Commit(session);
}
