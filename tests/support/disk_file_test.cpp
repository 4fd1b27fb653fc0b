/*
 * Runs DiskFile against real files in a scratch folder, from opening and mapping to writing,
 * closing and destruction. A test usually prepares a file with WriteFile, arms a fault in the
 * platform layer where one is needed, makes the DiskFile call, and then checks the returned
 * Result, the object's own state and what is left on disk. Armed faults live outside the DiskFile,
 * so they must be set just before the call they are meant for and cleared before later calls can
 * meet them. Content is compared after Close, because a writable open shares the file with nobody.
 */
#include "support/disk_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/image_builder.h"
#include "platform/platform.h"

namespace {
namespace WCX_UNITY_ID {

using testing_support::Bytes;
using testing_support::FileExists;
using testing_support::HostPath;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// Host codes written out as numbers, so a changed code in the product fails here. Dispositions
// that create give 16, those that open or truncate give 15, and a failed close or delete gives 17.
constexpr int kECreate = 16;
constexpr int kEOpen = 15;
constexpr int kEClose = 17;

class DiskFileTest : public ::testing::Test {
 protected:
  // Runs even when an ASSERT leaves the test body early, so a fault that was armed but never met
  // cannot hit the next test.
  void TearDown() override { plat::ClearFaults(); }

  std::string File(const char* name) const { return dir.File(name); }
  // File gives the narrow path for the test helpers, Path the UTF-16 form of the same path for
  // DiskFile. The string behind Path(name).c_str() lives only until the end of the Open statement,
  // so nothing that Close needs later may point into it.
  std::u16string Path(const char* name) const { return HostPath(dir.File(name)); }

  // Read-only open, as a session opens an archive for listing.
  Result OpenRead(DiskFile& f, const char* name, bool map = true,
                  std::uint64_t maximum = DiskFile::kNoLimit,
                  Result tooLarge = PlainFailure()) {
    return f.Open(Path(name).c_str(), {.disposition = plat::kOpenExisting, .map = map,
                                       .maximumSize = maximum, .tooLargeResult = tooLarge});
  }

  // Whether nobody holds the file any more: a writable open shares with nobody.
  bool Unheld(const char* name) {
    // The probe opens with kOpenExisting, so a missing file also gives false: true means that the
    // file exists and is free. Closing with keep leaves the file in place for later checks.
    DiskFile probe;
    Result r = probe.Open(Path(name).c_str(), {.write = true, .disposition = plat::kOpenExisting});
    return r.Ok() && probe.Close(true).Ok();
  }

