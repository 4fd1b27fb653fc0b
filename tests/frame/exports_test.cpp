// The exported functions as a host drives them: opening, listing, closing and their failures.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>

#include "common/plugin_test_util.h"
#include "frame/result.h"

namespace {
namespace WCX_UNITY_ID {

using namespace testing_support;
namespace fs = std::filesystem;

// The lengths 100, 6912 and 300 and the order of the entries are fixed points: the listing, header
// and skip tests below expect these names and sizes at indices 0, 1 and 2.
Bytes ThreeFileScl() {
  SclBuilder b;
  b.Add({.name = "boot", .type = 'B', .start = 100, .length = 100, .data = Bytes(100, 1)});
  b.Add({.name = "GAME", .type = 'C', .start = 32768, .length = 6912, .data = Bytes(6912, 2)});
  b.Add({.name = "data", .type = 'D', .start = 0, .length = 300, .data = Bytes(300, 3)});
  return b.Build();
}

// New, modify, multiple, delete, options, and opening by content.
TEST(PackerCaps, AreNewModifyMultipleDeleteOptionsAndByContent) { EXPECT_EQ(GetPackerCaps(), 95); }

// A listed name is the three-digit catalogue index counted from zero, an exclamation mark, three
// spaces, then the name, a dot and the type letter.
TEST(OpenArchive, ListsEveryCatalogueEntryThenEnds) {
  TempDir dir;
  WriteFile(dir.File("three.scl"), ThreeFileScl());
  Listing listing = ListArchive(dir.File("three.scl"));
  ASSERT_EQ(listing.openResult, 0);
  ASSERT_EQ(listing.entries.size(), 3u);
  EXPECT_EQ(listing.entries[0].name, "000!   boot.B");
  EXPECT_EQ(listing.entries[1].name, "001!   GAME.C");
  EXPECT_EQ(listing.entries[1].size, 6912u);
  EXPECT_EQ(listing.entries[2].name, "002!   data.D");
  // The size is the length in bytes, not the sectors taken: 300 bytes fill two sectors of 256,
  // which would give 512. Entry 1 could not show this, since 6912 is exactly 27 sectors.
  EXPECT_EQ(listing.entries[2].size, 300u);
  EXPECT_EQ(listing.endCode, E_END_ARCHIVE);
}

TEST(OpenArchive, EmptyArchiveEndsAtOnceAndKeepsEnding) {
  TempDir dir;
  // Whatever the last four bytes hold: no checksum is ever compared for an empty archive.
  WriteFile(dir.File("empty.scl"), {'S', 'I', 'N', 'C', 'L', 'A', 'I', 'R', 0, 1, 2, 3, 4});
  OpenedArchive opened = Open(dir.File("empty.scl"), PK_OM_EXTRACT);
  ASSERT_NE(opened.handle, nullptr);
  auto header = std::make_unique<tHeaderDataExW>();
  EXPECT_EQ(ReadHeaderExW(opened.handle, header.get()), E_END_ARCHIVE);
  // Reading again after the end must give the same answer, neither an entry nor another error.
  EXPECT_EQ(ReadHeaderExW(opened.handle, header.get()), E_END_ARCHIVE);
  EXPECT_EQ(CloseArchive(opened.handle), 0);
}

// The label becomes part of the test's name, so it must be unique and hold only letters, digits
// and underscores.
struct FormatCase {
  const char* label;
  Bytes image;
  int openResult;
};

class OpenFailure : public ::testing::TestWithParam<FormatCase> {};

// A file that is not an acceptable archive is reported through the result code alone. The host
// gets a null handle, so there is nothing to close.
TEST_P(OpenFailure, GivesTheCodeWithoutABox) {
  TempDir dir;
  WriteFile(dir.File("a.scl"), GetParam().image);
  BoxWatch boxes;
  OpenedArchive opened = Open(dir.File("a.scl"), PK_OM_LIST);
  EXPECT_EQ(opened.handle, nullptr);
  EXPECT_EQ(opened.openResult, GetParam().openResult);
  EXPECT_TRUE(boxes.Take().empty());
}

// Builds the signature, the count byte and then descriptorBytes of filler, which need not match
// the count. That mismatch is how a catalogue cut short is made: WithCount(2, 21) has 30 bytes,
// while two descriptors of 14 need 9 + 28 = 37.
Bytes WithCount(std::uint8_t count, std::size_t descriptorBytes) {
  Bytes image = {'S', 'I', 'N', 'C', 'L', 'A', 'I', 'R', count};
  image.resize(image.size() + descriptorBytes, 'x');
  // Thirteen bytes is the size of an empty archive: signature, count and four closing bytes.
  // Padding up to it keeps the minimum length from deciding a case meant to test the count.
  image.resize(std::max<std::size_t>(image.size(), 13), 0);
  return image;
}

// Code 14 stands for a file not recognised as this format, 13 for one that is recognised but
// damaged. The wrong signature is 13 bytes long and differs only in the case of its last letter,
// so its length cannot be the reason for the refusal.
INSTANTIATE_TEST_SUITE_P(
    Scl, OpenFailure,
    ::testing::Values(
        FormatCase{"twelve_bytes", {'S', 'I', 'N', 'C', 'L', 'A', 'I', 'R', 0, 0, 0, 0}, 14},
        FormatCase{"other_signature", {'S', 'I', 'N', 'C', 'L', 'A', 'I', 'r', 0, 0, 0, 0, 0}, 14},
        FormatCase{"empty_file", {}, 14},
        // Two descriptors promised, one and a half present.
        FormatCase{"count_beyond_file", WithCount(2, 21), 13}),
    [](const auto& info) { return std::string(info.param.label); });

// The 23 bytes are 9 of header and 14 of descriptor, with nothing left for file data or a
// checksum. Opening and listing must therefore depend on the catalogue alone.
TEST(OpenArchive, DescriptorEndingExactlyAtTheEndIsAccepted) {
  TempDir dir;
  Bytes image = WithCount(1, 14);
  ASSERT_EQ(image.size(), 23u);
  WriteFile(dir.File("a.scl"), image);
  Listing listing = ListArchive(dir.File("a.scl"));
  EXPECT_EQ(listing.openResult, 0);
  EXPECT_EQ(listing.entries.size(), 1u);
}

// 255 files of 255 sectors: the largest archive there can be. One byte more is no SCL archive.
TEST(OpenArchive, LargestSclSizeOpensAndOneByteMoreDoesNot) {
  TempDir dir;
  // 9 bytes of header + 255 * 14 of descriptors + 255 * 255 * 256 of data + 4 of checksum =
  // 16649983.
  constexpr std::size_t kLargest = 16649983;
  // The count byte stays zero, so no descriptor can cause a refusal and only the file's size is
  // put to the test.
  Bytes image(kLargest, 0);
  std::memcpy(image.data(), "SINCLAIR", 8);
  WriteFile(dir.File("largest.scl"), image);
  image.push_back(0);
  WriteFile(dir.File("larger.scl"), image);
  image.clear();
  BoxWatch boxes;
  OpenedArchive opened = Open(dir.File("largest.scl"), PK_OM_LIST);
  EXPECT_EQ(opened.openResult, 0);
  ASSERT_NE(opened.handle, nullptr);
  EXPECT_EQ(CloseArchive(opened.handle), 0);
  opened = Open(dir.File("larger.scl"), PK_OM_LIST);
  EXPECT_EQ(opened.handle, nullptr);
  EXPECT_EQ(opened.openResult, E_UNKNOWN_FORMAT);
  EXPECT_TRUE(boxes.Take().empty());
}

TEST(OpenArchive, MissingFileGivesOpenError) {
  TempDir dir;
  EXPECT_EQ(Open(dir.File("missing.scl"), PK_OM_LIST).openResult, E_EOPEN);
}

TEST(OpenArchive, LastWriteTimeBefore1980CannotBeOpened) {
  TempDir dir;
  WriteFile(dir.File("old.scl"), ThreeFileScl());
  // 1975-06-01 UTC, before 1980 in every time zone.
  using namespace std::chrono;
  // Set after the file is written, because writing would bring the time back to the present. DOS
  // dates begin in 1980, so this time has no DOS form.
  fs::last_write_time(dir.File("old.scl"), file_clock::from_sys(sys_seconds{sys_days{1975y / June / 1}}));
  BoxWatch boxes;
  OpenedArchive opened = Open(dir.File("old.scl"), PK_OM_LIST);
  EXPECT_EQ(opened.handle, nullptr);
  EXPECT_EQ(opened.openResult, E_EOPEN);
  EXPECT_TRUE(boxes.Take().empty());
}

// A path of exactly `length` characters in the host's form, to an existing archive.
std::string PathOfLength(const TempDir& dir, std::size_t length, const Bytes& image) {
  // The path of dir in the host's form must be well short of length: the subtractions below are
  // unsigned and would wrap round.
  std::string path = dir.path();
  // Under Wine a POSIX path gains a drive prefix in the host's form.
  const std::size_t extra = HostPath(path).size() - path.size();
  // Each turn adds 201 characters and stops with 20 to 220 left, so the file name is never too
  // short for its extension nor longer than file systems commonly allow. With 23 characters at the
  // start and a length of 1023, the remainder goes 1000, 799, 598, 397, 196.
  while (length - (path.size() + extra) > 220) {
    path += "/" + std::string(200, 'd');
    fs::create_directory(path);
  }
  // One character goes to the slash and four to the extension. With 196 left, rest is 195 and the
  // name is 191 letters plus ".scl".
  const std::size_t rest = length - (path.size() + extra) - 1;
  path += "/" + std::string(rest - 4, 'f') + ".scl";
  WriteFile(path, image);
  return path;
}

TEST(OpenArchive, PathOf1023CharactersOpensAnd1024DoNot) {
  TempDir dir;
  const std::string ok = PathOfLength(dir, 1023, ThreeFileScl());
  ASSERT_EQ(HostPath(ok).size(), 1023u);
  {
    OpenedArchive opened = Open(ok, PK_OM_LIST);
#if defined(_WIN32)
    if (opened.handle == nullptr && opened.openResult == E_EOPEN) {
      // The skip leaves the whole test, so the check of 1024 characters does not run there either.
      GTEST_SKIP() << "this Windows file system refuses paths of 1023 characters";
    }
#endif
    ASSERT_NE(opened.handle, nullptr) << opened.openResult;
    CloseArchive(opened.handle);
  }
  TempDir other;
  const std::string tooLong = PathOfLength(other, 1024, ThreeFileScl());
  ASSERT_EQ(HostPath(tooLong).size(), 1024u);
  BoxWatch boxes;
  OpenedArchive opened = Open(tooLong, PK_OM_LIST);
  EXPECT_EQ(opened.handle, nullptr);
  // Unlike an unrecognised format, this failure has a message for the user, so it gives the
  // general code 1 and shows one box.
  EXPECT_EQ(opened.openResult, 1);
  auto shown = boxes.Take();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Kavro error");
  EXPECT_EQ(shown[0].text, "Archive path too long");
}

TEST(NarrowInterface, IsRefusedWithTheVersionBox) {
  BoxWatch boxes;
  tOpenArchiveDataW data{};
  // Starting from zero proves that the refusal itself writes the code.
  data.OpenResult = 0;
  EXPECT_EQ(OpenArchive(&data), nullptr);
  EXPECT_EQ(data.OpenResult, E_NOT_SUPPORTED);
  auto shown = boxes.Take();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Kavro error");
  EXPECT_EQ(shown[0].text, "Total Commander version 7.50 or later is REQUIRED");
  EXPECT_EQ(ReadHeader(nullptr, nullptr), E_NOT_SUPPORTED);
  // Take also empties the watch, so this sees only boxes shown since the last call: the refused
  // ReadHeader returns its code silently.
  EXPECT_TRUE(boxes.Take().empty());
}

TEST(ReadHeader, NeverWritesPastTheSmallestHostRecord) {
  TempDir dir;
  WriteFile(dir.File("three.scl"), ThreeFileScl());
  OpenedArchive opened = Open(dir.File("three.scl"), PK_OM_LIST);
  ASSERT_NE(opened.handle, nullptr);
  constexpr std::size_t kCanary = 64;
  // The buffer is filled with a recognisable byte and extends 64 bytes past the full structure, so
  // a stray write shows up even beyond its end.
  std::vector<unsigned char> buffer(sizeof(tHeaderDataExW) + kCanary, 0xCC);
  ASSERT_EQ(ReadHeaderExW(opened.handle, reinterpret_cast<tHeaderDataExW*>(buffer.data())), 0);
  for (std::size_t i = kHeaderSmallestBytes; i < buffer.size(); ++i) {
    ASSERT_EQ(buffer[i], 0xCC) << "byte " << i << " written";
  }
  // The stretch between the common fields and the end of the smallest record must be zeroed, not
  // left as it was, or the host would read its own old bytes there.
  for (std::size_t i = kHeaderCommonBytes; i < kHeaderSmallestBytes; ++i) {
    ASSERT_EQ(buffer[i], 0) << "byte " << i << " not cleared";
  }
  const auto* header = reinterpret_cast<tHeaderDataExW*>(buffer.data());
  EXPECT_EQ(Narrow(header->ArcName), Narrow(HostPath(dir.File("three.scl")).c_str()));
  EXPECT_EQ(header->PackSize, header->UnpSize);
  EXPECT_EQ(header->PackSizeHigh, 0u);
  CloseArchive(opened.handle);
}

TEST(ReadHeader, ReportsTheArchiveTimeAsTheHostReadsIt) {
  TempDir dir;
  WriteFile(dir.File("three.scl"), ThreeFileScl());
  Listing listing = ListArchive(dir.File("three.scl"));
  ASSERT_EQ(listing.entries.size(), 3u);
  const auto written = fs::last_write_time(dir.File("three.scl"));
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::file_clock::to_sys(written)
                               .time_since_epoch())
                           .count();
  // Entries have no time of their own here: each one is expected to carry the archive file's last
  // write time.
  for (const auto& e : listing.entries) {
#if defined(_WIN32)
    (void)seconds;
    EXPECT_NE(e.fileTime, 0);  // a DOS date and time of the local clock
#else
    EXPECT_EQ(e.fileTime, static_cast<int>(seconds));
#endif
  }
}

// Each header read is followed by one ProcessFileW call, and that call moves on to the next entry
// even when it refuses the operation.
TEST(ListMode, SkipAdvancesAndOtherOperationsAreRefused) {
  TempDir dir;
  WriteFile(dir.File("three.scl"), ThreeFileScl());
  OpenedArchive opened = Open(dir.File("three.scl"), PK_OM_LIST);
  ASSERT_NE(opened.handle, nullptr);
  auto header = std::make_unique<tHeaderDataExW>();
  BoxWatch boxes;
  ASSERT_EQ(ReadHeaderExW(opened.handle, header.get()), 0);
  EXPECT_EQ(ProcessFileW(opened.handle, PK_SKIP, nullptr, nullptr), 0);
  EXPECT_TRUE(boxes.Take().empty());
  ASSERT_EQ(ReadHeaderExW(opened.handle, header.get()), 0);
  EXPECT_EQ(Narrow(header->FileName), "001!   GAME.C");
  EXPECT_EQ(ProcessFileW(opened.handle, PK_TEST, nullptr, nullptr), 1);
  auto shown = boxes.Take();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "Invalid operation (code PF6)");
  // The refused test of entry 1 still used it up, so the next header is entry 2, not entry 1
  // again.
  ASSERT_EQ(ReadHeaderExW(opened.handle, header.get()), 0);
  EXPECT_EQ(Narrow(header->FileName), "002!   data.D");
  TempDir out;
  std::u16string target = HostPath(out.File("x"));
  EXPECT_EQ(ProcessFileW(opened.handle, PK_EXTRACT, nullptr, target.data()), 1);
  // The refusal must come before the target is created, so no empty file is left behind.
  EXPECT_FALSE(FileExists(out.File("x")));
  EXPECT_EQ(boxes.Take().size(), 1u);
  EXPECT_EQ(ReadHeaderExW(opened.handle, header.get()), E_END_ARCHIVE);
  CloseArchive(opened.handle);
}

