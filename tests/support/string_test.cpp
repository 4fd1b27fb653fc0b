/*
 * Exercises the growable 8-bit and 16-bit strings, the decimal append and the text builder over a
 * fixed buffer. The failure tests arm a heap fault, make one call, then check the Result and that
 * text, length and capacity are as before. The same fault also serves as a tripwire: if it is
 * still waiting after a call, that call never reached the heap. Asking uses the fault up, so each
 * question needs its own arming.
 */
#include "support/string.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/platform.h"
#include "support/heap_block.h"

namespace {
namespace WCX_UNITY_ID {

class StringTest : public ::testing::Test {
 protected:
  // Drops a fault that never fired, as when an ASSERT ends a test early; otherwise it would hit
  // the next test's allocation.
  void TearDown() override { plat::ClearFaults(); }
};

// For failures the string detects itself: a fixed narrow text and no OS error. A failed ASSERT in
// here leaves only this helper, and the calling test runs on.
void ExpectMessage(const Result& r, const char* text) {
  EXPECT_TRUE(r.Failed());
  EXPECT_TRUE(r.Shown());
  EXPECT_FALSE(r.HasOsError());
  EXPECT_FALSE(r.WideText());
  EXPECT_EQ(r.HostCode(), 0);
  ASSERT_NE(r.Text(), nullptr);
  EXPECT_STREQ(r.Text(), text);
}

// For failures that come from the heap: the OS code says it all, so the Result is shown but
// carries no message of its own.
void ExpectOutOfMemory(const Result& r) {
  EXPECT_TRUE(r.Failed());
  EXPECT_TRUE(r.HasOsError());
  EXPECT_TRUE(r.Shown());
  EXPECT_EQ(r.osError, 8u);
  EXPECT_EQ(r.message, nullptr);
}

// True when no heap call happened since the fault was armed: the armed fault still fires.
bool FaultStillArmed() {
  // The probe is a real heap call and spends the fault it finds.
  void* p = Allocate(1);
  if (p == nullptr) return true;
  Free(p);
  return false;
}

TEST_F(StringTest, LargestCapacities) {
  // With the terminator these are 0x7FFFFFFB and 0x3FFFFFFB * 2 = 0x7FFFFFF6 bytes, both within a
  // signed 32-bit size.
  EXPECT_EQ(String8::kMaxCapacity, 0x7FFFFFFAu);
  EXPECT_EQ(String16::kMaxCapacity, 0x3FFFFFFAu);
}

// Capacities after Reserve, rounded to the heap granularity of the build.
struct ReserveCase {
  std::uint32_t first;   // Reserve on an empty string
  std::uint32_t second;  // then Reserve this (0: no second step)
  // Counted in characters without the terminator: 31 means a 32-byte block for String8.
  std::uint32_t capacity;
};

// Takes the character type from Data(), so one check serves both widths: capacity 15 in String16
// is (15 + 1) * 2 = 32 bytes.
template <class S>
void CheckReserveTable(std::initializer_list<ReserveCase> cases) {
  using C = std::remove_cv_t<std::remove_pointer_t<decltype(std::declval<S>().Data())>>;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " then " << c.second);
    S s;
    ASSERT_TRUE(s.Reserve(c.first).Ok());
    if (c.second != 0) {
      ASSERT_TRUE(s.Reserve(c.second).Ok());
    }
    EXPECT_EQ(s.Capacity(), c.capacity);
    ASSERT_NE(s.Data(), nullptr);
    // Room for the capacity and one terminator, no more.
    EXPECT_EQ(BlockLength(s.Data()), (c.capacity + 1) * sizeof(C));
  }
}

TEST_F(StringTest, ReserveRoundsToTheHeapGranularity) {
#if WCX_BITS == 64
  // Text, terminator and 4 bytes are rounded up to 16, then 16 are added. Reserve(31): 32 + 4 =
  // 36, up to 48, + 16 = 64 bytes, capacity 63. {1, 32} first doubles 31 to 62: 63 + 4 = 67, up to
  // 80, + 16 = 96, capacity 95. {1, 31} already fits, so nothing changes.
  CheckReserveTable<String8>({{1, 0, 31}, {31, 0, 63}, {100, 0, 127}, {1, 32, 95}, {1, 31, 31}});
  // Two bytes per character: Reserve(100) needs 202 + 4 = 206, up to 208, + 16 = 224 bytes, which
  // is 111 characters and the terminator.
  CheckReserveTable<String16>({{1, 0, 15}, {100, 0, 111}, {1, 16, 47}, {1, 15, 15}});
#else
  // Rounding is to 8 here: Reserve(1) needs 2 + 4 = 6, up to 8, + 16 = 24 bytes, capacity 23.
  CheckReserveTable<String8>({{1, 0, 23}, {31, 0, 55}, {100, 0, 127}, {1, 24, 71}, {1, 23, 23}});
  CheckReserveTable<String16>({{1, 0, 11}, {100, 0, 111}, {1, 12, 35}, {1, 11, 11}});
#endif
}

