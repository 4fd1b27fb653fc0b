// The process heap.
#include <cstddef>

#include "platform/platform.h"
#include "platform/windows/windows_internal.h"

namespace plat {

using windows::Fail;

void* MemAlloc(std::size_t bytes) {
  if (ShouldFail(Fault::kMemAlloc)) {
    Fail(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void* block = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes);
  // HeapAlloc does not set the last error itself, so it is set here for callers that read it after
  // a null.
  if (block == nullptr) Fail(ERROR_NOT_ENOUGH_MEMORY);
  return block;
}

void* MemRealloc(void* block, std::size_t bytes) {
  if (block == nullptr) return MemAlloc(bytes);
  if (ShouldFail(Fault::kMemAlloc)) {
    Fail(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // On failure the old block stays allocated and unchanged, so the caller must keep its pointer
  // and still free it.
  void* resized = HeapReAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, block, bytes);
  if (resized == nullptr) Fail(ERROR_NOT_ENOUGH_MEMORY);
  return resized;
}

void MemFree(void* block) {
  if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}

}  // namespace plat
