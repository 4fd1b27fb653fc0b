// Skipping, testing and extracting entries through ProcessFileW.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>

#if !defined(_WIN32)
#include <cerrno>
#include <sys/stat.h>
#include <sys/xattr.h>
#endif

#include "common/plugin_test_util.h"
#include "trdos/entry_derivation.h"

namespace {
namespace WCX_UNITY_ID {

using namespace testing_support;
namespace fs = std::filesystem;

// A host session on one archive, walking entry by entry.
class Session {
 public:
  Session(const std::string& path, int mode) : opened_(Open(path, mode)) {}
  ~Session() {
    // A failed open leaves a null handle, which must not reach CloseArchive. A good handle is
    // closed here even when an ASSERT ends the test early.
    if (opened_.handle != nullptr) CloseArchive(opened_.handle);
  }
  bool ok() const { return opened_.handle != nullptr; }
  // Hands on the code of ReadHeaderExW: 0 with the header filled for the next entry, E_END_ARCHIVE
  // once the entries are used up.
  int Next() { return ReadHeaderExW(opened_.handle, header_.get()); }
  const tHeaderDataExW& header() const { return *header_; }
  std::string name() const { return Narrow(header_->FileName); }
  // An empty target is passed as a null name, as for skipping and testing. The wide name is a
  // local because the interface takes a writable pointer, and it has to live until ProcessFileW
  // returns.
  int Process(int operation, const std::string& target = {}, const char16_t* destPath = nullptr) {
    std::u16string name = HostPath(target);
    return ProcessFileW(opened_.handle, operation, const_cast<WcxChar*>(destPath),
                        target.empty() ? nullptr : name.data());
  }

