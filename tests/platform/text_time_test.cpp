// ANSI and UTF conversions, clocks and DOS times, system error texts.
#include <gtest/gtest.h>

#include <string>

#include "test_helpers.h"

namespace {

// --- ANSI text: Latin-1 on POSIX; the bytes used here read the same in Windows-1252 ---------------

TEST(AnsiTextTest, WidensByteForByteWithTerminator) {
  // Eight characters plus the terminator make the expected 9.
  const char text[] = "Caf\xE9 \xA0\xFF!";
  char16_t buffer[16];
  ASSERT_EQ(plat::AnsiToWide(text, buffer, 16), 9);
  EXPECT_EQ(std::u16string(buffer), u"Caf\u00E9 \u00A0\u00FF!");
}

TEST(AnsiTextTest, WidenNeedsRoomForTheTerminator) {
  char16_t buffer[8];
  // The result counts the terminator, so four letters need room for 5. One less gives 0 instead of
  // a shortened text.
  EXPECT_EQ(plat::AnsiToWide("abcd", buffer, 5), 5);
  EXPECT_EQ(plat::AnsiToWide("abcd", buffer, 4), 0);
  // An empty text still counts its terminator, which keeps 0 free to mean failure.
  EXPECT_EQ(plat::AnsiToWide("", buffer, 1), 1);
  EXPECT_EQ(buffer[0], u'\0');
  EXPECT_EQ(plat::AnsiToWide("", buffer, 0), 0);
}

TEST(AnsiTextTest, NarrowsWithQuestionMarkForWhatLatin1Lacks) {
  char buffer[16];
  // U+00E9 fits in one byte, while U+0101 and U+4E2D become one question mark each: five
  // characters and the terminator make 6.
  ASSERT_EQ(plat::WideToAnsi(u"A\u00E9\u0101\u4E2DZ", buffer, 16), 6);
  EXPECT_STREQ(buffer, "A\xE9??Z");
  EXPECT_EQ(plat::WideToAnsi(u"abcd", buffer, 5), 5);
  EXPECT_EQ(plat::WideToAnsi(u"abcd", buffer, 4), 0);
}

TEST(Utf8TextTest, RoundTripsEveryPlane) {
  // The characters take one, two, three and four bytes in UTF-8. The last lies above U+FFFF and so
  // becomes a surrogate pair in UTF-16.
  std::string text = "plain \xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80";
  std::u16string wide = plat::Utf8ToUtf16(text);
  EXPECT_EQ(wide, u"plain \u00E9 \u4E2D \U0001F600");
  EXPECT_EQ(plat::Utf16ToUtf8(wide), text);
}

TEST(Utf8TextTest, MalformedInputBecomesReplacementCharacters) {
  // The literal is split because the hex escape would otherwise take the b as another digit. The
  // final C3 opens a two-byte sequence that never continues, and gets one replacement of its own.
  EXPECT_EQ(plat::Utf8ToUtf16("a\xFF" "b\xC3"), u"a\uFFFDb\uFFFD");
  EXPECT_EQ(plat::Utf8ToUtf16("\xE0\x80\x80"), u"\uFFFD\uFFFD\uFFFD");  // overlong
  std::u16string lone = u"x";
  lone.push_back(static_cast<char16_t>(0xD800));
  EXPECT_EQ(plat::Utf16ToUtf8(lone), "x\xEF\xBF\xBD");
}

// --- time -------------------------------------------------------------------------------------

constexpr std::uint64_t kTicksPerSecond = 10000000;
// The Unix epoch in 100-nanosecond ticks since 1601-01-01, the scale of a Windows FILETIME.
constexpr std::uint64_t kUnixEpoch = 116444736000000000ULL;

std::uint64_t FromUnix(std::int64_t seconds) {
  return kUnixEpoch + static_cast<std::uint64_t>(seconds) * kTicksPerSecond;
}

struct DosCase {
  // Becomes part of the gtest name, so it must be unique and free of spaces and punctuation.
  const char* name;
  std::uint64_t utc;
  bool converts;
  int year;  // when it converts; the day may move with the time zone, the year and month do not
  int month;
};

// Every date that converts lies days away from the ends of its month, so no time zone can change
// the expected year or month. The year field has seven bits, which makes 1980 + 127 = 2107 the
// last year that fits.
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
  // The date is the upper half: year less 1980 from bit 9, month in bits 5 to 8, day below.
  // January 2000 thus has 20 in the year field and 1 in the month field.
  std::uint32_t date = dos >> 16;
  EXPECT_EQ(static_cast<int>(date >> 9) + 1980, c.year);
  EXPECT_EQ(static_cast<int>((date >> 5) & 15), c.month);
}

INSTANTIATE_TEST_SUITE_P(DosTimes, DosTimeTest, ::testing::ValuesIn(kDosCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DosTimeTest, TimeOfDayIsInTwoSecondSteps) {
  std::uint32_t a = 0, b = 0;
  ASSERT_TRUE(plat::FileTimeToLocalDos(FromUnix(947764800), &a));
  ASSERT_TRUE(plat::FileTimeToLocalDos(FromUnix(947764800 + 3), &b));
  // The low five bits hold the seconds halved. Three seconds past the minute give 3 / 2 = 1, so
  // the odd second is lost.
  EXPECT_EQ((b & 0x1F) - (a & 0x1F), 1u);
}

TEST(ClockTest, SystemTimeIsNowAndCounterDoesNotGoBack) {
  std::uint64_t now = plat::SystemTimeAsFileTime();
  EXPECT_GT(now, FromUnix(1600000000));  // after 2020
  EXPECT_LT(now, FromUnix(4102444800));  // before 2100
  std::uint64_t first = plat::PerformanceCounter();
  plat::SleepMs(0);
  plat::SleepMs(2);
  // The strict comparison relies on the 2 ms sleep, since two immediate readings could be equal.
  EXPECT_GT(plat::PerformanceCounter(), first);
}

// --- system error texts -----------------------------------------------------------------------

TEST(SystemErrorTextTest, KnownCodesHaveTextsUnknownOnesNone) {
  for (std::uint32_t code : {plat::kErrorFileNotFound, plat::kErrorAccessDenied, 32u, 112u, 183u}) {
    char16_t* text = plat::SystemErrorText(code);
    ASSERT_NE(text, nullptr) << code;
    EXPECT_GT(std::u16string(text).size(), 5u) << code;
    // Each text belongs to the caller until it is handed back here.
    plat::FreeSystemErrorText(text);
  }
  EXPECT_EQ(plat::SystemErrorText(0x20001234u), nullptr);
}

#if !defined(_WIN32)
TEST(SystemErrorTextTest, TextsReadAsWindowsWordsThem) {
  char16_t* text = plat::SystemErrorText(plat::kErrorFileNotFound);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text), u"The system cannot find the file specified.");
  plat::FreeSystemErrorText(text);
}
#endif

}  // namespace
