// Deleting files from SCL archives through the exported DeleteFilesW.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/deletion_cases.h"
#include "common/deletion_sweep.h"
#include "common/plugin_test_util.h"
#include "platform/platform.h"

namespace {
namespace WCX_UNITY_ID {

using namespace testing_support;

const char* const kRefusal = "SCL archive is corrupted or protected and cannot be modified.";

// A code file whose sectors are told apart by their bytes.
TrdosFile Code(const std::string& name, int sectors, std::uint8_t seed, std::uint8_t type = 'C') {
  Bytes data(static_cast<std::size_t>(sectors) * 256);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(seed + i * 7);
  return {.name = name, .type = type, .start = 0x8000,
          .length = static_cast<std::uint16_t>(data.size()), .data = data};
}

Bytes Scl(const std::vector<TrdosFile>& files) {
  SclBuilder builder;
  for (const TrdosFile& f : files) builder.Add(f);
  return builder.Build();
}

const TrdosFile kA = Code("A", 1, 0x10);
const TrdosFile kB = Code("B", 2, 0x20);
const TrdosFile kC = Code("C", 3, 0x30);

const TrdosFile kABC[] = {kA, kB, kC};

std::vector<TrdosFile> Files(const TrdosFile* files, const std::vector<int>& positions) {
  std::vector<TrdosFile> picked;
  for (const int p : positions) picked.push_back(files[p]);
  return picked;
}

class SclDeletionChoice : public ::testing::TestWithParam<DeletionChoice> {};

// The new archive is exactly what a builder makes of the files that stay, its sum included.
TEST_P(SclDeletionChoice, WritesTheArchiveOfTheFilesThatStay) {
  TempDir dir;
  const std::string archive = dir.File("a.scl");
  WriteFile(archive, Scl({kA, kB, kC}));
  ASSERT_EQ(DeleteNames(archive, GetParam().names), GetParam().code);
  EXPECT_EQ(ReadFile(archive), Scl(Files(kABC, GetParam().left)));
  EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"a.scl"});
}

INSTANTIATE_TEST_SUITE_P(Lists, SclDeletionChoice, ::testing::ValuesIn(DeletionChoices()),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(SclDeletion, EveryFileGoneLeavesTheEmptyArchive) {
  TempDir dir;
  const std::string archive = dir.File("a.scl");
  WriteFile(archive, Scl({kA, kB, kC}));
  ASSERT_EQ(DeleteNames(archive, {"000!   A.C", "001!   B.C", "002!   C.C"}), 0);
  const Bytes expected = {'S', 'I', 'N', 'C', 'L', 'A', 'I', 'R', 0, 597 & 0xFF, 597 >> 8, 0, 0};
  EXPECT_EQ(ReadFile(archive), expected);
  const Listing listing = ListArchive(archive);
  EXPECT_EQ(listing.openResult, 0);
  EXPECT_TRUE(listing.entries.empty());
}

// A list without names still writes the archive anew, with the same bytes.
TEST(SclDeletion, EmptyListRewritesTheSameBytes) {
  TempDir dir;
  const std::string archive = dir.File("a.scl");
  const Bytes original = Scl({kA, kB, kC});
  WriteFile(archive, original);
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 365);
  std::filesystem::last_write_time(archive, old);
  ASSERT_EQ(DeleteNames(archive, {}), 0);
  EXPECT_EQ(ReadFile(archive), original);
  EXPECT_GT(std::filesystem::last_write_time(archive), old + std::chrono::hours(24));
  EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"a.scl"});
}

// Without files nothing is summed again: the stored sum stays whatever it was.
TEST(SclDeletion, ArchiveWithoutFilesKeepsItsStoredSum) {
  TempDir dir;
  const std::string archive = dir.File("a.scl");
  const Bytes original = {'S', 'I', 'N', 'C', 'L', 'A', 'I', 'R', 0, 0x78, 0x56, 0x34, 0x12};
  WriteFile(archive, original);
  ASSERT_EQ(DeleteNames(archive, {}), 0);
  EXPECT_EQ(ReadFile(archive), original);
}

