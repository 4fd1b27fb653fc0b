// A growable array of pointers to elements it does not own.
#pragma once

#include <cstdint>

#include "frame/result.h"

class List {
 public:
  static constexpr std::uint32_t kMaxCapacity =
      sizeof(void*) == 8 ? 0x0FFFFFFFu : 0x1FFFFFFFu;

  Result Add(void* element);
  // Room for at least n elements, so that adding them grows nothing.
  Result Reserve(std::uint32_t n);
  // An index at or beyond count stops the process.
  void* At(std::uint32_t index) const {
    if (index >= count) OutOfRange();
    return items[index];
  }
  template <class T>
  T* Get(std::uint32_t index) const { return static_cast<T*>(At(index)); }
  std::uint32_t Count() const { return count; }
  std::uint32_t Capacity() const { return capacity; }
  // Frees the array (not the elements) and empties the list.
  void FreeStorage();

  [[noreturn]] static void OutOfRange();

  // Plain fields, so that a zero-filled List is an empty one.
  void** items;
  std::uint32_t count;
  std::uint32_t capacity;
};
