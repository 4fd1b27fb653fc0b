// Walks real sample archives the way a host tests and extracts them.
#pragma once

#include <string>
#include <vector>

#include "common/image_builder.h"

namespace testing_support {

struct WalkedEntry {
  std::string name;
  std::uint64_t size = 0;
  int testCode = -1;
  int extractCode = -1;
  Bytes extracted;
  std::uint64_t creationTime = 0;  // of the extracted file, where it has one
};

// Opens twice: once testing every entry, once extracting every entry into a fresh folder.
std::vector<WalkedEntry> TestAndExtractAll(const std::string& archive, int* openResult);

}  // namespace testing_support