  // A member of the fixture, so it outlives the DiskFile locals of the test body, whose
  // destructors may still close or delete files in the folder.
  TempDir dir;
};

// Checks a failure that carries a host code and nothing else: no message, no OS error, and not
// marked as shown.
void ExpectCoded(const Result& r, int code) {
  EXPECT_TRUE(r.Failed());
  EXPECT_EQ(r.HostCode(), code);
  EXPECT_FALSE(r.Shown());
  EXPECT_FALSE(r.HasOsError());
  EXPECT_EQ(r.message, nullptr);
}

// --- Open: dispositions ---------------------------------------------------------------------

struct DispositionCase {
  const char* name;
  int disposition;
  bool exists;
  int failure;       // host code, 0 for success
  // What CreatedNew() must return. It is false for kCreateNew although the file is new; only
  // kCreateAlways and kOpenAlways, which may also meet an existing file, report true when they had
  // to create one. Rows with a failure code return before this is looked at.
  bool createdNew;
  bool keepsContent;  // the old bytes are still there after the open
};

class DispositionTest : public DiskFileTest,
                        public ::testing::WithParamInterface<DispositionCase> {};

TEST_P(DispositionTest, OpensCreatesAndReports) {
  const DispositionCase& c = GetParam();
  const Bytes content = {1, 2, 3, 4, 5};
  if (c.exists) WriteFile(File("f"), content);

  DiskFile f;
  Result r = f.Open(Path("f").c_str(), {.write = true, .disposition = c.disposition});
  if (c.failure != 0) {
    ExpectCoded(r, c.failure);
    EXPECT_FALSE(f.HoldsHandle());
    EXPECT_FALSE(f.IsOpen());
    // A refused open neither creates a missing file nor removes one that was there.
    EXPECT_EQ(FileExists(File("f")), c.exists);
    return;
  }
  ASSERT_TRUE(r.Ok());
  EXPECT_TRUE(f.IsOpen());
  EXPECT_TRUE(f.HoldsHandle());
  EXPECT_EQ(f.CreatedNew(), c.createdNew);
  // Has to be asked before Close, which sets the size back to 0.
  EXPECT_EQ(f.Size(), c.keepsContent ? content.size() : 0u);
  EXPECT_TRUE(f.Close(true).Ok());
  EXPECT_EQ(ReadFile(File("f")), c.keepsContent ? content : Bytes{});
}

// The first member of each row becomes part of the googletest name, so it must be unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Open, DispositionTest,
    ::testing::Values(
        DispositionCase{"CreateNewMissing", plat::kCreateNew, false, 0, false, false},
        DispositionCase{"CreateNewExisting", plat::kCreateNew, true, kECreate, false, true},
        DispositionCase{"CreateAlwaysMissing", plat::kCreateAlways, false, 0, true, false},
        DispositionCase{"CreateAlwaysExisting", plat::kCreateAlways, true, 0, false, false},
        DispositionCase{"OpenExistingMissing", plat::kOpenExisting, false, kEOpen, false, false},
        DispositionCase{"OpenExistingExisting", plat::kOpenExisting, true, 0, false, true},
        DispositionCase{"OpenAlwaysMissing", plat::kOpenAlways, false, 0, true, false},
        DispositionCase{"OpenAlwaysExisting", plat::kOpenAlways, true, 0, false, true},
        DispositionCase{"TruncateMissing", plat::kTruncateExisting, false, kEOpen, false, false},
        DispositionCase{"TruncateExisting", plat::kTruncateExisting, true, 0, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DiskFileTest, RefusedOpenGivesTheCodeOfItsDisposition) {
  // The file exists beforehand, so the last check of the loop would notice if deleteOnFailure
  // removed a file that this open never got hold of.
  WriteFile(File("f"), {1});
  const struct {
    int disposition;
    int code;
  } cases[] = {{plat::kCreateNew, kECreate},   {plat::kCreateAlways, kECreate},
               {plat::kOpenExisting, kEOpen},  {plat::kOpenAlways, kEOpen},
               {plat::kTruncateExisting, kEOpen}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.disposition);
    // The number picks which call of that kind fails, counted from here; 1 is the next one. Each
    // case arms its own fault.
    plat::InjectFault(plat::Fault::kFileOpen, 1);
    DiskFile f;
    ExpectCoded(f.Open(Path("f").c_str(), {.write = true,
                                           .disposition = c.disposition,
                                           .sequential = true,
                                           .map = true,
                                           .deleteOnFailure = true}),
                c.code);
    EXPECT_FALSE(f.HoldsHandle());
    EXPECT_FALSE(f.IsMapped());
    EXPECT_TRUE(FileExists(File("f")));
  }
}

// --- Open: the size limit ---------------------------------------------------------------------

TEST_F(DiskFileTest, TooLargeReturnsTheCallersResultAndHoldsNothing) {
  WriteFile(File("big"), Bytes(10, 0x42));
  static const char kTooLarge[] = "too large for the test";
  Result tooLarge = CodedMessageFailure(23, kTooLarge);
  tooLarge.osError = 1234;  // handed back as given, whatever it holds
  tooLarge.flags |= Result::kHasOsError;

  DiskFile f;
  // The file has 10 bytes and the limit is 9, so it is one byte too large. The second open below
  // uses 10 and shows that the limit itself is still allowed.
  Result r = OpenRead(f, "big", true, 9, tooLarge);
  EXPECT_EQ(r.flags, tooLarge.flags);
  EXPECT_EQ(r.osError, 1234u);
  // Compared as addresses: the caller's own message pointer must come back, not a copy of the
  // text.
  EXPECT_EQ(r.message, static_cast<const void*>(kTooLarge));
  EXPECT_FALSE(f.HoldsHandle());
  EXPECT_FALSE(f.IsMapped());
  EXPECT_FALSE(f.IsOpen());
  // The checks above only ask the object; this one asks the OS whether the handle was really
  // released.
  EXPECT_TRUE(Unheld("big"));

  // Exactly at the limit is accepted.
  DiskFile g;
  ASSERT_TRUE(OpenRead(g, "big", true, 10, tooLarge).Ok());
  EXPECT_EQ(g.Size(), 10u);
  EXPECT_TRUE(g.Close(true).Ok());
}

TEST_F(DiskFileTest, TooLargeKeepsAFileThatExistedDespiteDeleteOnFailure) {
  WriteFile(File("big"), Bytes(10, 0x42));
  DiskFile f;
  // kOpenAlways meets an existing file here, so the failing open did not create it and must leave
  // it alone, even with deleteOnFailure set.
  Result r = f.Open(Path("big").c_str(), {.write = true,
                                          .disposition = plat::kOpenAlways,
                                          .sequential = true,
                                          .map = true,
                                          .maximumSize = 9,
                                          .tooLargeResult = CodedFailure(5),
                                          .deleteOnFailure = true});
  EXPECT_EQ(r.HostCode(), 5);
  EXPECT_FALSE(f.HoldsHandle());
  EXPECT_EQ(ReadFile(File("big")), Bytes(10, 0x42));
}

// A size query that fails after the file was opened: a file that this open created is gone
// again when the caller asked for deletion on failure; a file that was there before stays.
TEST_F(DiskFileTest, FailedSizeQueryDeletesOnlyAFileThisOpenCreated) {
  const struct {
    const char* name;
    int disposition;
    bool exists;
    int code;
  } cases[] = {{"CreateNew", plat::kCreateNew, false, kECreate},
               {"CreateAlwaysMissing", plat::kCreateAlways, false, kECreate},
               {"CreateAlwaysExisting", plat::kCreateAlways, true, kECreate},
               {"OpenAlwaysMissing", plat::kOpenAlways, false, kEOpen},
               {"OpenAlwaysExisting", plat::kOpenAlways, true, kEOpen},
               {"OpenExisting", plat::kOpenExisting, true, kEOpen}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each size query of the open in turn (POSIX asks once more inside the OS open).
    int failures = 0;
    // Fails the first size query, then the second, and so on, until an open succeeds because it
    // makes fewer than nth queries. If an open makes two, passes 1 and 2 fail, pass 3 succeeds and
    // ends the loop, and failures is 2.
    for (std::uint32_t nth = 1;; ++nth) {
      // Keeps the loop finite: the fifth pass has to succeed, so an open may make at most four
      // size queries.
      ASSERT_LE(nth, 5u);
      if (c.exists) WriteFile(File("f"), {1, 2, 3});
      plat::InjectFault(plat::Fault::kFileGetSize, nth);
      DiskFile f;
      const Result r = f.Open(Path("f").c_str(), {.write = true, .disposition = c.disposition,
                                                  .sequential = true, .deleteOnFailure = true});
      // In the last pass the fault was never met. Left armed, it could fail a later size query
      // that has nothing to do with this case.
      plat::ClearFaults();
      if (r.Ok()) {
        EXPECT_TRUE(f.Close(true).Ok());
        std::remove(File("f").c_str());
        break;
      }
      ++failures;
      ExpectCoded(r, c.code);
      EXPECT_FALSE(f.HoldsHandle());
      // Only existence is compared, since kCreateAlways empties an existing file and its old bytes
      // cannot be expected back. For kCreateNew the file must be gone although CreatedNew() is
      // false after a successful open of that kind.
      EXPECT_EQ(FileExists(File("f")), c.exists);
      std::remove(File("f").c_str());
    }
    // Without this, a fault that never reached the open would let the first pass succeed and the
    // case would check nothing.
    EXPECT_GE(failures, 1);
  }
}

// --- mapping ------------------------------------------------------------------------------------

TEST_F(DiskFileTest, MappedViewShowsTheFile) {
  // Longer than 4096 bytes and not a multiple of it, so the comparison also covers a partly filled
  // last page.
  Bytes content(5000);
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 7);
  WriteFile(File("m"), content);
  DiskFile f;
  ASSERT_TRUE(OpenRead(f, "m").Ok());
  ASSERT_TRUE(f.IsMapped());
  ASSERT_NE(f.View(), nullptr);
  EXPECT_EQ(f.mappedSize, content.size());
  // A view pointer alone is not enough: the tests call Load for a range, and check that it
  // succeeded, before they read those bytes through View.
  ASSERT_TRUE(f.Load(0, f.Size()));
  EXPECT_EQ(std::memcmp(f.View(), content.data(), content.size()), 0);
  EXPECT_TRUE(f.Map());  // already mapped
  EXPECT_TRUE(f.Close(true).Ok());
  EXPECT_FALSE(f.IsMapped());
  EXPECT_EQ(f.View(), nullptr);
}

TEST_F(DiskFileTest, EmptyFileMapsWithoutAnOsMapping) {
  WriteFile(File("empty"), {});
  DiskFile f;
  ASSERT_TRUE(OpenRead(f, "empty").Ok());
  EXPECT_TRUE(f.IsMapped());
  // Operating systems refuse to map zero bytes, so an empty file gets the marker 1 as both mapping
  // and view address. That keeps IsMapped true, and Unmap must accept the marker as well.
  EXPECT_EQ(f.mapping, plat::Handle{1});
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(f.View()), 1u);  // never to be read
  EXPECT_EQ(f.mappedSize, 0u);
  EXPECT_EQ(f.Size(), 0u);
  EXPECT_TRUE(f.Unmap());
  EXPECT_FALSE(f.IsMapped());
  EXPECT_EQ(f.View(), nullptr);
  EXPECT_TRUE(f.Close(true).Ok());
}

