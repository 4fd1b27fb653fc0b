#include "support/list.h"

#include "support/heap_block.h"

Result List::Add(void* element) {
  if (count < capacity) {
    items[count++] = element;
    return Success();
  }
  if (capacity >= kMaxCapacity) {
    return MessageFailure("Overflow of list");
  }
  // Capacities run 1, 2, 4, 8 and so on, clamped at kMaxCapacity.
  const std::uint32_t grown =
      capacity == 0 ? 1u : (capacity > kMaxCapacity / 2 ? kMaxCapacity : capacity * 2);
  const std::size_t bytes = static_cast<std::size_t>(grown) * sizeof(void*);
  void* array = items == nullptr ? Allocate(bytes) : Reallocate(items, bytes);
  if (array == nullptr) {
    return OutOfMemory();
  }
  // Stored only after success, so a refused allocation leaves the old array and count intact.
  items = static_cast<void**>(array);
  capacity = grown;
  items[count++] = element;
  return Success();
}

Result List::Reserve(std::uint32_t n) {
  if (n <= capacity) return Success();
  if (n > kMaxCapacity) return MessageFailure("Overflow of list");
  const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(void*);
  void* array = items == nullptr ? Allocate(bytes) : Reallocate(items, bytes);
  if (array == nullptr) return OutOfMemory();
  items = static_cast<void**>(array);
  capacity = n;
  return Success();
}

void List::OutOfRange() { InternalError("List index out of range"); }

void List::FreeStorage() {
  Free(items);
  items = nullptr;
  count = 0;
  capacity = 0;
}
