/*
 * Checks the byte layout and the failure behaviour of the guarded heap blocks behind Allocate,
 * Reallocate, Free and BlockLength. The helpers step outside the payload pointer to read the 8
 * header bytes before it and the 4 trailer bytes after it, then compare them with values built
 * here by hand. Plain tests cover the shared empty block, resizing and refused requests, using
 * faults injected into the platform layer. The parameterized death tests damage one guard, expect
 * the process to stop, and repair the block before releasing it.
 */
#include "support/heap_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/platform.h"

namespace {
namespace WCX_UNITY_ID {

using Bytes = std::vector<std::uint8_t>;

Bytes HeaderBytes(const void* payload) {
  const auto* p = static_cast<const std::uint8_t*>(payload) - 8;
  return Bytes(p, p + 8);
}

// The caller passes the length instead of having it read from the header, so a wrong header cannot
// hide a misplaced trailer.
Bytes TrailerBytes(const void* payload, std::size_t length) {
  const auto* p = static_cast<const std::uint8_t*>(payload) + length;
  return Bytes(p, p + 4);
}

// The header as this build lays it out, little-endian.
Bytes ExpectedHeader(std::uint32_t length) {
  // The length takes bytes 0 to 3, low byte first: 300 is 0x12C and gives 2C 01 00 00. In a 64-bit
  // build bytes 4 and 5 keep the zero set here, because the tag fills only the last two.
  Bytes h(8, 0);
  for (int i = 0; i < 4; ++i) h[i] = static_cast<std::uint8_t>(length >> (8 * i));
#if WCX_BITS == 64
  h[6] = 0x66;
  h[7] = 0x99;
#else
  h[4] = 0x11;
  h[5] = 0x33;
  h[6] = 0x66;
  h[7] = 0x99;
#endif
  return h;
}

const Bytes kTrailer = {0x99, 0x66, 0x33, 0xFF};

// Checks the half-open range from..to, so an empty range counts as zero.
bool AllZero(const void* payload, std::size_t from, std::size_t to) {
  const auto* p = static_cast<const std::uint8_t*>(payload);
  for (std::size_t i = from; i < to; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// Faults are state shared by the whole process; clearing them after each test keeps one that has
// not fired from reaching the next test.
class HeapBlockTest : public ::testing::Test {
 protected:
  void TearDown() override { plat::ClearFaults(); }
};

// Ties the constant to the bytes in ExpectedHeader: 66 99 read as a little-endian 16-bit number is
// 0x9966, and 11 33 66 99 as a 32-bit one is 0x99663311.
TEST_F(HeapBlockTest, BuildTagMatchesPointerWidth) {
  static_assert(sizeof(void*) * 8 == WCX_BITS);
#if WCX_BITS == 64
  EXPECT_EQ(kBlockTag, 0x9966u);
#else
  EXPECT_EQ(kBlockTag, 0x99663311u);
#endif
}

TEST_F(HeapBlockTest, SharedEmptyBlockIsGuardedAndNeverReleased) {
  void* empty = Allocate(0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty, SharedEmptyBlock());
  EXPECT_EQ(Allocate(0), empty);
  EXPECT_EQ(HeaderBytes(empty), ExpectedHeader(0));
  EXPECT_EQ(TrailerBytes(empty, 0), kTrailer);

  Free(empty);  // does nothing: the block is still sound
  Free(empty);
  EXPECT_EQ(BlockLength(empty), 0u);
  EXPECT_EQ(TrailerBytes(empty, 0), kTrailer);

  // Reallocating to the same length keeps it; growing gives a block of its own.
  EXPECT_EQ(Reallocate(empty, 0), empty);
  void* grown = Reallocate(empty, 10);
  ASSERT_NE(grown, nullptr);
  EXPECT_NE(grown, empty);
  EXPECT_EQ(BlockLength(grown), 10u);
  EXPECT_TRUE(AllZero(grown, 0, 10));
  EXPECT_EQ(BlockLength(empty), 0u);
  Free(grown);
}

// The lengths put the trailer at aligned and unaligned offsets, and 255, 256 and 70000 (0x11170)
// carry the length into the second and third header bytes.
TEST_F(HeapBlockTest, HeaderAndTrailerOfEveryLength) {
  for (std::uint32_t length : {1u, 3u, 4u, 5u, 7u, 8u, 13u, 64u, 255u, 256u, 70000u}) {
    SCOPED_TRACE(length);
    void* p = Allocate(length);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 8, 0u);
    EXPECT_EQ(HeaderBytes(p), ExpectedHeader(length));
    EXPECT_EQ(TrailerBytes(p, length), kTrailer);
    EXPECT_TRUE(AllZero(p, 0, length));
    EXPECT_EQ(BlockLength(p), length);
    Free(p);
  }
}

// Growing from 5 to 300 turns offsets 5 to 8, where the old trailer stood, into payload.
TEST_F(HeapBlockTest, GrowKeepsContentAndZeroFillsTheGrowth) {
  auto* p = static_cast<std::uint8_t*>(Allocate(5));
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "\x01\x02\x03\x04\x05", 5);
  auto* q = static_cast<std::uint8_t*>(Reallocate(p, 300));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(std::memcmp(q, "\x01\x02\x03\x04\x05", 5), 0);
  // The old trailer's bytes are now payload and must read as zero like the rest of the growth.
  EXPECT_TRUE(AllZero(q, 5, 300));
  EXPECT_EQ(HeaderBytes(q), ExpectedHeader(300));
  EXPECT_EQ(TrailerBytes(q, 300), kTrailer);
  Free(q);
}

// The new trailer lands at offsets 9 to 12, over bytes that held 0xAB, while the nine bytes before
// it must survive.
TEST_F(HeapBlockTest, ShrinkMovesTheTrailer) {
  auto* p = static_cast<std::uint8_t*>(Allocate(40));
  ASSERT_NE(p, nullptr);
  std::memset(p, 0xAB, 40);
  auto* q = static_cast<std::uint8_t*>(Reallocate(p, 9));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(HeaderBytes(q), ExpectedHeader(9));
  EXPECT_EQ(TrailerBytes(q, 9), kTrailer);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(q[i], 0xAB);
  Free(q);
}

TEST_F(HeapBlockTest, ReallocateToSameLengthKeepsTheBlock) {
  void* p = Allocate(17);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Reallocate(p, 17), p);
  Free(p);
}

TEST_F(HeapBlockTest, ReallocateToZeroGivesTheSharedEmptyBlock) {
  void* p = Allocate(17);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Reallocate(p, 0), SharedEmptyBlock());
}