TEST(SclDeletion, JoinedNameTakesEveryPart) {
  TrdosFile first = Code("GAME", 255, 1);
  TrdosFile second = Code("GAME", 4, 2, '0');
  second.length = 1000;
  TempDir dir;
  const std::string archive = dir.File("a.scl");
  WriteFile(archive, Scl({kA, first, second, kC}));
  ASSERT_EQ(ListedNames(archive), (std::vector<std::string>{"000!   A.C", "001!   GAME.C", "002!   GAME.0",
                                                      "003!   C.C", "  GAME.C"}));
  ASSERT_EQ(DeleteNames(archive, {"  GAME.C"}), 0);
  EXPECT_EQ(ReadFile(archive), Scl({kA, kC}));

  // A single part goes alone.
  WriteFile(archive, Scl({kA, first, second, kC}));
  ASSERT_EQ(DeleteNames(archive, {"002!   GAME.0"}), 0);
  EXPECT_EQ(ReadFile(archive), Scl({kA, first, kC}));
}

// Two files of one TR-DOS name differ only by their duplicate counters.
TEST(SclDeletion, EqualNamesAreToldApartByTheirHostNames) {
  Settings unnumbered;
  unnumbered.FileNameNumbering = 0;
  ScopedSettings scoped(unnumbered);
  const TrdosFile one = Code("GAME", 1, 0x40);
  const TrdosFile two = Code("GAME", 1, 0x50);
  TempDir dir;
  const std::string archive = dir.File("a.scl");
  WriteFile(archive, Scl({one, two}));
  ASSERT_EQ(ListedNames(archive), (std::vector<std::string>{"GAME.C", "GAME.C[2]"}));
  ASSERT_EQ(DeleteNames(archive, {"GAME.C[2]"}), 0);
  EXPECT_EQ(ReadFile(archive), Scl({one}));
  WriteFile(archive, Scl({one, two}));
  ASSERT_EQ(DeleteNames(archive, {"GAME.C"}), 0);
  EXPECT_EQ(ReadFile(archive), Scl({two}));
}

// With "Extract hobeta" on, large files are joined only when "Quorb compatible" is on too;
// then the joined name is listed and deleting it takes every part.
TEST(SclDeletion, JoinedNameWithExtractHobetaAndQuorbCompatible) {
  TrdosFile first = Code("GAME", 255, 1);
  TrdosFile second = Code("GAME", 4, 2, '0');
  second.length = 1000;
  TempDir dir;
  const std::string archive = dir.File("a.scl");
  for (const bool quorb : {true, false}) {
    SCOPED_TRACE(quorb ? "quorb compatible" : "hobeta only");
    Settings both;
    both.ExtractHobeta = true;
    both.QuorbCompatible = quorb;
    ScopedSettings scoped(both);
    WriteFile(archive, Scl({kA, first, second, kC}));
    const std::vector<std::string> listed = ListedNames(archive);
    ASSERT_EQ(listed.size(), quorb ? 5u : 4u);
    if (!quorb) {
      EXPECT_EQ(DeleteNames(archive, {"  GAME.C"}), E_NO_FILES);
      EXPECT_EQ(ReadFile(archive), Scl({kA, first, second, kC}));
      continue;
    }
    ASSERT_EQ(listed.back(), "  GAME.C");
    EXPECT_EQ(DeleteNames(archive, {"  GAME.C", listed.front()}), 0);
    EXPECT_EQ(ReadFile(archive), Scl({kC}));
  }
}

