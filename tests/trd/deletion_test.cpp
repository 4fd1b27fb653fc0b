// Deleting files from TRD images in place through the exported DeleteFilesW.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "common/deletion_cases.h"
#include "common/deletion_sweep.h"
#include "common/plugin_test_util.h"
#include "platform/platform.h"

namespace {
namespace WCX_UNITY_ID {

using namespace testing_support;

const char* const kRefusal = "TRD image is corrupted or protected and cannot be modified.";
constexpr std::size_t kTrack0 = 2304;  // catalogue and system sector

TrdosFile Code(const std::string& name, int sectors, std::uint8_t seed, std::uint8_t type = 'C') {
  Bytes data(static_cast<std::size_t>(sectors) * 256);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(seed + i * 13);
  return {.name = name, .type = type, .start = 0x6000,
          .length = static_cast<std::uint16_t>(data.size()), .data = data};
}

// The system sector as the deletion leaves it.
struct System {
  int firstSector, firstTrack, files, freeSectors, deleted;
  bool operator==(const System&) const = default;
};
void PrintTo(const System& s, std::ostream* out) {
  *out << "{t" << s.firstTrack << "/s" << s.firstSector << ", files " << s.files << ", free "
       << s.freeSectors << ", deleted " << s.deleted << "}";
}
System SystemOf(const Bytes& image) {
  return {image[0x8E1], image[0x8E2], image[0x8E4], image[0x8E5] | (image[0x8E6] << 8), image[0x8F4]};
}

// File data and everything else beyond track 0's first nine sectors never change.
testing::AssertionResult SameDataSectors(const Bytes& before, const Bytes& after) {
  if (before.size() != after.size()) return testing::AssertionFailure() << "the size changed";
  for (std::size_t i = kTrack0; i < before.size(); ++i) {
    if (before[i] != after[i]) return testing::AssertionFailure() << "byte " << i << " changed";
  }
  return testing::AssertionSuccess();
}

// Catalogue bytes other than the first bytes of entries never change.
testing::AssertionResult SameCatalogueBesidesStates(const Bytes& before, const Bytes& after) {
  for (std::size_t i = 0; i < 2048; ++i) {
    if (i % 16 != 0 && before[i] != after[i]) return testing::AssertionFailure() << "byte " << i;
  }
  return testing::AssertionSuccess();
}

class TrdDeletion : public ::testing::Test {
 protected:
  TempDir dir_;
  std::string archive_ = dir_.File("a.trd");
  BoxWatch boxes_;

