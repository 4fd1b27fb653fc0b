// TRD bookkeeping through wcxhost and the built Pelmo: what a pack and a deletion record in the
// system sector must be true of the disk, since TR-DOS and other tools save where it says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace {
namespace WCX_UNITY_ID {

using namespace e2e;
using testing_support::ReadFile;
using testing_support::WriteFile;

Bytes Slice(const Bytes& image, int fromSector, int sectors) {
  return Bytes(image.begin() + fromSector * 256, image.begin() + (fromSector + sectors) * 256);
}
int FirstFree(const Bytes& image) { return image[0x8E2] * 16 + image[0x8E1]; }
int FreeSectors(const Bytes& image) { return image[0x8E5] | (image[0x8E6] << 8); }
// Disk type, the nine bytes some TR-DOS versions keep a password in, and the label.
Bytes OwnSystemBytes(const Bytes& image) {
  Bytes own = {image[0x8E3]};
  own.insert(own.end(), image.begin() + 0x8EA, image.begin() + 0x8F3);
  own.insert(own.end(), image.begin() + 0x8F5, image.begin() + 0x8FD);
  return own;
}

// A 640 KiB image file of a 40-track single-sided disk (640 sectors), with a deleted file that
// the catalogue still lists lying far behind the last entry's file.
TEST(TrdBookkeeping, PackAndDeleteKeepToTheClaimedSectorsAndTheDiskType) {
  TempDir dir;
  testing_support::TrdBuilder builder;
  builder.Add({.name = "A", .data = Pattern(2 * 256, 1)});                     // 16-17
  builder.AddRawEntry({1, 'O', 'L', 'D', ' ', ' ', ' ', ' ', 'C', 0, 0, 0, 4, 4, 100 % 16, 100 / 16});
  builder.AddRawEntry({'B', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 'C', 0, 0, 0, 1, 1, 18 % 16, 18 / 16});
  Bytes old = builder.Build();
  old[0x8E3] = 0x19;
  const std::string own = "GAMES   PASSWORD!";
  std::copy(own.begin(), own.begin() + 8, old.begin() + 0x8F5);
  std::copy(own.begin() + 8, own.end(), old.begin() + 0x8EA);
  const Bytes deletedData = Pattern(4 * 256, 9);
  std::copy(deletedData.begin(), deletedData.end(), old.begin() + 100 * 256);
  const std::string archive = dir.File("disk.trd");
  WriteFile(archive, old);

  // New data go behind the deleted file, however far they reach, and it stays whole and listed.
  WriteFile(dir.File("new.C"), Pattern(90 * 256, 5));
  HostRun run = RunHost({"pack", archive, dir.File("new.C")});
  ASSERT_EQ(run.code, 0) << run.err;
  Bytes image = ReadFile(archive);
  EXPECT_EQ(Bytes(image.begin() + 16, image.begin() + 32), Bytes(old.begin() + 16, old.begin() + 32));
  EXPECT_EQ(Slice(image, 100, 4), deletedData);
  EXPECT_EQ(image[48 + 14] + image[48 + 15] * 16, 104);
  EXPECT_EQ(Slice(image, 104, 90), Pattern(90 * 256, 5));
  EXPECT_EQ(FirstFree(image), 194);
  EXPECT_EQ(FreeSectors(image), 640 - 194);

  // Released again, the new file gives its sectors back, and no others.
  run = RunHost({"delete", archive, "003!   new.C"});
  ASSERT_EQ(run.code, 0) << run.err;
  image = ReadFile(archive);
  EXPECT_EQ(image[48], 0);
  EXPECT_EQ(FirstFree(image), 104);
  EXPECT_EQ(FreeSectors(image), 640 - 104);

  // 536 sectors are left on the disk, whatever the file's size: 600 do not fit.
  std::vector<std::string> args = {"pack", archive};
  for (const char* name : {"p1.C", "p2.C", "p3.C"}) {
    WriteFile(dir.File(name), Pattern(200 * 256, 7));
    args.push_back(dir.File(name));
  }
  const Bytes beforeFull = ReadFile(archive);
  run = RunHost(args);
  EXPECT_EQ(run.code, 1);
  EXPECT_TRUE(Contains(run.err, "Pelmo error: Not enough space in TRD image."));
  EXPECT_EQ(ReadFile(archive), beforeFull);

  args.pop_back();
  run = RunHost(args);
  ASSERT_EQ(run.code, 0) << run.err;
  image = ReadFile(archive);
  EXPECT_EQ(FirstFree(image), 504);
  EXPECT_EQ(FreeSectors(image), 640 - 504);
  EXPECT_EQ(OwnSystemBytes(image), OwnSystemBytes(old));
  EXPECT_EQ(image.size(), old.size());
  run = RunHost({"test", archive});
  EXPECT_EQ(run.code, 0) << run.err;
}

}  // namespace WCX_UNITY_ID
}  // namespace
