// Kavro's check of SCL archives through its private export, and its refusal of the TRD tools.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/change_sweep.h"
#include "common/pack_util.h"

namespace {
namespace WCX_UNITY_ID {

using namespace testing_support;

// With a 9-byte header and two 14-byte descriptors, sector data starts at offset 37. The 700 and
// 300 bytes fill 3 and 2 sectors of 256, so the archive is 37 + 1280 + 4 = 1321 bytes. The offsets
// edited in the cases below depend on this layout.
Bytes TwoFiles() {
  SclBuilder b;
  b.Add({.name = "ONE", .data = Pattern(700, 1)}).Add({.name = "TWO", .type = 'B', .data = Pattern(300, 2)});
  return b.Build();
}

struct SclCase {
  const char* name;
  // Called inside the test, so each case damages its own fresh copy.
  std::function<Bytes()> archive;
  // The complete set expected; empty means the check must find nothing.
  std::set<std::string> codes;
};

// Byte 8 is the file count and byte 40 lies in the first file's data. A count of 200 needs 9 +
// 2800 bytes of catalogue, more than the archive has. A count of 1 ends the archive at 9 + 14 +
// 768 + 4 = 795 bytes, so the sum is read from the wrong place and bytes are left over.
const SclCase kCases[] = {
    {"sound", TwoFiles, {}},
    {"empty", [] { return SclBuilder().Build(); }, {}},
    {"wrong checksum", [] { Bytes a = TwoFiles(); a[40] ^= 1; return a; }, {"SCL-CHECKSUM"}},
    {"bytes after the checksum", [] { Bytes a = TwoFiles(); a.push_back(0); a.push_back(7); return a; }, {"SCL-TRAILING"}},
    {"cut short", [] { Bytes a = TwoFiles(); a.resize(a.size() - 300); return a; }, {"SCL-SHORT"}},
    {"count too high for the size", [] { Bytes a = TwoFiles(); a[8] = 200; return a; }, {"SCL-COUNT"}},
    {"count too low", [] { Bytes a = TwoFiles(); a[8] = 1; return a; }, {"SCL-CHECKSUM", "SCL-TRAILING"}},
    {"no signature", [] { Bytes a = TwoFiles(); a[0] = 'X'; return a; }, {"SCL-SIGNATURE"}},
    {"too small", [] { return Bytes{'S', 'I', 'N'}; }, {"SCL-SIZE"}},
};

TEST(SclCheck, ReportsExactlyTheInconsistencies) {
  for (const SclCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir.File("a.scl"), c.archive());
    std::vector<CheckFinding> findings;
    // Damage is reported through the findings; the call itself still returns 0.
    ASSERT_EQ(CheckArchive(dir.File("a.scl"), &findings), 0);
    std::set<std::string> codes;
    // The set drops order and repeats, so only which codes occur is compared.
    for (const CheckFinding& f : findings) codes.insert(f.code);
    EXPECT_EQ(codes, c.codes);
  }
}

TEST(SclCheck, TheChecksumFindingNamesBothSums) {
  TempDir dir;
  Bytes a = SclBuilder().Build();  // 9 + 4 bytes: the sum of "SINCLAIR" and a zero count
  // The sum is stored low byte first, here 55 02 00 00.
  a[9] = 0;
  a[10] = a[11] = a[12] = 0;
  WriteFile(dir.File("a.scl"), a);
  std::vector<CheckFinding> findings;
  ASSERT_EQ(CheckArchive(dir.File("a.scl"), &findings), 0);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].text, "the checksum at offset 9 is 0x00000000, the bytes before it sum to 0x00000255");
}

TEST(SclTools, AreNeverRepairedCompactedLabelledOrCreated) {
  TempDir dir;
  Bytes damaged = TwoFiles();
  damaged[40] ^= 1;
  WriteFile(dir.File("a.scl"), damaged);
  const ChangeOutcome repair = ChangeImage(PrivateRepairImageW, dir.File("a.scl"));
  EXPECT_EQ(repair.code, E_BAD_ARCHIVE);  // the test before any change finds the damage
  WriteFile(dir.File("b.scl"), TwoFiles());
  const ChangeOutcome sound = ChangeImage(PrivateRepairImageW, dir.File("b.scl"));
  EXPECT_EQ(sound.code, E_NOT_SUPPORTED);
  EXPECT_EQ(sound.boxes, std::vector<std::string>{"SCL archives are not repaired: a wrong checksum may be a damaged file."});
  EXPECT_EQ(ChangeImage(PrivateCompactImageW, dir.File("b.scl")).code, E_NOT_SUPPORTED);
  EXPECT_EQ(SetLabel(dir.File("b.scl"), u"X").code, E_NOT_SUPPORTED);
  EXPECT_EQ(CreateImage(dir.File("c.scl"), 80, 2, nullptr).code, E_NOT_SUPPORTED);
  EXPECT_EQ(ReadFile(dir.File("a.scl")), damaged);
  EXPECT_EQ(ReadFile(dir.File("b.scl")), TwoFiles());
  // No c.scl and no temporary file may be left behind.
  EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"a.scl", "b.scl"}));
}

}  // namespace WCX_UNITY_ID
}  // namespace