TEST_F(DiskFileTest, NewFileOpenedWithMappingGetsTheEmptyMapping) {
  DiskFile f;
  // A file just created has no bytes, so asking for a mapping ends in the same marker as for an
  // existing empty file.
  ASSERT_TRUE(f.Open(Path("new").c_str(), {.write = true, .disposition = plat::kOpenAlways,
                                           .map = true})
                  .Ok());
  EXPECT_TRUE(f.CreatedNew());
  EXPECT_EQ(f.mapping, plat::Handle{1});
  EXPECT_TRUE(f.Close(true).Ok());
  EXPECT_TRUE(FileExists(File("new")));
}

TEST_F(DiskFileTest, OneRefusedMappingIsRetried) {
  WriteFile(File("m"), {9, 8, 7});
  // Only the first attempt to create the mapping is refused, so the open can succeed only by
  // trying again.
  plat::InjectFault(plat::Fault::kMappingCreate, 1);
  DiskFile f;
  ASSERT_TRUE(OpenRead(f, "m").Ok());
  ASSERT_TRUE(f.IsMapped());
  ASSERT_TRUE(f.Load(0, 1));
  EXPECT_EQ(f.View()[0], 9);
  EXPECT_TRUE(f.Close(true).Ok());
}

#if !defined(_WIN32)
// Another program shortens the file after it was measured and before it is copied (Windows
// refuses that while we hold the file). The file's size is then what the view holds.
struct Shrink {
  std::string path;
  std::uintmax_t to;
};