TEST_F(StringTest, ReserveDoublesUntilTheRequestFits) {
  // From 31 (64-bit) or 23 (32-bit): doubling to 124 / 184 and rounding.
  String8 s;
  ASSERT_TRUE(s.Reserve(1).Ok());
  // On an empty string the same request gives 127, as the table above shows; an existing buffer
  // doubles first and so ends larger.
  ASSERT_TRUE(s.Reserve(100).Ok());
#if WCX_BITS == 64
  EXPECT_EQ(s.Capacity(), 159u);  // 31 -> 62 -> 124; (125 + 4) -> 144, + 16 = 160 bytes
#else
  EXPECT_EQ(s.Capacity(), 207u);  // 23 -> 46 -> 92 -> 184; (185 + 4) -> 192, + 16 = 208 bytes
#endif
}

TEST_F(StringTest, ReserveAboveTheMaximumFailsWithoutAllocating) {
  String8 s8;
  ASSERT_TRUE(s8.Append("keep").Ok());
  // Armed after the append has its buffer, so only a heap call made by Reserve could use it up.
  plat::InjectFault(plat::Fault::kMemAlloc, 1);
  ExpectMessage(s8.Reserve(String8::kMaxCapacity + 1), "Capacity of string is too large");
  EXPECT_TRUE(FaultStillArmed());
  EXPECT_STREQ(s8.CStr(), "keep");

  // The probe above has spent the fault; for this string the null buffer is the evidence.
  String16 s16;
  ExpectMessage(s16.Reserve(String16::kMaxCapacity + 1), "Capacity of string is too large");
  EXPECT_EQ(s16.Data(), nullptr);
  EXPECT_EQ(s16.Capacity(), 0u);
}

TEST_F(StringTest, AppendAndCStr) {
  String8 s;
  ASSERT_TRUE(s.Append("abc").Ok());
  ASSERT_TRUE(s.AppendChar('d').Ok());
  ASSERT_TRUE(s.Append("").Ok());
  ASSERT_TRUE(s.Append("ef").Ok());
  EXPECT_EQ(s.Length(), 6u);
  EXPECT_STREQ(s.CStr(), "abcdef");

  String16 w;
  ASSERT_TRUE(w.Append(u"C:\\x").Ok());
  // A character above 0xFF, so a lost high byte would show.
  ASSERT_TRUE(w.AppendChar(u'\x0416').Ok());
  EXPECT_EQ(std::u16string(w.CStr()), u"C:\\x\x0416");
}

TEST_F(StringTest, LongAppendsKeepEveryCharacter) {
  String8 s;
  std::string expected;
  for (int i = 0; i < 300; ++i) {
    // Lengths run from 1 to 7 and letters from a to z, 42 * 28 + 21 = 1197 characters in all. That
    // goes far past the first buffer, and a piece lost while growing shifts everything after it.
    const std::string piece(static_cast<std::size_t>(i % 7 + 1), static_cast<char>('a' + i % 26));
    ASSERT_TRUE(s.Append(piece.c_str()).Ok());
    expected += piece;
  }
  EXPECT_EQ(s.Length(), expected.size());
  EXPECT_EQ(std::string(s.CStr()), expected);
}

TEST_F(StringTest, EmptyStringsShareOneTextAndAllocateNothing) {
  String8 a;
  String8 b;
  ASSERT_TRUE(a.Append("").Ok());
  const char* ta = a.CStr();
  const char* tb = b.CStr();
  // EXPECT_EQ compares the addresses here, not the characters.
  EXPECT_EQ(ta, tb);
  EXPECT_STREQ(ta, "");
  EXPECT_EQ(a.Data(), nullptr);
  EXPECT_EQ(b.Data(), nullptr);

  String16 w;
  EXPECT_EQ(w.CStr()[0], u'\0');
  EXPECT_EQ(w.Data(), nullptr);
}

