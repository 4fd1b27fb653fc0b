#include "support/temp_archive.h"

#include "frame/wcx.h"
#include "platform/platform.h"
#include "support/temp_names.h"

namespace {

constexpr int kAttempts = 5;
constexpr std::uint32_t kRetryDelayMs = 5;

Result AppendDecimal(String16& name, std::uint32_t value) {
  char16_t digits[11];
  int count = 0;
  do {
    digits[count++] = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count != 0) WCX_TRY(name.AppendChar(digits[--count]));
  return Success();
}

Result DrawName(const char16_t* archivePath, String16& name) {
  name.Clear();
  WCX_TRY(name.Append(archivePath));
  WCX_TRY(name.AppendChar(u'.'));
  StirClock();
  WCX_TRY(AppendDecimal(name, EntropyPool()));
  return name.Append(u".temp");
}

bool EndsInSeparator(const char16_t* text, std::size_t length) {
  return length != 0 && IsPathSeparator(text[length - 1]);
}

}  // namespace

Result CreateTempFile(const char16_t* archivePath, String16& name, DiskFile& file) {
  Result result;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    result = DrawName(archivePath, name);
    if (result.Failed()) break;  // out of memory: another number would not help
    // Delete-on-failure only matters inside Open: a file it created and then could not set up
    // must not stay behind. Every later close of the temporary file keeps it.
    result = file.Open(name.CStr(), true, plat::kCreateNew, true, false, DiskFile::kNoLimit,
                       PlainFailure(), true);
    if (result.Ok()) return result;
    // Usually the drawn name exists already; the next attempt draws another.
    plat::SleepMs(kRetryDelayMs);
  }
  result.SetHostCode(E_ECREATE);
  name.Clear();
  return result;
}

bool FlushToDisk(DiskFile& file) {
  if (file.IsMapped() && file.Size() != 0 && !plat::MappingFlush(file.MutableView())) {
    return false;
  }
  return plat::FileFlush(file.Handle());
}

Result DeleteSources(const char16_t* list, const char16_t* sourceDirectory) {
  if (list == nullptr || list[0] == 0) return Success();
  std::size_t end = 0;  // index of the empty item's terminator
  while (list[end] != 0) {
    while (list[end] != 0) ++end;
    ++end;
  }
  // Last to first, so that the files inside a folder go before the folder itself.
  bool anyFailed = false;
  String16 path;
  std::size_t itemEnd = end - 1;  // the terminator of the item being looked at
  for (;;) {
    std::size_t itemStart = itemEnd;
    while (itemStart != 0 && list[itemStart - 1] != 0) --itemStart;
    const char16_t* item = list + itemStart;
    path.Clear();
    WCX_TRY(path.Append(sourceDirectory));
    WCX_TRY(path.AppendPath(item));
    const bool removed = EndsInSeparator(item, itemEnd - itemStart)
                             ? plat::DirectoryRemove(path.CStr())
                             : plat::FileDelete(path.CStr());
    if (!removed) anyFailed = true;
    if (itemStart == 0) break;
    itemEnd = itemStart - 1;
  }
  if (anyFailed) return MessageFailure("Error deleting source files/directories");
  return Success();
}