 private:
  OpenedArchive opened_;
  std::unique_ptr<tHeaderDataExW> header_ = std::make_unique<tHeaderDataExW>();
};

// Byte i is (i * 7 + seed) mod 256, so seed 1 gives 1, 8, 15 and so on. As 7 is odd, the 256 bytes
// of a sector all differ, and data shifted by less than a sector compare unequal.
Bytes Pattern(std::size_t n, int seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return b;
}

// Builds a fresh archive for each test and keeps the output in a folder of its own. GAME has 6900
// bytes, which is no whole number of 256-byte sectors (26 * 256 = 6656, 27 * 256 = 6912), so a
// test can tell its length from its sector size. The empty entry behind it covers the case without
// data.
class Extraction : public ::testing::Test {
 protected:
  void SetUp() override {
    SclBuilder b;
    b.Add({.name = "GAME", .type = 'C', .start = 32768, .length = 6900, .data = Pattern(6900, 1)});
    b.Add({.name = "empty", .type = 'C', .start = 5, .length = 0, .data = {}});
    b.Add({.name = "last", .type = 'C', .start = 1, .length = 10, .data = Pattern(10, 3)});
    image_ = b.Build();
    archive_ = dir_.File("a.scl");
    WriteFile(archive_, image_);
  }
  TempDir dir_;
  TempDir out_;
  Bytes image_;
  std::string archive_;
};

TEST_F(Extraction, WritesExactlyTheStoredBytesWithTheArchiveTimes) {
  Session s(archive_, PK_OM_EXTRACT);
  ASSERT_TRUE(s.ok());
  ASSERT_EQ(s.Next(), 0);
  // The plain size is the length from the descriptor, 6900, and not the 6912 bytes of its 27
  // sectors.
  EXPECT_EQ(s.header().UnpSize, 6900u);
  ASSERT_EQ(s.Process(PK_EXTRACT, out_.File("game")), 0);
  const Bytes got = ReadFile(out_.File("game"));
  EXPECT_EQ(got, Pattern(6900, 1));
  EXPECT_EQ(got.size(), s.header().UnpSize);
  // File times carry 100 ns units; the file system may keep finer ones.
  const auto difference = fs::last_write_time(out_.File("game")) - fs::last_write_time(archive_);
  // Cutting a time to 100 ns units moves it by less than one unit: a time ending in 789 ns becomes
  // 700, a difference of 89. Hence the strict bound.
  EXPECT_LT(std::chrono::abs(difference), std::chrono::nanoseconds(100));
}

class CreationTime : public Extraction, public ::testing::WithParamInterface<bool> {};

// Also where an existing file is replaced: the replacement must not hand the old file's times on.
TEST_P(CreationTime, CarriesStartAndLength) {
  if (GetParam()) WriteFile(out_.File("game"), Bytes(3, 'o'));
  Session s(archive_, PK_OM_EXTRACT);
  ASSERT_EQ(s.Next(), 0);
  ASSERT_EQ(s.Process(PK_EXTRACT, out_.File("game")), 0);
  const auto difference = fs::last_write_time(out_.File("game")) - fs::last_write_time(archive_);
  EXPECT_LT(std::chrono::abs(difference), std::chrono::nanoseconds(100));
  std::u16string path = HostPath(out_.File("game"));
  plat::Handle file = 0;
  bool existed = false;
  ASSERT_TRUE(plat::FileOpen(path.c_str(), false, plat::kOpenExisting, false, &file, &existed));
  std::uint64_t created = 0, written = 0;
  ASSERT_TRUE(plat::FileGetTimes(file, &created, &written));
  plat::FileClose(file);
  auto fields = ReadStamp(created);
#if defined(_WIN32)
  if (!fields) GTEST_SKIP() << "this file system (Wine on Linux) does not keep creation times";
#endif
  ASSERT_TRUE(fields.has_value());
  EXPECT_EQ(fields->start, 32768);
  EXPECT_EQ(fields->length, 6900);
}

INSTANTIATE_TEST_SUITE_P(Targets, CreationTime, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "onto_an_existing_file" : "new_file"; });

TEST_F(Extraction, EmptyEntryGivesEmptyFile) {
  Session s(archive_, PK_OM_EXTRACT);
  ASSERT_EQ(s.Next(), 0);
  // Entries come in archive order, so GAME has to be passed over to reach the empty one.
  ASSERT_EQ(s.Process(PK_SKIP), 0);
  ASSERT_EQ(s.Next(), 0);
  EXPECT_EQ(s.header().UnpSize, 0u);
  ASSERT_EQ(s.Process(PK_EXTRACT, out_.File("empty")), 0);
  // Without data there is nothing to write, yet the target must still be created. This check tells
  // an empty file from a missing one.
  EXPECT_TRUE(FileExists(out_.File("empty")));
  EXPECT_TRUE(ReadFile(out_.File("empty")).empty());
}

TEST_F(Extraction, HobetaEntriesGetTheHeaderFirst) {
  Settings settings;
  settings.ExtractHobeta = true;
  ScopedSettings scoped(settings);
  Session s(archive_, PK_OM_EXTRACT);
  ASSERT_EQ(s.Next(), 0);
  EXPECT_EQ(s.name(), "000!   GAME.$C");
  EXPECT_EQ(s.header().UnpSize, 17u + 27 * 256);
  ASSERT_EQ(s.Process(PK_EXTRACT, out_.File("game")), 0);
  const Bytes expected =
      Hobeta({.name = "GAME", .type = 'C', .start = 32768, .length = 6900, .data = Pattern(6900, 1)});
  EXPECT_EQ(ReadFile(out_.File("game")), expected);
  ASSERT_EQ(s.Next(), 0);
  EXPECT_EQ(s.header().UnpSize, 17u);
  ASSERT_EQ(s.Process(PK_EXTRACT, out_.File("empty")), 0);
  EXPECT_EQ(ReadFile(out_.File("empty")).size(), 17u);
}

// The host has asked the user before it extracts onto an existing file: the file is replaced.
#if !defined(_WIN32)
// An extracted file is the user's like any file a program makes: its permissions are what the
// umask leaves of everyone's read and write, not a writer's private temporary mode.
TEST_F(Extraction, ANewFileGetsThePermissionsTheUmaskLeaves) {
  for (const mode_t mask : {mode_t{022}, mode_t{027}}) {
    SCOPED_TRACE(mask);
    const std::string target = out_.File("game" + std::to_string(mask));
    const mode_t before = umask(mask);
    Session s(archive_, PK_OM_EXTRACT);
    ASSERT_EQ(s.Next(), 0);
    const int code = s.Process(PK_EXTRACT, target);
    umask(before);
    ASSERT_EQ(code, 0);
    struct stat info {};
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask);
  }
}
#endif

