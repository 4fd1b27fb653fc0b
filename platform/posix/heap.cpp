// The process heap. Windows zero-fills the growth of a resized block; to do the same the
// block remembers its size in a header in front of the caller's bytes.
#include "platform/posix/os_config.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/posix_internal.h"
#include "platform/posix/system_calls.h"

namespace plat {
namespace {

// Keeps the caller's bytes aligned as malloc aligns them.
struct alignas(alignof(std::max_align_t)) BlockHeader {
  std::size_t size;
};

BlockHeader* HeaderOf(void* block) { return static_cast<BlockHeader*>(block) - 1; }

// No object may be larger than PTRDIFF_MAX; asking the allocator anyway only makes
// sanitizer builds stop instead of refusing.
bool TooLarge(std::size_t bytes) { return bytes > PTRDIFF_MAX - sizeof(BlockHeader); }

}  // namespace

void* MemAlloc(std::size_t bytes) {
  if (ShouldFail(Fault::kMemAlloc) || TooLarge(bytes)) {
    posix::Fail(kErrorNotEnoughMemory);
    return nullptr;
  }
  auto* header = static_cast<BlockHeader*>(posix::sys::AllocateZeroed(1, sizeof(BlockHeader) + bytes));
  if (header == nullptr) {
    posix::Fail(kErrorNotEnoughMemory);
    return nullptr;
  }
  header->size = bytes;
  return header + 1;
}

void* MemRealloc(void* block, std::size_t bytes) {
  if (block == nullptr) return MemAlloc(bytes);
  if (ShouldFail(Fault::kMemAlloc) || TooLarge(bytes)) {
    posix::Fail(kErrorNotEnoughMemory);
    return nullptr;
  }
  std::size_t oldSize = HeaderOf(block)->size;
  auto* header = static_cast<BlockHeader*>(posix::sys::Reallocate(HeaderOf(block), sizeof(BlockHeader) + bytes));
  if (header == nullptr) {
    posix::Fail(kErrorNotEnoughMemory);
    return nullptr;
  }
  if (bytes > oldSize) std::memset(reinterpret_cast<char*>(header + 1) + oldSize, 0, bytes - oldSize);
  header->size = bytes;
  return header + 1;
}

void MemFree(void* block) {
  if (block != nullptr) std::free(HeaderOf(block));
}

}  // namespace plat
