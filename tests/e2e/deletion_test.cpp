// Deleting files from copies of real archives through the built plug-ins and wcxhost: the
// archives list as expected afterwards, open in fresh sessions, and the files that stay
// extract to the bytes they had before.
#include <cstdio>
#include <map>

#include "e2e/e2e_support.h"

namespace e2e {
namespace {
namespace WCX_UNITY_ID {

using testing_support::FileExists;
using testing_support::ReadFile;
using testing_support::SamplesDir;
using testing_support::SamplesPresent;
using testing_support::WriteFile;

std::string SamplePath(const std::string& relative) { return SamplesDir() + "/" + relative; }

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper it would
// leave only the helper, and the test would run on without its sample.
#define SKIP_WITHOUT_SAMPLE(relative)                                                         \
  if (!SamplesPresent() || !FileExists(SamplePath(relative))) {                               \
    GTEST_SKIP() << "sample " << SamplePath(relative) << " is absent; real-file checks skipped"; \
  }

// Calls the export directly, without wcxhost. The result is the plug-in's own code, with 0 for
// success; -1 means that DeleteFilesW was not found and nothing was called.
int DeleteThrough(const Plugin& plugin, const std::string& archive, const std::vector<std::string>& names) {
  auto deleteFiles = reinterpret_cast<DeleteFilesWProc>(plugin.Symbol("DeleteFilesW"));
  if (deleteFiles == nullptr) return -1;
  std::u16string path = HostText(archive);
  std::u16string list;
  for (const std::string& n : names) {
    // Each name ends with a zero and one more zero closes the list, so "A" and "B" go over as A 0
    // B 0 0. The zeros are pushed as characters because a name's own terminator is not copied by
    // +=.
    list += plat::Utf8ToUtf16(n);
    list.push_back(0);
  }
  list.push_back(0);
  return deleteFiles(path.data(), list.data());
}

// A listed name without its catalogue number, which changes when SCL files move up.
std::string Unnumbered(const std::string& name) {
  // Only a mark right after three characters counts as a number: "002!   backpict.#20" loses seven
  // characters and becomes "backpict.#20". A joined file such as "  TS-BIOS.R" has no mark and
  // keeps its two leading spaces, which tell it apart from its first part "TS-BIOS.R".
  const std::size_t mark = name.find("!   ");
  return mark == 3 ? name.substr(7) : name;
}

// Every file of the archive, extracted by a fresh load of the plug-in, by unnumbered name.
std::map<std::string, Bytes> ExtractEverything(const std::string& product, const std::string& archive) {
  const Plugin plugin(BuiltPlugin(product));
  // ASSERT_TRUE cannot stand in a function that returns a value, so the failure is recorded here
  // and the check below returns an empty map before the plug-in is used.
  EXPECT_TRUE(plugin.ok()) << plugin.error();
  std::map<std::string, Bytes> files;
  if (!plugin.ok()) return files;
  TempDir out;
  const std::string folder = out.path();
  int openResult = -1;
  for (const Processed& p : ProcessAll(plugin, archive, &folder, &openResult)) {
    EXPECT_EQ(p.code, 0) << p.name;
    files[Unnumbered(p.name)] = ReadFile(folder + "/" + p.name);
  }
  EXPECT_EQ(openResult, 0);
  return files;
}

// The expected listing: four palettes as 001 to 004, then 4 x 9 pictures as 005 to 040. PIC38.C,
// the last, gets 5 + 3 * 9 + 8 = 40, just below the deleted 041.
std::vector<Entry> SlideshowWithoutBoot() {
  std::vector<Entry> e = {{"001!   PAL0.C", 512}, {"002!   PAL1.C", 512}, {"003!   PAL2.C", 512}, {"004!   PAL3.C", 512}};
  int slot = 5;
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 9; ++column) {
      char name[32];
      std::snprintf(name, sizeof name, "%03d!   PIC%d%d.C", slot++, row, column);
      e.push_back({name, 16384});
    }
  }
  return e;
}

// One case of the parameterized test. The label becomes part of the test's name, so it must be
// unique and hold only letters, digits and underscores. The names to delete are spelled as listed,
// number included, and what is left is compared in listing order.
struct SampleDeletion {
  const char* label;
  const char* product;
  const char* file;  // below the samples folder
  bool throughHost;  // else through the loaded plug-in
  std::vector<std::string> names;
  std::vector<Entry> left;
};

// In the SCL cases the numbers close up: once 001 is gone from xnx, data.1 is listed as 001. In
// the TRD cases they stay: migrator goes from 014 straight to 017 after both parts of TSnBASE
// went. A joined file is listed without a number, after the single ones, with the sum of its parts
// as its size.
const std::vector<SampleDeletion>& Deletions() {
  static const std::vector<SampleDeletion> deletions = {
      {"pang16c", "Kavro", "zesarux-extras/pang16c.scl", true,
       {"002!   fuji.#20", "004!   PANGMUZ#2A.C"},
       {{"000!   PANG 16C.B", 12032}, {"001!   Pang ATM.B", 12032}, {"002!   backpict.#20", 8274}}},
      {"insult", "Kavro", "unreal-ng/insult.scl", false,
       {"000!   INSULT.B", "003!   boot.B"},
       {{"000!   insult a.C", 65280}, {"001!   insult b.C", 44544}}},
      {"xnx", "Kavro", "zx-evo/xnx.scl", true,
       {"001!   data.0"},
       {{"000!   boot.B", 65280}, {"001!   data.1", 65280}, {"002!   data.2", 31744}}},
      {"z80bltst", "Pelmo", "unreal-ng/z80bltst.trd", true,
       {"001!   z80bltst.C"},
       {{"000!   boot.B", 120}}},
      {"slideshow", "Pelmo", "zx-evo/256c-5.trd", false,
       {"041!   boot.B"},
       SlideshowWithoutBoot()},
      // A joined large file in the middle of the catalogue: both parts are marked deleted.
      {"migrator", "Pelmo", "zx-evo/migrator.trd", true,
       {"  TSnBASE.D"},
       {{"000!   boot.B", 9216},      {"001!   BOOT.$", 31249},     {"002!   WC.I", 1000},
        {"003!   MOUNTER.W", 24525},  {"004!   FILE_CR.W", 17169},  {"005!   ROM_PROG.W", 2057},
        {"006!   WPLAYER.W", 28437},  {"007!   GSPLAYER.W", 3347},  {"008!   VIDEO_PL.W", 2538},
        {"009!   BMPV.W", 5341},      {"010!   ILBMVIEW.W", 18944}, {"011!   TAPM.W", 52736},
        {"012!   PLASMATW.W", 44032}, {"013!   TS-BIOS.R", 65280},  {"014!   TS-BIOS.0", 512},
        {"017!   TSnBASE2.D", 65280}, {"018!   TSnBASE2.0", 42368},
        {"  TS-BIOS.R", 65280 + 512}, {"  TSnBASE2.D", 65280 + 42368}}},
  };
  return deletions;
}

class SampleDeletionTest : public testing::TestWithParam<SampleDeletion> {};

TEST_P(SampleDeletionTest, ListsWhatIsLeftAndExtractsItUnchanged) {
  const SampleDeletion& c = GetParam();
  SKIP_WITHOUT_SAMPLE(c.file);
  TempDir dir;
  const std::string original = SamplePath(c.file);
  // The copy keeps the sample's file name and extension; wcxhost is given only this path and no
  // plug-in name.
  const std::string archive = dir.File(std::filesystem::path(c.file).filename().string());
  const Bytes before = ReadFile(original);
  WriteFile(archive, before);
  // Must run before the deletion, which changes this same copy in place.
  const std::map<std::string, Bytes> extractedBefore = ExtractEverything(c.product, archive);

  if (c.throughHost) {
    std::vector<std::string> args = {"delete", archive};
    args.insert(args.end(), c.names.begin(), c.names.end());
    const HostRun run = RunHost(args);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "");
  } else {
    // This load ends with its block, so the checks below read the archive through other loads.
    const Plugin plugin(BuiltPlugin(c.product));
    ASSERT_TRUE(plugin.ok()) << plugin.error();
    ASSERT_EQ(DeleteThrough(plugin, archive, c.names), 0);
  }

