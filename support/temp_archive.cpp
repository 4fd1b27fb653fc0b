#include "support/temp_archive.h"

#include "frame/wcx.h"
#include "platform/platform.h"
#include "support/conversions.h"
#include "support/temp_names.h"

namespace {

constexpr int kAttempts = 5;
constexpr std::uint32_t kRetryDelayMs = 5;

// The longest tail that DrawName adds: ".", ten digits, ".temp".
constexpr std::uint32_t kSuffixUnits = 16;

std::uint32_t Utf8Bytes(char16_t unit) {
  if (unit < 0x80) return 1;
  if (unit < 0x800) return 2;
  if (unit >= 0xD800 && unit <= 0xDFFF) return 2;  // half of a pair, which takes 4 bytes
  return 3;
}

}  // namespace

std::uint32_t TempNamePrefixLength(const char16_t* archivePath) {
  const std::uint32_t length = static_cast<std::uint32_t>(WideLength(archivePath));
  std::uint32_t nameStart = length;
  while (nameStart != 0 && !IsPathSeparator(archivePath[nameStart - 1])) --nameStart;
  // The temporary name must pass the OS's limit of a file name, and on Windows the host's limit
  // of a whole path, where the archive's own name may just fit: the archive's name is cut short.
  std::uint32_t keepUnits = length - nameStart;
  const std::uint32_t pathLimit = plat::PathLengthLimit(archivePath);
  if (pathLimit != 0) {
    const std::uint32_t room = pathLimit > nameStart + kSuffixUnits ? pathLimit - nameStart - kSuffixUnits : 0;
    if (keepUnits > room) keepUnits = room;
  }
  std::uint32_t bytes = 0;
  std::uint32_t kept = 0;
  while (kept < keepUnits) {
    const std::uint32_t next = bytes + Utf8Bytes(archivePath[nameStart + kept]);
    if (next > plat::kNameByteLimit - kSuffixUnits) break;
    bytes = next;
    ++kept;
  }
  // Never half of a surrogate pair.
  if (kept != 0 && archivePath[nameStart + kept - 1] >= 0xD800 && archivePath[nameStart + kept - 1] <= 0xDBFF) {
    --kept;
  }
  return nameStart + kept;
}

namespace {

Result DrawName(const char16_t* archivePath, String16& name) {
  name.Clear();
  const std::uint32_t prefix = TempNamePrefixLength(archivePath);
  for (std::uint32_t i = 0; i < prefix; ++i) WCX_TRY(name.AppendChar(archivePath[i]));
  WCX_TRY(name.AppendChar(u'.'));
  StirClock();
  WCX_TRY(AppendDecimal(name, EntropyPool()));
  return name.Append(u".temp");
}

bool EndsInSeparator(const char16_t* text, std::size_t length) {
  return length != 0 && IsPathSeparator(text[length - 1]);
}

}  // namespace

namespace {

// Draws names until the step takes one: five attempts, 5 ms apart.
template <class Step>
Result TakeName(const char16_t* archivePath, String16& name, Step step) {
  Result result;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    result = DrawName(archivePath, name);
    if (result.Failed()) break;  // out of memory: another number would not help
    bool final = false;
    result = step(name.CStr(), &final);
    if (result.Ok() || final) break;
    // Usually the drawn name exists already; the next attempt draws another.
    plat::SleepMs(kRetryDelayMs);
  }
  if (result.Ok()) return result;
  result.SetHostCode(E_ECREATE);
  name.Clear();
  return result;
}

}  // namespace

Result CreateTempFile(const char16_t* archivePath, String16& name, DiskFile& file,
                      bool privateFile) {
  // The mark tells this file, should the writer be killed, from a user's file of the same
  // name; it is on the file from the moment the name shows it. Where the file system keeps
  // no mark, a leftover is never removed.
  return TakeName(archivePath, name, [&](const char16_t* drawn, bool*) {
    return file.CreateTemporary(drawn, privateFile);
  });
}

Result CreateUnnamedTempFile(const char16_t* targetPath, String16& name, DiskFile& file) {
  bool unnamed = false;
  WCX_TRY(TakeName(targetPath, name, [&](const char16_t* drawn, bool*) {
    return file.CreateUnnamedTemporary(drawn, &unnamed);
  }));
  if (unnamed) name.Clear();  // the drawn name names nothing
  return Success();
}

