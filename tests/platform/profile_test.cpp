// Profile (INI) files: integers, the 9-byte structure form, and writes that keep the file whole.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "test_helpers.h"

namespace {
namespace WCX_UNITY_ID {

using platform_test::ReadText;
using platform_test::WriteText;
using testing_support::HostPath;
using testing_support::TempDir;

// Checks the profile calls of the platform layer against real files. Reads run over tables of file
// texts laid down by WriteText, so they do not depend on the profile writer; writes are then
// judged by the raw text that ReadText returns, by reading values back, or by both. Outside
// Windows a last table makes one system call of a rewrite fail and compares the file with its old
// or new text. Each test works in its own TempDir, so no profile carries over to the next; the
// armed fault and the last error do outlive a call, and the failure test resets both.
struct IntCase {
  const char* name;
  const char* file;
  const char* key;
  int expected;  // with 77 as the default
};

// The default of 77 differs from the other expected values, so a result shows whether the key was
// found. A value without leading digits still counts as found and reads as 0 ("abc"), while an
// empty one counts as missing and gives 77. Digits are taken up to the first other character, so
// "7abc" gives 7, and of two equal keys the first wins.
const IntCase kIntCases[] = {
    {"Plain", "[Kavro]\nSmartLenDetect=5\n", "SmartLenDetect", 5},
    {"Zero", "[Kavro]\nSmartLenDetect=0\n", "SmartLenDetect", 0},
    {"Negative", "[Kavro]\nFileNameNumbering=-1\n", "FileNameNumbering", -1},
    {"LeadingDigitsOnly", "[Kavro]\nFileNameNumbering=7abc\n", "FileNameNumbering", 7},
    {"NoDigits", "[Kavro]\nFileNameNumbering=abc\n", "FileNameNumbering", 0},
    {"EmptyValueIsMissing", "[Kavro]\nFileNameNumbering=\n", "FileNameNumbering", 77},
    {"MissingKey", "[Kavro]\nOther=1\n", "FileNameNumbering", 77},
    {"KeyInAnotherSection", "[Pelmo]\nFileNameNumbering=1\n", "FileNameNumbering", 77},
    {"NamesIgnoreCase", "[KAVRO]\nfilenamenumbering=2\n", "FileNameNumbering", 2},
    {"BlanksAroundNameAndValue", "[ Kavro ]\n  FileNameNumbering  =  2  \n", "FileNameNumbering", 2},
    {"WindowsLineBreaks", "[Kavro]\r\nA=1\r\nFileNameNumbering=3\r\n", "FileNameNumbering", 3},
    {"CommentIsNoKey", "[Kavro]\n;FileNameNumbering=1\n", "FileNameNumbering", 77},
    {"FirstOfTwoKeys", "[Kavro]\nFileNameNumbering=1\nFileNameNumbering=2\n", "FileNameNumbering", 1},
};

class ProfileIntTest : public ::testing::TestWithParam<IntCase> {};

TEST_P(ProfileIntTest, ReadsAsTheProfileCallDoes) {
  const IntCase& c = GetParam();
  TempDir dir;
  std::string path = dir.File("Kavro.cfg");
  WriteText(path, c.file);
  EXPECT_EQ(plat::ProfileGetInt("Kavro", c.key, 77, HostPath(path).c_str()), c.expected);
}

// The case's name becomes part of the test's name, so it must be unique in its table and hold only
// letters and digits, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Profile, ProfileIntTest, ::testing::ValuesIn(kIntCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A negative default must come back unchanged when there is no file to read. This plain TEST does
// not use the fixture class: the table's tests are registered under Profile/ProfileIntTest, a
// separate suite.
TEST(ProfileIntTest, MissingFileGivesTheDefault) {
  TempDir dir;
  EXPECT_EQ(plat::ProfileGetInt("Kavro", "SmartLenDetect", -5, HostPath(dir.File("none.cfg")).c_str()), -5);
}

// --- the 9-byte structure form --------------------------------------------------------------------

struct StructCase {
  const char* name;
  const char* value;
  bool reads;
};

// A good value is exactly 20 hex digits: 18 for the nine bytes, then two for the low byte of their
// sum. For "Separator" that is 0x21 + 3 * 0x20 = 0x81, for "Prefix" 2 * 0x20 = 0x40. The 21 and 22
// digit values begin with a valid one, so a reader that ignored the tail would wrongly accept
// them; "NotHex" has the right length and fails only by its G.
const StructCase kStructCases[] = {
    {"Separator", "21202020000000000081", true},
    {"Prefix", "20200000000000000040", true},
    {"WrongChecksum", "21202020000000000082", false},
    {"EighteenDigits", "212020200000000000", false},
    {"NineteenDigits", "2120202000000000008", false},
    {"TwentyOneDigits", "212020200000000000810", false},
    {"TwentyTwoDigits", "2120202000000000008100", false},
    {"NotHex", "2120202000000000G081", false},
    {"Empty", "", false},
};

class ProfileStructTest : public ::testing::TestWithParam<StructCase> {};

TEST_P(ProfileStructTest, ReadsOnlyWellFormedValues) {
  const StructCase& c = GetParam();
  TempDir dir;
  std::string path = dir.File("Kavro.cfg");
  WriteText(path, std::string("[Kavro]\nFileNameNumberingSeparator=") + c.value + "\n");
  // Filled with a known byte so that a refused read that had already stored some decoded bytes
  // would show.
  unsigned char data[9];
  std::memset(data, 0xEE, sizeof data);
  bool read = plat::ProfileGetStruct("Kavro", "FileNameNumberingSeparator", data, 9, HostPath(path).c_str());
  ASSERT_EQ(read, c.reads);
  if (!read) {
    // A refused value leaves the caller's bytes alone.
    for (unsigned char byte : data) EXPECT_EQ(byte, 0xEE);
  }
}

INSTANTIATE_TEST_SUITE_P(Profile, ProfileStructTest, ::testing::ValuesIn(kStructCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProfileStructTest, WritesUpperCaseDigitsWithChecksumAndReadsThemBack) {
  TempDir dir;
  std::string path = dir.File("Kavro.cfg");
  std::u16string host = HostPath(path);
  const unsigned char separator[9] = {'!', ' ', ' ', ' ', 0, 0, 0, 0, 0};
  // These bytes add up to 0x47B, so the checksum has to wrap to 7B; the separator's sum, 0x81,
  // fits in one byte and would not show that.
  const unsigned char odd[9] = {0xFF, 0xAB, 0x01, 0x7F, 0x80, 0xC3, 0x00, 0x10, 0xFE};
  ASSERT_TRUE(plat::ProfileWriteStruct("Kavro", "FileNameNumberingSeparator", separator, 9, host.c_str()));
  ASSERT_TRUE(plat::ProfileWriteStruct("Kavro", "Odd", odd, 9, host.c_str()));
  std::string text = ReadText(path);
  EXPECT_NE(text.find("FileNameNumberingSeparator=21202020000000000081"), std::string::npos) << text;
  EXPECT_NE(text.find("Odd=FFAB017F80C30010FE7B"), std::string::npos) << text;
  unsigned char back[9] = {};
  ASSERT_TRUE(plat::ProfileGetStruct("Kavro", "Odd", back, 9, host.c_str()));
  EXPECT_EQ(std::memcmp(back, odd, 9), 0);
}

// --- writing -----------------------------------------------------------------------------------

TEST(ProfileWriteTest, CreatesFileAndSectionAndReadsBack) {
  TempDir dir;
  std::u16string host = HostPath(dir.File("Kavro.cfg"));
  ASSERT_TRUE(plat::ProfileWriteString("Kavro", "QuorbCompatible", "1", host.c_str()));
  ASSERT_TRUE(plat::ProfileWriteString("Kavro", "FileNameNumbering", "2", host.c_str()));
  EXPECT_EQ(plat::ProfileGetInt("Kavro", "QuorbCompatible", 0, host.c_str()), 1);
  EXPECT_EQ(plat::ProfileGetInt("Kavro", "FileNameNumbering", 0, host.c_str()), 2);
  std::string text = ReadText(dir.File("Kavro.cfg"));
  EXPECT_LT(text.find("[Kavro]"), text.find("QuorbCompatible=1"));
  EXPECT_LT(text.find("QuorbCompatible=1"), text.find("FileNameNumbering=2")) << "keys keep the order of writing";
}

// Section and key are matched without regard to case, yet the file's own spelling stays: writing
// "FIRST" to "kavro" turns "First=1" into "First=5". A new key goes after the last key of its
// section and before the next header, and the same key name in another section is untouched.
TEST(ProfileWriteTest, ReplacesInPlaceAndAppendsNewKeysToTheirSection) {
  TempDir dir;
  std::string path = dir.File("Kavro.cfg");
  std::u16string host = HostPath(path);
  WriteText(path, "; settings\n[Kavro]\nFirst=1\nSecond=2\n\n[Other]\nFirst=9\n");
  ASSERT_TRUE(plat::ProfileWriteString("kavro", "FIRST", "5", host.c_str()));
  ASSERT_TRUE(plat::ProfileWriteString("Kavro", "Third", "3", host.c_str()));
  std::string text = ReadText(path);
  std::size_t first = text.find("First=5"), second = text.find("Second=2"), third = text.find("Third=3"),
              other = text.find("[Other]");
  // A failed find gives npos, the largest value, which would pass as the right side of EXPECT_LT;
  // the order is compared only once the texts are known to be there.
  ASSERT_NE(first, std::string::npos) << text;
  ASSERT_NE(third, std::string::npos) << text;
  EXPECT_LT(first, second) << text;
  EXPECT_LT(second, third) << text;
  EXPECT_LT(third, other) << text;
  EXPECT_NE(text.find("; settings"), std::string::npos);
  EXPECT_EQ(text.find("First=1"), std::string::npos);
  EXPECT_EQ(plat::ProfileGetInt("Other", "First", 0, host.c_str()), 9);
  EXPECT_EQ(plat::ProfileGetInt("Kavro", "First", 0, host.c_str()), 5);
}

TEST(ProfileWriteTest, LeavesNothingButTheFileBehind) {
  TempDir dir;
  std::u16string host = HostPath(dir.File("Kavro.cfg"));
  // The first round creates the file and the other two rewrite it, so both ways of writing are
  // covered.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(plat::ProfileWriteString("Kavro", "Key", std::to_string(i).c_str(), host.c_str()));
  }
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string(), "Kavro.cfg");
    ++entries;
  }
  // Without the count, an empty folder would pass, as the loop would check nothing.
  EXPECT_EQ(entries, 1);
}