TEST(SclDeletion, JoinedAndDuplicateNamesInAnyOrder) {
  Settings unnumbered;
  unnumbered.FileNameNumbering = 0;
  ScopedSettings scoped(unnumbered);
  const TrdosFile one = Code("GAME", 1, 0x40);
  const TrdosFile two = Code("GAME", 1, 0x50);
  TrdosFile first = Code("BIG", 255, 1);
  TrdosFile second = Code("BIG", 4, 2, '0');
  second.length = 1000;
  const TrdosFile files[] = {one, first, second, two, kC};
  const Bytes original = Scl({one, first, second, two, kC});
  TempDir dir;
  const std::string archive = dir.File("a.scl");
  WriteFile(archive, original);
  ASSERT_EQ(ListedNames(archive), kJoinedDuplicateListing);
  for (const JoinedDuplicateCase& c : JoinedDuplicateCases()) {
    SCOPED_TRACE(c.names.front());
    WriteFile(archive, original);
    EXPECT_EQ(DeleteNames(archive, c.names), 0);
    EXPECT_EQ(ReadFile(archive), Scl(Files(files, c.left)));
    EXPECT_EQ(ListedNames(archive), c.listed);
  }
}

// The archive is tested before any change; one refusal, one box: the refusal tells of the test.
TEST(SclDeletion, WrongChecksumIsRefusedBeforeAnythingIsWritten) {
  TempDir dir;
  const std::string archive = dir.File("a.scl");
  Bytes damaged = Scl({kA, kB, kC});
  damaged[9 + 14 * 3 + 300] ^= 0x01;
  WriteFile(archive, damaged);
  BoxWatch boxes;
  EXPECT_EQ(DeleteNames(archive, {"000!   A.C"}), E_BAD_ARCHIVE);
  const std::vector<plat::CapturedBox> shown = boxes.Take();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, kRefusal);
  EXPECT_EQ(shown[0].title, "Kavro error");
  EXPECT_EQ(ReadFile(archive), damaged);
  EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"a.scl"});
}

// The sectors are summed as they are copied or left out, not by a reading before: a wrong sum
// found only there is refused as the test refuses it, with nothing written but the temporary
// file, which goes. The large archive's kept sectors go in several pieces of a megabyte.
TEST(SclDeletion, WrongChecksumFoundInTheCopyIsRefusedInOneBox) {
  std::vector<TrdosFile> largeFiles{Code("A", 255, 0x10)};
  for (int i = 1; i < 20; ++i) largeFiles.push_back(Code("F" + std::to_string(i), 255, static_cast<std::uint8_t>(i)));
  const Bytes large = Scl(largeFiles);
  const Bytes small = Scl({kA, kB, kC});
  struct Case {
    const char* what;
    Bytes archive;
    std::size_t changedAt;
  };
  const Case cases[] = {
      {"a byte of the stored sum", small, small.size() - 1},
      {"the last byte of the last file", small, small.size() - 5},
      {"a byte of the deleted file", small, 9 + 14 * 3 + 10},
      {"a byte of the last file's descriptor", small, 9 + 14 * 2 + 9},
      {"the last byte of the last file, large", large, large.size() - 5},
      {"a byte of the stored sum, large", large, large.size() - 4},
      {"a byte of the second file, large", large, 9 + 14 * 20 + 255 * 256 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string archive = dir.File("a.scl");
    Bytes damaged = c.archive;
    damaged[c.changedAt] ^= 0x01;
    WriteFile(archive, damaged);
    BoxWatch boxes;
    EXPECT_EQ(DeleteNames(archive, {"000!   A.C"}), E_BAD_ARCHIVE);
    const std::vector<plat::CapturedBox> shown = boxes.Take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, kRefusal);
    EXPECT_EQ(ReadFile(archive), damaged);
    EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"a.scl"});
  }
}

TEST(SclDeletion, RefusalsThatNeedNoBox) {
  TempDir dir;
  BoxWatch boxes;
  EXPECT_EQ(DeleteNames(dir.File("missing.scl"), {"000!   A.C"}), E_EOPEN);
  EXPECT_FALSE(FileExists(dir.File("missing.scl")));

  const std::string other = dir.File("other.scl");
  const Bytes notScl(100, 'x');
  WriteFile(other, notScl);
  EXPECT_EQ(DeleteNames(other, {"000!   A.C"}), E_UNKNOWN_FORMAT);
  EXPECT_EQ(ReadFile(other), notScl);

  // A file held open by a listing session cannot be taken for writing.
  const std::string archive = dir.File("a.scl");
  const Bytes original = Scl({kA, kB});
  WriteFile(archive, original);
  OpenedArchive listing = Open(archive, PK_OM_LIST);
  ASSERT_NE(listing.handle, nullptr);
  EXPECT_EQ(DeleteNames(archive, {"000!   A.C"}), E_EOPEN);
  CloseArchive(listing.handle);
  EXPECT_EQ(ReadFile(archive), original);
  EXPECT_TRUE(boxes.Take().empty());
  EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"a.scl", "other.scl"}));
}

