// Real SCL archives listed through wcxhost with Quorb-compatible names switched on in the
// plug-in's settings file. The expected names are written by hand from CATALOGUES.txt:
// name (trailing spaces cut, unsafe bytes escaped), ".", the tape type (0 BASIC, 3 code, else
// the type byte), three spaces, then data length, first and second parameter, 0000, FF, 00.
#include "e2e/e2e_support.h"

namespace e2e {
namespace {
namespace WCX_UNITY_ID {

struct QuorbSample {
  const char* label;
  const char* file;
  std::vector<Entry> entries;
};

const std::vector<QuorbSample>& QuorbSamples() {
  static const std::vector<QuorbSample> samples = {
      {"insult", "unreal-ng/insult.scl",
       {{"INSULT.0   00C2 0001 0000 0000 FF 00", 65280},
        {"insult a.3   0000 0000 8000 0000 FF 00", 65280},
        {"insult b.3   0000 0000 8000 0000 FF 00", 44544},
        {"boot.0   00E0 8000 00E0 0000 FF 00", 12032}}},
      {"pang16c", "zesarux-extras/pang16c.scl",
       {{"PANG 16C.0   00DC 8000 00DC 0000 FF 00", 12032},
        {"Pang ATM.0   00DC 8000 00DC 0000 FF 00", 12032},
        {"fuji.32   1EAF 787A 8000 0000 FF 00", 7855},
        {"backpict.32   2052 787A 8000 0000 FF 00", 8274},
        {"PANGMUZ#2A.3   1CFC C000 8000 0000 FF 00", 7420}}},
      {"storm", "zx-evo/STORM13(3D13).SCL",
       {{"STRM1.3+.0   007C 000A 007C 0000 FF 00", 16896},
        {"stormsts.3   2500 DB00 8000 0000 FF 00", 9472},
        {"STORMhlp.87   5052 8870 8000 0000 FF 00", 20562}}},
      {"umt", "zx-evo/UMT2_3.SCL", {{"UMTv2.3#3E.0   00DA 0001 00DA 0000 FF 00", 5632}}},
      {"xnx", "zx-evo/xnx.scl",
       {{"boot.0   020B 0001 020B 0000 FF 00", 65280},
        {"data.48   0000 0000 8000 0000 FF 00", 65280},
        {"data.49   0000 0000 8000 0000 FF 00", 65280},
        {"data.50   0000 0000 8000 0000 FF 00", 31744}}},
  };
  return samples;
}

class QuorbListing : public testing::TestWithParam<QuorbSample> {};

TEST_P(QuorbListing, ShowsTheQuorbNamesOfEveryFile) {
  const std::string archive = testing_support::SamplesDir() + "/" + GetParam().file;
  if (!testing_support::FileExists(archive)) GTEST_SKIP() << "sample " << archive << " is absent";
  TempDir folder;
  const std::string plugin = folder.File(PluginFileName("Kavro"));
  std::filesystem::copy_file(BuiltPlugin("Kavro"), plugin);
  WriteText(folder.File(SettingsFileName("Kavro")), SettingsText("Kavro", {"QuorbCompatible=1"}));
  const HostRun list = RunHost({"--plugin", plugin, "list", archive});
  EXPECT_EQ(list.code, 0) << list.err;
  EXPECT_EQ(ListedEntries(list.out), GetParam().entries);
}

INSTANTIATE_TEST_SUITE_P(Samples, QuorbListing, testing::ValuesIn(QuorbSamples()),
                         [](const testing::TestParamInfo<QuorbSample>& info) {
                           return std::string(info.param.label);
                         });

}  // namespace WCX_UNITY_ID
}  // namespace
}  // namespace e2e