// The writer does not create the folder; both forms of write report failure.
TEST(ProfileWriteTest, MissingFolderFails) {
  TempDir dir;
  std::u16string host = HostPath(dir.File("no-such-folder/Kavro.cfg"));
  EXPECT_FALSE(plat::ProfileWriteString("Kavro", "Key", "1", host.c_str()));
  unsigned char data[9] = {};
  EXPECT_FALSE(plat::ProfileWriteStruct("Kavro", "Key", data, 9, host.c_str()));
}

#if !defined(_WIN32)
// A rewrite whose system call fails as the OS can make it fail: an interruption is waited out,
// anything else fails the write and leaves the old file whole and nothing beside it.
struct WriteFailureCase {
  const char* name;
  plat::SystemCall call;
  std::uint32_t nth;  // the read of the old file makes the first close
  int error;
  std::uint32_t expectedError;  // 0: the write succeeds
};

// The expected code follows from the errno, not from the call: EIO gives 1117 from a sync and from
// an ownership call alike, and both EDQUOT and ENOSPC give 112. The second open is aimed at
// because the first one reads the old file. Ownership calls are the exception to failing: EPERM
// there is tolerated and the write goes on, while EIO still stops it.
const WriteFailureCase kWriteFailureCases[] = {
    {"InterruptedSync", plat::SystemCall::kSync, 1, EINTR, 0},
    {"InterruptedClose", plat::SystemCall::kClose, 2, EINTR, 0},
    {"InterruptedWrite", plat::SystemCall::kWrite, 1, EINTR, 0},
    {"SyncFails", plat::SystemCall::kSync, 1, EIO, 1117},
    {"CloseFails", plat::SystemCall::kClose, 2, EDQUOT, 112},
    {"DiskFull", plat::SystemCall::kWrite, 1, ENOSPC, 112},
    {"RenameAcrossDevices", plat::SystemCall::kRename, 1, EXDEV, 17},
    {"NoTemporaryFile", plat::SystemCall::kOpen, 2, EACCES, plat::kErrorAccessDenied},
    {"ModeNotKept", plat::SystemCall::kOwnership, 1, EPERM, 0},
    {"ModeFails", plat::SystemCall::kOwnership, 1, EIO, 1117},
};