void ShrinkFile(void* context) {
  const auto* shrink = static_cast<const Shrink*>(context);
  std::filesystem::resize_file(shrink->path, shrink->to);
}

TEST_F(DiskFileTest, FileShortenedBeforeItIsMappedHasTheSizeOfWhatIsLeft) {
  Bytes content(3 * 4096);
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 5 + 1);
  for (std::uintmax_t left : {std::uintmax_t{100}, std::uintmax_t{0}}) {
    SCOPED_TRACE(left);
    WriteFile(File("m"), content);
    Shrink shrink{File("m"), left};
    // The action runs when the mapping is created, after the open has measured 12288 bytes. With
    // left = 100, both Size and mappedSize must come down to 100; with 0, the file counts as
    // mapped but has nothing to read.
    plat::InjectAction(plat::Fault::kMappingCreate, 1, ShrinkFile, &shrink);
    DiskFile f;
    ASSERT_TRUE(OpenRead(f, "m").Ok());
    EXPECT_TRUE(f.IsMapped());
    EXPECT_EQ(f.Size(), left);
    EXPECT_EQ(f.mappedSize, left);
    if (left != 0) {
      ASSERT_TRUE(f.Load(0, left));
      EXPECT_EQ(std::memcmp(f.View(), content.data(), left), 0);
    }
    EXPECT_TRUE(f.Close(true).Ok());
  }
}
#endif