TEST_F(HeapBlockTest, RefusedAllocationReturnsNull) {
  plat::InjectFault(plat::Fault::kMemAlloc, 1);
  EXPECT_EQ(Allocate(16), nullptr);
  void* p = Allocate(16);  // the fault fired once only
  EXPECT_NE(p, nullptr);
  Free(p);
}

// Tries a shrink (4) and a growth (200) of a 24-byte block. After the refusal, header, trailer and
// content must all be as before, since the caller still owns the old block. The fault is used up
// by then, so the same request succeeds the second time; q[3] is the last byte that a shrink to 4
// keeps.
TEST_F(HeapBlockTest, RefusedResizeKeepsTheOldBlockValid) {
  for (std::size_t newLength : {std::size_t{4}, std::size_t{200}}) {
    SCOPED_TRACE(newLength);
    auto* p = static_cast<std::uint8_t*>(Allocate(24));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 24; ++i) p[i] = static_cast<std::uint8_t>(i + 1);
    plat::InjectFault(plat::Fault::kMemAlloc, 1);
    EXPECT_EQ(Reallocate(p, newLength), nullptr);
    EXPECT_EQ(HeaderBytes(p), ExpectedHeader(24));
    EXPECT_EQ(TrailerBytes(p, 24), kTrailer);
    EXPECT_EQ(BlockLength(p), 24u);
    for (int i = 0; i < 24; ++i) EXPECT_EQ(p[i], i + 1);
    // Still a block the allocator accepts.
    auto* q = static_cast<std::uint8_t*>(Reallocate(p, newLength));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q[3], 4);
    Free(q);
  }
}

