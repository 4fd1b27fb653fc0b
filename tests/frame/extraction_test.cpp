// Skipping, testing and extracting entries through ProcessFileW.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "common/plugin_test_util.h"
#include "trdos/entry_derivation.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// A host session on one archive, walking entry by entry.
class Session {
 public:
  Session(const std::string& path, int mode) : opened_(Open(path, mode)) {}
  ~Session() {
    if (opened_.handle != nullptr) CloseArchive(opened_.handle);
  }
  bool ok() const { return opened_.handle != nullptr; }
  int Next() { return ReadHeaderExW(opened_.handle, header_.get()); }
  const tHeaderDataExW& header() const { return *header_; }
  std::string name() const { return Narrow(header_->FileName); }
  int Process(int operation, const std::string& target = {}, const char16_t* destPath = nullptr) {
    std::u16string name = HostPath(target);
    return ProcessFileW(opened_.handle, operation, const_cast<WcxChar*>(destPath),
                        target.empty() ? nullptr : name.data());
  }

 private:
  OpenedArchive opened_;
  std::unique_ptr<tHeaderDataExW> header_ = std::make_unique<tHeaderDataExW>();
};

Bytes Pattern(std::size_t n, int seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return b;
}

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
  EXPECT_EQ(s.header().UnpSize, 6900u);
  ASSERT_EQ(s.Process(PK_EXTRACT, out_.File("game")), 0);
  const Bytes got = ReadFile(out_.File("game"));
  EXPECT_EQ(got, Pattern(6900, 1));
  EXPECT_EQ(got.size(), s.header().UnpSize);
  // File times carry 100 ns units; the file system may keep finer ones.
  const auto difference = fs::last_write_time(out_.File("game")) - fs::last_write_time(archive_);
  EXPECT_LT(std::chrono::abs(difference), std::chrono::nanoseconds(100));
}

TEST_F(Extraction, CreationTimeCarriesStartAndLength) {
  Session s(archive_, PK_OM_EXTRACT);
  ASSERT_EQ(s.Next(), 0);
  ASSERT_EQ(s.Process(PK_EXTRACT, out_.File("game")), 0);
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

TEST_F(Extraction, EmptyEntryGivesEmptyFile) {
  Session s(archive_, PK_OM_EXTRACT);
  ASSERT_EQ(s.Next(), 0);
  ASSERT_EQ(s.Process(PK_SKIP), 0);
  ASSERT_EQ(s.Next(), 0);
  EXPECT_EQ(s.header().UnpSize, 0u);
  ASSERT_EQ(s.Process(PK_EXTRACT, out_.File("empty")), 0);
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

TEST_F(Extraction, ExistingTargetIsRefusedAndLeftAlone) {
  WriteFile(out_.File("taken"), {'k', 'e', 'e', 'p'});
  Session s(archive_, PK_OM_EXTRACT);
  ASSERT_EQ(s.Next(), 0);
  BoxWatch boxes;
  EXPECT_EQ(s.Process(PK_EXTRACT, out_.File("taken")), E_ECREATE);
  EXPECT_TRUE(boxes.Take().empty());
  EXPECT_EQ(ReadFile(out_.File("taken")), (Bytes{'k', 'e', 'e', 'p'}));
  // The session moved on all the same.
  ASSERT_EQ(s.Next(), 0);
  EXPECT_EQ(s.name(), "001!   empty.C");
}

struct InjectedFault {
  const char* label;
  plat::Fault fault;
  std::uint32_t nth;
};

class FailedExtraction : public Extraction, public ::testing::WithParamInterface<InjectedFault> {};

TEST_P(FailedExtraction, LeavesNoPartialFile) {
  Settings settings;
  settings.ExtractHobeta = true;  // two writes: header and data
  ScopedSettings scoped(settings);
  Session s(archive_, PK_OM_EXTRACT);
  ASSERT_EQ(s.Next(), 0);
  plat::InjectFault(GetParam().fault, GetParam().nth);
  const int code = s.Process(PK_EXTRACT, out_.File("game"));
  plat::ClearFaults();
  EXPECT_EQ(code, E_EWRITE);
  EXPECT_FALSE(FileExists(out_.File("game")));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FailedExtraction,
    ::testing::Values(InjectedFault{"header_write", plat::Fault::kFileWrite, 1},
                      InjectedFault{"data_write", plat::Fault::kFileWrite, 2},
                      InjectedFault{"set_times", plat::Fault::kFileSetTimes, 1},
                      InjectedFault{"close", plat::Fault::kFileClose, 1}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Extraction, NonNullDestPathIsRefusedWithoutMovingOn) {
  Session s(archive_, PK_OM_EXTRACT);
  ASSERT_EQ(s.Next(), 0);
  BoxWatch boxes;
  EXPECT_EQ(s.Process(PK_EXTRACT, out_.File("game"), u"C:\\dir"), E_NOT_SUPPORTED);
  auto shown = boxes.Take();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "DestPath is not null.\nPlease report this error to plugin author.");
  EXPECT_FALSE(FileExists(out_.File("game")));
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
  EXPECT_EQ(s.Process(PK_SKIP), E_END_ARCHIVE);
  EXPECT_EQ(s.Process(PK_TEST), E_END_ARCHIVE);
}

}  // namespace

namespace {

using namespace testing_support;

TEST(ExtractionSafety, ArchiveShortenedByAnotherProgramStaysReadable) {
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
  // Windows refuses this while the archive is open; elsewhere it succeeds and must not matter.
  std::error_code ignored;
  std::filesystem::resize_file(dir.File("a.scl"), 100, ignored);
  auto header = std::make_unique<tHeaderDataExW>();
  std::vector<int> codes;
  while (ReadHeaderExW(opened.handle, header.get()) == 0) {
    codes.push_back(ProcessFileW(opened.handle, PK_TEST, nullptr, nullptr));
  }
  CloseArchive(opened.handle);
  EXPECT_EQ(codes, std::vector<int>(8, 0));
}

TEST(ExtractionSafety, MissingTargetNameIsACreateFailure) {
  TempDir dir;
  SclBuilder b;
  b.Add({.name = "one", .type = 'C', .start = 0, .length = 1, .data = Bytes(1, 1)});
  WriteFile(dir.File("one.scl"), b.Build());
  OpenedArchive opened = Open(dir.File("one.scl"), PK_OM_EXTRACT);
  ASSERT_NE(opened.handle, nullptr);
  auto header = std::make_unique<tHeaderDataExW>();
  ASSERT_EQ(ReadHeaderExW(opened.handle, header.get()), 0);
  EXPECT_EQ(ProcessFileW(opened.handle, PK_EXTRACT, nullptr, nullptr), E_ECREATE);
  CloseArchive(opened.handle);
}

}  // namespace