// texts holds one item for each expected box, in order. An empty item still requires a box but
// leaves its wording unchecked.
struct ShowCase {
  const char* label;
  Result result;
  int hostCode;
  std::vector<std::string> texts;
};

class ResultValues : public ::testing::TestWithParam<ShowCase> {};

// ToHostCode runs under the same watch, so a box shown by the conversion itself would upset the
// count.
TEST_P(ResultValues, GiveTheHostCodeAndTheBoxesTheyAskFor) {
  BoxWatch boxes;
  EXPECT_EQ(ToHostCode(GetParam().result), GetParam().hostCode);
  ShowResult(GetParam().result);
  auto shown = boxes.Take();
  ASSERT_EQ(shown.size(), GetParam().texts.size());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i].title, "Kavro error");
    if (!GetParam().texts[i].empty()) {
      EXPECT_EQ(shown[i].text, GetParam().texts[i]);
    }
  }
}

// A failure without a code of its own becomes 1. Text appears only when showing is asked for, and
// asking without any text shows nothing. With an OS error the number 5 is the system's, so the
// host gets 1, not 5.
INSTANTIATE_TEST_SUITE_P(
    All, ResultValues,
    ::testing::Values(
        ShowCase{"success", Success(), 0, {}},
        ShowCase{"plain", PlainFailure(), 1, {}},
        ShowCase{"coded", CodedFailure(E_BAD_DATA), 12, {}},
        ShowCase{"out_of_memory", OutOfMemory(), 11, {"Not enough memory"}},
        ShowCase{"message", MessageFailure("Something"), 1, {"Something"}},
        ShowCase{"coded_message", CodedMessageFailure(13, "Else"), 13, {"Else"}},
        ShowCase{"wide_message", WideMessageFailure(u"Wide"), 1, {"Wide"}},
        ShowCase{"show_without_text", Result{Result::kFailed | Result::kShow, 0, nullptr}, 1, {}},
        // The OS text first (its wording is the system's), then the message.
        ShowCase{"os_error_and_message",
                 Result{Result::kFailed | Result::kShow | Result::kHasOsError, 5, "Then this"},
                 1,
                 {"", "Then this"}},
        ShowCase{"not_shown_message", Result{Result::kFailed, 0, "hidden"}, 1, {}}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace WCX_UNITY_ID
}  // namespace
