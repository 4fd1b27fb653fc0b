// Pelmo packs files over 65280 bytes as chains of large-file parts.
#include <gtest/gtest.h>

#include "common/chain_cases.h"

namespace {
namespace WCX_UNITY_ID {

using namespace testing_support;

TEST(TrdChains, PackListAndPackBack) { ExpectChainPacksListsAndPacksBack("a.trd"); }

TEST(TrdChains, RefusedWithoutTheOption) { ExpectChainRefusedWithoutTheOption("a.trd"); }

// 40 tracks on one side: 624 free sectors, 255 + 255 + 114 of them.
Bytes SmallDisk() {
  // Of 640 sectors the 16 of track 0 hold no file data, which leaves 624.
  Bytes image = TrdBuilder().Build(640);
  // The disk type byte: one side, 40 tracks.
  image[0x8E3] = 0x19;
  return image;
}

TEST(TrdChains, AChainThatExactlyFillsTheDiskAndOneByteMore) {
  for (const std::size_t extra : {0u, 1u}) {
    SCOPED_TRACE(extra);
    TempDir dir;
    WriteFile(dir.File("a.trd"), SmallDisk());
    // 624 * 256 = 159744 bytes fill the last sector to its end; one byte more needs a 625th.
    WriteFile(dir.File("BIG.C"), Pattern(624 * 256 + extra, 2));
    const PackOutcome out = Pack(dir.File("a.trd"), dir.path(), {"BIG.C"});
    if (extra == 0) {
      ASSERT_EQ(out.code, 0);
      const Bytes image = ReadFile(dir.File("a.trd"));
      EXPECT_EQ(image[0x8E4], 3);
      // The free-sector count, low byte first; the shift binds before the OR.
      EXPECT_EQ(image[0x8E5] | image[0x8E6] << 8, 0);
      EXPECT_EQ(image[2 * 16 + 8], '1');  // the third part
      // Entries are 16 bytes, so this is the third one's sector count: 624 - 255 - 255.
      EXPECT_EQ(image[2 * 16 + 13], 114);
    } else {
      EXPECT_EQ(out.code, 1);
      EXPECT_EQ(out.boxes, std::vector<std::string>{"Not enough space in TRD image."});
      // SmallDisk builds the same bytes each time, so a fresh one serves as the original.
      EXPECT_EQ(ReadFile(dir.File("a.trd")), SmallDisk());
    }
  }
}

TEST(TrdChains, AChainPastTheCatalogueIsRefusedWhole) {
  TempDir dir;
  TrdBuilder b;
  // Leaves a single free entry of the 128.
  for (int i = 0; i < 127; ++i) b.Add({.name = "f" + std::to_string(i), .data = Bytes(1, 1)});
  const Bytes old = b.Build();
  WriteFile(dir.File("a.trd"), old);
  // 70000 bytes take 274 sectors, so two parts (255 + 19) and 129 entries. The first part alone
  // would fit, yet it must not be left behind.
  WriteFile(dir.File("BIG.C"), Pattern(70000, 2));
  const PackOutcome out = Pack(dir.File("a.trd"), dir.path(), {"BIG.C"});
  EXPECT_EQ(out.code, E_TOO_MANY_FILES);
  EXPECT_EQ(out.boxes, std::vector<std::string>{"TRD image cannot contain more than 128 files."});
  EXPECT_EQ(ReadFile(dir.File("a.trd")), old);
}

TEST(TrdChains, EveryFailureLeavesTheOldImageOrTheNew) {
  TrdBuilder b;
  // One file already on the disk, so harm to existing content would show.
  b.Add({.name = "boot", .type = 'B', .start = 100, .length = 100, .data = Pattern(100, 3)});
  ExpectChainSweepLeavesOldOrNew("a.trd", b.Build(), "TRD image is corrupted or protected and cannot be modified.");
}

}  // namespace WCX_UNITY_ID
}  // namespace