  Bytes Run(const Bytes& image, const std::vector<std::string>& names, int expectedCode = 0) {
    WriteFile(archive_, image);
    EXPECT_EQ(DeleteNames(archive_, names), expectedCode);
    Bytes after = ReadFile(archive_);
    EXPECT_TRUE(SameDataSectors(image, after));
    EXPECT_TRUE(SameCatalogueBesidesStates(image, after));
    return after;
  }
};

TEST_F(TrdDeletion, FileBetweenTwoLiveFilesIsMarkedDeleted) {
  const Bytes image = TrdBuilder().Add(Code("A", 2, 1)).Add(Code("B", 3, 2)).Add(Code("C", 1, 3)).Build();
  const Bytes after = Run(image, {"001!   B.C"});
  EXPECT_EQ(after[16], 0x01);
  EXPECT_EQ(after[0], 'A');
  EXPECT_EQ(after[32], 'C');
  System expected = SystemOf(image);
  expected.deleted += 1;
  EXPECT_EQ(SystemOf(after), expected);
  EXPECT_EQ(ListedNames(archive_), (std::vector<std::string>{"000!   A.C", "002!   C.C"}));
}

// The last live file goes with the deleted entries directly before it, and its sectors with
// theirs are free again.
TEST_F(TrdDeletion, LastLiveFileIsReleasedWithTheDeletedEntriesBeforeIt) {
  const Bytes image = TrdBuilder()
                          .Add(Code("A", 2, 1))
                          .AddDeleted(Code("X", 5, 2))
                          .AddDeleted(Code("Y", 1, 3))
                          .Add(Code("B", 3, 4))
                          .Build();
  ASSERT_EQ(SystemOf(image), (System{11, 1, 4, 2560 - 27, 2}));
  const Bytes after = Run(image, {"003!   B.C"});
  EXPECT_EQ(after[0], 'A');
  EXPECT_EQ(after[16], 0);
  EXPECT_EQ(after[32], 0);
  EXPECT_EQ(after[48], 0);
  EXPECT_EQ(SystemOf(after), (System{2, 1, 1, 2560 - 18, 0}));
}

TEST_F(TrdDeletion, EveryFileOfAFullImage) {
  const Bytes image = TrdBuilder().Add(Code("A", 2, 1)).AddDeleted(Code("X", 4, 2)).Add(Code("B", 9, 3)).Build();
  ASSERT_EQ(image.size(), 655360u);
  const Bytes after = Run(image, {"000!   A.C", "002!   B.C"});
  for (int i = 0; i < 128; ++i) EXPECT_EQ(after[i * 16], 0) << "entry " << i;
  EXPECT_EQ(SystemOf(after), (System{0, 1, 0, 2544, 0}));
  EXPECT_TRUE(ListedNames(archive_).empty());
}

// No name given, yet the counts and the first free position follow the catalogue again, and
// deleted entries behind the last live file become never-used ones.
TEST_F(TrdDeletion, EmptyListStillRecomputesTheSystemSector) {
  Bytes image = TrdBuilder().Add(Code("A", 2, 1)).Add(Code("B", 3, 2)).AddDeleted(Code("Z", 7, 3)).Build();
  image[0x8E1] = 9;
  image[0x8E2] = 40;
  image[0x8E4] = 77;
  image[0x8E5] = 1;
  image[0x8E6] = 0;
  image[0x8F4] = 5;
  const Bytes after = Run(image, {});
  EXPECT_EQ(after[32], 0);
  EXPECT_EQ(SystemOf(after), (System{5, 1, 2, 2560 - 21, 0}));
}

// A deleted file keeps its place: the files that stay keep their numbers.
TEST_F(TrdDeletion, NamesInAnyOrder) {
  const Bytes image = TrdBuilder().Add(Code("A", 2, 1)).Add(Code("B", 3, 2)).Add(Code("C", 1, 3)).Build();
  for (const DeletionChoice& c : DeletionChoices()) {
    SCOPED_TRACE(c.label);
    const Bytes after = Run(image, c.names, c.code);
    std::vector<std::string> left;
    for (const int p : c.left) left.push_back("00" + std::to_string(p) + "!   " + char('A' + p) + ".C");
    EXPECT_EQ(ListedNames(archive_), left);
    if (c.code != 0) {
      EXPECT_EQ(after, image);
    }
  }
  EXPECT_TRUE(boxes_.Take().empty());
}

TEST_F(TrdDeletion, JoinedAndDuplicateNamesInAnyOrder) {
  Settings unnumbered;
  unnumbered.FileNameNumbering = 0;
  ScopedSettings scoped(unnumbered);
  TrdosFile first = Code("BIG", 255, 1);
  TrdosFile second = Code("BIG", 4, 2, '0');
  second.length = 900;
  const Bytes image = TrdBuilder()
                          .Add(Code("GAME", 1, 5))
                          .Add(first)
                          .Add(second)
                          .Add(Code("GAME", 1, 6))
                          .Add(Code("C", 1, 7))
                          .Build();
  WriteFile(archive_, image);
  ASSERT_EQ(ListedNames(archive_), kJoinedDuplicateListing);
  for (const JoinedDuplicateCase& c : JoinedDuplicateCases()) {
    SCOPED_TRACE(c.names.front());
    Run(image, c.names);
    EXPECT_EQ(ListedNames(archive_), c.listed);
  }
}

TEST_F(TrdDeletion, JoinedNameTakesEveryPart) {
  TrdosFile first = Code("GAME", 255, 1);
  TrdosFile second = Code("GAME", 4, 2, '0');
  second.length = 900;
  const Bytes middle = TrdBuilder().Add(Code("A", 1, 5)).Add(first).Add(second).Add(Code("C", 1, 6)).Build();
  WriteFile(archive_, middle);
  ASSERT_EQ(ListedNames(archive_), (std::vector<std::string>{"000!   A.C", "001!   GAME.C", "002!   GAME.0",
                                                       "003!   C.C", "  GAME.C"}));
  Bytes after = Run(middle, {"  GAME.C"});
  EXPECT_EQ(after[16], 1);
  EXPECT_EQ(after[32], 1);
  EXPECT_EQ(SystemOf(after).deleted, 2);

  // As the last files, the parts are released.
  const Bytes last = TrdBuilder().Add(Code("A", 1, 5)).Add(first).Add(second).Build();
  after = Run(last, {"  GAME.C"});
  EXPECT_EQ(after[16], 0);
  EXPECT_EQ(after[32], 0);
  EXPECT_EQ(SystemOf(after), (System{1, 1, 1, 2560 - 17, 0}));
}

// With "Extract hobeta" on, large files are joined only when "Quorb compatible" is on too;
// then the joined name is listed and deleting it takes every part.
TEST_F(TrdDeletion, JoinedNameWithExtractHobetaAndQuorbCompatible) {
  TrdosFile first = Code("GAME", 255, 1);
  TrdosFile second = Code("GAME", 4, 2, '0');
  second.length = 900;
  const Bytes image = TrdBuilder().Add(Code("A", 1, 5)).Add(first).Add(second).Add(Code("C", 1, 6)).Build();
  for (const bool quorb : {true, false}) {
    SCOPED_TRACE(quorb ? "quorb compatible" : "hobeta only");
    Settings both;
    both.ExtractHobeta = true;
    both.QuorbCompatible = quorb;
    ScopedSettings scoped(both);
    WriteFile(archive_, image);
    const std::vector<std::string> listed = ListedNames(archive_);
    ASSERT_EQ(listed.size(), quorb ? 5u : 4u);
    if (!quorb) {
      Run(image, {"  GAME.C"}, E_NO_FILES);
      continue;
    }
    ASSERT_EQ(listed.back(), "  GAME.C");
    const Bytes after = Run(image, {"  GAME.C"});
    EXPECT_EQ(after[0], 'A');
    EXPECT_EQ(after[16], 1);
    EXPECT_EQ(after[32], 1);
    EXPECT_EQ(after[48], 'C');
    EXPECT_EQ(SystemOf(after).deleted, 2);
  }
}

// A deleted entry hidden between two parts does not stand in for the last part.
TEST_F(TrdDeletion, JoinedNameSkipsAHiddenDeletedEntryBetweenItsParts) {
  TrdosFile first = Code("GAME", 255, 1);
  TrdosFile second = Code("GAME", 2, 2, '0');
  TrdosFile hidden = Code("OLD", 0, 3);
  hidden.sectors = 0;  // takes no sectors, so the parts lie back to back
  const Bytes image =
      TrdBuilder().Add(first).AddDeleted(hidden).Add(second).Add(Code("C", 1, 6)).Build();
  WriteFile(archive_, image);
  ASSERT_EQ(ListedNames(archive_),
            (std::vector<std::string>{"000!   GAME.C", "002!   GAME.0", "003!   C.C", "  GAME.C"}));
  const Bytes after = Run(image, {"  GAME.C"});
  EXPECT_EQ(after[0], 1);
  EXPECT_EQ(after[16], 1);
  EXPECT_EQ(after[32], 1);
  EXPECT_EQ(after[48], 'C');
  EXPECT_EQ(SystemOf(after).deleted, 3);
}

// A catalogue entry: descriptor, first sector, first track; first byte 1 for a deleted file.
Bytes RawEntry(const std::string& name, int sectors, int position, bool deleted = false) {
  Bytes e(16, ' ');
  std::copy(name.begin(), name.end(), e.begin());
  if (deleted) e[0] = 1;
  e[8] = 'C';
  e[9] = e[10] = 0;
  e[11] = 0;
  e[12] = static_cast<std::uint8_t>(sectors);
  e[13] = static_cast<std::uint8_t>(sectors);
  e[14] = static_cast<std::uint8_t>(position % 16);
  e[15] = static_cast<std::uint8_t>(position / 16);
  return e;
}

struct FreeSpaceCase {
  const char* label;
  std::vector<Bytes> entries;
  std::uint8_t diskType;
  std::vector<std::string> names;
  System expected;
};
void PrintTo(const FreeSpaceCase& c, std::ostream* out) { *out << c.label; }

// TR-DOS and other tools save at the first free position without looking at the catalogue:
// it and the free-sector count lie behind every sector a remaining entry claims, wherever in
// the catalogue that entry stands, and within the sectors the disk type gives.
class TrdDeletionFreeSpace : public TrdDeletion, public ::testing::WithParamInterface<FreeSpaceCase> {};

TEST_P(TrdDeletionFreeSpace, LiesBehindEveryClaimedSector) {
  const FreeSpaceCase& c = GetParam();
  TrdBuilder builder;
  for (const Bytes& e : c.entries) builder.AddRawEntry(e);
  Bytes image = builder.Build();
  image[0x8E3] = c.diskType;
  const char own[] = "LABEL 12PASSWORD9";
  std::copy(own, own + 8, image.begin() + 0x8F5);
  std::copy(own + 8, own + 17, image.begin() + 0x8EA);
  const Bytes after = Run(image, c.names);
  EXPECT_EQ(SystemOf(after), c.expected);
  // Besides the counts and the first free position, the system sector stays as it was.
  for (std::size_t i = 0x800; i < kTrack0; ++i) {
    if (i == 0x8E1 || i == 0x8E2 || i == 0x8E4 || i == 0x8E5 || i == 0x8E6 || i == 0x8F4) continue;
    EXPECT_EQ(after[i], image[i]) << "system sector byte " << std::hex << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Trd, TrdDeletionFreeSpace,
    ::testing::Values(
        // A at 40-44 lies behind B, the last entry, which ends at 18.
        FreeSpaceCase{"liveFileBehindTheLastEntry",
                      {RawEntry("A", 5, 40), RawEntry("B", 2, 16), RawEntry("C", 1, 18)},
                      0x16, {"002!   C.C"}, System{45 % 16, 45 / 16, 2, 2560 - 45, 0}},
        FreeSpaceCase{"liveFileBehindAMarkedOne",
                      {RawEntry("A", 2, 16), RawEntry("B", 5, 40), RawEntry("C", 1, 18)},
                      0x16, {"000!   A.C"}, System{45 % 16, 45 / 16, 3, 2560 - 45, 1}},
        // A deleted file the catalogue still lists can be brought back: its sectors stay claimed.
        FreeSpaceCase{"listedDeletedFileBehindTheLastEntry",
                      {RawEntry("A", 2, 16), RawEntry("X", 4, 50, true), RawEntry("B", 1, 18)},
                      0x16, {}, System{54 % 16, 54 / 16, 3, 2560 - 54, 1}},
        FreeSpaceCase{"releasedDeletedFilesClaimNothing",
                      {RawEntry("A", 2, 16), RawEntry("B", 1, 18), RawEntry("X", 4, 50, true),
                       RawEntry("C", 3, 19)},
                      0x16, {"003!   C.C"}, System{19 % 16, 19 / 16, 2, 2560 - 19, 0}},
        // A 640 KiB file of a smaller disk: its free sectors are those the disk type gives.
        FreeSpaceCase{"fortyTracksTwoSides",
                      {RawEntry("A", 2, 16), RawEntry("B", 1, 18)},
                      0x17, {"001!   B.C"}, System{2, 1, 1, 1280 - 18, 0}},
        FreeSpaceCase{"eightyTracksOneSide",
                      {RawEntry("A", 2, 16), RawEntry("B", 1, 18)},
                      0x18, {}, System{3, 1, 2, 1280 - 19, 0}},
        FreeSpaceCase{"fortyTracksOneSide",
                      {RawEntry("A", 2, 16), RawEntry("B", 1, 18)},
                      0x19, {"000!   A.C"}, System{3, 1, 2, 640 - 19, 1}},
        FreeSpaceCase{"fortyTracksOneSideOverfilled",
                      {RawEntry("A", 2, 16), RawEntry("B", 100, 700)},
                      0x19, {}, System{800 % 16, 800 / 16, 2, 0, 0}},
        FreeSpaceCase{"unknownTypeCountsTheFile",
                      {RawEntry("A", 2, 16), RawEntry("B", 1, 18)},
                      0x00, {}, System{3, 1, 2, 2560 - 19, 0}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(TrdDeletion, LastFileEndingAtTheLastPositionWritesTrack255Sector15) {
  Bytes last = {'L', 'A', 'S', 'T', ' ', ' ', ' ', ' ', 'C', 0, 0, 0, 16, 16, 0, 255};
  const Bytes image = TrdBuilder().Add(Code("A", 1, 1)).AddRawEntry(last).Build(4096);
  ASSERT_EQ(image.size(), 1048576u);
  const Bytes after = Run(image, {"000!   A.C"});
  EXPECT_EQ(after[0], 1);
  EXPECT_EQ(SystemOf(after), (System{15, 255, 2, 0, 1}));
}

TEST_F(TrdDeletion, ShownDeletedFileStaysAsItWas) {
  Settings showDeleted;
  showDeleted.ShowDeletedFiles = true;
  ScopedSettings scoped(showDeleted);
  const Bytes image = TrdBuilder().Add(Code("A", 1, 1)).AddDeleted(Code("HELLO", 1, 2)).Add(Code("C", 1, 3)).Build();
  WriteFile(archive_, image);
  ASSERT_EQ(ListedNames(archive_), (std::vector<std::string>{"000!   A.C", "001!   #01ELLO.C", "002!   C.C"}));
  const Bytes after = Run(image, {"001!   #01ELLO.C"});
  EXPECT_EQ(Bytes(after.begin(), after.begin() + kTrack0), Bytes(image.begin(), image.begin() + kTrack0));
}

// Deleted files are tested only when they are listed.
TEST_F(TrdDeletion, DeletedFileBeyondTheImageMattersOnlyWhenShown) {
  Bytes beyond = {1, 'O', 'L', 'D', ' ', ' ', ' ', ' ', 'C', 0, 0, 0, 1, 9, 0, 200};
  const Bytes image = TrdBuilder().Add(Code("A", 1, 1)).AddRawEntry(beyond).Add(Code("C", 1, 3)).Build();
  {
    Settings showDeleted;
    showDeleted.ShowDeletedFiles = true;
    ScopedSettings scoped(showDeleted);
    const Bytes after = Run(image, {"000!   A.C"}, E_BAD_ARCHIVE);
    EXPECT_EQ(after, image);
    EXPECT_EQ(boxes_.Take().back().text, kRefusal);
  }
  const Bytes after = Run(image, {"000!   A.C"});
  EXPECT_EQ(after[0], 1);
}

// A refused image keeps its bytes, but it was opened for a change and says so by its time.
TEST_F(TrdDeletion, RefusedImageKeepsItsBytesAndGetsANewTime) {
  Bytes gap = Bytes(16, 0);  // never used, before a live file: damage or protection
  const Bytes image = TrdBuilder().Add(Code("A", 1, 1)).AddRawEntry(gap).Add(Code("C", 1, 3)).Build();
  WriteFile(archive_, image);
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 365);
  std::filesystem::last_write_time(archive_, old);
  EXPECT_EQ(DeleteNames(archive_, {"000!   A.C"}), E_BAD_ARCHIVE);
  EXPECT_EQ(ReadFile(archive_), image);
  EXPECT_GT(std::filesystem::last_write_time(archive_), old + std::chrono::hours(24));
  const std::vector<plat::CapturedBox> shown = boxes_.Take();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, kRefusal);
  EXPECT_EQ(shown[0].title, "Pelmo error");
}

TEST_F(TrdDeletion, FilesThatAreNoImagesAreLeftAlone) {
  EXPECT_EQ(DeleteNames(dir_.File("missing.trd"), {"000!   A.C"}), E_EOPEN);
  EXPECT_FALSE(FileExists(dir_.File("missing.trd")));
  Bytes notTrd = TrdBuilder().Add(Code("A", 1, 1)).Build();
  notTrd[0x8E7] = 0;
  WriteFile(archive_, notTrd);
  EXPECT_EQ(DeleteNames(archive_, {"000!   A.C"}), E_UNKNOWN_FORMAT);
  EXPECT_EQ(ReadFile(archive_), notTrd);
  EXPECT_TRUE(boxes_.Take().empty());
}

// The changed catalogue is on the disk when success is reported, and a flush that fails is a
// failure that leaves the image as it was.
TEST_F(TrdDeletion, SuccessWaitsForTheFlushAndAFailedFlushChangesNothing) {
  const Bytes image = TrdBuilder().Add(Code("A", 2, 1)).Add(Code("B", 3, 2)).Add(Code("C", 1, 3)).Build();
  WriteFile(archive_, image);
  plat::ResetFaultCalls();
  ASSERT_EQ(DeleteNames(archive_, {"001!   B.C"}), 0);
  const std::uint32_t flushes = plat::FaultCalls(plat::Fault::kFileFlush);
  EXPECT_GE(flushes, 1u);

  for (std::uint32_t n = 1; n <= flushes; ++n) {
    SCOPED_TRACE("flush " + std::to_string(n));
    WriteFile(archive_, image);
    plat::InjectFault(plat::Fault::kFileFlush, n);
    EXPECT_EQ(DeleteNames(archive_, {"001!   B.C"}), E_EWRITE);
    plat::ClearFaults();
    EXPECT_EQ(ReadFile(archive_), image);
  }
}

#if !defined(_WIN32)  // Windows lets no other program open the image while it is being changed
// Locks are only advisory on POSIX: another program may truncate the image and write it anew
// while a deletion runs. Between any two OS calls of the deletion the image is cut to nothing,
// or cut and written again; the host must survive either (a store through a mapped page that
// was cut off kills it with SIGBUS), and the image ends up as that program or the deletion
// left it.
TEST_F(TrdDeletion, ImageRewrittenByAnotherProgramMeanwhile) {
  const Bytes image = TrdBuilder().Add(Code("A", 2, 1)).Add(Code("B", 3, 2)).Add(Code("C", 1, 3)).Build();
  const std::vector<std::string> names = {"001!   B.C"};
  WriteFile(archive_, image);
  ASSERT_EQ(DeleteNames(archive_, names), 0);
  const Bytes deleted = ReadFile(archive_);

  struct Rewriter {
    std::string path;
    const Bytes* bytes;  // null: the image stays cut
    static void Run(void* context) {
      const auto* r = static_cast<const Rewriter*>(context);
      std::error_code ignored;
      std::filesystem::resize_file(r->path, 0, ignored);
      if (r->bytes != nullptr) WriteFile(r->path, *r->bytes);
    }
  };
  const plat::Fault kinds[] = {plat::Fault::kFileOpen,     plat::Fault::kFileGetSize,
                               plat::Fault::kMappingCreate, plat::Fault::kFileGetTimes,
                               plat::Fault::kFileWrite,    plat::Fault::kFileSetTimes,
                               plat::Fault::kFileFlush,    plat::Fault::kFileClose};
  std::uint32_t swept = 0;
  for (const bool rewritten : {false, true}) {
    for (const plat::Fault kind : kinds) {
      WriteFile(archive_, image);
      plat::ResetFaultCalls();
      ASSERT_EQ(DeleteNames(archive_, names), 0);
      const std::uint32_t calls = plat::FaultCalls(kind);
      for (std::uint32_t n = 1; n <= calls; ++n) {
        SCOPED_TRACE(std::string(rewritten ? "rewritten" : "cut") + " at call " + std::to_string(n) +
                     " of kind " + std::to_string(static_cast<int>(kind)));
        WriteFile(archive_, image);
        Rewriter rewriter{archive_, rewritten ? &image : nullptr};
        plat::InjectAction(kind, n, Rewriter::Run, &rewriter);
        const int code = DeleteNames(archive_, names);
        plat::ClearFaults();
        const Bytes after = ReadFile(archive_);
        if (rewritten) {
          // The rewrite either came after the deletion's write or the deletion saw it and
          // refused; a reported success is the deletion's catalogue unless the rewrite won.
          EXPECT_TRUE(after == image || (after == deleted && code == 0)) << "code " << code;
        } else if (kind == plat::Fault::kFileWrite) {
          // Cut between the last look at its size and the write: no advisory lock closes that
          // gap, and the catalogue lands in the empty file.
          EXPECT_TRUE(after.empty() || after.size() == kTrack0) << after.size() << " bytes, code " << code;
        } else {
          EXPECT_TRUE(after.empty()) << after.size() << " bytes, code " << code;
        }
        ++swept;
      }
    }
  }
  (void)boxes_.Take();
  EXPECT_GE(swept, 20u);
}
#endif

// Each step that can fail, failed once: the code of that step, and the image as it was.
TEST_F(TrdDeletion, FailedStepsLeaveTheImageAsItWas) {
  const Bytes image = TrdBuilder().Add(Code("A", 2, 1)).Add(Code("B", 3, 2)).Add(Code("C", 1, 3)).Build();
  const struct {
    plat::Fault fault;
    int code;
  } cases[] = {
      {plat::Fault::kFileOpen, E_EOPEN},
      {plat::Fault::kFileGetTimes, E_EOPEN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fault));
    WriteFile(archive_, image);
    plat::InjectFault(c.fault, 1);
    EXPECT_EQ(DeleteNames(archive_, {"001!   B.C"}), c.code);
    plat::ClearFaults();
    EXPECT_EQ(ReadFile(archive_), image);
  }
}

// The image's new last-write time is set after its catalogue; where it cannot be set (a writer
// that does not own a shared image may set only the current time, and some file systems not
// even that) the deletion stands: a time is no reason to take back the user's change.
TEST_F(TrdDeletion, ATimeThatCannotBeSetKeepsTheChange) {
  const Bytes image = TrdBuilder().Add(Code("A", 2, 1)).Add(Code("B", 3, 2)).Add(Code("C", 1, 3)).Build();
  WriteFile(archive_, image);
  ASSERT_EQ(DeleteNames(archive_, {"001!   B.C"}), 0);
  const Bytes deleted = ReadFile(archive_);
  WriteFile(archive_, image);
  plat::ResetFaultCalls();
  plat::InjectFault(plat::Fault::kFileSetTimes, 1);
  EXPECT_EQ(DeleteNames(archive_, {"001!   B.C"}), 0);
  plat::ClearFaults();
  EXPECT_EQ(plat::FaultCalls(plat::Fault::kFileSetTimes), 1u) << "the deletion sets no time";
  EXPECT_EQ(ReadFile(archive_), deleted);
}

// Every call into the OS that can fail, failed in turn. Only a close that fails after the
// flush reports a failure for an image that has changed: by then the catalogue is on the disk.
TEST_F(TrdDeletion, EveryFallibleCallEndsInTheOldImageOrTheNewOne) {
  const DeletionSweepKind kinds[] = {
      {plat::Fault::kMemAlloc, "memory", {E_NO_MEMORY, E_BAD_ARCHIVE, E_EOPEN}},
      {plat::Fault::kFileOpen, "open", {E_EOPEN}},
      {plat::Fault::kFileWrite, "write", {E_EWRITE}},
      {plat::Fault::kFileClose, "close", {}, false, AfterChange::kAnyCall, E_ECLOSE},
      {plat::Fault::kFileSetTimes, "set times", {}, true},  // costs only the time
      {plat::Fault::kFileGetTimes, "get times", {E_EOPEN}},
      {plat::Fault::kMappingCreate, "mapping", {E_EOPEN, E_EREAD}, true},
      {plat::Fault::kFileMove, "rename", {}},
      {plat::Fault::kFileDelete, "delete", {}},
      {plat::Fault::kFileFlush, "flush", {E_EWRITE}},
      // A mapping measures again; the last look before the write refuses.
      {plat::Fault::kFileGetSize, "size", {E_EOPEN, E_EWRITE}, true},
      {plat::Fault::kFileMetadata, "metadata", {}},  // an image is changed in place
  };
  const Bytes image = TrdBuilder().Add(Code("A", 2, 1)).Add(Code("B", 3, 2)).Add(Code("C", 1, 3)).Build();
  RunDeletionSweep({.archive = archive_, .original = image, .names = {"001!   B.C"}, .atLeast = 6}, kinds, boxes_);
}

}  // namespace WCX_UNITY_ID
}  // namespace