class ProfileWriteFailureTest : public ::testing::TestWithParam<WriteFailureCase> {};

TEST_P(ProfileWriteFailureTest, RewriteIsWholeOrNotDone) {
  const WriteFailureCase& c = GetParam();
  platform_test::FaultGuard guard;
  TempDir dir;
  const std::string path = dir.File("Kavro.cfg");
  const std::string old = "[Kavro]\nKey=old\n";
  WriteText(path, old);
  std::u16string host = HostPath(path);
  // Armed only after the old file is laid down, so that the fault falls in the rewrite and not in
  // the setup.
  plat::InjectSystemError(c.call, c.nth, c.error);
  // Cleared so that a code left by an earlier call cannot pass for this one's.
  plat::SetLastError(0);
  const bool written = plat::ProfileWriteString("Kavro", "Key", "new", host.c_str());
  // Disarmed before the checks, whose own file access must not meet the fault. The last error is
  // read after this, so clearing has to leave it as the write set it.
  plat::ClearFaults();
  EXPECT_EQ(written, c.expectedError == 0);
  if (c.expectedError != 0) {
    EXPECT_EQ(plat::LastError(), c.expectedError);
    EXPECT_EQ(ReadText(path), old);
  } else {
    EXPECT_EQ(ReadText(path), "[Kavro]\nKey=new\n");
  }
  // Holds for both outcomes: a temporary file must be gone after a failed write as well as after a
  // completed one.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string(), "Kavro.cfg");
  }
}

INSTANTIATE_TEST_SUITE_P(Profile, ProfileWriteFailureTest, ::testing::ValuesIn(kWriteFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

}  // namespace WCX_UNITY_ID
}  // namespace
