// ANSI and UTF conversions, clocks and DOS times, system error texts.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "test_helpers.h"

namespace {
namespace WCX_UNITY_ID {

// --- ANSI text: Latin-1 on POSIX; the bytes used here read the same in Windows-1252 ---------------

TEST(AnsiTextTest, WidensByteForByteWithTerminator) {
  const char text[] = "Caf\xE9 \xA0\xFF!";
  char16_t buffer[16];
  // The result counts the terminator, so eight characters give 9. A failure must stop the test,
  // because the next line reads up to that terminator.
  ASSERT_EQ(plat::AnsiToWide(text, buffer, 16), 9);
  EXPECT_EQ(std::u16string(buffer), u"Caf\u00E9 \u00A0\u00FF!");
}

TEST(AnsiTextTest, WidenNeedsRoomForTheTerminator) {
  char16_t buffer[8];
  // The third argument is the room the call may use, not the buffer's real size. Four characters
  // need five units; with room for four the call returns 0 instead of reporting a shortened text.
  EXPECT_EQ(plat::AnsiToWide("abcd", buffer, 5), 5);
  EXPECT_EQ(plat::AnsiToWide("abcd", buffer, 4), 0);
  EXPECT_EQ(plat::AnsiToWide("", buffer, 1), 1);
  EXPECT_EQ(buffer[0], u'\0');
  EXPECT_EQ(plat::AnsiToWide("", buffer, 0), 0);
}

TEST(AnsiTextTest, NarrowsWithQuestionMarkForWhatLatin1Lacks) {
  char buffer[16];
  // Each character that Latin-1 lacks becomes one question mark, so five characters and the
  // terminator still make 6.
  ASSERT_EQ(plat::WideToAnsi(u"A\u00E9\u0101\u4E2DZ", buffer, 16), 6);
  EXPECT_STREQ(buffer, "A\xE9??Z");
  EXPECT_EQ(plat::WideToAnsi(u"abcd", buffer, 5), 5);
  EXPECT_EQ(plat::WideToAnsi(u"abcd", buffer, 4), 0);
}

TEST(Utf8TextTest, RoundTripsEveryPlane) {
  std::string text = "plain \xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80";
  std::u16string wide = plat::Utf8ToUtf16(text);
  EXPECT_EQ(wide, u"plain \u00E9 \u4E2D \U0001F600");
  EXPECT_EQ(plat::Utf16ToUtf8(wide), text);
}

// Takes the code units one by one, since a string literal cannot spell a lone surrogate with a
// universal character escape.
std::u16string Units(std::initializer_list<char16_t> units) { return std::u16string(units); }

// File names on POSIX are bytes: each byte that is no part of UTF-8 travels as U+DC00 + byte
// and comes back as itself, so a name in an old 8-bit code page reaches exactly its file.
TEST(Utf8TextTest, BytesThatAreNotUtf8TravelAsLoneSurrogatesAndComeBack) {
  // A malformed sequence is escaped byte by byte, not as a whole: E0 80 80 gives three units. The
  // stray bytes are written as two adjacent literals because b is a hex digit and would otherwise
  // join the escape before it.
  const struct {
    const char* what;
    std::string bytes;
    std::u16string wide;
  } cases[] = {
      {"Latin-1 byte", "caf\xE9", Units({u'c', u'a', u'f', 0xDCE9})},
      {"stray bytes", "a\xFF" "b\xC3", Units({u'a', 0xDCFF, u'b', 0xDCC3})},
      {"overlong", "\xE0\x80\x80", Units({0xDCE0, 0xDC80, 0xDC80})},
      {"an encoded surrogate", "\xED\xB2\x80", Units({0xDCED, 0xDCB2, 0xDC80})},
      {"past U+10FFFF", "\xF4\x90\x80\x80", Units({0xDCF4, 0xDC90, 0xDC80, 0xDC80})},
      {"cut short before the end", "x\xE4\xB8", Units({u'x', 0xDCE4, 0xDCB8})},
      {"valid text stays as it is", "\xC3\xA9\xF0\x9F\x98\x80", u"\u00E9\U0001F600"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(plat::Utf8ToUtf16(c.bytes), c.wide);
    // Starts at the opposite of the expected value, so the check below fails if the call leaves it
    // unset.
    bool exact = false;
    EXPECT_EQ(plat::Utf16ToUtf8(c.wide, &exact), c.bytes);
    EXPECT_TRUE(exact);
  }
}

// A surrogate that stands for no byte has no exact form: it is marked as such, never passed
// off as U+FFFD.
TEST(Utf8TextTest, SurrogatesThatStandForNoByteAreNotExact) {
  const struct {
    const char* what;
    // Escapes lie between U+DC80 and U+DCFF, as bytes below 0x80 are valid UTF-8 by themselves.
    // U+DC41 would stand for the letter A, which needs no escape, and U+DD00 for a value beyond
    // one byte.
    std::u16string wide;
  } cases[] = {
      {"a lone high surrogate", Units({u'x', 0xD800})},
      {"a high surrogate before another character", Units({0xDBFF, u'y'})},
      {"a lone low surrogate below the escapes", Units({0xDC41})},
      {"a lone low surrogate above them", Units({0xDD00, u'z'})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool exact = true;
    const std::string text = plat::Utf16ToUtf8(c.wide, &exact);
    EXPECT_FALSE(exact);
    // The text does hold U+FFFD, here as its UTF-8 bytes; the flag is what marks the conversion as
    // inexact.
    EXPECT_NE(text.find("\xEF\xBF\xBD"), std::string::npos);
  }
}

// --- time -------------------------------------------------------------------------------------

constexpr std::uint64_t kTicksPerSecond = 10000000;
// 1970-01-01 in ticks of 100 nanoseconds counted from 1601-01-01, the FILETIME scale.
constexpr std::uint64_t kUnixEpoch = 116444736000000000ULL;

std::uint64_t FromUnix(std::int64_t seconds) {
  return kUnixEpoch + static_cast<std::uint64_t>(seconds) * kTicksPerSecond;
}

struct DosCase {
  const char* name;
  std::uint64_t utc;
  bool converts;
  int year;  // when it converts; the day may move with the time zone, the year and month do not
  int month;
};

// 4354819200 is the start of 2108 in UTC. The last two rows lie 15 days before and 60 days after
// it, so no time zone carries them across the limit.
const DosCase kDosCases[] = {
    {"Before1980", FromUnix(300000000), false, 0, 0},           // 1979-07-05
    {"Before1970", kUnixEpoch - 1000 * kTicksPerSecond * 1000, false, 0, 0},
    {"Year2000", FromUnix(947764800), true, 2000, 1},           // 2000-01-13 12:00 UTC
    {"Year2107", FromUnix(4354819200LL - 15 * 86400), true, 2107, 12},  // 2107-12-17
    {"Year2108", FromUnix(4354819200LL + 60 * 86400), false, 0, 0},     // 2108-02-14
};

class DosTimeTest : public ::testing::TestWithParam<DosCase> {};

TEST_P(DosTimeTest, ConvertsOnlyWhatDosCanHold) {
  const DosCase& c = GetParam();
  std::uint32_t dos = 12345;
  ASSERT_EQ(plat::FileTimeToLocalDos(c.utc, &dos), c.converts);
  if (!c.converts) return;
  // The high word is the date: seven bits of years since 1980, four of month, five of day. For 13
  // January 2000 it is 20 * 512 + 32 + 13 = 10285, which gives back 20 and 1 below. Seven bits end
  // at 127, the year 2107.
  std::uint32_t date = dos >> 16;
  EXPECT_EQ(static_cast<int>(date >> 9) + 1980, c.year);
  EXPECT_EQ(static_cast<int>((date >> 5) & 15), c.month);
}

INSTANTIATE_TEST_SUITE_P(DosTimes, DosTimeTest, ::testing::ValuesIn(kDosCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DosTimeTest, TimeOfDayIsInTwoSecondSteps) {
  std::uint32_t a = 0, b = 0;
  ASSERT_TRUE(plat::FileTimeToLocalDos(FromUnix(947764800), &a));
  // The low five bits count two-second steps. The first time is on a full minute, so 0 and 3
  // seconds give 0 and 1, the odd second being dropped.
  ASSERT_TRUE(plat::FileTimeToLocalDos(FromUnix(947764800 + 3), &b));
  EXPECT_EQ((b & 0x1F) - (a & 0x1F), 1u);
}

TEST(ClockTest, SystemTimeIsNowAndCounterDoesNotGoBack) {
  std::uint64_t now = plat::SystemTimeAsFileTime();
  EXPECT_GT(now, FromUnix(1600000000));  // after 2020
  EXPECT_LT(now, FromUnix(4102444800));  // before 2100
  std::uint64_t first = plat::PerformanceCounter();
  plat::SleepMs(0);
  // The strict comparison below needs time to pass between the two readings.
  plat::SleepMs(2);
  EXPECT_GT(plat::PerformanceCounter(), first);
}

// --- system error texts -----------------------------------------------------------------------

TEST(SystemErrorTextTest, KnownCodesHaveTextsUnknownOnesNone) {
  for (std::uint32_t code : {plat::kErrorFileNotFound, plat::kErrorAccessDenied, 32u, 112u, 183u}) {
    char16_t* text = plat::SystemErrorText(code);
    // Must come before the next line, as a string cannot be built from null. The caller frees each
    // text with FreeSystemErrorText.
    ASSERT_NE(text, nullptr) << code;
    EXPECT_GT(std::u16string(text).size(), 5u) << code;
    plat::FreeSystemErrorText(text);
  }
  EXPECT_EQ(plat::SystemErrorText(0x20001234u), nullptr);
}

#if !defined(_WIN32)
TEST(SystemErrorTextTest, TextsReadAsWindowsWordsThem) {
  char16_t* text = plat::SystemErrorText(plat::kErrorFileNotFound);
  ASSERT_NE(text, nullptr);
  // The match is exact, so a line break after the full stop would fail.
  EXPECT_EQ(std::u16string(text), u"The system cannot find the file specified.");
  plat::FreeSystemErrorText(text);
}
#endif

}  // namespace WCX_UNITY_ID
}  // namespace