TEST_F(StringTest, ClearKeepsTheBuffer) {
  String8 s;
  ASSERT_TRUE(s.Append("something").Ok());
  // Kept as an address: the comparisons below show that neither Clear nor the next append replaced
  // the block.
  const char* buffer = s.Data();
  const std::uint32_t capacity = s.Capacity();
  s.Clear();
  EXPECT_EQ(s.Length(), 0u);
  EXPECT_STREQ(s.CStr(), "");
  EXPECT_EQ(s.Data(), buffer);
  EXPECT_EQ(s.Capacity(), capacity);
  ASSERT_TRUE(s.Append("new").Ok());
  EXPECT_EQ(s.Data(), buffer);
  EXPECT_STREQ(s.CStr(), "new");
}

TEST_F(StringTest, RefusedFirstBufferLeavesTheStringEmpty) {
  String8 s;
  plat::InjectFault(plat::Fault::kMemAlloc, 1);
  ExpectOutOfMemory(s.Append("x"));
  EXPECT_EQ(s.Length(), 0u);
  EXPECT_EQ(s.Capacity(), 0u);
  EXPECT_EQ(s.Data(), nullptr);
}

TEST_F(StringTest, RefusedGrowthKeepsTheText) {
  String16 s;
  ASSERT_TRUE(s.Append(u"abc").Ok());
  const std::uint32_t capacity = s.Capacity();
  // As long as the whole capacity, so together with the three characters already there it cannot
  // fit.
  const std::u16string longer(capacity, u'z');
  plat::InjectFault(plat::Fault::kMemAlloc, 1);
  ExpectOutOfMemory(s.Append(longer.c_str()));
  EXPECT_FALSE(FaultStillArmed());
  // The probe before found the first fault spent, which proves the append did ask the heap. This
  // one watches the calls below: neither CStr nor an append that fits may allocate.
  plat::InjectFault(plat::Fault::kMemAlloc, 1);
  EXPECT_EQ(s.Length(), 3u);
  EXPECT_EQ(s.Capacity(), capacity);
  EXPECT_EQ(std::u16string(s.CStr()), u"abc");
  // Growth within the capacity needs no heap call.
  ASSERT_TRUE(s.AppendChar(u'q').Ok());
  EXPECT_TRUE(FaultStillArmed());
  EXPECT_EQ(std::u16string(s.CStr()), u"abcq");
}

TEST_F(StringTest, AppendBeyondTheMaximumFailsBeforeAllocating) {
  // Half the maximum, built by doubling the string onto itself inside one reservation, so
  // that only the string's own gigabyte is touched.
  constexpr std::uint32_t kHalf = 0x40000000u;
  String8 s;
  // A process without that much free address space is no failure of the string, so the test is
  // skipped.
  if (s.Reserve(kHalf + 1).Failed()) {
    GTEST_SKIP() << "no 1 GiB block to be had in this process";
  }
  ASSERT_TRUE(s.Append("ab").Ok());
  // Goes from 2 characters to 0x40000000 in 29 doublings. Each append reads from the string's own
  // buffer, and the reservation keeps that buffer in place meanwhile.
  while (s.Length() < kHalf) {
    ASSERT_TRUE(s.Append(s.CStr()).Ok());
  }
  ASSERT_EQ(s.Length(), kHalf);
  const char* buffer = s.Data();
  const std::uint32_t capacity = s.Capacity();

  // kHalf + kHalf is above 0x7FFFFFFA: refused before any reservation.
  plat::InjectFault(plat::Fault::kMemAlloc, 1);
  ExpectMessage(s.Append(s.CStr()), "Capacity of string is too large");
  EXPECT_TRUE(FaultStillArmed());
  EXPECT_EQ(s.Length(), kHalf);
  EXPECT_EQ(s.Capacity(), capacity);
  EXPECT_EQ(s.Data(), buffer);
  // The text repeats "ab" and its length is even, so the last character is a b.
  EXPECT_EQ(s.CStr()[kHalf - 1], 'b');
}

struct RemoveCase {
  std::uint32_t index;
  std::uint32_t count;
  const char* result;  // null: refused
};

