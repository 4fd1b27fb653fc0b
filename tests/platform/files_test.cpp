// Files, sharing, mappings and file times through the platform layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "test_helpers.h"

#if !defined(_WIN32)
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {
namespace WCX_UNITY_ID {

// While set, linkat refuses to link a descriptor itself (AT_EMPTY_PATH) as kernels before 6.10
// do for a process that may not read every folder.
bool linkByDescriptorRefused = false;

}  // namespace WCX_UNITY_ID
}  // namespace

extern "C" int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
  if (WCX_UNITY_ID::linkByDescriptorRefused && (flags & AT_EMPTY_PATH) != 0) {
    errno = ENOENT;
    return -1;
  }
  return static_cast<int>(syscall(SYS_linkat, fromFolder, from, toFolder, to, flags));
}
#endif

namespace {
namespace WCX_UNITY_ID {

using platform_test::OpenFile;
using platform_test::ReadText;
using platform_test::WriteText;
using testing_support::FileExists;
using testing_support::HostPath;
using testing_support::TempDir;

constexpr std::uint32_t kErrorPathNotFound = 3;
constexpr std::uint32_t kErrorSharingViolation = 32;
constexpr std::uint32_t kErrorDirNotEmpty = 145;

struct DispositionCase {
  const char* name;
  int disposition;
  bool write;
  bool existsBefore;
  bool opens;
  std::uint32_t error;      // when it does not open
  bool alreadyExisted;
  const char* contentAfter; // null: no file afterwards
};

const DispositionCase kDispositionCases[] = {
    {"CreateNewMissing", plat::kCreateNew, true, false, true, 0, false, ""},
    {"CreateNewExisting", plat::kCreateNew, true, true, false, plat::kErrorFileExists, false, "hello"},
    {"CreateAlwaysMissing", plat::kCreateAlways, true, false, true, 0, false, ""},
    {"CreateAlwaysExisting", plat::kCreateAlways, true, true, true, 0, true, ""},
    {"OpenExistingMissing", plat::kOpenExisting, false, false, false, plat::kErrorFileNotFound, false, nullptr},
    {"OpenExistingExisting", plat::kOpenExisting, false, true, true, 0, false, "hello"},
    {"OpenAlwaysMissing", plat::kOpenAlways, true, false, true, 0, false, ""},
    {"OpenAlwaysExisting", plat::kOpenAlways, true, true, true, 0, true, "hello"},
    {"TruncateExistingExisting", plat::kTruncateExisting, true, true, true, 0, false, ""},
    {"TruncateExistingMissing", plat::kTruncateExisting, true, false, false, plat::kErrorFileNotFound, false, nullptr},
};

class DispositionTest : public ::testing::TestWithParam<DispositionCase> {};

TEST_P(DispositionTest, OpensCreatesAndReportsAsWindowsDoes) {
  const DispositionCase& c = GetParam();
  TempDir dir;
  std::string path = dir.File("file.bin");
  if (c.existsBefore) WriteText(path, "hello");
  {
    OpenFile file(path, c.write, c.disposition);
    ASSERT_EQ(file.ok, c.opens) << "error " << file.error;
    if (c.opens) {
      EXPECT_EQ(file.alreadyExisted, c.alreadyExisted);
      std::uint64_t size = 99;
      ASSERT_TRUE(plat::FileGetSize(file.handle, &size));
      EXPECT_EQ(size, std::strlen(c.contentAfter));
    } else {
      EXPECT_EQ(file.error, c.error);
    }
  }
  if (c.contentAfter == nullptr) {
    EXPECT_FALSE(FileExists(path));
  } else {
    EXPECT_EQ(ReadText(path), c.contentAfter);
  }
}

INSTANTIATE_TEST_SUITE_P(Dispositions, DispositionTest, ::testing::ValuesIn(kDispositionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What an open hands on must be what the handle's own queries say; only a POSIX reader's
// open learns it, and a writer's never counts (its file may be truncated or replaced first).
TEST(FileOpenTest, AReadersOpenGivesTheSizeAndLastWriteTimeOfTheFile) {
  TempDir dir;
  const std::string path = dir.File("file.bin");
  const struct {
    const char* name;
    bool write;
    int disposition;
    bool known;
  } cases[] = {
#if defined(_WIN32)
      {"Reader", false, plat::kOpenExisting, false},
#else
      {"Reader", false, plat::kOpenExisting, true},
#endif

      {"Writer", true, plat::kOpenExisting, false},
      {"Truncating", true, plat::kTruncateExisting, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(path, "twelve bytes");
    const std::u16string wide = HostPath(path);
    plat::Handle handle = plat::kNoHandle;
    plat::OpenedFile opened{.known = !c.known, .size = 99, .lastWrite = 99};
    ASSERT_TRUE(plat::FileOpen(wide.c_str(), c.write, c.disposition, false, &handle, nullptr, &opened));
    EXPECT_EQ(opened.known, c.known);
    if (opened.known) {
      std::uint64_t size = 0;
      std::uint64_t lastWrite = 0;
      ASSERT_TRUE(plat::FileGetSize(handle, &size));
      ASSERT_TRUE(plat::FileGetTimes(handle, nullptr, &lastWrite));
      EXPECT_EQ(opened.size, size);
      EXPECT_EQ(opened.lastWrite, lastWrite);
    }
    EXPECT_TRUE(plat::FileClose(handle));
  }
}

TEST(FileOpenTest, MissingFolderIsPathNotFound) {
  TempDir dir;
  OpenFile file(dir.File("no-such-folder/file.bin"), false, plat::kOpenExisting);
  EXPECT_FALSE(file.ok);
  EXPECT_EQ(file.error, kErrorPathNotFound);
}

// Only regular files open, for reading or writing, however they are asked for: a folder, a
// device, a pipe or a socket is refused as what it is, and nothing is made or truncated.
TEST(FileOpenTest, OnlyRegularFilesOpen) {
  enum class Kind { kFolder, kDevice, kPipe, kSocket };
  struct Disposition {
    bool write;
    int disposition;
  };
  const Disposition dispositions[] = {{false, plat::kOpenExisting}, {true, plat::kOpenExisting},
                                      {true, plat::kOpenAlways},    {true, plat::kCreateAlways},
                                      {true, plat::kTruncateExisting}};
  for (const Kind kind : {Kind::kFolder, Kind::kDevice, Kind::kPipe, Kind::kSocket}) {
    for (const Disposition& d : dispositions) {
      SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(kind) << ", write " << d.write
                                      << ", disposition " << d.disposition);
      TempDir dir;
      const std::string path = dir.File("odd");
      [[maybe_unused]] int writer = -1;
      switch (kind) {
        case Kind::kFolder:
          ASSERT_TRUE(std::filesystem::create_directory(path));
          break;
#if defined(_WIN32)
        default:
          continue;
#else
        case Kind::kDevice:
          // /dev/zero through a link, so that nothing done to the path reaches the device.
          ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
          break;
        case Kind::kPipe:
          ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
          // A writer is there, so that an open that does not refuse the pipe does not hang.
          writer = open(path.c_str(), O_RDWR | O_NONBLOCK);
          ASSERT_GE(writer, 0);
          break;
        case Kind::kSocket: {
          sockaddr_un address{};
          address.sun_family = AF_UNIX;
          ASSERT_LT(path.size(), sizeof address.sun_path);
          std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
          const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
          ASSERT_GE(fd, 0);
          ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
          close(fd);
          break;
        }
#endif
      }
      {
        OpenFile file(path, d.write, d.disposition);
        EXPECT_FALSE(file.ok);
        EXPECT_EQ(file.error, plat::kErrorBadFileType);
      }
#if !defined(_WIN32)
      if (writer >= 0) close(writer);
      struct stat info;
      ASSERT_EQ(lstat(path.c_str(), &info), 0);
      EXPECT_EQ(static_cast<int>(info.st_mode & S_IFMT),
                kind == Kind::kFolder   ? S_IFDIR
                : kind == Kind::kDevice ? S_IFLNK
                : kind == Kind::kPipe   ? S_IFIFO
                                        : S_IFSOCK);
#endif
      std::vector<std::string> names;
      for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
      }
      EXPECT_EQ(names, std::vector<std::string>{"odd"});
    }
  }
}

TEST(FileOpenTest, WritesAppendAndSizeFollows) {
  TempDir dir;
  std::string path = dir.File("out.bin");
  OpenFile file(path, true, plat::kCreateNew, true);
  ASSERT_TRUE(file.ok);
  ASSERT_TRUE(file.Write("abc"));
  ASSERT_TRUE(file.Write("defg"));
  std::uint32_t written = 7;
  ASSERT_TRUE(plat::FileWrite(file.handle, "", 0, &written));
  EXPECT_EQ(written, 0u);
  std::uint64_t size = 0;
  ASSERT_TRUE(plat::FileGetSize(file.handle, &size));
  EXPECT_EQ(size, 7u);
  ASSERT_TRUE(file.Close());
  EXPECT_EQ(ReadText(path), "abcdefg");
}

// A positional write lands at its offset whatever the file position, may lengthen the file,
// and fails as a write when a write fault is armed.
TEST(FileOpenTest, WriteAtLandsAtItsOffset) {
  TempDir dir;
  std::string path = dir.File("out.bin");
  WriteText(path, "abcdefgh");
  OpenFile file(path, true, plat::kOpenExisting);
  ASSERT_TRUE(file.ok);
  std::uint32_t written = 0;
  ASSERT_TRUE(plat::FileWriteAt(file.handle, 2, "XY", 2, &written));
  EXPECT_EQ(written, 2u);
  ASSERT_TRUE(plat::FileWriteAt(file.handle, 10, "Z", 1, &written));
  {
    platform_test::FaultGuard guard;
    plat::InjectFault(plat::Fault::kFileWrite, 1);
    EXPECT_FALSE(plat::FileWriteAt(file.handle, 0, "Q", 1, &written));
    EXPECT_EQ(written, 0u);
  }
  ASSERT_TRUE(file.Close());
  const std::string text = ReadText(path);
  ASSERT_EQ(text.size(), 11u);
  EXPECT_EQ(text.substr(0, 8), "abXYefgh");
  EXPECT_EQ(text[10], 'Z');
}

// A gathered write puts its pieces one after another at the file position, more of them than
// one system call takes and empty ones among them, and fails as a write when a write fault is
// armed.
TEST(FileOpenTest, GatherWritesThePiecesInOrder) {
  TempDir dir;
  std::string path = dir.File("out.bin");
  OpenFile file(path, true, plat::kCreateNew, true);
  ASSERT_TRUE(file.ok);
  ASSERT_TRUE(file.Write("<"));
  std::vector<std::string> texts;
  for (int i = 0; i < 150; ++i) texts.push_back(i % 7 == 3 ? std::string() : std::to_string(i) + ",");
  texts.push_back(std::string(100000, 'z'));
  std::vector<plat::WritePiece> pieces;
  std::string expected = "<";
  for (const std::string& text : texts) {
    pieces.push_back({text.data(), static_cast<std::uint32_t>(text.size())});
    expected += text;
  }
  ASSERT_TRUE(plat::FileWriteGather(file.handle, pieces.data(), static_cast<std::uint32_t>(pieces.size())));
  ASSERT_TRUE(plat::FileWriteGather(file.handle, nullptr, 0));
  {
    platform_test::FaultGuard guard;
    plat::InjectFault(plat::Fault::kFileWrite, 1);
    EXPECT_FALSE(plat::FileWriteGather(file.handle, pieces.data(), 1));
  }
  ASSERT_TRUE(file.Write(">"));
  ASSERT_TRUE(file.Close());
  EXPECT_EQ(ReadText(path), expected + ">");
}

// A copy inside the OS lands at the target's position and moves it on; where there is none
// (Windows), the call says so and copies nothing, so the caller copies the bytes itself.
TEST(FileCopyRangeTest, CopiesAtThePositionOrSaysItCannot) {
  TempDir dir;
  const std::string from = dir.File("from.bin");
  const std::string to = dir.File("to.bin");
  WriteText(from, "0123456789");
  OpenFile source(from, false, plat::kOpenExisting);
  OpenFile target(to, true, plat::kCreateNew);
  ASSERT_TRUE(source.ok && target.ok);
  std::uint32_t written = 0;
  ASSERT_TRUE(plat::FileWrite(target.handle, "ab", 2, &written));
  bool unsupported = false;
  const bool copied = plat::FileCopyRange(source.handle, 3, target.handle, 4, &unsupported);
  if (!copied) {
    EXPECT_TRUE(unsupported);
    ASSERT_TRUE(target.Close());
    EXPECT_EQ(ReadText(to), "ab");
    return;
  }
  ASSERT_TRUE(plat::FileWrite(target.handle, "Z", 1, &written));
  // Bytes beyond the source's end: it has been shortened since it was measured.
  EXPECT_FALSE(plat::FileCopyRange(source.handle, 8, target.handle, 5, &unsupported));
  EXPECT_FALSE(unsupported);
  EXPECT_EQ(plat::LastError(), plat::kErrorHandleEof);
  {
    platform_test::FaultGuard guard;
    plat::InjectFault(plat::Fault::kFileWrite, 1);
    EXPECT_FALSE(plat::FileCopyRange(source.handle, 0, target.handle, 1, &unsupported));
    EXPECT_FALSE(unsupported) << "an injected failure is a failed write, not a missing copy";
  }
  ASSERT_TRUE(target.Close());
  EXPECT_EQ(ReadText(to), "ab3456Z89");
}

// --- sharing: readers share with readers; a writer shares with nobody -------------------------

struct SharingCase {
  const char* name;
  bool firstWrites;
  bool secondWrites;
  bool secondOpens;
};

const SharingCase kSharingCases[] = {
    {"ReaderThenReader", false, false, true},
    {"ReaderThenWriter", false, true, false},
    {"WriterThenReader", true, false, false},
    {"WriterThenWriter", true, true, false},
};

class SharingTest : public ::testing::TestWithParam<SharingCase> {};

TEST_P(SharingTest, SecondOpenWhileFirstHoldsTheFile) {
  const SharingCase& c = GetParam();
  TempDir dir;
  std::string path = dir.File("shared.bin");
  WriteText(path, "content");
  OpenFile first(path, c.firstWrites, plat::kOpenExisting);
  ASSERT_TRUE(first.ok);
  {
    OpenFile second(path, c.secondWrites, plat::kOpenExisting);
    EXPECT_EQ(second.ok, c.secondOpens);
    if (!c.secondOpens) {
      EXPECT_EQ(second.error, kErrorSharingViolation);
    }
  }
  ASSERT_TRUE(first.Close());
  OpenFile afterwards(path, true, plat::kOpenExisting);
  EXPECT_TRUE(afterwards.ok) << "closing must release the file";
}

INSTANTIATE_TEST_SUITE_P(Sharing, SharingTest, ::testing::ValuesIn(kSharingCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SharingTest, RefusedCreateAlwaysLeavesTheHeldFileAlone) {
  TempDir dir;
  std::string path = dir.File("held.bin");
  WriteText(path, "keep me");
  OpenFile reader(path, false, plat::kOpenExisting);
  ASSERT_TRUE(reader.ok);
  for (int disposition : {plat::kCreateAlways, plat::kTruncateExisting}) {
    OpenFile writer(path, true, disposition);
    EXPECT_FALSE(writer.ok) << "disposition " << disposition;
    EXPECT_EQ(writer.error, kErrorSharingViolation);
  }
  reader.Close();
  EXPECT_EQ(ReadText(path), "keep me");
}

// --- mapping ------------------------------------------------------------------------------------

TEST(MappingTest, ViewShowsTheFileAndOutlivesTheHandles) {
  TempDir dir;
  std::string path = dir.File("mapped.bin");
  WriteText(path, "mapped bytes");
  OpenFile file(path, false, plat::kOpenExisting);
  ASSERT_TRUE(file.ok);
  plat::Handle mapping = plat::kNoHandle;
  ASSERT_TRUE(plat::MappingCreate(file.handle, false, &mapping));
  ASSERT_NE(mapping, plat::kNoHandle);
  ASSERT_TRUE(file.Close());
  std::uint64_t length = 0;
  void* view = plat::MappingView(mapping, false, &length);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(plat::MappingClose(mapping));
  EXPECT_EQ(length, 12u);
  ASSERT_TRUE(plat::MappingFill(view, 0, 12));
  EXPECT_EQ(std::memcmp(view, "mapped bytes", 12), 0);
  EXPECT_TRUE(plat::MappingUnview(view));
}

TEST(MappingTest, WritableViewChangesTheFile) {
  TempDir dir;
  std::string path = dir.File("mapped.bin");
  WriteText(path, "abcdef");
  {
    OpenFile file(path, true, plat::kOpenExisting);
    ASSERT_TRUE(file.ok);
    plat::Handle mapping = plat::kNoHandle;
    ASSERT_TRUE(plat::MappingCreate(file.handle, true, &mapping));
    std::uint64_t length = 0;
    auto* view = static_cast<char*>(plat::MappingView(mapping, true, &length));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(length, 6u);
    view[0] = 'X';
    view[5] = 'Y';
    EXPECT_TRUE(plat::MappingUnview(view));
    EXPECT_TRUE(plat::MappingClose(mapping));
  }
  EXPECT_EQ(ReadText(path), "XbcdeY");
}

#if !defined(_WIN32)
// Windows lets nobody shorten a file that we hold open for reading; here the locks are only
// advisory, and the view must say how much of the file it still got.
TEST(MappingTest, ViewOfAFileShortenedAfterTheMappingWasMadeHoldsWhatIsLeft) {
  TempDir dir;
  std::string path = dir.File("mapped.bin");
  WriteText(path, std::string(3 * 4096, 'x'));
  OpenFile file(path, false, plat::kOpenExisting);
  ASSERT_TRUE(file.ok);
  plat::Handle mapping = plat::kNoHandle;
  ASSERT_TRUE(plat::MappingCreate(file.handle, false, &mapping));
  for (std::uint64_t left : {100u, 0u}) {
    SCOPED_TRACE(left);
    std::filesystem::resize_file(path, left);
    std::uint64_t length = 1234;
    void* view = plat::MappingView(mapping, false, &length);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(length, left);
    EXPECT_TRUE(plat::MappingUnview(view));
  }
  EXPECT_TRUE(plat::MappingClose(mapping));
}
#endif

// A read-only view holds only what was filled into it; on POSIX the fill and the read past the
// view read the file then, so they must fail for bytes that are not in the view or no longer in
// the file.
struct FillCase {
  const char* name;
  std::uintmax_t shortenTo;  // after the view was made; kKeep leaves the file as it is
  std::uint64_t offset;
  std::uint64_t length;
  bool fills;
};

constexpr std::uintmax_t kKeep = ~std::uintmax_t{0};
constexpr std::uint64_t kFillFileSize = 3 * 4096 + 100;

const FillCase kFillCases[] = {
    {"WholeFile", kKeep, 0, kFillFileSize, true},
    {"LastByte", kKeep, kFillFileSize - 1, 1, true},
    {"Nothing", kKeep, kFillFileSize, 0, true},
#if !defined(_WIN32)
    // Windows views are real mappings whose callers check the range against the view's length.
    {"OneBytePastTheEnd", kKeep, 0, kFillFileSize + 1, false},
    {"StartPastTheEnd", kKeep, kFillFileSize + 1, 0, false},
    {"HugeLengthDoesNotWrap", kKeep, 10, ~std::uint64_t{0} - 5, false},
    {"BytesLeftInAShortenedFile", 5000, 100, 4900, true},
    {"BytesGoneFromAShortenedFile", 5000, 4000, 1001, false},
    {"FileShortenedToNothing", 0, 0, 1, false},
#endif
};

std::string FillContent() {
  std::string content(kFillFileSize, ' ');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  return content;
}

// A read-only view of a whole file as the readers make it, given back at the end of the scope.
struct ReadOnlyView {
  explicit ReadOnlyView(const std::string& path) : file(path, false, plat::kOpenExisting) {
    if (file.ok && plat::MappingCreate(file.handle, false, &mapping)) {
      view = static_cast<char*>(plat::MappingView(mapping, false, &length));
    }
  }
  ~ReadOnlyView() {
    if (view != nullptr) {
      EXPECT_TRUE(plat::MappingUnview(view));
    }
    if (mapping != plat::kNoHandle) {
      EXPECT_TRUE(plat::MappingClose(mapping));
    }
  }
  OpenFile file;
  plat::Handle mapping = plat::kNoHandle;
  char* view = nullptr;
  std::uint64_t length = 0;
};

TEST(MappingTest, FillAndReadGiveTheBytesAskedForOrFail) {
  const std::string content = FillContent();
  for (const FillCase& c : kFillCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir.File("mapped.bin");
    WriteText(path, content);
    ReadOnlyView mapped(path);
    char* view = mapped.view;
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(mapped.length, kFillFileSize);
    if (c.shortenTo != kKeep) std::filesystem::resize_file(path, c.shortenTo);
    // A read past the view copies what the fill would have made readable, or fails the same.
    const bool inView = c.offset <= kFillFileSize && c.length <= kFillFileSize - c.offset;
    std::string copy(inView ? c.length : 1, '?');
    EXPECT_EQ(plat::MappingRead(view, c.offset, c.length, copy.data()), c.fills);
    EXPECT_EQ(plat::MappingFill(view, c.offset, c.length), c.fills);
    if (c.fills && c.length != 0) {
      EXPECT_EQ(std::string(view + c.offset, c.length), content.substr(c.offset, c.length));
      EXPECT_EQ(copy, content.substr(c.offset, c.length));
    }
  }
}

#if !defined(_WIN32)
// Filled bytes stay as they were read, so pointers into them stay good whatever happens to
// the file; discarded pages are read again, from the file as it is then.
TEST(MappingTest, FilledBytesStayUntilDiscarded) {
  TempDir dir;
  std::string path = dir.File("mapped.bin");
  const std::string content = FillContent();
  WriteText(path, content);
  ReadOnlyView mapped(path);
  char* view = mapped.view;
  ASSERT_NE(view, nullptr);
  const char* bytes = view;
  ASSERT_TRUE(plat::MappingFill(view, 10, 20));
  ASSERT_TRUE(plat::MappingFill(view, 5000, 3000));
  // Another program rewrites the whole file with other bytes of the same size.
  WriteText(path, std::string(kFillFileSize, 'Z'));
  ASSERT_TRUE(plat::MappingFill(view, 0, 100));
  EXPECT_EQ(std::string(bytes + 10, 20), content.substr(10, 20));
  EXPECT_EQ(std::string(bytes + 5000, 3000), content.substr(5000, 3000));
  // Only whole pages inside the range go: the first page holds bytes 10..29 as well.
  plat::MappingDiscard(view, 100, kFillFileSize - 100);
  ASSERT_TRUE(plat::MappingFill(view, 0, kFillFileSize));
  EXPECT_EQ(std::string(bytes + 10, 20), content.substr(10, 20));
  EXPECT_EQ(std::string(bytes + 4096, kFillFileSize - 4096), std::string(kFillFileSize - 4096, 'Z'));
  // Pages filled before the file was shortened keep what they held; the rest is gone.
  plat::MappingDiscard(view, 4096, kFillFileSize - 4096);
  std::filesystem::resize_file(path, 2000);
  EXPECT_TRUE(plat::MappingFill(view, 3000, 1000));
  EXPECT_FALSE(plat::MappingFill(view, 4000, 200));
}

TEST(MappingTest, FillIsAFaultPointOfTheMappingKind) {
  TempDir dir;
  std::string path = dir.File("mapped.bin");
  WriteText(path, "abcdef");
  ReadOnlyView mapped(path);
  char* view = mapped.view;
  ASSERT_NE(view, nullptr);
  plat::InjectFault(plat::Fault::kMappingCreate, 1);
  EXPECT_FALSE(plat::MappingFill(view, 0, 6));
  plat::ClearFaults();
  EXPECT_TRUE(plat::MappingFill(view, 0, 6));
  EXPECT_EQ(std::memcmp(view, "abcdef", 6), 0);
}
#endif

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer builds keep the bytes nobody asked for poisoned: a reader that reads
// without filling first is caught, even inside a page that was read for someone else.
TEST(MappingDeathTest, ReadingBytesThatWereNotFilledIsReported) {
  TempDir dir;
  std::string path = dir.File("mapped.bin");
  WriteText(path, FillContent());
  ReadOnlyView mapped(path);
  char* view = mapped.view;
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(plat::MappingFill(view, 0, 64));
  const volatile char* bytes = view;
  EXPECT_EQ(bytes[63], FillContent()[63]);
  EXPECT_DEATH((void)bytes[200], "use-after-poison");
  EXPECT_DEATH((void)bytes[5000], "use-after-poison");
}
#endif

TEST(MappingTest, ReadOnlyHandleGivesNoWritableMapping) {
  TempDir dir;
  std::string path = dir.File("mapped.bin");
  WriteText(path, "abcdef");
  OpenFile file(path, false, plat::kOpenExisting);
  ASSERT_TRUE(file.ok);
  plat::Handle mapping = plat::kNoHandle;
  EXPECT_FALSE(plat::MappingCreate(file.handle, true, &mapping));
  EXPECT_EQ(mapping, plat::kNoHandle);
  EXPECT_EQ(plat::LastError(), plat::kErrorAccessDenied);
}

TEST(MappingTest, EmptyFileHasNoMappingObject) {
  // The OS refuses to map nothing, which is why DiskFile marks empty mappings itself.
  TempDir dir;
  std::string path = dir.File("empty.bin");
  WriteText(path, "");
  OpenFile file(path, false, plat::kOpenExisting);
  ASSERT_TRUE(file.ok);
  plat::Handle mapping = plat::kNoHandle;
  EXPECT_FALSE(plat::MappingCreate(file.handle, false, &mapping));
  EXPECT_EQ(mapping, plat::kNoHandle);
  EXPECT_EQ(plat::LastError(), 1006u);  // ERROR_FILE_INVALID
}

// --- times --------------------------------------------------------------------------------------

constexpr std::uint64_t kSomeCreation = 0x01D2345678901230ULL;   // 2017, 100-ns units
constexpr std::uint64_t kSomeLastWrite = 0x01C9876543210000ULL;  // 2009

TEST(FileTimesTest, LastWriteRoundTripsAndNullKeepsIt) {
  TempDir dir;
  std::string path = dir.File("timed.bin");
  OpenFile file(path, true, plat::kCreateNew);
  ASSERT_TRUE(file.ok);
  ASSERT_TRUE(plat::FileSetTimes(file.handle, nullptr, &kSomeLastWrite));
  std::uint64_t lastWrite = 0;
  ASSERT_TRUE(plat::FileGetTimes(file.handle, nullptr, &lastWrite));
  EXPECT_EQ(lastWrite, kSomeLastWrite);
  std::uint64_t creation = 1;
  ASSERT_TRUE(plat::FileSetTimes(file.handle, &creation, nullptr));
  ASSERT_TRUE(plat::FileGetTimes(file.handle, nullptr, &lastWrite));
  EXPECT_EQ(lastWrite, kSomeLastWrite) << "a null last-write time must leave it alone";
  file.Close();
  OpenFile again(path, false, plat::kOpenExisting);
  ASSERT_TRUE(plat::FileGetTimes(again.handle, nullptr, &lastWrite));
  EXPECT_EQ(lastWrite, kSomeLastWrite);
}

TEST(FileTimesTest, CreationTimeRoundTrips) {
  TempDir dir;
  std::string path = dir.File("timed.bin");
  {
    OpenFile file(path, true, plat::kCreateNew);
    ASSERT_TRUE(file.ok);
    ASSERT_TRUE(plat::FileSetTimes(file.handle, &kSomeCreation, &kSomeLastWrite));
  }
  OpenFile file(path, false, plat::kOpenExisting);
  ASSERT_TRUE(file.ok);
  std::uint64_t creation = 0, lastWrite = 0;
  ASSERT_TRUE(plat::FileGetTimes(file.handle, &creation, &lastWrite));
  EXPECT_EQ(lastWrite, kSomeLastWrite);
#if defined(_WIN32)
  if (creation != kSomeCreation) {
    GTEST_SKIP() << "this file system does not keep a file's creation time (Wine on Linux sets it and "
                    "reads back another)";
  }
#endif
  EXPECT_EQ(creation, kSomeCreation);
}

TEST(FileTimesTest, CreationTimeStaysWhenOnlyLastWriteChanges) {
  TempDir dir;
  std::string path = dir.File("timed.bin");
  OpenFile file(path, true, plat::kCreateNew);
  ASSERT_TRUE(file.ok);
  ASSERT_TRUE(plat::FileSetTimes(file.handle, &kSomeCreation, nullptr));
  std::uint64_t creation = 0;
  ASSERT_TRUE(plat::FileGetTimes(file.handle, &creation, nullptr));
#if defined(_WIN32)
  if (creation != kSomeCreation) GTEST_SKIP() << "this file system does not keep a file's creation time";
#endif
  ASSERT_TRUE(plat::FileSetTimes(file.handle, nullptr, &kSomeLastWrite));
  ASSERT_TRUE(file.Write("more"));
  ASSERT_TRUE(plat::FileGetTimes(file.handle, &creation, nullptr));
  EXPECT_EQ(creation, kSomeCreation);
}

TEST(FileTimesTest, NewFileHasRecentTimes) {
  TempDir dir;
  OpenFile file(dir.File("new.bin"), true, plat::kCreateNew);
  ASSERT_TRUE(file.ok);
  std::uint64_t creation = 0, lastWrite = 0;
  ASSERT_TRUE(plat::FileGetTimes(file.handle, &creation, &lastWrite));
  std::uint64_t now = plat::SystemTimeAsFileTime();
  constexpr std::uint64_t kHour = 36000000000ULL;
  EXPECT_LT(creation, now + kHour);
  EXPECT_GT(creation, now - kHour);
  EXPECT_GT(lastWrite, now - kHour);
}

#if !defined(_WIN32)
// Windows wants a handle that may write attributes (Wine does not check, so this runs on POSIX):
// code that stamps times through a read-only handle must fail here as it would there.
TEST(FileTimesTest, ReadOnlyHandleCannotSetTimes) {
  TempDir dir;
  std::string path = dir.File("timed.bin");
  WriteText(path, "x");
  OpenFile file(path, false, plat::kOpenExisting);
  ASSERT_TRUE(file.ok);
  EXPECT_FALSE(plat::FileSetTimes(file.handle, nullptr, &kSomeLastWrite));
  EXPECT_EQ(plat::LastError(), plat::kErrorAccessDenied);
}
#endif

// --- deleting, moving and folders ------------------------------------------------------------------

TEST(PathOperationsTest, MoveReplacesTheTarget) {
  TempDir dir;
  std::string from = dir.File("new.bin"), to = dir.File("old.bin");
  WriteText(from, "new");
  WriteText(to, "old contents");
  ASSERT_TRUE(plat::FileMoveReplace(HostPath(from).c_str(), HostPath(to).c_str()));
  EXPECT_FALSE(FileExists(from));
  EXPECT_EQ(ReadText(to), "new");
  EXPECT_FALSE(plat::FileMoveReplace(HostPath(from).c_str(), HostPath(to).c_str()));
  EXPECT_EQ(plat::LastError(), plat::kErrorFileNotFound);
}

TEST(PathOperationsTest, DeleteRemovesOnlyFiles) {
  TempDir dir;
  std::string path = dir.File("gone.bin");
  WriteText(path, "x");
  ASSERT_TRUE(plat::FileDelete(HostPath(path).c_str()));
  EXPECT_FALSE(FileExists(path));
  EXPECT_FALSE(plat::FileDelete(HostPath(path).c_str()));
  EXPECT_EQ(plat::LastError(), plat::kErrorFileNotFound);
  EXPECT_FALSE(plat::FileDelete(HostPath(dir.path()).c_str()));
}

TEST(PathOperationsTest, FoldersAreCreatedAndRemovedWhenEmpty) {
  TempDir dir;
  std::u16string folder = HostPath(dir.File("sub"));
  ASSERT_TRUE(plat::DirectoryCreate(folder.c_str()));
  EXPECT_FALSE(plat::DirectoryCreate(folder.c_str()));
  EXPECT_EQ(plat::LastError(), plat::kErrorAlreadyExists);
  WriteText(dir.File("sub/inner.bin"), "x");
  EXPECT_FALSE(plat::DirectoryRemove(folder.c_str()));
  EXPECT_EQ(plat::LastError(), kErrorDirNotEmpty);
  ASSERT_TRUE(plat::FileDelete(HostPath(dir.File("sub/inner.bin")).c_str()));
  EXPECT_TRUE(plat::DirectoryRemove(folder.c_str()));
  EXPECT_FALSE(FileExists(dir.File("sub")));
}

#if !defined(_WIN32)
// Another writer renames its new archive onto the path after this open found the old file
// but before it took the lock: the lock must end up on the file that the path names.
struct RenameBetween {
  std::string from;
  std::string to;
  int times;
};

void RenameOnto(void* context) {
  auto& rename = *static_cast<RenameBetween*>(context);
  WriteText(rename.from, std::string(20 + rename.times, 'n'));
  std::filesystem::rename(rename.from, rename.to);
  if (--rename.times > 0) plat::InjectAction(plat::Fault::kFileGetSize, 2, RenameOnto, context);
}

// A writer's temporary file: named only once it is marked and locked where the file system has
// unnamed files, marked before any other call where it has not; new (an existing file of the
// name stays as it is), private or by the umask, and held against every other open.
TEST(FileCreateTemporaryTest, HasTheMarkFromItsNameOnAndNeverReplacesAFile) {
  struct Case {
    const char* what;
    std::uint32_t refused;
    int error;
    bool namedAtStatus;  // the first status query of the new file sees it in the folder
    bool marked;
    bool linkByDescriptor = true;
  };
  const Case cases[] = {
      {"unnamed files", 0, 0, false, true},
      {"unnamed files linked through /proc", 0, 0, false, true, false},
      {"no unnamed files", plat::kBareUnnamedFiles, EOPNOTSUPP, true, true},
      {"a kernel without unnamed files", plat::kBareUnnamedFiles, EISDIR, true, true},
      {"unnamed files that cannot be linked", plat::kBareLinks, ENOENT, true, true},
      {"no attributes", plat::kBareAttributes, ENOTSUP, false, false},
  };
  const mode_t umaskNow = umask(022);
  umask(umaskNow);
  for (const Case& c : cases) {
    for (const bool privateFile : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.what << (privateFile ? ", private" : ", by the umask"));
      TempDir dir;
      const std::string path = dir.File("a.scl.1.temp");
      const std::string taken = dir.File("a.scl.2.temp");
      WriteText(taken, "hello");
      // At every status query of the creation.
      struct Look {
        std::string path;
        int named = 0;     // looks that found the file in the folder
        int unmarked = 0;  // of those, looks that found it without the mark
        static void At(void* context) {
          auto& l = *static_cast<Look*>(context);
          plat::InjectAction(plat::Fault::kFileGetSize, 1, At, context);
          char value[4];
          if (!std::filesystem::exists(l.path)) return;
          ++l.named;
          if (getxattr(l.path.c_str(), "user.wcx.temporary", value, sizeof value) < 0) ++l.unmarked;
        }
      } look{path};
      plat::InjectAction(plat::Fault::kFileGetSize, 1, Look::At, &look);
      plat::SimulateBareFileSystem(c.refused, c.error);
      linkByDescriptorRefused = !c.linkByDescriptor;
      plat::Handle file = plat::kNoHandle;
      const bool created = plat::FileCreateTemporary(HostPath(path).c_str(), privateFile, &file);
      plat::InjectAction(plat::Fault::kFileGetSize, 0, nullptr, nullptr);
      plat::Handle over = plat::kNoHandle;
      const bool createdOver = plat::FileCreateTemporary(HostPath(taken).c_str(), privateFile, &over);
      const std::uint32_t overError = plat::LastError();
      plat::ClearFaults();
      linkByDescriptorRefused = false;
      ASSERT_TRUE(created);
      EXPECT_EQ(look.named != 0, c.namedAtStatus);
      if (c.marked) {
        EXPECT_EQ(look.unmarked, 0) << "the file was in the folder without the mark";
      }
      char value[4];
      EXPECT_EQ(getxattr(path.c_str(), "user.wcx.temporary", value, sizeof value) >= 0, c.marked);
      struct stat info;
      ASSERT_EQ(stat(path.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, privateFile ? 0600u : (0666u & ~umaskNow));
      OpenFile second(path, false, plat::kOpenExisting);
      EXPECT_FALSE(second.ok) << "the new file is not held";
      EXPECT_EQ(second.error, kErrorSharingViolation);
      EXPECT_TRUE(plat::FileClose(file));
      EXPECT_FALSE(createdOver);
      EXPECT_EQ(overError, plat::kErrorFileExists);
      EXPECT_EQ(ReadText(taken), "hello");
      std::vector<std::string> names;
      for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
      }
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, (std::vector<std::string>{"a.scl.1.temp", "a.scl.2.temp"}));
    }
  }
}

TEST(FileLockTest, AWritableOpenLocksTheFileThatThePathNamesNow) {
  struct Case {
    int renames;       // how many times the path changes between an open and its lock
    bool opens;
  };
  for (const Case& c : {Case{1, true}, Case{4, true}, Case{5, false}}) {
    SCOPED_TRACE(c.renames);
    TempDir dir;
    const std::string path = dir.File("a.scl");
    WriteText(path, "old archive");
    RenameBetween rename{dir.File("new.bin"), path, c.renames};
    // The first status query of an open comes after open() and before the lock.
    plat::InjectAction(plat::Fault::kFileGetSize, 1, RenameOnto, &rename);
    plat::Handle handle = plat::kNoHandle;
    const bool opened = plat::FileOpen(HostPath(path).c_str(), true, plat::kOpenExisting, false, &handle, nullptr);
    plat::ClearFaults();
    EXPECT_EQ(opened, c.opens);
    if (opened) {
      std::uint64_t size = 0;
      ASSERT_TRUE(plat::FileGetSize(handle, &size));
      EXPECT_EQ(size, std::filesystem::file_size(path)) << "the lock is on a file the path no longer names";
      plat::FileClose(handle);
    } else {
      EXPECT_EQ(plat::LastError(), 32u);  // ERROR_SHARING_VIOLATION
    }
  }
}
#endif

}  // namespace WCX_UNITY_ID
}  // namespace
