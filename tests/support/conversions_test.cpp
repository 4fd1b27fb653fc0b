#include "support/conversions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace {
namespace WCX_UNITY_ID {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
constexpr std::int64_t DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// A UTC time as a FILETIME: 100 ns units since 1601-01-01.
constexpr std::uint64_t FileTime(int y, int m, int d, int h, int mi, int s) {
  const std::int64_t unixSeconds = DaysFromCivil(y, m, d) * 86400 + h * 3600 + mi * 60 + s;
  return static_cast<std::uint64_t>(unixSeconds + 11644473600LL) * 10000000ULL;
}

constexpr std::uint32_t DosDate(int y, int m, int d) {
  return static_cast<std::uint32_t>(((y - 1980) << 9) | (m << 5) | d);
}

// Noon UTC stays on the same calendar day in every time zone (offsets lie within -12 and +14
// hours), so the date half does not depend on where the tests run.
TEST(ToDosDateTimeTest, PacksTheLocalDateAndTime) {
  const struct {
    std::uint64_t time;
    std::uint32_t date;
    std::uint32_t halfSeconds;
  } cases[] = {
      {FileTime(1980, 1, 2, 12, 0, 0), DosDate(1980, 1, 2), 0},
      {FileTime(2000, 1, 1, 12, 0, 10), DosDate(2000, 1, 1), 5},
      {FileTime(2000, 1, 1, 12, 0, 11), DosDate(2000, 1, 1), 5},  // odd seconds round down
      {FileTime(2024, 2, 29, 12, 0, 58), DosDate(2024, 2, 29), 29},
#if WCX_BITS == 64 || defined(_WIN32)
      // The last DOS year; a 32-bit POSIX build's time_t ends in 2038.
      {FileTime(2107, 12, 30, 12, 0, 0), DosDate(2107, 12, 30), 0},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    const std::uint32_t dos = ToDosDateTime(c.time);
    EXPECT_EQ(dos >> 16, c.date);
    EXPECT_EQ(dos & 0x1F, c.halfSeconds);
    EXPECT_LT((dos >> 11) & 0x1F, 24u);
    EXPECT_LT((dos >> 5) & 0x3F, 60u);
  }
}

// Years after 2107 are left out: Wine's FileTimeToDosDateTime wraps them instead of failing.
TEST(ToDosDateTimeTest, TimesBefore1980GiveZero) {
  for (std::uint64_t time : {std::uint64_t{0}, FileTime(1970, 1, 1, 0, 0, 0),
                             FileTime(1975, 6, 1, 12, 0, 0), FileTime(1979, 12, 29, 12, 0, 0)}) {
    SCOPED_TRACE(time);
    EXPECT_EQ(ToDosDateTime(time), 0u);
  }
}

TEST(AnsiToWideTest, NeedsRoomForTheTerminator) {
  const struct {
    const char* text;
    std::uint32_t capacity;
    bool ok;
    std::u16string expected;
  } cases[] = {
      {"hello", 6, true, u"hello"},
      {"hello", 5, false, u""},
      {"hello", 1024, true, u"hello"},
      {"", 1, true, u""},
      {"", 0, false, u""},
      {"x", 0, false, u""},
      {"\xE9t\xE9", 4, true, u"\u00E9t\u00E9"},  // Latin-1 letters read the same in 1252
      {"\xE9t\xE9", 3, false, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << "\" in " << c.capacity);
    char16_t buffer[1024];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    const bool ok = AnsiToWide(c.text, buffer, c.capacity);
    EXPECT_EQ(ok, c.ok);
    if (ok) {
      EXPECT_EQ(std::u16string(buffer), c.expected);
    }
  }
}

TEST(FindByteTest, FindsTheFirstOccurrence) {
  const std::uint8_t data[] = {5, 0, 7, 7, 9, 0xFF};
  EXPECT_EQ(FindByte(data, 7, sizeof data), data + 2);
  EXPECT_EQ(FindByte(data, 5, sizeof data), data);
  EXPECT_EQ(FindByte(data, 0xFF, sizeof data), data + 5);
  EXPECT_EQ(FindByte(data, 0, sizeof data), data + 1);
  EXPECT_EQ(FindByte(data, 0xFF, 5), nullptr);  // only within the range
  EXPECT_EQ(FindByte(data, 42, sizeof data), nullptr);
  EXPECT_EQ(FindByte(data, 5, 0), nullptr);
  EXPECT_EQ(FindByte(nullptr, 5, 0), nullptr);
}

TEST(ByteSumTest, AddsEveryByteWhateverTheLengthAndStart) {
  // Lengths around the summing runs' size, from an odd start, against a plain count.
  std::vector<std::uint8_t> bytes(1031);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(255 - i * 7);
  for (const std::size_t start : {0u, 1u, 3u}) {
    for (const std::size_t count : {0u, 1u, 255u, 256u, 257u, 511u, 512u, 1000u}) {
      std::uint32_t expected = 0;
      for (std::size_t i = 0; i < count; ++i) expected += bytes[start + i];
      EXPECT_EQ(ByteSum(bytes.data() + start, count), expected) << start << " " << count;
    }
  }
}

TEST(ByteSumTest, WrapsModulo2To32) {
  // 255 * 16843010 = 2^32 + 254.
  const std::vector<std::uint8_t> bytes(16843010, 0xFF);
  EXPECT_EQ(ByteSum(bytes.data(), bytes.size()), 254u);
}

TEST(WideLengthTest, CountsUpToTheTerminator) {
  EXPECT_EQ(WideLength(u""), 0u);
  EXPECT_EQ(WideLength(u"a\u0416c"), 3u);
}

TEST(FormatDecimalTest, WritesTheDigitsWithZerosInFrontUpToTheLeastCount) {
  struct Case {
    std::uint32_t value;
    std::uint32_t minDigits;
    const char* text;
  };
  const Case cases[] = {
      {0, 1, "0"},          {9, 1, "9"},          {10, 1, "10"},         {4294967295u, 1, "4294967295"},
      {0, 0, "0"},          {7, 3, "007"},        {1234, 3, "1234"},     {5, 10, "0000000005"},
      {5, 11, "0000000005"},  // no more than ten digits, the room a 32-bit value needs
  };
  for (const Case& c : cases) {
    char digits[kDecimalCapacity];
    std::memset(digits, 'x', sizeof digits);
    EXPECT_EQ(FormatDecimal(c.value, digits, c.minDigits), std::strlen(c.text))
        << c.value << " " << c.minDigits;
    EXPECT_STREQ(digits, c.text) << c.value << " " << c.minDigits;
  }
  char16_t wide[kDecimalCapacity];
  EXPECT_EQ(FormatDecimal(305u, wide), 3u);
  EXPECT_EQ(std::u16string(wide), u"305");
}

}  // namespace WCX_UNITY_ID
}  // namespace