// The replaced archive keeps the creation time of the old one.
TEST(SclDeletion, KeepsTheCreationTime) {
  TempDir dir;
  const std::string archive = dir.File("a.scl");
  WriteFile(archive, Scl({kA, kB}));
  const std::u16string path = HostPath(archive);
  const std::uint64_t stamp = 130000000000000000ull;  // 2012
  plat::Handle handle = plat::kNoHandle;
  ASSERT_TRUE(plat::FileOpen(path.c_str(), true, plat::kOpenExisting, false, &handle, nullptr));
  const bool stamped = plat::FileSetTimes(handle, &stamp, nullptr);
  ASSERT_TRUE(plat::FileClose(handle));
  ASSERT_TRUE(stamped);

  ASSERT_EQ(DeleteNames(archive, {"000!   A.C"}), 0);
  std::uint64_t created = 0;
  std::uint64_t written = 0;
  ASSERT_TRUE(plat::FileOpen(path.c_str(), false, plat::kOpenExisting, false, &handle, nullptr));
  EXPECT_TRUE(plat::FileGetTimes(handle, &created, &written));
  EXPECT_TRUE(plat::FileClose(handle));
#if !defined(_WIN32)  // Wine keeps no creation times
  EXPECT_EQ(created, stamp);
#endif
  EXPECT_GT(written, stamp);
}

// Every call into the OS that can fail is failed in turn. Either the deletion recovers by
// design (a temporary name drawn again, a creation time that could not be kept) and the
// archive is the new one, or it fails with the code of that step and the archive is as it
// was. Never is a temporary file left behind.
TEST(SclDeletionFaults, EveryFallibleCallLeavesTheArchiveWholeAndNoTemporaryFile) {
  const DeletionSweepKind kinds[] = {
      {plat::Fault::kMemAlloc, "memory", {E_NO_MEMORY, E_BAD_ARCHIVE, E_EOPEN, E_ECREATE}, true},
      {plat::Fault::kFileOpen, "open", {E_EOPEN}, true},
      {plat::Fault::kFileWrite, "write", {E_EWRITE}},
      // Where the archive stays open until it has been replaced, its close comes after that.
      {plat::Fault::kFileClose, "close", {E_ECLOSE}, !plat::kReplaceNeedsClosedTarget},
      {plat::Fault::kFileSetTimes, "set times", {}, true},
      {plat::Fault::kFileGetTimes, "get times", {E_EOPEN}},
      {plat::Fault::kMappingCreate, "mapping", {E_EOPEN, E_EREAD}, true},  // measured again, then retried
      {plat::Fault::kFileMove, "rename", {E_EWRITE}},
      {plat::Fault::kFileDelete, "delete", {}},
      // The last flush makes the rename durable: the new archive is already in place.
      {plat::Fault::kFileFlush, "flush", {E_EWRITE}, false, AfterChange::kLastCall, E_EWRITE},
      {plat::Fault::kFileGetSize, "size", {E_EOPEN, E_ECREATE}, true},  // a temporary name is drawn again
      {plat::Fault::kFileMetadata, "metadata", {E_ECREATE}},
  };
  TempDir dir;
  BoxWatch boxes;
  // Opens, writes, closes, the rename and both flushes at least.
  RunDeletionSweep({.archive = dir.File("a.scl"), .original = Scl({kA, kB, kC}), .names = {"001!   B.C"},
                    .expected = Scl({kA, kC}), .atLeast = 8},
                   kinds, boxes);
}

}  // namespace WCX_UNITY_ID
}  // namespace