TEST_F(StringTest, RemoveRanges) {
  // A range may touch the end but not pass it: {6, 0} removes nothing and succeeds, {7, 0} is
  // refused. For {1, 0xFFFFFFFF} the 32-bit sum wraps to 0, so comparing index + count with the
  // length would let it through.
  const RemoveCase cases[] = {
      {0, 0, "abcdef"},   {0, 2, "cdef"},     {2, 2, "abef"},   {4, 2, "abcd"},
      {0, 6, ""},         {6, 0, "abcdef"},   {5, 1, "abcde"},  {5, 2, nullptr},
      {7, 0, nullptr},    {0, 7, nullptr},    {1, 0xFFFFFFFFu, nullptr},
      {0xFFFFFFFFu, 2, nullptr},  // index + count wraps to 1 in 32 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.index << "," << c.count);
    String8 s;
    ASSERT_TRUE(s.Append("abcdef").Ok());
    Result r = s.Remove(c.index, c.count);
    if (c.result == nullptr) {
      ExpectMessage(r, "Invalid args of String.Remove operation");
      EXPECT_STREQ(s.CStr(), "abcdef");
    } else {
      EXPECT_TRUE(r.Ok());
      EXPECT_STREQ(s.CStr(), c.result);
    }
  }
}

TEST_F(StringTest, RemoveOnAnEmptyString) {
  String16 s;
  // Index 0 is also the end of an empty string, so removing nothing there is valid even without a
  // buffer.
  EXPECT_TRUE(s.Remove(0, 0).Ok());
  ExpectMessage(s.Remove(0, 1), "Invalid args of String.Remove operation");
}

TEST_F(StringTest, CStrTerminatesTheShortenedText) {
  String8 s;
  ASSERT_TRUE(s.Append("abcdef").Ok());
  // Puts a terminator at index 6, which is no use once the text ends at 3.
  ASSERT_STREQ(s.CStr(), "abcdef");
  ASSERT_TRUE(s.Remove(1, 3).Ok());
  const char* text = s.CStr();
  EXPECT_STREQ(text, "aef");
  EXPECT_EQ(text[3], '\0');
  ASSERT_TRUE(s.AppendChar('g').Ok());
  EXPECT_STREQ(s.CStr(), "aefg");
}

struct PathCase {
  const char16_t* start;
  const char16_t* component;
  const char16_t* result;
};

// The separator put between is the platform's: a POSIX kernel takes "\\" as part of a name,
// so "/home/u" joined with "name" must not become the file "u\\name" in /home. For the same
// reason only Windows takes a "\\" already there for a separator: on POSIX it is a character of
// the folder's or the file's name, and a file named "\\name" keeps it.
#if defined(_WIN32)
#define SEP u"\\"
// These are macros because SEP is pasted between neighbouring literals, which a named constant
// cannot do.
#define BY_PLATFORM(windows, posix) windows
#else
#define SEP u"/"
#define BY_PLATFORM(windows, posix) posix
#endif

TEST_F(StringTest, AppendPathPutsExactlyOneSeparator) {
  // An empty start gets no separator, so a relative name does not turn into a rooted one; an empty
  // component still gets one after a folder.
  const PathCase cases[] = {
      {u"", u"name", u"name"},
      {u"", u"\\name", BY_PLATFORM(u"name", u"\\name")},
      {u"C:\\dir", u"name", u"C:\\dir" SEP u"name"},
      {u"C:\\dir", u"\\name", BY_PLATFORM(u"C:\\dir\\name", u"C:\\dir/\\name")},
      {u"C:\\dir\\", u"name", BY_PLATFORM(u"C:\\dir\\name", u"C:\\dir\\/name")},
      {u"C:\\dir\\", u"\\name", BY_PLATFORM(u"C:\\dir\\name", u"C:\\dir\\/\\name")},
      {u"/home/u/", u"/name", u"/home/u/name"},
      {u"/home/u", u"name", u"/home/u" SEP u"name"},
      {u"/home/u", u"/name", u"/home/u" SEP u"name"},
      {u"dir", u"sub\\", u"dir" SEP u"sub\\"},
      {u"dir", u"sub/x", u"dir" SEP u"sub/x"},
      {u"dir", u"//x", u"dir" SEP u"/x"},  // only one leading separator is dropped
      {u"dir", u"\\\\x", BY_PLATFORM(u"dir\\\\x", u"dir/\\\\x")},
      {u"dir", u"", u"dir" SEP},
  };
  for (const auto& c : cases) {
    // The position in the table stands in for the UTF-16 texts in a failure report.
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    String16 s;
    ASSERT_TRUE(s.Append(c.start).Ok());
    ASSERT_TRUE(s.AppendPath(c.component).Ok());
    EXPECT_EQ(std::u16string(s.CStr()), std::u16string(c.result));
  }
}
#undef BY_PLATFORM
#undef SEP

