// Every real SCL archive lists, tests (checksum included) and extracts.
#include <gtest/gtest.h>

#include "common/plugin_test_util.h"
#include "common/sample_walk.h"

namespace {
namespace WCX_UNITY_ID {

using namespace testing_support;

// The archive's own catalogue bytes say where each file's data lies, so the extracted bytes are
// checked against the image and not against the reader's own idea of the positions.
TEST(SclSamples, ListTestAndExtractFromTheCataloguePositions) {
  const auto files = SampleFiles(".scl");
  if (files.empty()) GTEST_SKIP() << "no sample SCL archives in " << SamplesDir();
  for (const auto& path : files) {
    SCOPED_TRACE(path);
    const Bytes image = ReadFile(path);
    int openResult = -1;
    const auto entries = TestAndExtractAll(path, &openResult);
    ASSERT_EQ(openResult, 0);
    const std::size_t count = image[8];
    std::vector<std::size_t> offsets;
    // Byte 8 is the file count and the 14-byte entries follow it, so the data begins behind the
    // last entry: with 2 files at 9 + 28 = 37.
    std::size_t offset = 9 + 14 * count;
    for (std::size_t i = 0; i < count; ++i) {
      offsets.push_back(offset);
      // The last byte of an entry is the file's length in 256-byte sectors. Data areas lie back to
      // back, so a 3 there puts the next file 768 bytes further on.
      offset += 256u * image[9 + 14 * i + 13];
    }
    std::size_t catalogueEntries = 0;
    for (const auto& e : entries) {
      SCOPED_TRACE(e.name);
      EXPECT_EQ(e.testCode, 0);
      EXPECT_EQ(e.extractCode, 0);
      EXPECT_EQ(e.extracted.size(), e.size);
      // Names that begin with two spaces carry no catalogue number and are left out of the count.
      if (e.name.rfind("  ", 0) == 0) continue;
      const std::size_t index = std::stoul(e.name.substr(0, 3));
      // The number must rise by one from 0, so a skipped, repeated or reordered entry fails here.
      ASSERT_EQ(index, catalogueEntries++);
      EXPECT_TRUE(std::equal(e.extracted.begin(), e.extracted.end(),
                             image.begin() + static_cast<std::ptrdiff_t>(offsets[index])));
    }
    EXPECT_EQ(catalogueEntries, count);
  }
}

TEST(SclSamples, HobetaExtractionEqualsTheHobetaFileOfTheSameFile) {
  const std::string scl = SamplesDir() + "/zx-evo/UMT2_3.SCL";
  const std::string hobeta = SamplesDir() + "/zx-evo/UMT2_3.$B";
  if (!FileExists(scl) || !FileExists(hobeta)) GTEST_SKIP() << "UMT2_3 samples absent";
  Settings settings;
  settings.ExtractHobeta = true;
  ScopedSettings scoped(settings);
  int openResult = -1;
  const auto entries = TestAndExtractAll(scl, &openResult);
  ASSERT_EQ(openResult, 0);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "000!   UMTv2.3#3E.$B");
  EXPECT_EQ(entries[0].extracted, ReadFile(hobeta));
}

}  // namespace WCX_UNITY_ID
}  // namespace