  const HostRun list = RunHost({"list", archive});
  ASSERT_EQ(list.code, 0) << list.err;
  EXPECT_EQ(ListedEntries(list.out), c.left);
  const HostRun test = RunHost({"test", archive});
  EXPECT_EQ(test.code, 0) << test.out << test.err;

  const std::map<std::string, Bytes> extractedAfter = ExtractEverything(c.product, archive);
  // The map is keyed by unnumbered name, so two files that shared one would fall together and fail
  // this count.
  EXPECT_EQ(extractedAfter.size(), c.left.size());
  for (const auto& [name, bytes] : extractedAfter) {
    // Looked up without the number because an SCL file may have moved up: backpict.#20 is listed
    // as 002 afterwards, the number that fuji.#20 had before.
    const auto was = extractedBefore.find(name);
    ASSERT_NE(was, extractedBefore.end()) << name;
    EXPECT_TRUE(was->second == bytes) << name << " extracts differently";
  }
  const Bytes after = ReadFile(archive);
  // The product is a char pointer, so it is made a string to compare text and not addresses. A TRD
  // image keeps its size, and only its first 2304 bytes may differ: 128 catalogue entries of 16
  // bytes and the 256-byte disk information sector. The size is asserted first because std::equal
  // reads as many bytes from the new image as the old one has.
  if (std::string(c.product) == "Pelmo") {
    ASSERT_EQ(after.size(), before.size());
    EXPECT_TRUE(std::equal(before.begin() + 2304, before.end(), after.begin() + 2304))
        << "a data sector changed";
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleDeletionTest, testing::ValuesIn(Deletions()),
                         [](const testing::TestParamInfo<SampleDeletion>& info) {
                           return std::string(info.param.label);
                         });

// z80bltst.trd after its last file went: only boot is left, from track 1 sector 0 on.
TEST(SampleDeletion, ReleasedLastFileFreesItsSectors) {
  SKIP_WITHOUT_SAMPLE("unreal-ng/z80bltst.trd");
  TempDir dir;
  const std::string archive = dir.File("z80bltst.trd");
  WriteFile(archive, ReadFile(SamplePath("unreal-ng/z80bltst.trd")));
  const HostRun run = RunHost({"delete", archive, "001!   z80bltst.C"});
  ASSERT_EQ(run.code, 0) << run.err;
  const Bytes image = ReadFile(archive);
  // The first byte of the second catalogue entry: 0 means never used, where a deletion in
  // mid-catalogue leaves 1. The entry is released, so the file count is 1 and the count of deleted
  // files at 0x8F4 stays 0.
  EXPECT_EQ(image[16], 0);
  EXPECT_EQ(image[0x8E4], 1);
  EXPECT_EQ(image[0x8E1], 1);  // boot takes sector 0 of track 1
  EXPECT_EQ(image[0x8E2], 1);
  // The free sector count, low byte first: 160 tracks of 16 sectors make 2560, less the 16 of
  // track 0 and the one that holds boot's 120 bytes.
  EXPECT_EQ(image[0x8E5] | (image[0x8E6] << 8), 2560 - 17);
  EXPECT_EQ(image[0x8F4], 0);
}

TEST(Deletion, BothPluginsExportIt) {
  for (const char* product : {"Kavro", "Pelmo"}) {
    const Plugin plugin(BuiltPlugin(product));
    ASSERT_TRUE(plugin.ok()) << plugin.error();
    // Checked by itself here; in DeleteThrough a missing export would show only as -1.
    EXPECT_NE(plugin.Symbol("DeleteFilesW"), nullptr) << product;
  }
}

// Names given against the listing's order, as a host sorting its panel by size hands them
// over, through wcxhost and both plug-ins: every named file goes. A name of no file deletes
// nothing and fails with E_NO_FILES.
TEST(Deletion, NamesInAnyOrderThroughTheHost) {
  // One full sector filled with the seed, so the three files differ in their data as well as in
  // their names.
  const auto file = [](const char* name, std::uint8_t seed) {
    testing_support::TrdosFile f{.name = name, .type = 'C', .length = 256};
    f.data.assign(256, seed);
    return f;
  };
  testing_support::SclBuilder scl;
  testing_support::TrdBuilder trd;
  for (const auto& f : {file("A", 1), file("B", 2), file("C", 3)}) {
    scl.Add(f);
    trd.Add(f);
  }
  // Both orders run against the catalogue. After A and C go, B is 000 in the SCL but still 001 in
  // the TRD. In the failing cases C.C exists and is named first, yet it must stay; X.C carries the
  // number of A.C, so a matching number alone must not delete a file.
  const struct {
    const char* archive;
    Bytes image;
    std::vector<std::string> names;
    int code;
    std::vector<std::string> left;
  } cases[] = {
      {"a.scl", scl.Build(), {"002!   C.C", "000!   A.C"}, 0, {"000!   B.C"}},
      {"a.trd", trd.Build(), {"002!   C.C", "000!   A.C"}, 0, {"001!   B.C"}},
      {"a.scl", scl.Build(), {"002!   C.C", "000!   X.C"}, E_NO_FILES, {"000!   A.C", "001!   B.C", "002!   C.C"}},
      {"a.trd", trd.Build(), {"002!   C.C", "000!   X.C"}, E_NO_FILES, {"000!   A.C", "001!   B.C", "002!   C.C"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.archive) + " " + c.names.back());
    TempDir dir;
    const std::string archive = dir.File(c.archive);
    WriteFile(archive, c.image);
    std::vector<std::string> args = {"delete", archive};
    args.insert(args.end(), c.names.begin(), c.names.end());
    const HostRun run = RunHost(args);
    EXPECT_EQ(run.code, c.code) << run.err;
    const HostRun list = RunHost({"list", archive});
    ASSERT_EQ(list.code, 0) << list.err;
    std::vector<std::string> names;
    for (const Entry& e : ListedEntries(list.out)) names.push_back(e.name);
    EXPECT_EQ(names, c.left);
    if (c.code != 0) {
      // Compares every byte, since a listing would not show a changed sum or data sector.
      EXPECT_EQ(ReadFile(archive), c.image);
    }
  }
}

// A refused archive: wcxhost passes on the plug-in's box and code, and nothing changes.
TEST(Deletion, HostReportsARefusal) {
  TempDir dir;
  const std::string archive = dir.File("bad.scl");
  testing_support::SclBuilder builder;
  builder.Add({.name = "one", .type = 'C', .length = 3, .data = {1, 2, 3}});
  Bytes image = builder.Build();
  // The data starts after the 8-byte signature, the count byte and one 14-byte descriptor, at
  // offset 23; the flip turns its first byte from 1 into 0xFE.
  image[9 + 14] ^= 0xFF;  // a data byte: the stored sum no longer matches
  WriteFile(archive, image);
  const HostRun run = RunHost({"delete", archive, "000!   one.C"});
  EXPECT_EQ(run.code, E_BAD_ARCHIVE);
  EXPECT_TRUE(Contains(run.err, "Kavro error: SCL archive is corrupted or protected and cannot be modified."));
  EXPECT_EQ(ReadFile(archive), image);
}

}  // namespace WCX_UNITY_ID
}  // namespace
}  // namespace e2e