TEST_F(StringTest, AppendPathReportsARefusedSeparator) {
  String16 s;
  ASSERT_TRUE(s.Append(u"dir").Ok());
  const std::u16string fill(s.Capacity() - s.Length(), u'x');
  ASSERT_TRUE(s.Append(fill.c_str()).Ok());  // now full: the separator needs a new buffer
  const std::u16string before = s.CStr();
  plat::InjectFault(plat::Fault::kMemAlloc, 1);
  // The separator's growth takes the fault. AppendPath has to stop there: a later append of the
  // component could succeed and glue "name" to the folder.
  ExpectOutOfMemory(s.AppendPath(u"name"));
  EXPECT_EQ(std::u16string(s.CStr()), before);
}

// --- a String that is no longer alive stops the process ------------------------------------------

template <class S>
struct Storage {
  // Raw bytes have no destructor of their own, so a test can end the string's life by hand while
  // its memory stays in place.
  alignas(S) unsigned char bytes[sizeof(S)];
  S* Make() { return new (bytes) S; }
};

TEST_F(StringTest, AppendDecimalAddsToTheText) {
  String8 s;
  ASSERT_TRUE(s.Append("n").Ok());
  // The third argument is the least number of digits: 7 becomes "007". The next call adds the
  // largest 32-bit value, ten digits.
  ASSERT_TRUE(AppendDecimal(s, 7, 3).Ok());
  ASSERT_TRUE(AppendDecimal(s, 4294967295u).Ok());
  EXPECT_STREQ(s.CStr(), "n0074294967295");
  String16 w;
  ASSERT_TRUE(AppendDecimal(w, 0).Ok());
  EXPECT_EQ(std::u16string(w.CStr()), u"0");
  String16 fresh;
  plat::InjectFault(plat::Fault::kMemAlloc, 1);
  ExpectOutOfMemory(AppendDecimal(fresh, 1));
}

TEST(TextBuilderTest, CutsWhatDoesNotFitAndAlwaysEndsWithANul) {
  char buffer[6];
  // Filled so that the terminator written by the constructor can be told from untouched bytes.
  std::memset(buffer, 'x', sizeof buffer);
  TextBuilder text(buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "");
  text << "ab" << "cd";
  EXPECT_FALSE(text.Cut());
  // Four of the five usable places are taken, so only the e fits and the cut is recorded.
  text.Append("efgh", 3);
  EXPECT_TRUE(text.Cut());
  EXPECT_EQ(text.Length(), 5u);
  // Compares all six bytes, the final NUL included, which a C string comparison would not.
  EXPECT_EQ(std::string(buffer, sizeof buffer), std::string("abcde\0", 6));

  char one[1] = {'x'};
  TextBuilder(one, 1) << "a";
  EXPECT_EQ(one[0], 0);
  char untouched = 'x';
  // With size 0 there is no room even for the NUL: nothing is written, but the cut is still
  // reported.
  TextBuilder none(&untouched, 0);
  none << "a";
  EXPECT_TRUE(none.Cut());
  EXPECT_EQ(untouched, 'x');
}

TEST(StringDeathTest, DeadTagStops) {
  Storage<String8> storage;
  String8* s = storage.Make();
  ASSERT_TRUE(s->Append("text").Ok());
  s->~String8();
  EXPECT_DEATH((void)s->Append("x"), "Internal error");
  EXPECT_DEATH((void)s->CStr(), "Internal error");
  EXPECT_DEATH(s->Clear(), "Internal error");
  // Valid arguments on a live string, so the stop comes from the dead object and not from the
  // range check.
  EXPECT_DEATH((void)s->Remove(0, 0), "Internal error");
  EXPECT_DEATH(s->~String8(), "Internal error");

  Storage<String16> storage16;
  String16* w = storage16.Make();
  // This one never had a buffer, so the check cannot depend on one.
  w->~String16();
  EXPECT_DEATH((void)w->AppendPath(u"x"), "Internal error");
  EXPECT_DEATH((void)w->Reserve(1), "Internal error");
}

}  // namespace WCX_UNITY_ID
}  // namespace