// As a session maps the archive: opened without a mapping, mapped afterwards.
TEST_F(DiskFileTest, MapAfterAnOpenWithoutMapping) {
  WriteFile(File("m"), {9, 8, 7});
  DiskFile f;
  ASSERT_TRUE(OpenRead(f, "m", false).Ok());
  EXPECT_FALSE(f.IsMapped());
  EXPECT_EQ(f.View(), nullptr);
  EXPECT_TRUE(f.Map());
  // Load takes an offset and a count, here the single byte at offset 2. View still points to the
  // start of the file, so that byte is View()[2].
  ASSERT_TRUE(f.Load(2, 1));
  EXPECT_EQ(f.View()[2], 7);
  EXPECT_TRUE(f.Close(true).Ok());
}

// Read without a mapping, a file that another program has shortened since the open gives fewer
// bytes than asked for: the read fails rather than hand back bytes that are not the file's.
TEST_F(DiskFileTest, UnmappedReadOfAFileShortenedSinceFails) {
  WriteFile(File("s"), Bytes(1000, 5));
  DiskFile f;
  ASSERT_TRUE(OpenRead(f, "s", false).Ok());
  ASSERT_EQ(f.Size(), 1000u);
  std::error_code ec;
  // The overload with an error code does not throw, so a system that refuses to shorten an open
  // file leads to the skip below.
  std::filesystem::resize_file(File("s"), 600, ec);
  if (ec) GTEST_SKIP() << "the open file cannot be shortened here: " << ec.message();
  std::uint8_t bytes[1000] = {};
  EXPECT_FALSE(f.Read(0, sizeof bytes, bytes));
  // Bytes 500 to 599 still exist, but the request runs to 700 and the file ends at 600, so a
  // partly possible read fails as a whole. The next read ends exactly at 600 and succeeds.
  EXPECT_FALSE(f.Read(500, 200, bytes));
  EXPECT_TRUE(f.Read(0, 600, bytes));
  EXPECT_EQ(bytes[599], 5);
  EXPECT_TRUE(f.Close(true).Ok());
}

// --- Close -----------------------------------------------------------------------------------------

struct CloseCase {
  const char* name;
  bool deleteOnFailure;
  bool keep;
  bool deleted;
};