Result NameTempFile(const char16_t* targetPath, String16& name, DiskFile& file, bool* unnameable) {
  *unnameable = false;
  if (name.Length() != 0) return Success();
  return TakeName(targetPath, name, [&](const char16_t* drawn, bool* final) {
    const Result named = file.NameTemporary(drawn);
    if (named.Failed() && plat::LastError() != plat::kErrorFileExists) *unnameable = *final = true;
    return named;
  });
}

bool FlushToDisk(DiskFile& file) { return plat::FileFlush(file.Handle()); }

bool ItemNamedBefore(const char16_t* list, const char16_t* item) {
  for (const char16_t* earlier = list; earlier != item && *earlier != 0; earlier += WideLength(earlier) + 1) {
    std::size_t i = 0;
    while (earlier[i] != 0 && earlier[i] == item[i]) ++i;
    if (earlier[i] == 0 && item[i] == 0) return true;
  }
  return false;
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
    if (ItemNamedBefore(list, item)) {
      if (itemStart == 0) break;
      itemEnd = itemStart - 1;
      continue;
    }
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

namespace {

struct StaleSearch {
  const char16_t* folder;     // the archive's path; its first folderLength units name the folder
  std::uint32_t folderLength;
  const char16_t* stem;       // what every temporary name of the archive starts with
  std::uint32_t stemLength;
  std::uint32_t removed;
};

// "<stem>.<decimal digits>.temp", as DrawName makes them.
bool IsTempNameOf(const char16_t* name, const StaleSearch& search) {
  for (std::uint32_t i = 0; i < search.stemLength; ++i) {
    if (name[i] != search.stem[i]) return false;
  }
  const char16_t* rest = name + search.stemLength;
  if (*rest++ != u'.') return false;
  const char16_t* digits = rest;
  while (*rest >= u'0' && *rest <= u'9') ++rest;
  const std::size_t count = static_cast<std::size_t>(rest - digits);
  if (count == 0 || count > 10) return false;
  const char16_t tail[] = u".temp";
  for (int i = 0; i < 6; ++i) {
    if (rest[i] != tail[i]) return false;
  }
  return true;
}

void RemoveIfStale(const char16_t* name, void* context) {
  auto& search = *static_cast<StaleSearch*>(context);
  if (!IsTempNameOf(name, search)) return;
  String16 path;
  for (std::uint32_t i = 0; i < search.folderLength; ++i) {
    if (path.AppendChar(search.folder[i]).Failed()) return;
  }
  if (path.Append(name).Failed()) return;
  // A live writer holds its temporary file open for writing, which lets nobody else in: a
  // file that opens so and carries the writers' mark is one that a killed writer left behind.
  // A file of that name without the mark is the user's (notes, a download) and stays.
  plat::Handle probe = plat::kNoHandle;
  if (!plat::FileOpen(path.CStr(), true, plat::kOpenExisting, false, &probe, nullptr)) return;
  const bool left = plat::FileMarkedTemporary(probe);
  (void)plat::FileClose(probe);
  if (left && plat::FileDelete(path.CStr())) ++search.removed;
}

}  // namespace

std::uint32_t RemoveStaleTemps(const char16_t* archivePath, const char16_t* sources) {
  const std::uint32_t prefix = TempNamePrefixLength(archivePath);
  // A name cut short is shared by every archive whose name starts alike, and a temporary file
  // of one of those is not ours to judge: its writer holds that archive, not this one.
  if (prefix != WideLength(archivePath)) return 0;
  std::uint32_t nameStart = prefix;
  while (nameStart != 0 && !IsPathSeparator(archivePath[nameStart - 1])) --nameStart;
  String16 folder;
  String16 stem;
  for (std::uint32_t i = 0; i < nameStart; ++i) {
    if (folder.AppendChar(archivePath[i]).Failed()) return 0;
  }
  for (std::uint32_t i = nameStart; i < prefix; ++i) {
    if (stem.AppendChar(archivePath[i]).Failed()) return 0;
  }
  StaleSearch search{archivePath, nameStart, stem.CStr(), prefix - nameStart, 0};
  // A source of such a name is to be packed, whatever it is: this time nothing goes.
  for (const char16_t* item = sources; item != nullptr && *item != 0; item += WideLength(item) + 1) {
    const char16_t* namePart = item + WideLength(item);
    while (namePart != item && !IsPathSeparator(namePart[-1])) --namePart;
    if (IsTempNameOf(namePart, search)) return 0;
  }
  const char16_t* listed = nameStart != 0 ? folder.CStr() : u".";
  (void)plat::FolderList(listed, RemoveIfStale, &search);
  return search.removed;
}
