// Every real TRD image lists, tests and extracts, byte for byte from the catalogue's positions.
#include <gtest/gtest.h>

#include "common/plugin_test_util.h"
#include "common/sample_walk.h"

namespace {
namespace WCX_UNITY_ID {

using namespace testing_support;

// The successful open has to be asserted before the catalogue is examined, because the reads of
// its 128 slots below do not check the image size themselves.
TEST(TrdSamples, ListTestAndExtractFromTheCataloguePositions) {
  const auto files = SampleFiles(".trd");
  if (files.empty()) GTEST_SKIP() << "no sample TRD images in " << SamplesDir();
  for (const auto& path : files) {
    SCOPED_TRACE(path);
    const Bytes image = ReadFile(path);
    int openResult = -1;
    const auto entries = TestAndExtractAll(path, &openResult);
    ASSERT_EQ(openResult, 0);
    std::size_t live = 0;
    for (std::size_t slot = 0; slot < 128; ++slot) {
      // Ends one past the last slot whose first byte is neither 0 (never used) nor 1 (deleted); if
      // slot 5 is the last such slot, live is 6.
      if (image[slot * 16] >= 2) live = slot + 1;
    }
    std::size_t catalogueEntries = 0;
    for (const auto& e : entries) {
      SCOPED_TRACE(e.name);
      EXPECT_EQ(e.testCode, 0);
      EXPECT_EQ(e.extractCode, 0);
      EXPECT_EQ(e.extracted.size(), e.size);
      if (e.name.rfind("  ", 0) == 0) continue;  // a joined file
      ++catalogueEntries;
      // An ordinary name begins with its three-digit slot number, so "002!   third.C" gives 2.
      const std::size_t slot = std::stoul(e.name.substr(0, 3));
      ASSERT_LT(slot, live);
      const std::uint8_t* entry = image.data() + slot * 16;
      // Bytes 15 and 14 hold track and sector, at 16 sectors of 256 bytes a track: track 1, sector
      // 2 is 256 * 18 = 4608.
      const std::size_t offset = 256u * (entry[15] * 16u + entry[14]);
      ASSERT_LE(offset + e.size, image.size());
      EXPECT_TRUE(std::equal(e.extracted.begin(), e.extracted.end(), image.begin() + offset));
    }
    std::size_t liveFiles = 0;
    for (std::size_t slot = 0; slot < live; ++slot) liveFiles += image[slot * 16] >= 2;
    EXPECT_EQ(catalogueEntries, liveFiles);
  }
}

TEST(TrdSamples, ChainsWithContinuationPartsAreJoined) {
  const std::string path = SamplesDir() + "/zx-evo/migrator.trd";
  if (!FileExists(path)) GTEST_SKIP() << "sample " << path << " absent";
  int openResult = -1;
  const auto entries = TestAndExtractAll(path, &openResult);
  ASSERT_EQ(openResult, 0);
  std::size_t joined = 0;
  for (const auto& e : entries) {
    if (e.name.rfind("  ", 0) == 0) {
      ++joined;
      // 65280 is 255 * 256, the most that the one-byte sector count of a single entry can cover.
      EXPECT_GT(e.size, 65280u) << e.name;
    }
  }
  EXPECT_GE(joined, 2u);
}

}  // namespace WCX_UNITY_ID
}  // namespace