// Close(false) with deleteOnFailure deletes the file even if it existed before the open. That
// differs from a failing Open, which removes only a file it created itself, so each row runs with
// and without an earlier file.
class CloseTest : public DiskFileTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseTest, DeletesOnlyWithoutKeepAndWithDeleteOnFailure) {
  const CloseCase& c = GetParam();
  for (bool existed : {false, true}) {
    SCOPED_TRACE(existed);
    if (existed) WriteFile(File("f"), {1, 2});
    DiskFile f;
    ASSERT_TRUE(f.Open(Path("f").c_str(), {.write = true,
                                           .disposition = plat::kOpenAlways,
                                           .sequential = true,
                                           .deleteOnFailure = c.deleteOnFailure})
                    .Ok());
    ASSERT_TRUE(f.Write("abc", 3));
    EXPECT_TRUE(f.Close(c.keep).Ok());
    EXPECT_EQ(FileExists(File("f")), !c.deleted);
    EXPECT_FALSE(f.HoldsHandle());
    EXPECT_FALSE(f.CreatedNew());
    EXPECT_EQ(f.Size(), 0u);
    EXPECT_EQ(f.path, nullptr);
    EXPECT_TRUE(f.IsOpen());  // Close leaves it
    // A second Close does nothing, and deletes nothing.
    EXPECT_TRUE(f.Close(false).Ok());
    // Matters most for the row that keeps the file with deleteOnFailure set: the first Close has
    // settled its fate, and a later Close(false) must not delete it after all.
    EXPECT_EQ(FileExists(File("f")), !c.deleted);
    std::remove(File("f").c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Close, CloseTest,
    ::testing::Values(CloseCase{"KeepWithDelete", true, true, false},
                      CloseCase{"KeepWithoutDelete", false, true, false},
                      CloseCase{"DropWithDelete", true, false, true},
                      CloseCase{"DropWithoutDelete", false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DiskFileTest, CloseOfANeverOpenedFileSucceeds) {
  DiskFile f;
  EXPECT_TRUE(f.Close(false).Ok());
  EXPECT_TRUE(f.Close(true).Ok());
}

TEST_F(DiskFileTest, FailedCloseOrDeleteGivesECloseAndReleasesTheHandle) {
  const struct {
    plat::Fault fault;
    bool deleteOnFailure;
    bool keep;
  } cases[] = {{plat::Fault::kFileClose, false, true},
               {plat::Fault::kFileDelete, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fault));
    WriteFile(File("f"), {1});
    DiskFile f;
    ASSERT_TRUE(f.Open(Path("f").c_str(), {.disposition = plat::kOpenExisting, .map = true,
                                           .deleteOnFailure = c.deleteOnFailure})
                    .Ok());
    plat::InjectFault(c.fault, 1);
    ExpectCoded(f.Close(c.keep), kEClose);
    EXPECT_FALSE(f.HoldsHandle());
    EXPECT_FALSE(f.IsMapped());
    EXPECT_EQ(f.path, nullptr);
    plat::ClearFaults();
    // The failure is only reported; the handle must still be given back. The probe also shows that
    // the file outlived the refused delete.
    EXPECT_TRUE(Unheld("f"));
  }
}

// --- Reopening ------------------------------------------------------------------------------

TEST_F(DiskFileTest, OpenWhileHoldingAFileIsRefusedAndTouchesNothing) {
  WriteFile(File("a"), {1, 2, 3});
  WriteFile(File("b"), {4, 5});
  DiskFile f;
  ASSERT_TRUE(OpenRead(f, "a").Ok());
  const std::uint8_t* view = f.View();
  const plat::Handle handle = f.fileHandle;
  Result r = OpenRead(f, "b");
  EXPECT_TRUE(r.Failed());
  // Unlike the failures ExpectCoded checks, this one counts as shown, has host code 0 and carries
  // a text.
  EXPECT_TRUE(r.Shown());
  EXPECT_EQ(r.HostCode(), 0);
  ASSERT_NE(r.Text(), nullptr);
  EXPECT_STREQ(r.Text(), "Error 2834 (fileHandle already opened)");
  EXPECT_EQ(f.View(), view);
  EXPECT_EQ(f.fileHandle, handle);
  EXPECT_EQ(f.Size(), 3u);
  ASSERT_TRUE(f.Load(0, 3));
  EXPECT_EQ(f.View()[2], 3);
  EXPECT_TRUE(Unheld("b"));

  // After Close the same object opens again.
  EXPECT_TRUE(f.Close(true).Ok());
  ASSERT_TRUE(OpenRead(f, "b").Ok());
  EXPECT_EQ(f.Size(), 2u);
  ASSERT_TRUE(f.Load(1, 1));
  EXPECT_EQ(f.View()[1], 5);
  EXPECT_TRUE(f.Close(true).Ok());
}

TEST_F(DiskFileTest, OpenWhileMappedWithoutHandleIsRefused) {
  DiskFile f;
  // There is no file handle here, so this shows that a mapping alone is enough to refuse the open.
  f.mapping = 1;  // an empty-file mapping left behind
  Result r = OpenRead(f, "whatever");
  ASSERT_NE(r.Text(), nullptr);
  EXPECT_STREQ(r.Text(), "Error 2834 (fileHandle already opened)");
  EXPECT_EQ(f.mapping, plat::Handle{1});
  // Put back by hand, so that the destructor finds an object that holds nothing.
  f.mapping = 0;
}

// --- Write --------------------------------------------------------------------------------------

TEST_F(DiskFileTest, WriteAppendsEveryByte) {
  DiskFile f;
  ASSERT_TRUE(f.Open(Path("w").c_str(), {.write = true, .disposition = plat::kCreateNew,
                                         .sequential = true})
                  .Ok());
  Bytes data(70000);
  // Mixing in the higher bits makes neighbouring 256-byte blocks differ: byte 0 is 0, byte 256 is
  // 1. A block written twice or in the wrong place would show.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
  EXPECT_TRUE(f.Write(data.data(), data.size()));
  EXPECT_TRUE(f.Write(nullptr, 0));
  EXPECT_TRUE(f.Write("!", 1));
  std::uint64_t size = 0;
  EXPECT_TRUE(f.GetSize(&size));
  EXPECT_EQ(size, data.size() + 1);
  EXPECT_TRUE(f.Close(true).Ok());
  data.push_back('!');
  EXPECT_EQ(ReadFile(File("w")), data);
}

TEST_F(DiskFileTest, RefusedWriteReportsFalse) {
  DiskFile f;
  ASSERT_TRUE(f.Open(Path("w").c_str(), {.write = true, .disposition = plat::kCreateNew,
                                         .sequential = true, .deleteOnFailure = true})
                  .Ok());
  plat::InjectFault(plat::Fault::kFileWrite, 1);
  EXPECT_FALSE(f.Write("abc", 3));
  // Zero bytes need no OS call, so the next fault is still waiting for a real write.
  plat::InjectFault(plat::Fault::kFileWrite, 1);
  EXPECT_TRUE(f.Write("", 0));
  EXPECT_FALSE(f.Write("abc", 3));
  // A refused write leaves the file in place; it is this Close without keep that removes it.
  EXPECT_TRUE(f.Close(false).Ok());
  EXPECT_FALSE(FileExists(File("w")));
}

TEST_F(DiskFileTest, WriteOnAReadOnlyFileFails) {
  WriteFile(File("r"), {1});
  DiskFile f;
  ASSERT_TRUE(OpenRead(f, "r", false).Ok());
  EXPECT_FALSE(f.Write("abc", 3));
  EXPECT_TRUE(f.Close(true).Ok());
  EXPECT_EQ(ReadFile(File("r")), Bytes{1});
}

TEST_F(DiskFileTest, GetSizeWithoutAFileReportsZero) {
  DiskFile f;
  // A value other than 0, to show that GetSize sets the output even when it returns false.
  std::uint64_t size = 77;
  EXPECT_FALSE(f.GetSize(&size));
  EXPECT_EQ(size, 0u);
}

// --- Destruction -----------------------------------------------------------------------------------

TEST_F(DiskFileTest, DestroyingAnOpenFileClosesWithoutKeep) {
  {
    DiskFile f;
    ASSERT_TRUE(f.Open(Path("doomed").c_str(), {.write = true, .disposition = plat::kCreateNew,
                                                .sequential = true, .deleteOnFailure = true})
                    .Ok());
    ASSERT_TRUE(f.Write("x", 1));
    // Opened without deleteOnFailure, so the same destruction that removes the other file only
    // closes this one.
    DiskFile g;
    ASSERT_TRUE(g.Open(Path("kept").c_str(), {.write = true, .disposition = plat::kCreateNew,
                                              .sequential = true})
                    .Ok());
  }
  EXPECT_FALSE(FileExists(File("doomed")));
  EXPECT_TRUE(FileExists(File("kept")));
  EXPECT_TRUE(Unheld("kept"));
}

TEST_F(DiskFileTest, DestroyingAClosedFileDeletesNothing) {
  {
    DiskFile f;
    ASSERT_TRUE(f.Open(Path("kept").c_str(), {.write = true, .disposition = plat::kCreateNew,
                                              .sequential = true, .deleteOnFailure = true})
                    .Ok());
    // After this the object holds nothing, so the destructor has no file left to drop although
    // deleteOnFailure was set.
    EXPECT_TRUE(f.Close(true).Ok());
  }
  EXPECT_TRUE(FileExists(File("kept")));
}

}  // namespace WCX_UNITY_ID
}  // namespace
