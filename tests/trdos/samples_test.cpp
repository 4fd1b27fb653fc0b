// Entry derivations, Hobeta files and host names on real disks and archives.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "trdos/hobeta.h"
#include "trdos/host_name.h"
#include "trdos_fixture.h"

namespace {
namespace WCX_UNITY_ID {

using namespace trdos_test;

std::string Sample(const std::string& relative) { return testing_support::SamplesDir() + "/" + relative; }

// GTEST_SKIP returns from the function it expands in, so this must stand directly in a test body,
// before the first use of the file. In a helper it would leave only the helper.
#define REQUIRE_SAMPLE(path)                                                              \
  do {                                                                                    \
    if (!testing_support::SamplesPresent() || !testing_support::FileExists(path)) {       \
      GTEST_SKIP() << "sample " << (path) << " is not here (samples folder absent)";      \
    }                                                                                     \
  } while (0)

// An ASSERT would not compile here because it returns no value, so a failed build is recorded with
// EXPECT and yields an empty string, which then also fails the caller's comparison.
std::string HostName(const TrdosEntry& entry, const Settings& settings) {
  char buffer[kHostNameCapacity];
  const Result result = BuildHostName(entry, settings, true, buffer);
  EXPECT_TRUE(result.Ok());
  return result.Ok() ? std::string(buffer) : std::string();
}

Settings QuorbSettings() {
  Settings s;
  s.QuorbCompatible = true;
  return s;
}

TEST(Samples, TrdBasicWithAutostartAndCode) {
  const std::string path = Sample("unreal-ng/z80bltst.trd");
  REQUIRE_SAMPLE(path);
  {
    const Settings settings;
    FileSession file(path, settings);
    ASSERT_TRUE(file.openResult.Ok());
    const TrdosEntry boot = TrdEntry(file.session, 0);
    const TrdosEntry code = TrdEntry(file.session, 1);
    EXPECT_EQ(boot.length, 120u);  // 116 bytes, marker and line 10
    EXPECT_EQ(code.length, 1435u);
    EXPECT_EQ(HostName(boot, settings), "000!   boot.B");
    EXPECT_EQ(HostName(code, settings), "001!   z80bltst.C");
  }
  {
    const Settings settings = QuorbSettings();
    FileSession file(path, settings);
    ASSERT_TRUE(file.openResult.Ok());
    const TrdosEntry boot = TrdEntry(file.session, 0);
    EXPECT_EQ(boot.length, 116u);
    EXPECT_EQ(HostName(boot, settings), "boot.0   0074 000A 0074 0000 FF 00");
    // 059B is 1435, the same length as under the default settings: only the BASIC entry changes
    // its length between the two blocks.
    EXPECT_EQ(HostName(TrdEntry(file.session, 1), settings), "z80bltst.3   059B 8000 8000 0000 FF 00");
  }
}

TEST(Samples, SclEntryAsHobetaMatchesTheHobetaFile) {
  const std::string scl = Sample("zx-evo/UMT2_3.SCL");
  const std::string hobeta = Sample("zx-evo/UMT2_3.$B");
  REQUIRE_SAMPLE(scl);
  REQUIRE_SAMPLE(hobeta);
  Settings settings;
  settings.ExtractHobeta = true;
  FileSession file(scl, settings);
  ASSERT_TRUE(file.openResult.Ok());
  // The descriptors start at byte 9 and take 14 bytes each, so data at 9 + 14 = 23 is right only
  // for an archive with a single file.
  const TrdosEntry entry = CatalogueEntry(file.session, 0, 9, 9 + 14);
  ASSERT_TRUE(entry.hobeta);
  const Bytes expected = testing_support::ReadFile(hobeta);
  // This has to stop the test on a mismatch, since the memcmp below reads entry.length bytes
  // behind the 17-byte header of the expected file.
  ASSERT_EQ(expected.size(), 17u + entry.length);
  EXPECT_EQ(Bytes(entry.hobetaHeader, entry.hobetaHeader + 17), Bytes(expected.begin(), expected.begin() + 17));
  EXPECT_EQ(0, std::memcmp(file.session.Image() + entry.dataOffset, expected.data() + 17, entry.length));
  // The last name character, '>', comes out as its hexadecimal code, #3E.
  EXPECT_EQ(HostName(entry, settings), "000!   UMTv2.3#3E.$B");
}

TEST(Samples, BasicInManySectorsKeepsItsAutostartLine) {
  const std::string path = Sample("zx-evo/UMT2_3.SCL");
  REQUIRE_SAMPLE(path);
  const Settings settings = QuorbSettings();
  FileSession file(path, settings);
  ASSERT_TRUE(file.openResult.Ok());
  const TrdosEntry entry = CatalogueEntry(file.session, 0, 9, 9 + 14);
  EXPECT_EQ(entry.length, 22u * 256);  // 218 bytes do not need 22 sectors
  // 00DA is the 218 bytes of the program and 0001 its autostart line, while the entry's length
  // stays at 22 sectors, 5632 bytes.
  EXPECT_EQ(HostName(entry, settings), "UMTv2.3#3E.0   00DA 0001 00DA 0000 FF 00");
}

struct HobetaSample {
  const char* path;
  bool isHobeta;
  std::uint32_t bodySize;
  // Compared, like bodySize, only when isHobeta is true.
  const char* name;  // 8 name bytes of the header
};

class HobetaSampleTest : public ::testing::TestWithParam<HobetaSample> {};

TEST_P(HobetaSampleTest, Recognised) {
  const HobetaSample& c = GetParam();
  const std::string path = Sample(c.path);
  REQUIRE_SAMPLE(path);
  const Bytes data = testing_support::ReadFile(path);
  HobetaFile hobeta{};
  // A file that is not Hobeta must still return Ok: the answer is in hobeta.isHobeta, not in the
  // result.
  ASSERT_TRUE(RecogniseHobeta(data.data(), data.size(), &hobeta).Ok());
  ASSERT_EQ(hobeta.isHobeta, c.isHobeta);
  if (c.isHobeta) {
    EXPECT_EQ(hobeta.bodySize, c.bodySize);
    // Exactly 8 characters are taken, so padding spaces count, as in "boot    ".
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(hobeta.descriptor), 8), c.name);
  }
}

// The expected names come from the headers, not from the host files: PS2TST01.$C holds PS2TST02.
INSTANTIATE_TEST_SUITE_P(
    Files, HobetaSampleTest,
    ::testing::Values(HobetaSample{"zx-evo/UMT2_3.$B", true, 5632, "UMTv2.3>"},
                      HobetaSample{"zesarux-extras/machined.$b", true, 60160, "MACHINED"},
                      HobetaSample{"zx-evo/PS2TST01.$C", true, 2560, "PS2TST02"},
                      HobetaSample{"zx-evo/unreal-cfg-boot.$b", true, 6912, "boot    "},
                      // Its stored checksum is wrong: plain data.
                      HobetaSample{"zx-evo/tunnel-boot.$B", false, 0, ""}));

}  // namespace WCX_UNITY_ID
}  // namespace
