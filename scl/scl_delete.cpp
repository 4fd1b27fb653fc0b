#include "scl/scl_delete.h"

#include <cstring>

#include "frame/deletion.h"
#include "frame/modify.h"
#include "frame/session.h"
#include "frame/wcx.h"
#include "scl/scl_format.h"
#include "settings/settings.h"
#include "support/conversions.h"
#include "support/disk_file.h"
#include "trdos/descriptor.h"

namespace {

constexpr const char* kRefusal = "SCL archive is corrupted or protected and cannot be modified.";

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
    return session_.CopyBytes(start_, length, &out_);
  }

 private:
  DiskFile& out_;
  const ArchiveSession& session_;
  std::uint32_t start_ = 0;
  std::uint32_t length_ = 0;
};

}  // namespace

Result DeleteScl(ArchiveSession& session, DiskFile& out, const char16_t* deleteList) {
  const std::uint8_t* image = session.Image();
  const std::uint64_t size = session.Size();
  const std::uint32_t fileCount = image[8];
  DeletionChoice choice;
  WCX_TRY(ChooseDeletions(session, deleteList, fileCount, choice));

  // Every byte left out is taken off the old sum, so the new archive is never read back.
  const std::uint32_t removed = choice.markedCount;
  WCX_TRY(session.Load(size - kSclChecksumSize, kSclChecksumSize));
  std::uint32_t sum = ReadU32(image + size - kSclChecksumSize) - removed;
  std::uint8_t head[kSclHeaderSize + kDescriptorSize * DeletionChoice::kSlots];
  std::memcpy(head, kSclSignature, sizeof kSclSignature);
  head[8] = static_cast<std::uint8_t>(fileCount - removed);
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
    if (choice.marked[index]) {
      std::uint32_t left = 0;
      WCX_TRY(session.SumBytes(entry->dataOffset, bytes, &left));
      sum -= left;
    } else {
      WCX_TRY(run.Add(entry->dataOffset, bytes));
    }
  }
  WCX_TRY(run.Flush());

  std::uint8_t stored[kSclChecksumSize];
  WriteU32(stored, sum);
  if (!out.Write(stored, sizeof stored)) return CodedFailure(E_EWRITE);
  return Success();
}

WCX_EXPORT int WCX_CALL DeleteFilesW(WcxChar* packedFile, WcxChar* deleteList) {
  ArchiveSession session;
  session.settings = GetSettings();
  Result result;
  {
    // Until it is committed, the replacement removes its temporary file when it goes.
    ArchiveReplacement replacement;
    result = PrepareDeletion(session, packedFile, kRefusal);
    if (result.Ok()) result = replacement.Begin(session);
    if (result.Ok()) result = DeleteScl(session, replacement.Out(), deleteList);
    if (result.Ok()) result = replacement.Commit(session);
  }
  session.Destroy();
  return ReportToHost(result);
}
