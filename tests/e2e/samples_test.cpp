// Real archives from other people's disks, listed and tested through wcxhost, and extracted
// through the plug-ins. The expected listings are written by hand from CATALOGUES.txt with
// the default settings: "NNN!   name.T", lengths by the smart length rule.
#include <cstdio>

#include "e2e/e2e_support.h"

namespace e2e {
namespace {
namespace WCX_UNITY_ID {

using testing_support::FileExists;
using testing_support::ReadFile;
using testing_support::SamplesDir;
using testing_support::SamplesPresent;

// One archive and the whole listing expected of it. The label ends up in the gtest test name, so
// it must be unique in the table and made of letters, digits and underscores: hence umt_scl and
// umt_trd for the two UMT2_3 archives.
struct Sample {
  const char* label;
  const char* file;  // below the samples folder
  // Compared as a whole vector, so the order counts as well as names and lengths; joined files
  // come last.
  std::vector<Entry> entries;
};

// 256c-5.trd: slot 0 holds a deleted file (hidden), then palettes and pictures, then boot.
std::vector<Entry> Slideshow() {
  // Numbering starts at 001 because the hidden deleted file still uses up number 000.
  std::vector<Entry> e = {{"001!   PAL0.C", 512}, {"002!   PAL1.C", 512}, {"003!   PAL2.C", 512}, {"004!   PAL3.C", 512}};
  // The picture numbers skip 09, 19 and 29: four groups of nine make 36 names, which must stay in
  // catalogue order because the loop below numbers them as they come.
  const char* pictures[] = {"PIC00", "PIC01", "PIC02", "PIC03", "PIC04", "PIC05", "PIC06", "PIC07", "PIC08",
                            "PIC10", "PIC11", "PIC12", "PIC13", "PIC14", "PIC15", "PIC16", "PIC17", "PIC18",
                            "PIC20", "PIC21", "PIC22", "PIC23", "PIC24", "PIC25", "PIC26", "PIC27", "PIC28",
                            "PIC30", "PIC31", "PIC32", "PIC33", "PIC34", "PIC35", "PIC36", "PIC37", "PIC38"};
  // Slots 1 to 4 are the palettes, so the pictures take 5 to 40 and boot follows as 041. Adding or
  // dropping a picture means changing that last number by hand.
  int slot = 5;
  for (const char* p : pictures) {
    // Room to spare: "005!   PIC00.C" is 14 characters and the terminating zero.
    char name[32];
    std::snprintf(name, sizeof name, "%03d!   %s.C", slot++, p);
    e.push_back({name, 16384});
  }
  e.push_back({"041!   boot.B", 663});  // 659 + marker and line, exactly 3 sectors
  return e;
}

const std::vector<Sample>& Samples() {
  // Names and lengths are as shown, not as stored. In xnx the Quorb listing gives data.48 a stored
  // length of 0000; here it is data.0, 48 being the code of "0", with 255 sectors * 256 = 65280.
  // Type 32 is a space and shows as #20. No joined entry is expected for xnx, since no full "data"
  // part stands before data.0.
  static const std::vector<Sample> samples = {
      {"insult", "unreal-ng/insult.scl",
       {{"000!   INSULT.B", 65280}, {"001!   insult a.C", 65280}, {"002!   insult b.C", 44544}, {"003!   boot.B", 12032}}},
      {"pang16c", "zesarux-extras/pang16c.scl",
       {{"000!   PANG 16C.B", 12032},
        {"001!   Pang ATM.B", 12032},
        {"002!   fuji.#20", 7855},
        {"003!   backpict.#20", 8274},
        {"004!   PANGMUZ#2A.C", 7420}}},
      {"storm", "zx-evo/STORM13(3D13).SCL",
       {{"000!   STRM1.3+.B", 16896}, {"001!   stormsts.C", 9472}, {"002!   STORMhlp.W", 20562}}},
      {"umt_scl", "zx-evo/UMT2_3.SCL", {{"000!   UMTv2.3#3E.B", 5632}}},
      {"xnx", "zx-evo/xnx.scl",
       {{"000!   boot.B", 65280}, {"001!   data.0", 65280}, {"002!   data.1", 65280}, {"003!   data.2", 31744}}},
      {"z80bltst", "unreal-ng/z80bltst.trd", {{"000!   boot.B", 120}, {"001!   z80bltst.C", 1435}}},
      {"umt_trd", "zx-evo/UMT2_3.TRD", {{"000!   UMTv2.3#3E.B", 5632}}},
      {"kpacku", "zesarux-extras/Kpacku_deluxe.trd",
       {{"000!   Kpacku.B", 65280}, {"001!   deluxe.C", 65280}, {"002!   ------.C", 65024}}},
      {"zx_format8", "unreal-ng/zx-format8.trd",
       {{"000!   ZF#2308.1.C", 65280}, {"001!   ZF#2308.2.C", 65280}, {"002!   ZF#2308.3.C", 65280},
        {"003!   ZF#2308.4.C", 65280}, {"004!   ZF#2308.5.C", 65280}, {"005!   ZF#2308.6.C", 65280},
        {"006!   ZF#2308.7.C", 57344}, {"007!   boot.B", 3072},       {"008!   PT 3.31.B", 27392},
        {"009!   SMv5_11.B", 162},     {"010!   5_11.C", 18730},      {"011!   smReadMe.C", 3342},
        {"012!   BV 1.0.B", 8960},     {"013!   LoneWolf.B", 35328},  {"014!   FT2.COMP.B", 8448},
        {"015!   CSCDV_DM.B", 47872},  {"016!   ide+3.bl.C", 1048},   {"017!   ide_t.co.C", 1117},
        {"018!   fil_t.ba.C", 20},     {"019!   mem_t.ba.C", 23}}},
      {"migrator", "zx-evo/migrator.trd",
       {{"000!   boot.B", 9216},      {"001!   BOOT.$", 31249},     {"002!   WC.I", 1000},
        {"003!   MOUNTER.W", 24525},  {"004!   FILE_CR.W", 17169},  {"005!   ROM_PROG.W", 2057},
        {"006!   WPLAYER.W", 28437},  {"007!   GSPLAYER.W", 3347},  {"008!   VIDEO_PL.W", 2538},
        {"009!   BMPV.W", 5341},      {"010!   ILBMVIEW.W", 18944}, {"011!   TAPM.W", 52736},
        {"012!   PLASMATW.W", 44032}, {"013!   TS-BIOS.R", 65280},  {"014!   TS-BIOS.0", 512},
        {"015!   TSnBASE.D", 65280},  {"016!   TSnBASE.0", 42112},  {"017!   TSnBASE2.D", 65280},
        {"018!   TSnBASE2.0", 42368},
        // The three chains of a full part and a "0" part, joined behind the catalogue.
        {"  TS-BIOS.R", 65280 + 512}, {"  TSnBASE.D", 65280 + 42112}, {"  TSnBASE2.D", 65280 + 42368}}},
      {"cscfinal", "zesarux-extras/CSCFINAL.TRD",  // cut short after its last file
       {{"000!   musicsfx.C", 4481},  {"001!   herosprt.C", 7605},  {"002!   monstspr.C", 6866},
        {"003!   maingrfx.C", 11924}, {"004!   replay.C", 16384},   {"005!   savepart.C", 4096},
        {"006!   slides.C", 14592},   {"007!   faces.C", 2816},     {"008!   alltxt.C", 37509},
        {"009!   musics.C", 8492},    {"010!   final.C", 12288},    {"011!   dvtheatr.C", 30115},
        {"012!   cscintro.C", 22562}, {"013!   titulscr.C", 11303}, {"014!   textblk0.C", 34957},
        {"015!   textblk4.C", 13629}, {"016!   gameload.C", 78},    {"017!   testcomp.C", 315},
        {"018!   CSC#3ADV.B", 253},   {"019!   gamescrn.C", 3746},  {"020!   roomsmap.C", 14324},
        {"021!   cscdvldr.C", 332},   {"022!   maincode.C", 26168}, {"023!   setpmain.C", 40426},
        {"024!   textblk2.C", 15131}, {"025!   textblk3.C", 13626}, {"026!   textblk5.C", 14709},
        {"027!   textblk6.C", 9202},  {"028!   textblk1.C", 17557}, {"029!   boot.B", 36}}},
      {"slideshow", "zx-evo/256c-5.trd", Slideshow()},
  };
  return samples;
}

std::string SamplePath(const std::string& relative) { return SamplesDir() + "/" + relative; }

// Skips with the reason when the shared samples are not beside this checkout.
#define SKIP_WITHOUT_SAMPLE(relative)                                                         \
  if (!SamplesPresent() || !FileExists(SamplePath(relative))) {                               \
    GTEST_SKIP() << "sample " << SamplePath(relative) << " is absent; real-file checks skipped"; \
  }

class RealSample : public testing::TestWithParam<Sample> {};

// Runs wcxhost twice on the same archive, to list and then to test it. No settings are written
// first, unlike in the Quorb test, as the table holds the names that the default settings give.
TEST_P(RealSample, ListsAsItsCatalogueSaysAndTestsClean) {
  // GTEST_SKIP returns from the function it stands in, so the macro belongs in the test body
  // itself; inside a helper it would leave only the helper.
  SKIP_WITHOUT_SAMPLE(GetParam().file);
  const std::string archive = SamplePath(GetParam().file);
  const HostRun list = RunHost({"list", archive});
  EXPECT_EQ(list.code, 0) << list.err;
  // A warning on stderr fails the test even when the exit code is 0.
  EXPECT_EQ(list.err, "");
  EXPECT_EQ(ListedEntries(list.out), GetParam().entries);

  const HostRun test = RunHost({"test", archive});
  EXPECT_EQ(test.code, 0) << test.out << test.err;
  EXPECT_EQ(test.err, "");
  // One output line per listed entry, joined files included: migrator has 19 catalogue entries and
  // 3 joined ones, so 22 lines.
  EXPECT_EQ(Lines(test.out).size(), GetParam().entries.size());
}

INSTANTIATE_TEST_SUITE_P(Samples, RealSample, testing::ValuesIn(Samples()),
                         [](const testing::TestParamInfo<Sample>& info) { return std::string(info.param.label); });

// UMT2_3 exists as an SCL archive, a TRD image and a Hobeta file of the same TR-DOS file.
struct CrossFormat {
  // Picks the plug-in to load and also serves as the test name, so two rows with the same product
  // would clash.
  const char* product;
  const char* archive;
};

class UmtTriple : public testing::TestWithParam<CrossFormat> {};

// Both archives are held against the same Hobeta file, so passing for both also shows that the two
// plug-ins extract identical bytes.
TEST_P(UmtTriple, ExtractsTheHobetaFileByteForByte) {
  SKIP_WITHOUT_SAMPLE(GetParam().archive);
  SKIP_WITHOUT_SAMPLE("zx-evo/UMT2_3.$B");
  const Bytes hobeta = ReadFile(SamplePath("zx-evo/UMT2_3.$B"));
  const PluginCopy copy(GetParam().product, {"ExtractHobeta=1"});
  // Stops here with the loader's message, before a plug-in that failed to load is called.
  ASSERT_TRUE(copy->ok()) << copy->error();
  TempDir out;
  const std::string folder = out.path();
  // Starts at -1 so that a result that was never filled in cannot pass for success, which is 0.
  int openResult = -1;
  const std::vector<Processed> done = ProcessAll(*copy, SamplePath(GetParam().archive), &folder, &openResult);
  ASSERT_EQ(openResult, 0);
  // Must be an ASSERT: the lines below index done[0], which is undefined on an empty vector.
  ASSERT_EQ(done.size(), 1u);
  // ExtractHobeta puts "$" before the type letter; the number and its separator stay as in the
  // default listing.
  EXPECT_EQ(done[0].name, "000!   UMTv2.3#3E.$B");
  // The reported size has to count the Hobeta header as well as the body.
  EXPECT_EQ(done[0].size, hobeta.size());
  EXPECT_EQ(done[0].code, 0);
  EXPECT_EQ(ReadFile(out.File(done[0].name)), hobeta);
}

// The counterpart with no settings given: the same file comes out without its header and under its
// plain name.
TEST_P(UmtTriple, ExtractsTheBodyOfTheHobetaFileWithDefaultSettings) {
  SKIP_WITHOUT_SAMPLE(GetParam().archive);
  SKIP_WITHOUT_SAMPLE("zx-evo/UMT2_3.$B");
  const Bytes hobeta = ReadFile(SamplePath("zx-evo/UMT2_3.$B"));
  const PluginCopy copy(GetParam().product, {});
  ASSERT_TRUE(copy->ok()) << copy->error();
  TempDir out;
  const std::string folder = out.path();
  int openResult = -1;
  const std::vector<Processed> done = ProcessAll(*copy, SamplePath(GetParam().archive), &folder, &openResult);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].code, 0);
  // A Hobeta file is a 17-byte header followed by the data, so the expected bytes start at offset
  // 17. The name is spelled out rather than taken from done[0], which also checks that it has no
  // "$".
  EXPECT_EQ(ReadFile(out.File("000!   UMTv2.3#3E.B")), Bytes(hobeta.begin() + 17, hobeta.end()));
}

// Each plug-in gets the format it reads: Kavro the SCL archive, Pelmo the TRD image.
INSTANTIATE_TEST_SUITE_P(Samples, UmtTriple,
                         testing::Values(CrossFormat{"Kavro", "zx-evo/UMT2_3.SCL"}, CrossFormat{"Pelmo", "zx-evo/UMT2_3.TRD"}),
                         [](const testing::TestParamInfo<CrossFormat>& info) { return std::string(info.param.product); });

}  // namespace WCX_UNITY_ID
}  // namespace
}  // namespace e2e
