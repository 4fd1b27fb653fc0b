// Kavro packs files over 65280 bytes as chains of large-file parts.
#include <gtest/gtest.h>

#include "common/chain_cases.h"

namespace {
namespace WCX_UNITY_ID {

using namespace testing_support;

TEST(SclChains, PackListAndPackBack) { ExpectChainPacksListsAndPacksBack("a.scl"); }

TEST(SclChains, RefusedWithoutTheOption) { ExpectChainRefusedWithoutTheOption("a.scl"); }

// The first part and 208 more, typed "0" up to byte 255: the longest chain; one byte more is
// refused.
TEST(SclChains, TheLongestChainAndOneByteMore) {
  // 65280 bytes are 255 sectors of 256, the most a one-byte sector count holds. Types from "0"
  // (48) to 255 make the 208 parts after the first.
  for (const std::size_t extra : {0u, 1u}) {
    SCOPED_TRACE(extra);
    TempDir dir;
    WriteFile(dir.File("BIG.C"), Bytes(209u * 65280 + extra, 5));
    const PackOutcome out = Pack(dir.File("a.scl"), dir.path(), {"BIG.C"});
    if (extra == 0) {
      ASSERT_EQ(out.code, 0);
      const Bytes archive = ReadFile(dir.File("a.scl"));
      // The count follows the eight-byte signature, and 14-byte descriptors start at offset 9.
      // Index 208 is the last part; its type comes after an eight-byte name.
      EXPECT_EQ(archive[8], 209);
      EXPECT_EQ(archive[9 + 14 * 208 + 8], 255);  // the last part's type
      // Header, descriptors, full parts without padding, then the four-byte checksum.
      EXPECT_EQ(archive.size(), 9 + 14 * 209 + 209u * 65280 + 4);
      EXPECT_EQ(ListedNames(dir.File("a.scl")).back(), "  BIG.C");
    } else {
      EXPECT_EQ(out.code, E_NOT_SUPPORTED);
      EXPECT_EQ(out.boxes, std::vector<std::string>{kChainTooLarge});
      EXPECT_FALSE(FileExists(dir.File("a.scl")));
    }
  }
}

TEST(SclChains, AChainPastTheCountIsRefusedWhole) {
  TempDir dir;
  SclBuilder b;
  // 254 files leave one free place, but 70000 bytes need two parts, 65280 and 4720, which would
  // make 256. One part alone would fit, so the byte-for-byte comparison at the end shows that no
  // half of the chain was written.
  for (int i = 0; i < 254; ++i) b.Add({.name = "f" + std::to_string(i), .data = Bytes(1, 1)});
  const Bytes old = b.Build();
  WriteFile(dir.File("a.scl"), old);
  WriteFile(dir.File("BIG.C"), Pattern(70000, 2));
  const PackOutcome out = Pack(dir.File("a.scl"), dir.path(), {"BIG.C"});
  EXPECT_EQ(out.code, E_TOO_MANY_FILES);
  EXPECT_EQ(out.boxes, std::vector<std::string>{"SCL archive cannot contain more than 255 files."});
  EXPECT_EQ(ReadFile(dir.File("a.scl")), old);
}

TEST(SclChains, EveryFailureLeavesTheOldArchiveOrTheNew) {
  SclBuilder b;
  b.Add({.name = "boot", .type = 'B', .start = 100, .length = 100, .data = Pattern(100, 3)});
  ExpectChainSweepLeavesOldOrNew("a.scl", b.Build(), "SCL archive is corrupted or protected and cannot be modified.");
}

}  // namespace WCX_UNITY_ID
}  // namespace
