// Guarded blocks on the process heap: an 8-byte header (length and tag) before the payload and
// a 4-byte trailer after it. A damaged guard is our own fault, never the input's: the process
// stops at once.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::uint32_t kBlockTrailer = 0xFF336699u;
#if UINTPTR_MAX > 0xFFFFFFFFu
constexpr std::uint16_t kBlockTag = 0x9966u;  // above a 48-bit length
#else
constexpr std::uint32_t kBlockTag = 0x99663311u;  // above a 32-bit length
#endif
constexpr std::size_t kBlockOverhead = 12;

// Zero-filled payload; the shared empty block for 0; null when n + 12 overflows or the heap refuses.
void* Allocate(std::size_t n);
// Growth is zero-filled; null leaves the old block valid and unchanged.
void* Reallocate(void* payload, std::size_t n);
// Checks, wipes and releases; null is ignored; the shared empty block is never released.
void Free(void* payload);
// The payload length recorded in the header (after checking the guards).
std::size_t BlockLength(const void* payload);
void* SharedEmptyBlock();

// A block that its scope owns: freed however the scope is left.
// Free for a block of which only the first `written` bytes were ever written.
void FreeWritten(void* payload, std::size_t written);

class OwnedBlock {
 public:
  OwnedBlock() = default;
  ~OwnedBlock() { Free(bytes); }
  OwnedBlock(const OwnedBlock&) = delete;
  OwnedBlock& operator=(const OwnedBlock&) = delete;
  // False when the heap refuses.
  bool Allocate(std::size_t n) {
    Free(bytes);
    bytes = static_cast<std::uint8_t*>(::Allocate(n));
    return bytes != nullptr;
  }
  // Frees the block now, knowing that only its first `written` bytes were ever written.
  void Release(std::size_t written) {
    FreeWritten(bytes, written);
    bytes = nullptr;
  }
  std::uint8_t* bytes = nullptr;
};

// The internal-error stop.
[[noreturn]] void InternalError(const char* what);