TEST_F(Extraction, AnExistingTargetIsReplacedWhole) {
  WriteFile(out_.File("taken"), Bytes(9000, 'k'));
  Session s(archive_, PK_OM_EXTRACT);
  ASSERT_EQ(s.Next(), 0);
  BoxWatch boxes;
  EXPECT_EQ(s.Process(PK_EXTRACT, out_.File("taken")), 0);
  EXPECT_TRUE(boxes.Take().empty());
  EXPECT_EQ(ReadFile(out_.File("taken")), Pattern(6900, 1));
  // The user's file keeps no mark of the temporary file it was.
  plat::Handle placed = plat::kNoHandle;
  const std::u16string taken = testing_support::HostPath(out_.File("taken"));
  ASSERT_TRUE(plat::FileOpen(taken.c_str(), false, plat::kOpenExisting, false, &placed, nullptr));
  EXPECT_FALSE(plat::FileMarkedTemporary(placed));
  plat::FileClose(placed);
  // Nothing else stays in the folder: the file was written beside its name and moved there.
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(out_.path())) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u);
  ASSERT_EQ(s.Next(), 0);
  EXPECT_EQ(s.name(), "001!   empty.C");
}

#if !defined(_WIN32)
// What the folder shows beside the user's file while an extraction replaces it.
struct BesideLook {
  std::string folder;
  int others = 0;    // looks that found another file there
  int unmarked = 0;  // looks that found another file without the writers' mark
  static void At(void* context) {
    auto& look = *static_cast<BesideLook*>(context);
    for (const auto& entry : fs::directory_iterator(look.folder)) {
      if (entry.path().filename() == "taken") continue;
      ++look.others;
      char value[4];
      if (getxattr(entry.path().c_str(), "user.wcx.temporary", value, sizeof value) < 0) ++look.unmarked;
    }
  }
};

// An extraction onto an existing file writes the new one beside it. Where the file system has
// unnamed files nothing shows there before the rename (a writer killed meanwhile leaves nothing
// that no writer would ever remove); elsewhere the file carries the mark from its name on.
// Either way the user's file is the new one at the end, and nothing else stays.
TEST_F(Extraction, NothingShowsBesideAReplacedTargetBeforeItsRename) {
  struct Case {
    const char* what;
    std::uint32_t refused;
    int error;
    bool shows;
  };
  const Case cases[] = {
      {"unnamed files", 0, 0, false},
      {"no unnamed files", plat::kBareUnnamedFiles, EOPNOTSUPP, true},
      {"unnamed files that cannot be named", plat::kBareLinks, ENOENT, true},
  };
  // Every injectable call but the closes: the close of the new file comes between the removal
  // of its mark and its rename (a close that fails must leave the old file), the one moment
  // at which the new file shows unmarked beside the target.
  const plat::Fault kinds[] = {plat::Fault::kFileOpen,      plat::Fault::kFileWrite, plat::Fault::kFileSetTimes,
                               plat::Fault::kMappingCreate, plat::Fault::kFileFlush, plat::Fault::kFileGetSize};
  auto extract = [&](const Case& c, plat::Fault kind, std::uint32_t nth, BesideLook* look) {
    WriteFile(out_.File("taken"), Bytes(9000, 'k'));
    Session s(archive_, PK_OM_EXTRACT);
    ASSERT_EQ(s.Next(), 0);
    plat::SimulateBareFileSystem(c.refused, c.error);
    if (look != nullptr) plat::InjectAction(kind, nth, BesideLook::At, look);
    const int code = s.Process(PK_EXTRACT, out_.File("taken"));
    plat::ClearFaults();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadFile(out_.File("taken")), Pattern(6900, 1));
    EXPECT_EQ(std::distance(fs::directory_iterator(out_.path()), fs::directory_iterator()), 1);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plat::ResetFaultCalls();
    extract(c, plat::Fault::kFileOpen, 0, nullptr);
    std::uint32_t calls[std::size(kinds)];
    for (std::size_t k = 0; k < std::size(kinds); ++k) calls[k] = plat::FaultCalls(kinds[k]);
    BesideLook look{out_.path()};
    for (std::size_t k = 0; k < std::size(kinds); ++k) {
      for (std::uint32_t nth = 1; nth <= calls[k]; ++nth) extract(c, kinds[k], nth, &look);
    }
    EXPECT_EQ(look.others != 0, c.shows) << look.others << " looks found a file beside the target";
    EXPECT_EQ(look.unmarked, 0) << "a file beside the target had no mark";
  }
}
#endif

