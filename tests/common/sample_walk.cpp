/*
 * Builds one record per entry in a first pass, then fills in the extraction results by position in
 * a second, so both passes must list entries in the same order.
 */
#include "common/sample_walk.h"

#include <memory>

#include "common/pack_util.h"
#include "common/plugin_test_util.h"

namespace testing_support {

std::vector<WalkedEntry> TestAndExtractAll(const std::string& archive, int* openResult) {
  std::vector<WalkedEntry> entries;
  auto header = std::make_unique<tHeaderDataExW>();
  OpenedArchive tested = Open(archive, PK_OM_EXTRACT);
  *openResult = tested.openResult;
  if (tested.handle == nullptr) return entries;
  while (ReadHeaderExW(tested.handle, header.get()) == 0) {
    WalkedEntry e;
    e.name = Narrow(header->FileName);
    // Widened before the shift, so the high half survives: high 1 and low 5 give 4294967301.
    e.size = header->UnpSize | (std::uint64_t{header->UnpSizeHigh} << 32);
    e.testCode = ProcessFileW(tested.handle, PK_TEST, nullptr, nullptr);
    entries.push_back(e);
  }
  CloseArchive(tested.handle);

  TempDir out;
  OpenedArchive extracted = Open(archive, PK_OM_EXTRACT);
  // The test results are still returned here, with each extractCode left at -1.
  if (extracted.handle == nullptr) return entries;
  for (std::size_t i = 0; ReadHeaderExW(extracted.handle, header.get()) == 0 && i < entries.size(); ++i) {
    // Numbered targets keep entries with equal names apart.
    const std::string target = out.File("entry" + std::to_string(i));
    std::u16string name = HostPath(target);
    entries[i].extractCode = ProcessFileW(extracted.handle, PK_EXTRACT, nullptr, name.data());
    if (FileExists(target)) {
      entries[i].extracted = ReadFile(target);
      entries[i].creationTime = CreationTime(target);
    }
  }
  CloseArchive(extracted.handle);
  return entries;
}

}  // namespace testing_support
