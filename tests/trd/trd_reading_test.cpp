// Pelmo: TRD images listed, tested and extracted.
#include <gtest/gtest.h>

#include <memory>

#include "common/plugin_test_util.h"
#include "frame/session.h"

namespace {
namespace WCX_UNITY_ID {

using namespace testing_support;

// Fills the data with a pattern that depends on the seed, so that two files with different seeds
// differ at every position and a mix-up shows. The size must fit the 16-bit length field.
TrdosFile Code(const std::string& name, std::size_t bytes, int seed = 0) {
  Bytes data(bytes);
  for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<std::uint8_t>(i * 3 + seed);
  return {.name = name, .type = 'C', .start = 32768, .length = static_cast<std::uint16_t>(bytes),
          .data = data};
}

std::vector<std::string> Names(const Listing& listing) {
  std::vector<std::string> names;
  for (const auto& e : listing.entries) names.push_back(e.name);
  return names;
}

TEST(TrdFormat, SmallestImageListsNothing) {
  TempDir dir;
  // 2304 bytes are nine sectors: eight of catalogue (128 slots of 16 bytes) and the system sector,
  // which holds the identification byte at 0x8E7.
  Bytes image(2304, 0);
  image[0x8E7] = 0x10;
  WriteFile(dir.File("min.trd"), image);
  Listing listing = ListArchive(dir.File("min.trd"));
  EXPECT_EQ(listing.openResult, 0);
  EXPECT_TRUE(listing.entries.empty());
  EXPECT_EQ(listing.endCode, E_END_ARCHIVE);
}

// An image of the given size, zero but for its identification byte, and the result that opening it
// must give.
struct SizeCase {
  const char* label;
  std::size_t size;
  std::uint8_t identification;
  int openResult;
};

class TrdSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(TrdSize, IsCheckedWhenOpening) {
  TempDir dir;
  Bytes image(GetParam().size, 0);
  // The check keeps the write inside the image; the sizes in the table all exceed 0x8E7 (2279), so
  // each of them gets its byte.
  if (image.size() > 0x8E7) image[0x8E7] = GetParam().identification;
  WriteFile(dir.File("x.trd"), image);
  BoxWatch boxes;
  EXPECT_EQ(ListArchive(dir.File("x.trd")).openResult, GetParam().openResult);
  EXPECT_TRUE(boxes.Take().empty());
}

// Both limits are inclusive: 2304 and 1048576 (4096 sectors) open, one byte less or more does not.
// The size need not be a multiple of 256, as 2381 shows, and a fitting size does not help when the
// identification byte is wrong.
INSTANTIATE_TEST_SUITE_P(Sizes, TrdSize,
                         ::testing::Values(SizeCase{"min", 2304, 0x10, 0},
                                           SizeCase{"one_short", 2303, 0x10, 14},
                                           SizeCase{"max", 1048576, 0x10, 0},
                                           SizeCase{"one_over", 1048577, 0x10, 14},
                                           SizeCase{"odd_size", 2304 + 77, 0x10, 0},
                                           SizeCase{"not_trdos", 655360, 0x16, 14}),
                         [](const auto& info) { return std::string(info.param.label); });

// The number in a name is the catalogue slot, not a running count, so third.C stays 002 while the
// deleted slot 1 is hidden.
TEST(TrdCatalogue, DeletedFilesAreHiddenUnlessAskedFor) {
  TempDir dir;
  TrdBuilder b;
  b.Add(Code("first", 100)).AddDeleted(Code("HELLO", 300)).Add(Code("third", 50));
  b.AddDeleted(Code("behind", 10));  // behind the last live file: never listed
  WriteFile(dir.File("d.trd"), b.Build());
  EXPECT_EQ(Names(ListArchive(dir.File("d.trd"))),
            (std::vector<std::string>{"000!   first.C", "002!   third.C"}));
  // With deleted files shown, HELLO appears as #01ELLO: the deletion mark 1 has replaced its first
  // letter and is written as an escaped byte.
  Settings settings;
  settings.ShowDeletedFiles = true;
  ScopedSettings scoped(settings);
  EXPECT_EQ(Names(ListArchive(dir.File("d.trd"))),
            (std::vector<std::string>{"000!   first.C", "001!   #01ELLO.C", "002!   third.C"}));
}

// Opens the file and then reads its catalogue, in that order. The caller owns the session and must
// pass it to FreeSession. EXPECT is used because ASSERT cannot leave a function that returns a
// value, so a session comes back even after a failed step.
ArchiveSession* ReadSession(const std::string& path) {
  ArchiveSession* session = CreateSession();
  std::u16string name = HostPath(path);
  EXPECT_TRUE(session->OpenFile(name.c_str(), false, plat::kOpenExisting).Ok());
  EXPECT_TRUE(session->ReadCatalogue().Ok());
  return session;
}

// An all-zero slot does not end the listing when a live file follows it; it is passed over and the
// session is flagged as damaged.
TEST(TrdCatalogue, NeverUsedSlotBeforeALiveFileMarksDamage) {
  TempDir dir;
  TrdBuilder b;
  b.Add(Code("first", 100));
  Bytes unused(16, 0);
  b.AddRawEntry(unused).Add(Code("third", 50));
  WriteFile(dir.File("gap.trd"), b.Build());
  EXPECT_EQ(Names(ListArchive(dir.File("gap.trd"))),
            (std::vector<std::string>{"000!   first.C", "002!   third.C"}));
  ArchiveSession* session = ReadSession(dir.File("gap.trd"));
  EXPECT_TRUE(session->damaged);
  FreeSession(session);
  {
    // Shown with the deleted files: every byte of the slot is zero.
    Settings settings;
    settings.ShowDeletedFiles = true;
    ScopedSettings scoped(settings);
    EXPECT_EQ(Names(ListArchive(dir.File("gap.trd"))),
              (std::vector<std::string>{"000!   first.C", "001!   #00#00#00#00#00#00#00#00.#00",
                                        "002!   third.C"}));
  }

  // The counterpart: a deleted entry between two live files is ordinary and must not set the flag.
  TrdBuilder sound;
  sound.Add(Code("first", 100)).AddDeleted(Code("second", 10)).Add(Code("third", 50));
  WriteFile(dir.File("sound.trd"), sound.Build());
  session = ReadSession(dir.File("sound.trd"));
  EXPECT_FALSE(session->damaged);
  FreeSession(session);
}

TEST(TrdCatalogue, UnreachableEntriesListButFailTheirTest) {
  TempDir dir;
  TrdBuilder b;
  b.Add(Code("good", 100));
  Bytes badSector(16, 0);
  const char name[] = "badsect C";
  // Copies eight characters of name and the type letter, without the terminating zero, which would
  // otherwise land in byte 9 of the entry.
  std::copy(name, name + 9, badSector.begin());
  badSector[13] = 1;
  badSector[14] = 16;  // no track has a sector 16
  badSector[15] = 1;
  b.AddRawEntry(badSector);
  b.Add(Code("far", 1000));
  Bytes image = b.Build();
  // Keeps track 0 and three data sectors. The 1000 bytes of "far" need four sectors, so they
  // cannot all be inside, while the one sector of "good" still is.
  image.resize(16 * 256 + 3 * 256);  // cuts "far" short
  WriteFile(dir.File("cut.trd"), image);

  OpenedArchive opened = Open(dir.File("cut.trd"), PK_OM_EXTRACT);
  ASSERT_NE(opened.handle, nullptr) << opened.openResult;
  auto header = std::make_unique<tHeaderDataExW>();
  std::vector<std::pair<std::string, int>> results;
  BoxWatch boxes;
  // ProcessFileW has to follow each header to move on to the next entry. The results are collected
  // instead of asserted in the loop, which shows that a failed entry does not stop those behind
  // it.
  while (ReadHeaderExW(opened.handle, header.get()) == 0) {
    results.emplace_back(Narrow(header->FileName),
                         ProcessFileW(opened.handle, PK_TEST, nullptr, nullptr));
  }
  CloseArchive(opened.handle);
  EXPECT_EQ(results, (std::vector<std::pair<std::string, int>>{
                         {"000!   good.C", 0}, {"001!   badsect.C", 12}, {"002!   far.C", 12}}));
  EXPECT_TRUE(boxes.Take().empty());
}

TEST(TrdExtraction, WritesTheBytesAtTheCataloguePosition) {
  TempDir dir;
  TempDir out;
  TrdBuilder b;
  // 700 bytes end inside their third sector, so the extracted file must be cut to 700 and not
  // padded to 768; 256 bytes fill one sector exactly.
  b.Add(Code("one", 700, 1)).Add(Code("two", 256, 2));
  WriteFile(dir.File("x.trd"), b.Build());
  OpenedArchive opened = Open(dir.File("x.trd"), PK_OM_EXTRACT);
  ASSERT_NE(opened.handle, nullptr);
  auto header = std::make_unique<tHeaderDataExW>();
  int i = 0;
  while (ReadHeaderExW(opened.handle, header.get()) == 0) {
    // The path is kept in a named string because ProcessFileW takes a pointer to writable
    // characters, which must stay valid during the call.
    std::u16string target = HostPath(out.File("f" + std::to_string(i++)));
    EXPECT_EQ(ProcessFileW(opened.handle, PK_EXTRACT, nullptr, target.data()), 0);
  }
  CloseArchive(opened.handle);
  EXPECT_EQ(ReadFile(out.File("f0")), Code("one", 700, 1).data);
  EXPECT_EQ(ReadFile(out.File("f1")), Code("two", 256, 2).data);
}

}  // namespace WCX_UNITY_ID
}  // namespace