// Header and trailer add 12 bytes to a request. With max - 11 the sum wraps to exactly 0 and with
// max to 11, so an unchecked addition would ask for a tiny block and report success.
TEST_F(HeapBlockTest, LengthsThatOverflowTheRequestAreRefused) {
  const std::size_t max = ~std::size_t{0};
  for (std::size_t n : {max, max - 11}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(Allocate(n), nullptr);
    void* p = Allocate(8);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Reallocate(p, n), nullptr);
    EXPECT_EQ(BlockLength(p), 8u);
    Free(p);
  }
}

TEST_F(HeapBlockTest, FreeOfNullIsIgnored) { Free(nullptr); }

// --- damaged guards stop the process -----------------------------------------------------------

enum class Damage { kTrailer, kTrailerLastByte, kTagZero, kTagOther };
enum class Call { kFree, kReallocate, kLength };

// The name becomes the suffix of the test's name, so it must be unique and made of letters, digits
// or underscores.
struct DamageCase {
  const char* name;
  Damage damage;
  Call call;
};

class DamagedBlockDeathTest : public ::testing::TestWithParam<DamageCase> {};

// The new length of 64 differs from the 21 bytes the damaged block holds, so the reallocation is a
// real resize.
void Hit(void* p, Call call) {
  switch (call) {
    case Call::kFree:
      Free(p);
      break;
    case Call::kReallocate:
      (void)Reallocate(p, 64);
      break;
    case Call::kLength:
      (void)BlockLength(p);
      break;
  }
}

TEST_P(DamagedBlockDeathTest, StopsTheProcess) {
  const DamageCase& c = GetParam();
  constexpr std::size_t kLength = 21;  // trailer unaligned on purpose
  auto* p = static_cast<std::uint8_t*>(Allocate(kLength));
  ASSERT_NE(p, nullptr);
  std::uint8_t* target = nullptr;
  std::uint8_t damaged = 0;
  // Each case picks one byte to change: the trailer's first (0x99 to 0x98), its last (0xFF to 0),
  // or the tag's high byte just before the payload.
  switch (c.damage) {
    case Damage::kTrailer:
      target = p + kLength;
      damaged = 0x98;
      break;
    case Damage::kTrailerLastByte:
      target = p + kLength + 3;
      damaged = 0x00;
      break;
    case Damage::kTagZero:
    case Damage::kTagOther:
      target = p - 1;
      damaged = c.damage == Damage::kTagZero ? 0x00 : 0x98;
      break;
  }
  std::uint8_t saved = *target;
  *target = damaged;
  if (c.damage == Damage::kTagZero) {
    // The whole tag cleared, as a block that is being resized carries it.
#if WCX_BITS == 64
    p[-2] = 0;
#else
    std::memset(p - 4, 0, 4);
#endif
  }
  // The call runs in a child process, so only the child stops; this process goes on with its block
  // still damaged.
  EXPECT_DEATH(Hit(p, c.call), "Internal error");
  // Repair the guards so that this process can release the block.
  *target = saved;
  // The saved byte is not enough after the whole tag was cleared, so the full header is written
  // again.
  std::memcpy(p - 8, ExpectedHeader(kLength).data(), 8);
  Free(p);
}

// Free and Reallocate each meet all four kinds of damage; BlockLength is tried with a damaged
// trailer.
INSTANTIATE_TEST_SUITE_P(
    Guards, DamagedBlockDeathTest,
    ::testing::Values(DamageCase{"TrailerFree", Damage::kTrailer, Call::kFree},
                      DamageCase{"TrailerRealloc", Damage::kTrailer, Call::kReallocate},
                      DamageCase{"TrailerEndFree", Damage::kTrailerLastByte, Call::kFree},
                      DamageCase{"TrailerEndRealloc", Damage::kTrailerLastByte, Call::kReallocate},
                      DamageCase{"TagZeroFree", Damage::kTagZero, Call::kFree},
                      DamageCase{"TagZeroRealloc", Damage::kTagZero, Call::kReallocate},
                      DamageCase{"TagOtherFree", Damage::kTagOther, Call::kFree},
                      DamageCase{"TagOtherRealloc", Damage::kTagOther, Call::kReallocate},
                      DamageCase{"TrailerLength", Damage::kTrailer, Call::kLength}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace WCX_UNITY_ID
}  // namespace
