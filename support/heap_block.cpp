#include "support/heap_block.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

constexpr std::size_t kHeaderSize = 8;

#if UINTPTR_MAX > 0xFFFFFFFFu
constexpr std::uint64_t kLengthMask = (std::uint64_t{1} << 48) - 1;
#endif

// The empty block lives in static storage with its guards already in place, so it is valid
// before any constructor runs and needs no set-up that could race or fail.
alignas(16) constinit unsigned char sharedEmpty[16] = {
#if UINTPTR_MAX > 0xFFFFFFFFu
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x66, 0x99,  // length 0, tag 0x9966
#else
    0x00, 0x00, 0x00, 0x00, 0x11, 0x33, 0x66, 0x99,  // length 0, tag 0x99663311
#endif
    0x99, 0x66, 0x33, 0xFF,  // trailer
    0x00, 0x00, 0x00, 0x00,
};

unsigned char* EmptyPayload() { return sharedEmpty + kHeaderSize; }

unsigned char* BaseOf(const void* payload) {
  return static_cast<unsigned char*>(const_cast<void*>(payload)) - kHeaderSize;
}

void WriteHeader(unsigned char* base, std::size_t length) {
#if UINTPTR_MAX > 0xFFFFFFFFu
  const std::uint64_t header = (static_cast<std::uint64_t>(length) & kLengthMask) |
                               (static_cast<std::uint64_t>(kBlockTag) << 48);
  std::memcpy(base, &header, sizeof header);
#else
  const std::uint32_t words[2] = {static_cast<std::uint32_t>(length), kBlockTag};
  std::memcpy(base, words, sizeof words);
#endif
}

void WriteTrailer(unsigned char* base, std::size_t length) {
  std::memcpy(base + kHeaderSize + length, &kBlockTrailer, sizeof kBlockTrailer);
}

// Leaves the length in place and kills the tag, so that a stale pointer into a block that the
// heap is moving can never pass the check.
void ClearTag(unsigned char* base) {
#if UINTPTR_MAX > 0xFFFFFFFFu
  std::memset(base + 6, 0, 2);
#else
  std::memset(base + 4, 0, 4);
#endif
}

// The length of a sound block; any damage to its guards stops the process.
std::size_t CheckBlock(const void* payload) {
  const unsigned char* base = BaseOf(payload);
  std::size_t length;
  bool tagOk;
#if UINTPTR_MAX > 0xFFFFFFFFu
  std::uint64_t header;
  std::memcpy(&header, base, sizeof header);
  const std::uint16_t tag = static_cast<std::uint16_t>(header >> 48);
  length = static_cast<std::size_t>(header & kLengthMask);
  tagOk = tag != 0 && tag == kBlockTag;
#else
  std::uint32_t words[2];
  std::memcpy(words, base, sizeof words);
  length = words[0];
  tagOk = words[1] != 0 && words[1] == kBlockTag;
#endif
  if (!tagOk) {
    InternalError("damaged heap block header");
  }
  std::uint32_t trailer;
  std::memcpy(&trailer, base + kHeaderSize + length, sizeof trailer);
  if (trailer != kBlockTrailer) {
    InternalError("damaged heap block trailer");
  }
  return length;
}

// A plain memset before the release is a dead store that the compiler may drop.
void* (*volatile wipe)(void*, int, std::size_t) = std::memset;

// Whether n bytes plus the guards can be asked for at all.
bool FitsRequest(std::size_t n) {
  if (n > ~std::size_t{0} - kBlockOverhead) {
    return false;
  }
#if UINTPTR_MAX > 0xFFFFFFFFu
  // The header keeps 48 bits of length; no heap gives more anyway.
  if (n > kLengthMask) {
    return false;
  }
#endif
  return true;
}

}  // namespace

[[noreturn]] void InternalError(const char* what) {
  std::fprintf(stderr, "Internal error: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

void* SharedEmptyBlock() { return EmptyPayload(); }

void* Allocate(std::size_t n) {
  if (n == 0) {
    return EmptyPayload();
  }
  if (!FitsRequest(n)) {
    return nullptr;
  }
  auto* base = static_cast<unsigned char*>(plat::MemAlloc(n + kBlockOverhead));
  if (base == nullptr) {
    return nullptr;
  }
  WriteHeader(base, n);
  WriteTrailer(base, n);
  return base + kHeaderSize;
}

void Free(void* payload) {
  if (payload == nullptr) {
    return;
  }
  const std::size_t length = CheckBlock(payload);
  if (payload == EmptyPayload()) {
    return;
  }
  unsigned char* base = BaseOf(payload);
  wipe(base, 0, length + kBlockOverhead);
  plat::MemFree(base);
}

void FreeWritten(void* payload, std::size_t written) {
  if (payload == nullptr) {
    return;
  }
  const std::size_t length = CheckBlock(payload);
  if (payload == EmptyPayload()) {
    return;
  }
  if (written > length) {
    written = length;
  }
  unsigned char* base = BaseOf(payload);
  // Bytes never written hold nothing of ours; wiping them would only bring untouched pages of
  // a large block into memory to be released again.
  wipe(base, 0, kHeaderSize + written);
  wipe(base + kHeaderSize + length, 0, kBlockOverhead - kHeaderSize);
  plat::MemFree(base);
}

void* Reallocate(void* payload, std::size_t n) {
  const std::size_t length = CheckBlock(payload);
  if (n == length) {
    return payload;
  }
  if (payload == EmptyPayload()) {
    return Allocate(n);
  }
  if (n == 0) {
    Free(payload);
    return EmptyPayload();
  }
  if (!FitsRequest(n)) {
    return nullptr;
  }
  unsigned char* base = BaseOf(payload);
  ClearTag(base);
  std::memset(base + kHeaderSize + length, 0, sizeof kBlockTrailer);
  auto* resized = static_cast<unsigned char*>(plat::MemRealloc(base, n + kBlockOverhead));
  if (resized == nullptr) {
    // The heap left the old block where it was: put its guards back.
    WriteHeader(base, length);
    WriteTrailer(base, length);
    return nullptr;
  }
  WriteHeader(resized, n);
  WriteTrailer(resized, n);
  return resized + kHeaderSize;
}

std::size_t BlockLength(const void* payload) { return CheckBlock(payload); }