// One failing platform call: the kind of call, and which call of that kind fails, counted from 1.
// The label becomes part of the test's name, so it may hold only letters, digits and underscores.
struct InjectedFault {
  const char* label;
  plat::Fault fault;
  std::uint32_t nth;
};

struct FailedExtractionCase {
  InjectedFault fault;
  bool ontoExistingFile;
};

void PrintTo(const FailedExtractionCase& c, std::ostream* os) {
  *os << c.fault.label << (c.ontoExistingFile ? " onto an existing file" : "");
}

class FailedExtraction : public Extraction, public ::testing::WithParamInterface<FailedExtractionCase> {};

// A failed extraction leaves no partial file; onto an existing file it leaves that file exactly
// as it was, and nothing beside it.
TEST_P(FailedExtraction, LeavesNoPartialFile) {
  const FailedExtractionCase& c = GetParam();
  Settings settings;
  settings.ExtractHobeta = true;  // two writes: header and data
  ScopedSettings scoped(settings);
  const Bytes old(5000, 'o');
  if (c.ontoExistingFile) WriteFile(out_.File("game"), old);
  Session s(archive_, PK_OM_EXTRACT);
  ASSERT_EQ(s.Next(), 0);
  plat::InjectFault(c.fault.fault, c.fault.nth);
  const int code = s.Process(PK_EXTRACT, out_.File("game"));
  plat::ClearFaults();
  EXPECT_EQ(code, E_EWRITE);
  EXPECT_EQ(FileExists(out_.File("game")), c.ontoExistingFile);
  if (c.ontoExistingFile) {
    EXPECT_EQ(ReadFile(out_.File("game")), old);
  }
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(out_.path())) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, c.ontoExistingFile ? 1u : 0u);
}

constexpr InjectedFault kExtractionFaults[] = {{"header_write", plat::Fault::kFileWrite, 1},
                                               {"data_write", plat::Fault::kFileWrite, 2},
                                               {"set_times", plat::Fault::kFileSetTimes, 1},
                                               {"close", plat::Fault::kFileClose, 1}};

INSTANTIATE_TEST_SUITE_P(
    Faults, FailedExtraction,
    ::testing::Values(FailedExtractionCase{kExtractionFaults[0], false},
                      FailedExtractionCase{kExtractionFaults[1], false},
                      FailedExtractionCase{kExtractionFaults[2], false},
                      FailedExtractionCase{kExtractionFaults[3], false},
                      FailedExtractionCase{kExtractionFaults[0], true},
                      FailedExtractionCase{kExtractionFaults[1], true},
                      FailedExtractionCase{kExtractionFaults[2], true},
                      FailedExtractionCase{kExtractionFaults[3], true},
                      FailedExtractionCase{{"flush", plat::Fault::kFileFlush, 1}, true},
                      FailedExtractionCase{{"move", plat::Fault::kFileMove, 1}, true}),
    [](const auto& info) {
      return std::string(info.param.fault.label) + (info.param.ontoExistingFile ? "_onto_existing" : "");
    });

