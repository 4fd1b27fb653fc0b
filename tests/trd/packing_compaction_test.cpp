// Packing into an image whose free space lies behind deleted files: Pelmo asks before it gives
// that space back, and packs into the compacted image only on Yes.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/change_sweep.h"
#include "common/pack_util.h"
#include "common/plugin_test_util.h"

namespace {
namespace WCX_UNITY_ID {

using namespace testing_support;

constexpr char kNoSpace[] = "Not enough space in TRD image.";
constexpr char kQuestion[] =
    "The files fit into this TRD image only once the space of 1 deleted file is given back, as "
    "TR-DOS MOVE does; those files can then no longer be recovered. Compact the image and pack?";

TrdosFile Code(const std::string& name, int sectors, std::uint8_t seed) {
  return {.name = name, .type = 'C', .start = 0x6000,
          .length = static_cast<std::uint16_t>(sectors * 256), .data = Pattern(sectors * 256, seed)};
}

// A 40-track single-sided disk.
Bytes Disk40x1(const TrdBuilder& b) {
  Bytes image = b.Build(640);
  image[0x8E3] = 0x19;
  return image;
}

// 640 sectors: a deleted file of 200 sectors, a live one of 200; 224 free behind them.
Bytes Fragmented() {
  TrdBuilder b;
  b.AddDeleted(Code("OLD", 200, 1)).Add(Code("KEEP", 200, 2));
  return Disk40x1(b);
}

#if !defined(_WIN32)
// The host's message-box callback, answering every question as told.
struct Answering {
  static inline int answer = 0;
  static inline std::vector<std::string> boxes;
  static inline std::vector<std::int32_t> flags;
  static int Box(const char* text, const char*, std::int32_t f) {
    boxes.emplace_back(text);
    flags.push_back(f);
    return (f & 0x0F) == 0x04 ? answer : 1;
  }
  explicit Answering(int a) {
    answer = a;
    boxes.clear();
    flags.clear();
    plat::SetHostMessageBox(Box);
  }
  ~Answering() { plat::SetHostMessageBox(nullptr); }
};

int PackAnswering(int answer, const std::string& archive, const TempDir& dir,
                  const std::vector<std::string>& items) {
  Answering host(answer);
  std::u16string packed = HostPath(archive);
  std::u16string source = HostPath(dir.path()) + kHostSeparator;
  std::u16string list = ItemList(items);
  return PackFilesW(packed.data(), nullptr, source.data(), list.data(), 0);
}

TEST(PackingIntoDeletedSpace, YesCompactsAndPacksInOneReplacement) {
  TempDir dir;
  WriteFile(dir.File("d.trd"), Fragmented());
  WriteFile(dir.File("NEW.C"), Pattern(230 * 256, 3));
  ASSERT_EQ(PackAnswering(6, dir.File("d.trd"), dir, {"NEW.C"}), 0);
  EXPECT_EQ(Answering::boxes, std::vector<std::string>{kQuestion});
  EXPECT_EQ(Answering::flags, std::vector<std::int32_t>{0x24});  // Yes/No, question icon
  TrdBuilder expected;
  expected.Add(Code("KEEP", 200, 2)).Add({.name = "NEW", .type = 'C', .length = 230 * 256,
                                          .data = Pattern(230 * 256, 3)});
  const Bytes after = ReadFile(dir.File("d.trd"));
  // The start field comes from the packed file's missing stamp: compare all else.
  Bytes want = Disk40x1(expected);
  want[16 + 9] = after[16 + 9];
  want[16 + 10] = after[16 + 10];
  EXPECT_EQ(after, want);
  std::vector<CheckFinding> findings;
  ASSERT_EQ(CheckArchive(dir.File("d.trd"), &findings), 0);
  EXPECT_TRUE(findings.empty());
  EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"NEW.C", "d.trd"}));
}

TEST(PackingIntoDeletedSpace, NoOrAHostThatCannotAskKeepsTheRefusal) {
  for (const int answer : {7, 1, 0}) {
    SCOPED_TRACE(answer);
    TempDir dir;
    WriteFile(dir.File("d.trd"), Fragmented());
    WriteFile(dir.File("NEW.C"), Pattern(230 * 256, 3));
    EXPECT_EQ(PackAnswering(answer, dir.File("d.trd"), dir, {"NEW.C"}), 1);
    EXPECT_EQ(Answering::boxes, (std::vector<std::string>{kQuestion, kNoSpace}));
    EXPECT_EQ(ReadFile(dir.File("d.trd")), Fragmented());
  }
}

TEST(PackingIntoDeletedSpace, NoQuestionWhenCompactionWouldNotMakeRoom) {
  struct Case {
    const char* name;
    Bytes image;
    std::vector<std::string> items;
  };
  TrdBuilder full;
  full.Add(Code("A", 200, 1)).Add(Code("B", 200, 2));
  const Case cases[] = {
      {"too large even then", Fragmented(), {"NEW.C", "TWO.C"}},
      {"no deleted files", Disk40x1(full), {"NEW.C"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir.File("d.trd"), c.image);
    WriteFile(dir.File("NEW.C"), Pattern(230 * 256, 3));
    WriteFile(dir.File("TWO.C"), Pattern(230 * 256, 4));
    EXPECT_EQ(PackAnswering(6, dir.File("d.trd"), dir, c.items), 1);
    EXPECT_EQ(Answering::boxes, std::vector<std::string>{kNoSpace});
    EXPECT_EQ(ReadFile(dir.File("d.trd")), c.image);
  }
}
#endif

// A host whose boxes have no Yes (the tests' capture answers every box with its first button,
// No for a question) gets today's refusal, and the image stays as it was.
TEST(PackingIntoDeletedSpace, TheCapturedQuestionIsAnsweredNo) {
  TempDir dir;
  WriteFile(dir.File("d.trd"), Fragmented());
  WriteFile(dir.File("NEW.C"), Pattern(230 * 256, 3));
  const PackOutcome out = Pack(dir.File("d.trd"), dir.path(), {"NEW.C"});
  EXPECT_EQ(out.code, 1);
  EXPECT_EQ(out.boxes, (std::vector<std::string>{kQuestion, kNoSpace}));
  EXPECT_EQ(ReadFile(dir.File("d.trd")), Fragmented());
}

}  // namespace WCX_UNITY_ID
}  // namespace
