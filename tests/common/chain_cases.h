// Packing files over 65280 bytes as chains of large-file parts, the same for SCL and TRD: the
// cases run on an archive of either kind through the plug-in's exports linked into the test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/pack_sweep.h"
#include "common/pack_util.h"
#include "common/plugin_test_util.h"
#include "common/sample_walk.h"
#include "trdos/entry_derivation.h"

namespace testing_support {

inline const char kChainTooLarge[] = "Cannot pack files larger than 65280 bytes.";

// The 14-byte descriptors of the archive's catalogue, whatever its kind.
inline std::vector<Bytes> CatalogueDescriptors(const Bytes& archive, bool scl) {
  std::vector<Bytes> out;
  if (scl) {
    for (std::size_t i = 0; i < archive[8]; ++i) out.emplace_back(archive.begin() + 9 + 14 * i, archive.begin() + 23 + 14 * i);
  } else {
    for (std::size_t i = 0; i < 128 && archive[16 * i] != 0; ++i) {
      out.emplace_back(archive.begin() + 16 * i, archive.begin() + 16 * i + 14);
    }
  }
  return out;
}

inline Bytes ChainDescriptor(const char* name, std::uint8_t type, std::uint16_t start, std::uint16_t length,
                             std::uint8_t sectors) {
  return Descriptor({.name = name, .type = type, .start = start, .length = length, .sectors = sectors});
}

// A 100000-byte file: "GAME" C of 255 sectors and "GAME" 0 of 136, listed with the joined entry;
// the joined entry extracts to the same bytes; extracted and packed again, the same chain.
inline void ExpectChainPacksListsAndPacksBack(const std::string& archiveName) {
  const bool scl = archiveName.ends_with(".scl");
  TempDir dir;
  const Bytes data = Pattern(100000, 9);
  WriteFile(dir.File("GAME.C"), data);
  ASSERT_EQ(Pack(dir.File(archiveName), dir.path(), {"GAME.C"}).code, 0);
  const std::vector<Bytes> expected = {ChainDescriptor("GAME", 'C', 0, 65280, 255),
                                       ChainDescriptor("GAME", '0', 0, 34720, 136)};
  EXPECT_EQ(CatalogueDescriptors(ReadFile(dir.File(archiveName)), scl), expected);
  EXPECT_EQ(ListedNames(dir.File(archiveName)),
            (std::vector<std::string>{"000!   GAME.C", "001!   GAME.0", "  GAME.C"}));
  int openResult = -1;
  const std::vector<WalkedEntry> walked = TestAndExtractAll(dir.File(archiveName), &openResult);
  ASSERT_EQ(walked.size(), 3u);
  EXPECT_EQ(walked[2].testCode, 0);
  EXPECT_TRUE(walked[2].extracted == data);

  // The extracted joined file carries the chain's start in its stamp.
  TempDir again;
  WriteFile(again.File("  GAME.C"), data);
  if (!SetCreationTime(again.File("  GAME.C"), MakeStamp(0x6000, 34720))) {
    GTEST_SKIP() << "this file system keeps no creation time that can be set";
  }
  ASSERT_EQ(Pack(again.File(archiveName), again.path(), {"  GAME.C"}).code, 0);
  const std::vector<Bytes> withStart = {ChainDescriptor("GAME", 'C', 0x6000, 65280, 255),
                                        ChainDescriptor("GAME", '0', 0x6000, 34720, 136)};
  EXPECT_EQ(CatalogueDescriptors(ReadFile(again.File(archiveName)), scl), withStart);
  // A stamp whose last length no longer fits the file (the file was shortened since) says
  // nothing of it: the last part's length field is what the file holds.
  TempDir shortened;
  WriteFile(shortened.File("  GAME.C"), data);
  ASSERT_TRUE(SetCreationTime(shortened.File("  GAME.C"), MakeStamp(0x6000, 40000)));
  ASSERT_EQ(Pack(shortened.File(archiveName), shortened.path(), {"  GAME.C"}).code, 0);
  EXPECT_EQ(CatalogueDescriptors(ReadFile(shortened.File(archiveName)), scl).back(),
            ChainDescriptor("GAME", '0', 0x6000, 34720, 136));
  // And extracting that chain gives the joined file this very stamp, so that it packs back to
  // the same chain.
  const std::vector<WalkedEntry> stamped = TestAndExtractAll(again.File(archiveName), &openResult);
  ASSERT_EQ(stamped.size(), 3u);
  EXPECT_TRUE(stamped[2].extracted == data);
  EXPECT_EQ(stamped[2].creationTime, MakeStamp(0x6000, 34720));
}

// With the option off, today's refusal, and nothing written.
inline void ExpectChainRefusedWithoutTheOption(const std::string& archiveName) {
  Settings settings;
  settings.AutoJoinLargeFiles = false;
  const ScopedSettings scoped(settings);
  TempDir dir;
  WriteFile(dir.File("GAME.C"), Pattern(65281, 9));
  const PackOutcome out = Pack(dir.File(archiveName), dir.path(), {"GAME.C"});
  EXPECT_EQ(out.code, E_NOT_SUPPORTED);
  EXPECT_EQ(out.boxes, std::vector<std::string>{kChainTooLarge});
  EXPECT_FALSE(FileExists(dir.File(archiveName)));
}

// Every fallible call of packing a chain into an existing archive, failed in turn.
inline void ExpectChainSweepLeavesOldOrNew(const std::string& archiveName, const Bytes& old,
                                           const char* cannotModify) {
  RunPackSweep({archiveName,
                [&](const TempDir& dir) {
                  WriteFile(dir.File(archiveName), old);
                  WriteFile(dir.File("BIG.C"), Pattern(140000, 4));
                  WriteFile(dir.File("x.C"), Pattern(1000));
                },
                {"x.C", "BIG.C"}, PK_PACK_MOVE_FILES, cannotModify});
}

}  // namespace testing_support