// The new file's size query fails: no empty file may stay behind (POSIX asks twice, once
// inside the OS open, and each must clean up).
TEST_F(Extraction, FailedSizeQueryOfTheNewFileLeavesNoFile) {
  // Fails the first size query, then the second and so on, each time in a new session, until the
  // fault lies beyond the last query and the extraction succeeds. With two queries, rounds 1 and 2
  // fail and round 3 ends the loop.
  int failures = 0;
  for (std::uint32_t nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    // Ends the loop if extraction keeps failing for some other reason.
    ASSERT_LE(nth, 5u);
    Session s(archive_, PK_OM_EXTRACT);
    ASSERT_EQ(s.Next(), 0);
    // Each round has its own target, since a file left by an earlier round would be refused with
    // the same E_ECREATE and hide the cause.
    const std::string target = out_.File("game" + std::to_string(nth));
    plat::InjectFault(plat::Fault::kFileGetSize, nth);
    BoxWatch boxes;
    const int code = s.Process(PK_EXTRACT, target);
    plat::ClearFaults();
    if (code == 0) break;
    ++failures;
    EXPECT_EQ(code, E_ECREATE);
    EXPECT_TRUE(boxes.Take().empty());
    EXPECT_FALSE(FileExists(target));
  }
  // Without this the test would pass even if the fault had struck nothing.
  EXPECT_GE(failures, 1);
}

// PK_SKIP never looks at DestPath; an operation the interface does not name is a test.
TEST_F(Extraction, SkipIgnoresDestPathAndUnknownOperationsTest) {
  const struct {
    const char* label;
    int operation;
    const char16_t* destPath;
    int code;
  } cases[] = {{"skip_with_dest_path", PK_SKIP, u"C:\\dir", 0},
               {"operation_3", 3, nullptr, 0},
               {"operation_minus_1", -1, nullptr, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Session s(archive_, PK_OM_EXTRACT);
    ASSERT_EQ(s.Next(), 0);
    BoxWatch boxes;
    // The label doubles as a target name, so a file written by mistake would be found under it.
    EXPECT_EQ(s.Process(c.operation, out_.File(c.label), c.destPath), c.code);
    EXPECT_TRUE(boxes.Take().empty());
    EXPECT_FALSE(FileExists(out_.File(c.label)));
    // These operations use up their entry, so the next header is the second one.
    ASSERT_EQ(s.Next(), 0);
    EXPECT_EQ(s.name(), "001!   empty.C");
  }
}

// Operation 3 must give the answers of PK_TEST: 0 for an entry that lies inside the archive,
// E_BAD_DATA for one that runs past its end, and no box for either.
TEST(ExtractionBounds, UnknownOperationChecksTheBoundsLikeATest) {
  TempDir dir;
  SclBuilder b;
  b.Add({.name = "inside", .type = 'C', .start = 0, .length = 256, .data = Bytes(256, 1)});
  b.Add({.name = "beyond", .type = 'C', .start = 0, .length = 512, .data = Bytes(512, 2)});
  Bytes image = b.Build();
  // Drops the 4-byte checksum and the last sector. 512 bytes of data remain, while "beyond" starts
  // at 256 and needs 512, so it would end at 768.
  image.resize(image.size() - 4 - 256);
  AppendSclChecksum(image);
  WriteFile(dir.File("cut.scl"), image);
  Session s(dir.File("cut.scl"), PK_OM_EXTRACT);
  ASSERT_TRUE(s.ok());
  BoxWatch boxes;
  ASSERT_EQ(s.Next(), 0);
  EXPECT_EQ(s.Process(3), 0);
  ASSERT_EQ(s.Next(), 0);
  EXPECT_EQ(s.Process(3), E_BAD_DATA);
  EXPECT_TRUE(boxes.Take().empty());
}

// Only PK_TEST itself switches the checksum verification on.
TEST(ExtractionBounds, UnknownOperationStartsNoChecksumVerification) {
  TempDir dir;
  SclBuilder b;
  b.Add({.name = "one", .type = 'C', .start = 0, .length = 300, .data = Bytes(300, 1)});
  b.Add({.name = "two", .type = 'C', .start = 0, .length = 10, .data = Bytes(10, 2)});
  Bytes image = b.Build();
  image[image.size() - 1] ^= 1;  // the stored sum is wrong
  WriteFile(dir.File("sum.scl"), image);
  Session s(dir.File("sum.scl"), PK_OM_EXTRACT);
  ASSERT_TRUE(s.ok());
  // Both entries are intact, so a verification would be the one thing to fail here, by its code or
  // by its box.
  BoxWatch boxes;
  while (s.Next() == 0) EXPECT_EQ(s.Process(3), 0);
  EXPECT_TRUE(boxes.Take().empty());
}

TEST_F(Extraction, NonNullDestPathIsRefusedWithoutMovingOn) {
  Session s(archive_, PK_OM_EXTRACT);
  ASSERT_EQ(s.Next(), 0);
  BoxWatch boxes;
  EXPECT_EQ(s.Process(PK_EXTRACT, out_.File("game"), u"C:\\dir"), E_NOT_SUPPORTED);
  auto shown = boxes.Take();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "DestPath is not null.\nPlease report this error to plugin author.");
  EXPECT_FALSE(FileExists(out_.File("game")));
  // Unlike a refused target, a refused DestPath does not use up the entry: the next header is GAME
  // again, not the empty entry.
  ASSERT_EQ(s.Next(), 0);
  EXPECT_EQ(s.name(), "000!   GAME.C");
}

