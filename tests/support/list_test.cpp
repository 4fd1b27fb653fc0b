/*
 * Checks a growable array of untyped pointers: how it grows, what it keeps when the heap refuses
 * or the size limit is reached, and what it does on release and on a bad index. The fixture owns
 * one list per test; its TearDown also runs after a failed ASSERT, so neither an armed fault nor
 * an array is left for the next test. Faults are armed just before the call they should hit.
 */
#include "support/list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform/platform.h"
#include "support/heap_block.h"

namespace {
namespace WCX_UNITY_ID {

// Makes a distinct fake address, such as 112 for Element(7). The tests only compare these
// pointers; they point at nothing that may be read.
void* Element(std::uintptr_t n) { return reinterpret_cast<void*>(n * 16); }

class ListTest : public ::testing::Test {
 protected:
  void TearDown() override {
    plat::ClearFaults();
    list.FreeStorage();
  }
  List list{};
};

TEST_F(ListTest, ZeroFilledListIsEmpty) {
  List zeroed;
  // Overwrites whatever construction set, so that zero bytes alone have to make a valid empty
  // list.
  std::memset(static_cast<void*>(&zeroed), 0, sizeof zeroed);
  EXPECT_EQ(zeroed.Count(), 0u);
  EXPECT_EQ(zeroed.Capacity(), 0u);
  EXPECT_EQ(zeroed.items, nullptr);
  zeroed.FreeStorage();  // nothing to free
}

TEST_F(ListTest, LargestCapacityOfTheBuild) {
  // The products are 0x0FFFFFFF * 8 = 0x7FFFFFF8 and 0x1FFFFFFF * 4 = 0x7FFFFFFC; one more slot
  // would reach 0x80000000.
  EXPECT_EQ(List::kMaxCapacity, WCX_BITS == 64 ? 0x0FFFFFFFu : 0x1FFFFFFFu);
  // The array's byte size must stay within a signed 32-bit value.
  EXPECT_LE(static_cast<std::uint64_t>(List::kMaxCapacity) * sizeof(void*), 0x7FFFFFFFu);
}

TEST_F(ListTest, CapacityDoublesFromOne) {
  const struct {
    std::uint32_t adds;
    std::uint32_t capacity;
  } steps[] = {{1, 1}, {2, 2}, {3, 4}, {4, 4}, {5, 8}, {8, 8}, {9, 16}, {17, 32}};
  // Runs on across the steps: the step to 3 adds a single element to the 2 already there.
  std::uint32_t added = 0;
  for (const auto& step : steps) {
    while (added < step.adds) {
      ASSERT_TRUE(list.Add(Element(added + 1)).Ok());
      ++added;
    }
    SCOPED_TRACE(step.adds);
    EXPECT_EQ(list.Count(), step.adds);
    EXPECT_EQ(list.Capacity(), step.capacity);
    // The array is a heap block of exactly the capacity's slots.
    EXPECT_EQ(BlockLength(list.items), step.capacity * sizeof(void*));
  }
  // Read back after the last growth, so an element lost or moved by any of the copies shows.
  for (std::uint32_t i = 0; i < added; ++i) {
    EXPECT_EQ(list.At(i), Element(i + 1));
  }
}

TEST_F(ListTest, NullElementsAreStoredLikeAnyOther) {
  ASSERT_TRUE(list.Add(nullptr).Ok());
  ASSERT_TRUE(list.Add(Element(7)).Ok());
  EXPECT_EQ(list.At(0), nullptr);
  EXPECT_EQ(list.Get<int>(1), static_cast<int*>(Element(7)));
}

TEST_F(ListTest, RefusedFirstGrowthLeavesTheListEmpty) {
  plat::InjectFault(plat::Fault::kMemAlloc, 1);
  Result r = list.Add(Element(1));
  EXPECT_TRUE(r.Failed());
  EXPECT_TRUE(r.HasOsError());
  EXPECT_EQ(r.osError, 8u);
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.Capacity(), 0u);
  EXPECT_EQ(list.items, nullptr);
}

TEST_F(ListTest, RefusedGrowthKeepsTheElements) {
  ASSERT_TRUE(list.Add(Element(1)).Ok());
  ASSERT_TRUE(list.Add(Element(2)).Ok());
  void** before = list.items;
  plat::InjectFault(plat::Fault::kMemAlloc, 1);
  // Both slots are taken, so this Add must grow and meets the fault.
  Result r = list.Add(Element(3));
  EXPECT_TRUE(r.Failed());
  EXPECT_EQ(r.osError, 8u);
  EXPECT_EQ(list.Count(), 2u);
  EXPECT_EQ(list.Capacity(), 2u);
  EXPECT_EQ(list.items, before);
  EXPECT_EQ(list.At(0), Element(1));
  EXPECT_EQ(list.At(1), Element(2));
  // The next attempt grows normally.
  ASSERT_TRUE(list.Add(Element(3)).Ok());
  EXPECT_EQ(list.Capacity(), 4u);
  EXPECT_EQ(list.At(2), Element(3));
}

TEST_F(ListTest, FullListAtTheLargestCapacityOverflows) {
  // A list that already holds the most slots fails before it touches its array.
  List full{};
  // Set by hand, with items still null: reaching the limit takes no real array.
  full.count = List::kMaxCapacity;
  full.capacity = List::kMaxCapacity;
  Result r = full.Add(Element(1));
  EXPECT_TRUE(r.Failed());
  EXPECT_TRUE(r.Shown());
  EXPECT_FALSE(r.HasOsError());
  EXPECT_EQ(r.HostCode(), 0);
  ASSERT_NE(r.Text(), nullptr);
  EXPECT_STREQ(r.Text(), "Overflow of list");
  EXPECT_EQ(full.count, List::kMaxCapacity);
  EXPECT_EQ(full.capacity, List::kMaxCapacity);
}

TEST_F(ListTest, FreeStorageEmptiesTheList) {
  ASSERT_TRUE(list.Add(Element(1)).Ok());
  list.FreeStorage();
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.Capacity(), 0u);
  EXPECT_EQ(list.items, nullptr);
  ASSERT_TRUE(list.Add(Element(2)).Ok());
  // Growth starts again from one; doubling the released capacity would give 2.
  EXPECT_EQ(list.Capacity(), 1u);
}

using ListDeathTest = ListTest;

// EXPECT_DEATH runs its statement in a child process, so the list here survives each stop.
TEST_F(ListDeathTest, IndexAtOrBeyondCountStops) {
  EXPECT_DEATH((void)list.At(0), "Internal error");
  ASSERT_TRUE(list.Add(Element(1)).Ok());
  ASSERT_TRUE(list.Add(Element(2)).Ok());
  ASSERT_TRUE(list.Add(Element(3)).Ok());
  ASSERT_EQ(list.Capacity(), 4u);
  // Slot 3 exists in the array but holds no element.
  EXPECT_DEATH((void)list.At(3), "Internal error");
  EXPECT_DEATH((void)list.At(0xFFFFFFFFu), "Internal error");
}

}  // namespace WCX_UNITY_ID
}  // namespace
