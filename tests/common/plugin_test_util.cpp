/*
 * Drives the exported functions as a host does: open the archive, read a header and skip its entry
 * in turn, then close the handle.
 */
#include "common/plugin_test_util.h"

#include <memory>

namespace testing_support {

OpenedArchive Open(const std::string& path, int mode) {
  std::u16string name = HostPath(path);
  tOpenArchiveDataW data{};
  data.ArcName = name.data();
  data.OpenMode = mode;
  OpenedArchive opened;
  opened.handle = OpenArchiveW(&data);
  opened.openResult = data.OpenResult;
  return opened;
}

// Keeps only the low byte of each unit, so names outside ASCII do not come through intact.
std::string Narrow(const WcxChar* text) {
  std::string out;
  for (; *text != 0; ++text) out.push_back(static_cast<char>(*text));
  return out;
}

Listing ListArchive(const std::string& path) {
  Listing listing;
  OpenedArchive opened = Open(path, PK_OM_LIST);
  listing.openResult = opened.openResult;
  if (opened.handle == nullptr) return listing;
  auto header = std::make_unique<tHeaderDataExW>();
  for (;;) {
    const int code = ReadHeaderExW(opened.handle, header.get());
    if (code != 0) {
      listing.endCode = code;
      break;
    }
    ListedEntry entry;
    entry.name = Narrow(header->FileName);
    // Widened before the shift: high 1 and low 0 give 4294967296.
    entry.size = header->UnpSize | (std::uint64_t{header->UnpSizeHigh} << 32);
    entry.fileTime = header->FileTime;
    listing.entries.push_back(entry);
    // A failed skip ends the walk with endCode still -1 and this entry already listed.
    if (ProcessFileW(opened.handle, PK_SKIP, nullptr, nullptr) != 0) break;
  }
  CloseArchive(opened.handle);
  return listing;
}

}  // namespace testing_support