TEST(ExtractionBounds, TestPassesInsideAndFailsPastTheEndWithoutABox) {
  TempDir dir;
  SclBuilder b;
  b.Add({.name = "inside", .type = 'C', .start = 0, .length = 256, .data = Bytes(256, 1)});
  b.Add({.name = "beyond", .type = 'C', .start = 0, .length = 512, .data = Bytes(512, 2)});
  Bytes image = b.Build();
  // Cut the second file's last sector: its descriptor now promises more than there is.
  image.resize(image.size() - 4 - 256);
  // A fresh checksum over the shortened image keeps the sum right, so PK_TEST can fail on the
  // bounds alone.
  AppendSclChecksum(image);
  WriteFile(dir.File("cut.scl"), image);
  Session s(dir.File("cut.scl"), PK_OM_EXTRACT);
  ASSERT_TRUE(s.ok());
  BoxWatch boxes;
  ASSERT_EQ(s.Next(), 0);
  EXPECT_EQ(s.Process(PK_TEST), 0);
  ASSERT_EQ(s.Next(), 0);
  EXPECT_EQ(s.name(), "001!   beyond.C");
  EXPECT_EQ(s.Process(PK_TEST), E_BAD_DATA);
  EXPECT_TRUE(boxes.Take().empty());
  // The failed test still used up its entry.
  EXPECT_EQ(s.Next(), E_END_ARCHIVE);
}

TEST(ExtractionBounds, CallsAfterTheEndReadNothing) {
  TempDir dir;
  SclBuilder b;
  b.Add({.name = "one", .type = 'C', .start = 0, .length = 1, .data = Bytes(1, 1)});
  WriteFile(dir.File("one.scl"), b.Build());
  Session s(dir.File("one.scl"), PK_OM_EXTRACT);
  ASSERT_EQ(s.Next(), 0);
  ASSERT_EQ(s.Process(PK_SKIP), 0);
  ASSERT_EQ(s.Next(), E_END_ARCHIVE);
  // Once the end was reported there is no current entry, so an operation repeats E_END_ARCHIVE,
  // even a skip, which would need no data.
  EXPECT_EQ(s.Process(PK_SKIP), E_END_ARCHIVE);
  EXPECT_EQ(s.Process(PK_TEST), E_END_ARCHIVE);
}

}  // namespace WCX_UNITY_ID
}  // namespace

namespace {
namespace WCX_UNITY_ID {

using namespace testing_support;

// The archive is read as it is needed, not copied at open: data that another program has cut
// off since are a read error, not zeros and not a crash.
TEST(ExtractionSafety, ArchiveShortenedByAnotherProgramGivesReadErrors) {
  TempDir dir;
  SclBuilder b;
  for (int i = 0; i < 8; ++i) {
    b.Add({.name = "f" + std::to_string(i), .type = 'C', .start = 0, .length = 4096,
           .data = Bytes(4096, static_cast<std::uint8_t>(i))});
  }
  const Bytes image = b.Build();
  WriteFile(dir.File("a.scl"), image);
  OpenedArchive opened = Open(dir.File("a.scl"), PK_OM_EXTRACT);
  ASSERT_NE(opened.handle, nullptr);
  // Windows refuses this while the archive is open; elsewhere it succeeds.
  std::error_code ignored;
  // The catalogue takes 9 + 8 * 14 = 121 bytes, so a cut to 100 removes the data of all eight
  // entries. The error code is ignored because a refusal is the expected result on Windows.
  std::filesystem::resize_file(dir.File("a.scl"), 100, ignored);
  auto header = std::make_unique<tHeaderDataExW>();
  std::vector<int> codes;
  while (ReadHeaderExW(opened.handle, header.get()) == 0) {
    codes.push_back(ProcessFileW(opened.handle, PK_TEST, nullptr, nullptr));
  }
  CloseArchive(opened.handle);
#if defined(_WIN32)
  EXPECT_EQ(codes, std::vector<int>(8, 0));
#else
  // Eight codes show that the listing still works from what was read at open; only the data are
  // missed, as a read error for each entry.
  EXPECT_EQ(codes, std::vector<int>(8, E_EREAD));
#endif
}

#if !defined(_WIN32)
// Another program shortens the archive between its size query and the copy that the mapping
// makes (gdb can force this; Windows refuses it while we hold the file). The session must read
// the archive as it now is: a catalogue that still fits lists, data that are gone fail their
// test, and nothing is read beyond what was copied.
void ShortenTo200Bytes(void* path) {
  // Runs as an injected action, so the path arrives as an untyped pointer to the std::string given
  // to InjectAction.
  std::filesystem::resize_file(*static_cast<const std::string*>(path), 200);
}

// At 200 bytes the catalogue of 9 + 8 * 14 = 121 bytes still fits, but only 79 bytes of data are
// left, too few for even the first entry. The eighth entry makes the derivation look for a marker
// that is gone.
TEST(ExtractionSafety, ArchiveShortenedWhileItIsOpenedIsReadAsItNowIs) {
  TempDir dir;
  SclBuilder b;
  for (int i = 0; i < 7; ++i) {
    b.Add({.name = "f" + std::to_string(i), .type = 'C', .start = 0, .length = 4096,
           .data = Bytes(4096, static_cast<std::uint8_t>(i))});
  }
  // A program whose autostart marker the derivation looks for near the end of the archive.
  b.Add({.name = "boot", .type = 'B', .start = 4000, .length = 3996, .data = Bytes(4000, 0x80)});
  std::string path = dir.File("a.scl");
  WriteFile(path, b.Build());
  // Fires at the first mapping and is given the address of path, which therefore has to outlive
  // Open.
  plat::InjectAction(plat::Fault::kMappingCreate, 1, ShortenTo200Bytes, &path);
  OpenedArchive opened = Open(path, PK_OM_EXTRACT);
  plat::ClearFaults();
  ASSERT_NE(opened.handle, nullptr) << opened.openResult;
  auto header = std::make_unique<tHeaderDataExW>();
  BoxWatch boxes;
  std::vector<int> codes;
  while (ReadHeaderExW(opened.handle, header.get()) == 0) {
    codes.push_back(ProcessFileW(opened.handle, PK_TEST, nullptr, nullptr));
  }
  EXPECT_EQ(CloseArchive(opened.handle), 0);
  // Here the shortened size is known from the start, so the entries fail the bounds check with
  // E_BAD_DATA, not with the E_EREAD of a cut made after opening.
  EXPECT_EQ(codes, std::vector<int>(8, E_BAD_DATA));
  EXPECT_TRUE(boxes.Take().empty());
}
#endif

TEST(ExtractionSafety, MissingTargetNameIsACreateFailure) {
  TempDir dir;
  SclBuilder b;
  b.Add({.name = "one", .type = 'C', .start = 0, .length = 1, .data = Bytes(1, 1)});
  WriteFile(dir.File("one.scl"), b.Build());
  OpenedArchive opened = Open(dir.File("one.scl"), PK_OM_EXTRACT);
  ASSERT_NE(opened.handle, nullptr);
  auto header = std::make_unique<tHeaderDataExW>();
  ASSERT_EQ(ReadHeaderExW(opened.handle, header.get()), 0);
  // With both the path and the name null there is nowhere to write, which must come back as a code
  // and not end in a null access.
  EXPECT_EQ(ProcessFileW(opened.handle, PK_EXTRACT, nullptr, nullptr), E_ECREATE);
  CloseArchive(opened.handle);
}

}  // namespace WCX_UNITY_ID
}  // namespace
